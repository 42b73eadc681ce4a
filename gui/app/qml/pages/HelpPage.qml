import QtQuick 2.12
import "../components"

// Help: the support page, the legal links and the diagnostics. Pages open
// in the desktop's browser.
Item {
    id: page
    property var root

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        Text {
            text: qsTr("help")
            color: "#ffffff"
            font.pixelSize: 18
            font.bold: true
        }
        TextButton {
            objectName: "supportLink"
            width: parent.width
            visible: page.root.pOperatorSupportPageURL !== ""
            text: qsTr("support")
            onClicked: Qt.openUrlExternally(page.root.pOperatorSupportPageURL)
        }
        TextButton {
            objectName: "helpPrivacyLink"
            width: parent.width
            text: qsTr("help_privacy_statement")
            onClicked: Qt.openUrlExternally(page.root.pPrivacyUrl)
        }
        TextButton {
            objectName: "helpTermsLink"
            width: parent.width
            text: qsTr("help_terms_of_service")
            onClicked: Qt.openUrlExternally(page.root.pTosUrl)
        }
        TextButton {
            objectName: "sendLogsButton"
            width: parent.width
            text: qsTr("help_send_logs")
            onClicked: page.root.sendLogs()
        }
        TextButton {
            objectName: "aboutButton"
            width: parent.width
            text: qsTr("action_about")
            onClicked: page.root.pCurrentPage = 10
        }
    }
}
