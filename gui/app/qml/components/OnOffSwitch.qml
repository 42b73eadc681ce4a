import QtQuick 2.12

// A switch that shows a state it does not own: `on` is bound to what the
// controller last wrote, and a click only asks for the other state
// (toggleRequested), so the switch never shows a value the engine has not
// stored.
Item {
    id: control
    property bool on: false
    property string accessibleName: ""
    property bool animated: false
    readonly property color onColour: "#35c46a"
    readonly property color offColour: "#8a8f98"
    signal toggleRequested(bool wanted)

    implicitWidth: 52
    implicitHeight: 28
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
        width: control.height - 6
        height: width
        radius: width / 2
        y: 3
        x: control.on ? control.width - width - 3 : 3
        color: "#ffffff"
        Behavior on x { enabled: control.animated; NumberAnimation { duration: 150 } }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: control.toggleRequested(!control.on)
    }
}
