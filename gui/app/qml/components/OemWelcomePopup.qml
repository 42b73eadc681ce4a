import QtQuick 2.12
import QtQuick.Controls 2.12

// The welcome of a pre-installed copy, shown while the controller says so.
MessagePopup {
    id: popup
    objectName: "oemWelcomePopup"
    property var root
    visible: root.pOEMModeWelcomeScreenVisible
    title: qsTr("desktop_oem_welcome_screen_tray")
    text: qsTr("oem_welcome_text")
    Button {
        objectName: "oemWelcomeCloseButton"
        text: qsTr("oem_welcome_start")
        Accessible.name: text
        onClicked: {
            popup.root.pOEMModeWelcomeScreenVisible = false
            popup.root.oemWelcomeScreenClosed()
        }
    }
}
