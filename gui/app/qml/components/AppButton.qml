import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "../theme"

// A push button of the window's style. kind: "primary" (the action a box or
// page leads to, filled in the accent), "secondary" (outlined) or "quiet"
// (text only). Its text is also its accessible name.
Button {
    id: button
    property string kind: "secondary"
    property string iconName: ""
    // On a coloured ground (a hint's card) its focus ring is dark.
    property bool onColour: false

    implicitHeight: Theme.buttonHeight
    implicitWidth: Math.max(Theme.buttonHeight * 2, Math.ceil(row.implicitWidth) + 1 + leftPadding + rightPadding)
    leftPadding: kind === "quiet" ? Theme.spacingM : Theme.spacingL + 2
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    font.pixelSize: Theme.bodySize
    font.bold: kind === "primary"
    Accessible.name: text
    // Return and Enter act as Space does.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    FocusRing {
        shown: button.visualFocus
        onColour: button.onColour
        controlRadius: Theme.radiusS + 2
    }

    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            width: Math.min(Math.ceil(implicitWidth) + 1, parent.width)
            spacing: Theme.spacingS
            // A button that cannot act now looks it, its picture too.
            opacity: button.enabled ? 1 : 0.45
            Image {
                id: icon
                visible: button.iconName !== ""
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                sourceSize: Qt.size(36, 36)
                source: visible ? "/images/icons/" + button.iconName + ".svg" : ""
            }
            Text {
                id: label
                Layout.fillWidth: true
                text: button.text
                font: button.font
                color: button.kind === "primary" ? Theme.textOnAccent : button.kind === "quiet" ? Theme.link : Theme.textPrimary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }
    background: Rectangle {
        radius: Theme.radiusS + 2
        color: button.kind === "primary"
               ? (button.down ? Theme.accentPressed : Theme.accent)
               : button.down ? Theme.surfacePressed : button.hovered ? Theme.surfaceRaised : "transparent"
        border.width: button.kind === "secondary" ? 1 : 0
        border.color: Theme.divider
        opacity: button.enabled || button.kind !== "primary" ? 1 : 0.45
    }
}
