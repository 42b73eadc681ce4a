import QtQuick 2.12

// One location of a list: its flag and long name. `site` is the row of the
// site model (its roles by name).
Rectangle {
    id: row
    property var site: null
    property bool fromRecent: false
    property bool selected: false
    signal chosen()

    readonly property string siteId: site ? site.id : ""
    objectName: (fromRecent ? "recentRow_" : "siteRow_") + siteId + (site && site.automatic ? "_auto" : "")
    height: 44
    color: selected ? "#2a8a6a" : "#226b55"
    border.color: "#1e6b52"
    Accessible.role: Accessible.ListItem
    Accessible.name: site ? site.nameLong : ""
    Accessible.onPressAction: row.chosen()
    Image {
        id: flag
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 24
        fillMode: Image.PreserveAspectFit
        source: row.site && row.site.flagImage ? row.site.flagImage : ""
    }
    Text {
        anchors.left: flag.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.site ? row.site.nameLong : ""
        color: "#ffffff"
        font.pixelSize: 14
        elide: Text.ElideRight
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.chosen()
    }
}
