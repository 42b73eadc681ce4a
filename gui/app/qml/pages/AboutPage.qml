import QtQuick 2.12
import "../components"

// About: the version, the update controls and the legal links.
Item {
    id: page
    property var root

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        Text {
            text: qsTr("action_about")
            color: "#ffffff"
            font.pixelSize: 18
            font.bold: true
        }
        Text {
            objectName: "versionText"
            text: qsTr("about_version").arg(page.root.pVersion) + (page.root.pBeta ? " " + qsTr("about_beta") : "")
            color: "#ffffff"
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TextButton {
            objectName: "checkUpdatesButton"
            width: parent.width
            enabled: !page.root.pUpdateCheckOngoing
            text: page.root.pUpdateCheckOngoing ? qsTr("about_checking_updates") : qsTr("desktop_check_for_updates")
            onClicked: page.root.checkUpdatesFromUI()
        }
        TextButton {
            objectName: "updateNowButton"
            width: parent.width
            visible: page.root.pUpdateAvailable
            text: qsTr("button_update_now")
            onClicked: page.root.updateNow()
        }
        Text {
            objectName: "updateResultText"
            width: parent.width
            visible: text !== ""
            text: page.root.pUpdateCheckResultStr
            color: "#ffffff"
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "updateCheckedText"
            width: parent.width
            visible: page.root.pUpdateCheckedLastTimeStr !== ""
            text: qsTr("desktop_update_check_last_time_update_checked") + " " + page.root.pUpdateCheckedLastTimeStr
            color: "#cfe6dc"
            wrapMode: Text.WordWrap
        }
        TextButton {
            objectName: "aboutPrivacyLink"
            width: parent.width
            text: qsTr("help_privacy_statement")
            onClicked: Qt.openUrlExternally(page.root.pPrivacyUrl)
        }
        TextButton {
            objectName: "aboutTermsLink"
            width: parent.width
            text: qsTr("help_terms_of_service")
            onClicked: Qt.openUrlExternally(page.root.pTosUrl)
        }
    }
}
