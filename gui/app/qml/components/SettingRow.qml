import QtQuick 2.12
import "../theme"

// One labelled switch of a card: an optional icon, the label (wrapped when
// the window is narrow) with an optional line below it, and the switch.
Item {
    id: row
    property alias text: label.text
    property alias subtitle: detail.text
    property alias subtitleName: detail.objectName
    property alias on: toggle.on
    property alias animated: toggle.animated
    property alias switchName: toggle.objectName
    property string iconName: ""
    property bool topDivider: false
    signal toggleRequested(bool wanted)

    width: parent ? parent.width : 0
    implicitHeight: Math.max(Theme.rowHeight, texts.height + 2 * Theme.spacingM)

    RowDivider { visible: row.topDivider; anchors.top: parent.top }
    Image {
        id: icon
        visible: row.iconName !== ""
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingL
        anchors.verticalCenter: parent.verticalCenter
        width: visible ? Theme.iconSize : 0
        height: Theme.iconSize
        sourceSize: Qt.size(Theme.iconSize * 2, Theme.iconSize * 2)
        source: visible ? "/images/icons/" + row.iconName + ".svg" : ""
    }
    Column {
        id: texts
        anchors.left: icon.visible ? icon.right : parent.left
        anchors.leftMargin: icon.visible ? Theme.spacingM : Theme.spacingL
        anchors.right: toggle.left
        anchors.rightMargin: Theme.spacingM
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            id: label
            width: parent.width
            color: Theme.textPrimary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.WordWrap
        }
        Text {
            id: detail
            width: parent.width
            visible: text !== ""
            // It may quote a backend's words, which are never markup.
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.smallSize
            wrapMode: Text.WordWrap
        }
    }
    OnOffSwitch {
        id: toggle
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingL
        anchors.verticalCenter: parent.verticalCenter
        accessibleName: label.text
        onToggleRequested: row.toggleRequested(wanted)
    }
}
