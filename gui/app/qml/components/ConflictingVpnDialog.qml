import QtQuick 2.12
import "../theme"

// Another VPN holds the network: the user is told which.
MessagePopup {
    id: dialog
    objectName: "conflictingVpnDialog"
    function show(productName) {
        dialog.text = qsTr("conflicting_vpn_text").arg(productName)
        open()
    }
    title: qsTr("conflicting_vpn_title")
    AppButton {
        objectName: "conflictingVpnOkButton"
        kind: "primary"
        text: qsTr("ok")
        onClicked: dialog.close()
    }
}
