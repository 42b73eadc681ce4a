import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// A row of a card that leads somewhere: an optional icon, its title (and a
// line below it), an optional value on the right and a sign of where it
// leads ("chevron" to a page or dialog, "external" to the browser, "" none).
Button {
    id: row
    property string iconName: ""
    property string subtitle: ""
    property string value: ""
    property string trailing: "chevron"
    property bool topDivider: false

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(Theme.rowHeight, texts.height + 2 * Theme.spacingM)
    padding: 0
    hoverEnabled: true
    Accessible.name: text
    // Return and Enter act as Space does.
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    FocusRing {
        gap: -1
        shown: row.visualFocus
        controlRadius: Theme.radiusM - 1
    }

    contentItem: Item {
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
            opacity: row.enabled ? 1 : 0.4
        }
        Column {
            id: texts
            anchors.left: icon.visible ? icon.right : parent.left
            anchors.leftMargin: icon.visible ? Theme.spacingM : Theme.spacingL
            anchors.right: valueText.visible ? valueText.left : sign.left
            anchors.rightMargin: Theme.spacingS
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: row.text
                color: Theme.textPrimary
                font.pixelSize: Theme.bodySize
                wrapMode: Text.WordWrap
                opacity: row.enabled ? 1 : 0.45
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: row.subtitle
                color: Theme.textSecondary
                font.pixelSize: Theme.smallSize
                wrapMode: Text.WordWrap
            }
        }
        Text {
            id: valueText
            visible: text !== ""
            anchors.right: sign.left
            anchors.rightMargin: Theme.spacingXS
            anchors.verticalCenter: parent.verticalCenter
            text: row.value
            color: Theme.textSecondary
            font.pixelSize: Theme.bodySize
        }
        Image {
            id: sign
            visible: row.trailing !== ""
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? 18 : 0
            height: 18
            sourceSize: Qt.size(36, 36)
            source: visible ? "/images/icons/" + row.trailing + ".svg" : ""
        }
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: Theme.radiusM - 1
            color: row.down ? Theme.surfacePressed : row.hovered || row.visualFocus ? Theme.surfaceRaised : "transparent"
        }
        RowDivider { visible: row.topDivider; anchors.top: parent.top }
    }
}
