import QtQuick 2.12
import "../theme"

// A backend message. Closing it acknowledges it to the controller with its
// id; its link opens in the desktop's browser, and only a web link: the text
// comes from the network, and another scheme would start whatever program
// the desktop has for it.
MessagePopup {
    id: dialog
    objectName: "motdDialog"
    property var root
    property string uniqueId: ""
    property string url: ""
    property bool upgradeRequired: false
    property alias urlText: linkButton.text

    function show(id, title, message, link, linkText, upgrade) {
        uniqueId = id
        dialog.title = title
        dialog.text = message
        url = /^https?:\/\//i.test(link) ? link : ""
        urlText = linkText !== "" ? linkText : link
        upgradeRequired = upgrade
        open()
    }

    AppButton {
        objectName: "motdCloseButton"
        kind: "primary"
        text: qsTr("close")
        onClicked: {
            dialog.close()
            dialog.root.onMotdDialogClose(dialog.uniqueId, dialog.upgradeRequired)
        }
    }
    AppButton {
        id: linkButton
        objectName: "motdLinkButton"
        visible: dialog.url !== ""
        kind: "secondary"
        iconName: "external"
        onClicked: dialog.root.openLink(dialog.url, "backend")
    }
}
