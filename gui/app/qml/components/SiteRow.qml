import QtQuick 2.12
import QtQuick.Layouts 1.12
import "../theme"

// One location of a list: its flag and name, the automatic entry marked as
// the one the service picks, and the chosen location (`selected`, the only
// one of the list) marked with a tick. `site` is the row of the site model
// (its roles by name).
Rectangle {
    id: row
    property var site: null
    property bool fromRecent: false
    property bool selected: false
    signal chosen()

    readonly property string siteId: site ? site.id : ""
    readonly property bool automatic: site ? site.automatic === true : false
    objectName: (fromRecent ? "recentRow_" : "siteRow_") + siteId + (automatic ? "_auto" : "")
    implicitHeight: Theme.rowHeight
    radius: Theme.radiusM
    color: selected ? Theme.surfaceRaised : pointer.pressed ? Theme.surfacePressed
                                                            : pointer.containsMouse ? Theme.surface : "transparent"
    border.width: selected ? 1 : 0
    border.color: Theme.accent
    Accessible.role: Accessible.ListItem
    Accessible.name: site ? (automatic ? qsTr("locations_automatic_entry") + " " : "") + site.nameLong : ""
    Accessible.selected: selected
    Accessible.onPressAction: row.chosen()
    // Tab reaches each location; Space or Return chooses it.
    activeFocusOnTab: true
    Keys.onSpacePressed: row.chosen()
    Keys.onReturnPressed: row.chosen()
    Keys.onEnterPressed: row.chosen()
    FocusRing {
        gap: -2
        shown: row.activeFocus
        controlRadius: Theme.radiusM
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        spacing: Theme.spacingM
        Flag {
            source: row.site && row.site.flagImage ? row.site.flagImage : ""
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            ElidedText {
                Layout.fillWidth: true
                text: row.site ? row.site.nameLong : ""
                font.bold: row.selected
            }
            Text {
                Layout.fillWidth: true
                visible: row.automatic
                text: qsTr("locations_automatic_entry")
                color: Theme.textSecondary
                font.pixelSize: Theme.smallSize
                elide: Text.ElideRight
            }
        }
        // The automatic entry's mark: the service picks the location.
        Rectangle {
            visible: row.automatic
            width: 22
            height: 22
            radius: 11
            color: "#24d98e0b"
            Image {
                anchors.centerIn: parent
                width: 14
                height: 14
                sourceSize: Qt.size(28, 28)
                source: "/images/icons/bolt-amber.svg"
            }
        }
        Image {
            visible: row.selected
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            sourceSize: Qt.size(40, 40)
            source: "/images/icons/check.svg"
        }
    }
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.chosen()
    }
}
