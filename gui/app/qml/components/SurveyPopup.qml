import QtQuick 2.12
import "../theme"

// The survey's invitation, opened once by the controller.
MessagePopup {
    id: popup
    objectName: "surveyPopup"
    title: qsTr("survey_title")
    text: qsTr("survey_text")
    AppButton {
        objectName: "surveyCloseButton"
        kind: "primary"
        text: qsTr("close")
        onClicked: popup.close()
    }
}
