import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// The protocol choice. A protocol that needs the system's permission (IKEv2)
// first has its configuration saved: the dialog asks, the controller saves
// through the engine and reports the outcome (saveFinished); only a saved
// configuration leads to the switch.
ThemedPopup {
    id: dialog
    objectName: "protocolDialog"
    property var root
    property var protocols: null
    property int currentProtocol: 0
    // The row and id waiting for their configuration to be saved.
    property int pendingRow: -1
    property int pendingProtocol: 0
    property string lastOutcome: ""

    function saveFinished(outcome) {
        lastOutcome = outcome
        if (outcome === "saved" && pendingRow >= 0)
            root.vpnProtocolSelected(pendingRow, pendingProtocol)
        if (outcome !== "failed") {
            pendingRow = -1
            configurationPage.visible = false
        }
        root.pIsAddVpnConfigurationDialogOpenedFromProtocolSelectionDialog = false
        if (outcome === "saved")
            close()
    }

    height: Math.min(implicitHeight, maximumHeight)
    closePolicy: Popup.CloseOnEscape
    onClosed: {
        pendingRow = -1
        configurationPage.visible = false
    }

    contentItem: Flickable {
        id: view
        implicitHeight: (configurationPage.visible ? configurationPage : choices).implicitHeight
        contentHeight: implicitHeight
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar { }

        Column {
            id: choices
            Accessible.role: Accessible.Dialog
            Accessible.name: qsTr("settings_protocol")
            width: parent.width
            spacing: Theme.spacingXS
            visible: !configurationPage.visible
            Text {
                width: parent.width
                bottomPadding: Theme.spacingS
                text: qsTr("settings_protocol")
                color: Theme.textPrimary
                font.pixelSize: Theme.titleSize - 1
                font.bold: true
                wrapMode: Text.WordWrap
            }
            Repeater {
                id: list
                objectName: "protocolList"
                model: dialog.protocols
                delegate: ChoiceRow {
                    objectName: "protocolRow_" + protocolId
                    width: choices.width
                    text: protocolName
                    detail: protocolDetails
                    checked: protocolId === dialog.currentProtocol
                    onClicked: {
                        if (protocolId === dialog.currentProtocol)
                            return
                        if (protocolNeedsPermission) {
                            dialog.pendingRow = index
                            dialog.pendingProtocol = protocolId
                            configurationPage.visible = true
                        } else {
                            dialog.root.vpnProtocolSelected(index, protocolId)
                            dialog.close()
                        }
                    }
                }
            }
            Item { width: 1; height: Theme.spacingS }
            AppButton {
                objectName: "protocolCloseButton"
                anchors.right: parent.right
                kind: "secondary"
                text: qsTr("close")
                onClicked: dialog.close()
            }
        }

        Column {
            id: configurationPage
            objectName: "protocolConfigurationPage"
            width: parent.width
            spacing: Theme.spacingM
            visible: false
            Text {
                width: parent.width
                text: qsTr("settings_protocol_configuration_needed")
                color: Theme.textPrimary
                font.pixelSize: Theme.bodySize
                wrapMode: Text.WordWrap
                lineHeight: 1.15
            }
            Text {
                objectName: "protocolSaveOutcome"
                width: parent.width
                wrapMode: Text.WordWrap
                visible: dialog.lastOutcome === "failed"
                color: Theme.danger
                font.pixelSize: Theme.smallSize
                text: qsTr("macos_description_unable_to_save_ikev2_conf")
            }
            Flow {
                width: parent.width
                layoutDirection: Qt.RightToLeft
                spacing: Theme.spacingS
                AppButton {
                    objectName: "protocolSaveButton"
                    kind: "primary"
                    text: qsTr("settings_protocol_allow")
                    onClicked: {
                        dialog.lastOutcome = ""
                        dialog.root.pIsAddVpnConfigurationDialogOpenedFromProtocolSelectionDialog = true
                        dialog.root.saveProtocolConfiguration(dialog.pendingProtocol)
                    }
                }
                AppButton {
                    objectName: "protocolSaveCancelButton"
                    kind: "secondary"
                    text: qsTr("cancel")
                    onClicked: {
                        dialog.pendingRow = -1
                        configurationPage.visible = false
                    }
                }
            }
        }
    }
}
