import QtQuick 2.12
import QtQuick.Controls 2.12

// Another VPN holds the network: the user is told which.
MessagePopup {
    id: dialog
    objectName: "conflictingVpnDialog"
    function show(productName) {
        dialog.text = qsTr("conflicting_vpn_text").arg(productName)
        open()
    }
    title: qsTr("conflicting_vpn_title")
    Button {
        objectName: "conflictingVpnOkButton"
        text: qsTr("ok")
        Accessible.name: text
        onClicked: dialog.close()
    }
}
