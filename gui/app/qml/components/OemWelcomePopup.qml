import QtQuick 2.12
import "../theme"

// The welcome of a pre-installed copy, shown while the controller says so.
MessagePopup {
    id: popup
    objectName: "oemWelcomePopup"
    property var root
    visible: root.pOEMModeWelcomeScreenVisible
    title: qsTr("desktop_oem_welcome_screen_tray")
    text: qsTr("oem_welcome_text")
    AppButton {
        objectName: "oemWelcomeCloseButton"
        kind: "primary"
        text: qsTr("oem_welcome_start")
        onClicked: {
            popup.root.pOEMModeWelcomeScreenVisible = false
            popup.root.oemWelcomeScreenClosed()
        }
    }
}
