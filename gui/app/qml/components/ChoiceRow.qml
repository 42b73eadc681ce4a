import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// One choice of a list where one is chosen: a round mark (filled for the
// chosen one, `checked`, which the controller's state decides), its name and
// a line that explains it.
Button {
    id: row
    property string detail: ""

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(Theme.rowHeight, texts.height + 2 * Theme.spacingM)
    padding: 0
    hoverEnabled: true
    Accessible.role: Accessible.RadioButton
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
        Rectangle {
            id: mark
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingM
            y: texts.y + 1
            width: 20
            height: 20
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: row.checked ? Theme.accent : Theme.textMuted
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                visible: row.checked
                color: Theme.accent
            }
        }
        Column {
            id: texts
            anchors.left: mark.right
            anchors.leftMargin: Theme.spacingM
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: row.text
                color: Theme.textPrimary
                font.pixelSize: Theme.bodySize
                font.bold: row.checked
                wrapMode: Text.WordWrap
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: row.detail
                color: Theme.textSecondary
                font.pixelSize: Theme.smallSize
                wrapMode: Text.WordWrap
            }
        }
    }
    background: Rectangle {
        radius: Theme.radiusM
        color: row.down ? Theme.surfacePressed : row.checked ? Theme.surfaceRaised : row.hovered ? "#1a2d48" : "transparent"
        border.width: row.checked ? 1 : 0
        border.color: Theme.accent
    }
}
