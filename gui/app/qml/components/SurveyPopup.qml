import QtQuick 2.12
import QtQuick.Controls 2.12

// The survey's invitation, opened once by the controller.
MessagePopup {
    id: popup
    objectName: "surveyPopup"
    title: qsTr("survey_title")
    text: qsTr("survey_text")
    Button {
        objectName: "surveyCloseButton"
        text: qsTr("close")
        Accessible.name: text
        onClicked: popup.close()
    }
}
