import QtQuick 2.12
import "../theme"

// A switch that shows a state it does not own: `on` is bound to what the
// controller last wrote, and a click only asks for the other state
// (toggleRequested), so the switch never shows a value the engine has not
// stored. On a coloured card (`onCard`) it is drawn in white on the card's
// colour. Tab reaches it; Space or Return asks for the other state, as a
// click does.
Item {
    id: control
    property bool on: false
    property string accessibleName: ""
    property bool animated: false
    property bool onCard: false
    readonly property color onColour: onCard ? Theme.switchKnob : Theme.switchOn
    readonly property color offColour: onCard ? Theme.switchOnCardOff : Theme.switchOff
    signal toggleRequested(bool wanted)

    implicitWidth: 48
    implicitHeight: 28
    activeFocusOnTab: true
    Keys.onSpacePressed: control.toggleRequested(!control.on)
    Keys.onReturnPressed: control.toggleRequested(!control.on)
    Keys.onEnterPressed: control.toggleRequested(!control.on)
    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
    Accessible.checkable: true
    Accessible.checked: on
    Accessible.onPressAction: toggleRequested(!on)
    Accessible.onToggleAction: toggleRequested(!on)

    Rectangle {
        id: track
        objectName: control.objectName + "Track"
        anchors.fill: parent
        radius: height / 2
        color: control.on ? control.onColour : control.offColour
        Behavior on color { enabled: control.animated; ColorAnimation { duration: 150 } }
    }
    Rectangle {
        id: knob
        width: control.height - 8
        height: width
        radius: width / 2
        y: 4
        x: control.on ? control.width - width - 4 : 4
        color: control.onCard && control.on ? Theme.header : Theme.switchKnob
        Behavior on x { enabled: control.animated; NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
    FocusRing {
        objectName: control.objectName !== "" ? control.objectName + "FocusRing" : "focusRing"
        shown: control.activeFocus
        onColour: control.onCard
        controlRadius: control.height / 2
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: control.toggleRequested(!control.on)
    }
}
