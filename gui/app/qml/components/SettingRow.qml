import QtQuick 2.12

// One labelled switch of a settings list.
Item {
    id: row
    property alias text: label.text
    property alias on: toggle.on
    property alias animated: toggle.animated
    property alias switchName: toggle.objectName
    signal toggleRequested(bool wanted)

    width: parent ? parent.width : 0
    height: 40
    Text {
        id: label
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        color: "#ffffff"
        font.pixelSize: 14
        elide: Text.ElideRight
    }
    OnOffSwitch {
        id: toggle
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        accessibleName: label.text
        onToggleRequested: row.toggleRequested(wanted)
    }
}
