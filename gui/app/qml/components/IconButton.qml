import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// A round button that shows one of the window's icons (images/icons/<name>);
// what it does is its accessible name and its tooltip.
Button {
    id: button
    property string iconName: ""
    property string accessibleName: ""

    implicitWidth: Theme.iconButtonSize
    implicitHeight: Theme.iconButtonSize
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: accessibleName
    ToolTip.visible: hovered && accessibleName !== ""
    ToolTip.delay: 700
    ToolTip.text: accessibleName
    // Return and Enter act as Space does.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    FocusRing {
        shown: button.visualFocus
        controlRadius: width / 2
    }

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: Theme.iconSize
            height: Theme.iconSize
            sourceSize: Qt.size(Theme.iconSize * 2, Theme.iconSize * 2)
            source: button.iconName !== "" ? "/images/icons/" + button.iconName + ".svg" : ""
            opacity: button.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        radius: width / 2
        color: button.down ? Theme.surfacePressed : button.hovered || button.visualFocus ? Theme.surfaceRaised : "transparent"
    }
}
