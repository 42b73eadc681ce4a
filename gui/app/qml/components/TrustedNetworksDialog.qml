import QtQuick 2.12
import QtQuick.Controls 2.12

// The networks the engine knows, each trusted or not; a change goes to the
// controller at once, and closing the dialog completes the management.
Popup {
    id: dialog
    objectName: "trustedNetworksDialog"
    property var root

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width - 40 : 300
    height: parent ? parent.height - 120 : 400
    modal: true
    closePolicy: Popup.NoAutoClose

    Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("settings_trusted_networks")
        anchors.fill: parent
        spacing: 8
        Text {
            text: qsTr("settings_trusted_networks")
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            objectName: "trustedNetworksEmpty"
            visible: list.count === 0
            text: qsTr("trusted_networks_none")
        }
        ListView {
            id: list
            objectName: "trustedNetworksList"
            width: parent.width
            height: parent.height - 90
            clip: true
            model: dialog.root.pNetworkList
            delegate: CheckBox {
                objectName: "trustedNetwork_" + uniqueId
                width: list.width
                text: networkName + (isConnected ? " " + qsTr("trusted_networks_connected") : "")
                checked: isTrusted
                Accessible.name: networkName
                onClicked: dialog.root.toggleIsTrustedNetwork(index, uniqueId, isTrusted)
            }
        }
        Button {
            objectName: "trustedNetworksSaveButton"
            text: qsTr("ok")
            Accessible.name: text
            onClicked: {
                dialog.close()
                dialog.root.trustedNetworksManagementCompleted()
            }
        }
    }
}
