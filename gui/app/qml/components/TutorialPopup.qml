import QtQuick 2.12
import QtQuick.Controls 2.12

// The first-use hints of the main screen: the on-button, then the
// locations. Each shows until the user closes it, which the controller
// stores; neither covers the switch it explains.
Popup {
    id: popup
    objectName: "tutorialPopup"
    property var root
    property var target
    readonly property string step: !root.pTutorialButtonONShown ? "button" : (!root.pTutorialLocationsShown ? "locations" : "")

    parent: Overlay.overlay
    x: 20
    y: parent ? parent.height - height - 90 : 0
    width: parent ? parent.width - 40 : 300
    modal: false
    closePolicy: Popup.NoAutoClose
    visible: step !== "" && root.pCurrentPage === 0 && !root.pOEMModeWelcomeScreenVisible && root.visible

    Column {
        Accessible.role: Accessible.Dialog
        Accessible.name: hint.text
        width: parent.width
        spacing: 8
        Text {
            id: hint
            objectName: "tutorialText"
            width: parent.width
            wrapMode: Text.WordWrap
            text: popup.step === "locations" ? qsTr("tutorial_locations") : qsTr("tutorial_on_button")
        }
        Button {
            objectName: "tutorialCloseButton"
            text: qsTr("tutorial_got_it")
            Accessible.name: text
            onClicked: {
                if (popup.step === "button") {
                    popup.root.pTutorialButtonONShown = true
                    popup.root.tutorialAboutOnButtonShown()
                } else {
                    popup.root.pTutorialLocationsShown = true
                    popup.root.tutorialAboutLocationsShown()
                }
            }
        }
    }
}
