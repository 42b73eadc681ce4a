import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Pvpn 1.0
import "../components"
import "../theme"

// The protection log: its switch with what the log is doing (the time left
// of its period, that switching it on connects the VPN first, that it is
// starting, or that it could not be switched on and why, in the window's
// words for the backend's reason: the controller's call), clearing and
// export, and the tracker graph fed with each document the engine sends,
// with the details of the node the user picks. An empty graph says what it
// would show and why it shows nothing yet.
Item {
    id: page
    property var root
    property bool animated: false
    // Seconds left of the log's period, from the last configuration.
    property real secondsLeft: 0
    property string nodeDetails: ""
    // The switch-on is on its way: the controller connects first or waits
    // for the engine's answer.
    readonly property bool enableRequested: root.pProtectionLogSwitchState === "connecting"
                                            || root.pProtectionLogSwitchState === "starting"
    // A document with a site or an unsafe block reached the graph.
    property bool hasData: false
    // What a refusal's reason (the backend's code, which only the log
    // shows) means for the user; any other reason gets the plain refusal.
    readonly property var refusalKeys: ({
        "not-available-for-this-account": QT_TR_NOOP("protection_log_refused_not_available"),
        "upgrade-required": QT_TR_NOOP("protection_log_refused_upgrade_required")
    })

    function addTrackingData(data) {
        var referers = data && data.referers ? data.referers : []
        var unsafe = data && data.unsafeBlocks ? data.unsafeBlocks : {}
        if (referers.length > 0 || Object.keys(unsafe).length > 0)
            hasData = true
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
    function stateText() {
        if (root.pProtectionLogEnabled)
            return secondsLeft > 0 ? timeLeftText() : qsTr("protection_log_running")
        switch (root.pProtectionLogSwitchState) {
        case "connecting":
            return qsTr("protection_log_connecting")
        case "starting":
            return qsTr("protection_log_starting")
        case "refused":
            return qsTr(refusalKeys[root.pProtectionLogRefusalReason] || "protection_log_refused")
        }
        return qsTr("protection_log_enable_detail")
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

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingL
        anchors.rightMargin: Theme.spacingL
        anchors.topMargin: Theme.spacingS
        anchors.bottomMargin: Theme.spacingL
        spacing: Theme.spacingM

        Card {
            Layout.fillWidth: true
            SettingRow {
                switchName: "protectionLogSwitch"
                subtitleName: "protectionLogStateText"
                iconName: "graph"
                text: qsTr("protection_log_enable")
                subtitle: page.stateText()
                // On from the switch-on until an answer refuses it: the
                // wait (connecting first, starting) is the log on its way.
                on: page.root.pProtectionLogEnabled || page.enableRequested
                animated: page.animated
                onToggleRequested: page.root.changeProtectionLogState(wanted)
            }
            Item {
                width: parent.width
                height: actions.implicitHeight + Theme.spacingS
                RowDivider { anchors.top: parent.top }
                Flow {
                    id: actions
                    x: Theme.spacingS
                    y: Theme.spacingXS
                    width: parent.width - 2 * Theme.spacingS
                    spacing: Theme.spacingXS
                    AppButton {
                        objectName: "clearLogButton"
                        kind: "quiet"
                        // Only a running log with something in it has
                        // anything to clear or export.
                        enabled: page.root.pProtectionLogEnabled && page.hasData
                        iconName: "trash"
                        text: qsTr("protection_log_clear")
                        onClicked: {
                            page.root.clearProtectionLog()
                            trackers.resetGraph()
                            page.hasData = false
                            page.nodeDetails = ""
                        }
                    }
                    AppButton {
                        objectName: "exportLogButton"
                        kind: "quiet"
                        enabled: page.root.pProtectionLogEnabled && page.hasData
                        iconName: "export"
                        text: qsTr("protection_log_export")
                        onClicked: {
                            page.root.pProtectionLogDataExportable = JSON.stringify(page.root.pProtectionLogData)
                            page.root.exportProtectionGraph()
                        }
                    }
                }
            }
        }

        // The graph on its card, titled with what it shows.
        Rectangle {
            id: graphCard
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            radius: Theme.radiusM
            color: Theme.surface
            clip: true

            Text {
                id: graphTitle
                objectName: "protectionLogGraphTitle"
                x: Theme.spacingL
                y: Theme.spacingM
                width: parent.width - 2 * Theme.spacingL
                text: qsTr("protection_log_graph")
                color: Theme.textSecondary
                font.pixelSize: Theme.smallSize
                font.bold: true
                font.capitalization: Font.AllUppercase
                font.letterSpacing: 0.5
                wrapMode: Text.WordWrap
            }
            VELTrackersView {
                id: trackers
                objectName: "trackersView"
                anchors.top: graphTitle.bottom
                anchors.topMargin: Theme.spacingXS
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: details.top
                anchors.bottomMargin: details.height > 0 ? Theme.spacingS : 0
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("protection_log_graph")
            }
            // The graph takes its pointer input through its slot, not as item
            // events: presses, drags and releases pick, drag and pan; moves
            // without a button show the hover card over a tracker. Only the
            // left button.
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
            // Nothing to draw yet: what the graph would show, and why not yet.
            Column {
                objectName: "protectionLogEmpty"
                visible: !page.hasData
                anchors.centerIn: trackers
                width: Math.min(trackers.width - 2 * Theme.spacingL, 300)
                spacing: Theme.spacingS
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 36
                    height: 36
                    opacity: 0.6
                    sourceSize: Qt.size(72, 72)
                    source: "/images/icons/graph.svg"
                }
                Text {
                    objectName: "protectionLogEmptyText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.root.pProtectionLogEnabled || page.enableRequested ? qsTr("protection_log_graph_empty_on")
                                                          : qsTr("protection_log_graph_empty_off")
                    color: Theme.textSecondary
                    font.pixelSize: Theme.smallSize + 1
                    lineHeight: 1.15
                    wrapMode: Text.WordWrap
                }
            }
            // The picked node's details: its name, then each of its trackers
            // with its count; nothing picked clears them.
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
                anchors.leftMargin: Theme.spacingL
                anchors.rightMargin: Theme.spacingL
                anchors.bottomMargin: page.nodeDetails === "" ? 0 : Theme.spacingM
                height: page.nodeDetails === "" ? 0 : implicitHeight
                text: page.nodeDetails
                color: Theme.textPrimary
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.smallSize
            }
        }
    }
}
