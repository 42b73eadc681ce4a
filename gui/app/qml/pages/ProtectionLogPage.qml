import QtQuick 2.12
import Pvpn 1.0
import "../components"

// The protection log: its switch, the tracker graph fed with each document
// the engine sends, the time left of the log's period, clearing, export and
// the details of the node the user picks.
Item {
    id: page
    property var root
    property bool animated: false
    // Seconds left of the log's period, from the last configuration.
    property real secondsLeft: 0
    property string nodeDetails: ""

    function addTrackingData(data) {
        // The graph merges a document given as JSON text.
        if (typeof trackers.addTrackingData === "function")
            trackers.addTrackingData(JSON.stringify(data))
    }
    function takeConfig(config) {
        var now = Number(config.now)
        var end = Number(config.logEnd)
        secondsLeft = root.pProtectionLogEnabled && now > 0 && end > now ? end - now : 0
    }
    function timeLeftText() {
        var minutes = Math.floor(secondsLeft / 60)
        var hours = Math.floor(minutes / 60)
        return qsTr("protection_log_time_left").arg(hours).arg(minutes % 60)
    }

    onVisibleChanged: {
        root.onViewActivated("protectionlog", visible)
        if (visible) {
            root.getProtectionLogStatus(false)
            root.protectionLogRequested()
        }
    }

    // The period counts down while the window may run timers.
    Timer {
        interval: 60000
        repeat: true
        running: page.visible && page.root.pTimersAllowed && page.secondsLeft > 0
        onTriggered: page.secondsLeft = Math.max(0, page.secondsLeft - interval / 1000)
    }

    Column {
        id: controls
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        y: 8
        spacing: 6
        SettingRow {
            width: controls.width
            switchName: "protectionLogSwitch"
            text: qsTr("protection_log_enable")
            on: page.root.pProtectionLogEnabled
            animated: page.animated
            onToggleRequested: page.root.changeProtectionLogState(wanted)
        }
        Text {
            objectName: "timeLeftText"
            visible: page.root.pProtectionLogEnabled && page.secondsLeft > 0
            text: page.timeLeftText()
            color: "#ffffff"
            font.pixelSize: 13
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Row {
            spacing: 8
            TextButton {
                objectName: "clearLogButton"
                text: qsTr("protection_log_clear")
                onClicked: page.root.clearProtectionLog()
            }
            TextButton {
                objectName: "exportLogButton"
                text: qsTr("protection_log_export")
                onClicked: {
                    page.root.pProtectionLogDataExportable = JSON.stringify(page.root.pProtectionLogData)
                    page.root.exportProtectionGraph()
                }
            }
        }
    }

    VELTrackersView {
        id: trackers
        objectName: "trackersView"
        anchors.top: controls.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: details.top
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("protection_log_graph")
    }
    // The graph takes its pointer input through its slot, not as item
    // events: presses, drags and releases pick, drag and pan; moves without
    // a button show the hover card over a tracker. Only the left button.
    MouseArea {
        objectName: "trackersPointer"
        anchors.fill: trackers
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onPressed: trackers.injectManipulationEvent(mouse.x, mouse.y, VELTrackersView.Down)
        onPositionChanged: trackers.injectManipulationEvent(mouse.x, mouse.y, VELTrackersView.Move)
        onReleased: trackers.injectManipulationEvent(mouse.x, mouse.y, VELTrackersView.Up)
        onCanceled: trackers.injectManipulationEvent(mouseX, mouseY, VELTrackersView.Up)
    }
    // The picked node's details: its name, then each of its trackers with
    // its count; nothing picked clears them.
    Connections {
        target: trackers
        function onNodeDetailsRequested(nodeType, nodeName, nodeColor, nodeTrackers) {
            var lines = nodeName === "" ? [] : [nodeName]
            for (var i = 0; i < nodeTrackers.length; ++i)
                lines.push(nodeTrackers[i].name + " (" + nodeTrackers[i].count + ")")
            page.nodeDetails = lines.join("\n")
        }
    }

    Text {
        id: details
        objectName: "nodeDetailsText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        height: page.nodeDetails === "" ? 0 : implicitHeight
        text: page.nodeDetails
        color: "#ffffff"
        wrapMode: Text.WordWrap
        font.pixelSize: 12
    }
}
