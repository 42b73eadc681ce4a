import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// One entry of a list the user ticks (a network to trust, an application to
// keep outside the VPN): an optional icon, its name (cut short, whole on
// hover), a line below it and the tick box. `checked` shows the stored
// state; a click reports (clicked) and leaves the state to the controller.
Button {
    id: row
    property string iconName: ""
    property string detail: ""
    property bool topDivider: false

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(Theme.rowHeight, texts.height + 2 * Theme.spacingS)
    padding: 0
    hoverEnabled: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    // Return and Enter act as Space does.
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    FocusRing {
        gap: -1
        shown: row.visualFocus
        controlRadius: Theme.radiusS
    }

    contentItem: Item {
        Image {
            id: icon
            visible: row.iconName !== ""
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? Theme.iconSize : 0
            height: Theme.iconSize
            sourceSize: Qt.size(Theme.iconSize * 2, Theme.iconSize * 2)
            source: visible ? "/images/icons/" + row.iconName + ".svg" : ""
        }
        Column {
            id: texts
            anchors.left: icon.visible ? icon.right : parent.left
            anchors.leftMargin: Theme.spacingM
            anchors.right: box.left
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            ElidedText {
                width: parent.width
                text: row.text
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: row.detail
                color: Theme.accent
                font.pixelSize: Theme.smallSize
                wrapMode: Text.WordWrap
            }
        }
        Rectangle {
            id: box
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            radius: 6
            color: row.checked ? Theme.accent : "transparent"
            border.width: 2
            border.color: row.checked ? Theme.accent : Theme.textMuted
            Image {
                anchors.centerIn: parent
                width: 16
                height: 16
                visible: row.checked
                sourceSize: Qt.size(32, 32)
                source: "/images/icons/tick.svg"
            }
        }
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusS
            color: row.down ? Theme.surfacePressed : row.hovered ? Theme.surfaceRaised : "transparent"
        }
        RowDivider { visible: row.topDivider; anchors.top: parent.top; inset: Theme.spacingM }
    }
}
