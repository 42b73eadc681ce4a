import QtQuick 2.12
import QtQuick.Controls 2.12

// The protocol choice. A protocol that needs the system's permission (IKEv2)
// first has its configuration saved: the dialog asks, the controller saves
// through the engine and reports the outcome (saveFinished); only a saved
// configuration leads to the switch.
Popup {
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

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width - 40 : 300
    height: 300
    modal: true
    closePolicy: Popup.CloseOnEscape
    onClosed: {
        pendingRow = -1
        configurationPage.visible = false
    }

    Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("settings_protocol")
        anchors.fill: parent
        spacing: 6
        visible: !configurationPage.visible
        Text {
            text: qsTr("settings_protocol")
            font.pixelSize: 16
            font.bold: true
        }
        ListView {
            id: list
            objectName: "protocolList"
            width: parent.width
            height: parent.height - 80
            clip: true
            model: dialog.protocols
            delegate: RadioButton {
                objectName: "protocolRow_" + protocolId
                width: list.width
                text: protocolName
                checked: protocolId === dialog.currentProtocol
                Accessible.name: protocolName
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
        Button {
            objectName: "protocolCloseButton"
            text: qsTr("close")
            Accessible.name: text
            onClicked: dialog.close()
        }
    }

    Column {
        id: configurationPage
        objectName: "protocolConfigurationPage"
        anchors.fill: parent
        spacing: 8
        visible: false
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: qsTr("settings_protocol_configuration_needed")
        }
        Text {
            objectName: "protocolSaveOutcome"
            width: parent.width
            wrapMode: Text.WordWrap
            visible: dialog.lastOutcome === "failed"
            color: "#b03a2e"
            text: qsTr("macos_description_unable_to_save_ikev2_conf")
        }
        Row {
            spacing: 8
            Button {
                objectName: "protocolSaveButton"
                text: qsTr("settings_protocol_allow")
                Accessible.name: text
                onClicked: {
                    dialog.lastOutcome = ""
                    dialog.root.pIsAddVpnConfigurationDialogOpenedFromProtocolSelectionDialog = true
                    dialog.root.saveProtocolConfiguration(dialog.pendingProtocol)
                }
            }
            Button {
                objectName: "protocolSaveCancelButton"
                text: qsTr("cancel")
                Accessible.name: text
                onClicked: {
                    dialog.pendingRow = -1
                    configurationPage.visible = false
                }
            }
        }
    }
}
