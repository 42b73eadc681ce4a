import QtQuick 2.12
import QtQuick.Controls 2.12
import "../components"
import "../theme"

// Help: the support page, the legal links and the diagnostics. Pages open
// in the desktop's browser.
Item {
    id: page
    property var root

    Flickable {
        id: view
        anchors.fill: parent
        contentHeight: column.implicitHeight + Theme.spacingL
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar { }
        Column {
            id: column
            x: Theme.spacingL
            width: view.width - 2 * Theme.spacingL
            topPadding: Theme.spacingS
            spacing: Theme.spacingM

            Card {
                width: parent.width
                ListRow {
                    objectName: "supportLink"
                    visible: page.root.pOperatorSupportPageURL !== ""
                    iconName: "support"
                    trailing: "external"
                    text: qsTr("support")
                    onClicked: page.root.openLink(page.root.pOperatorSupportPageURL, "operator")
                }
                ListRow {
                    objectName: "sendLogsButton"
                    iconName: "upload"
                    trailing: ""
                    topDivider: page.root.pOperatorSupportPageURL !== ""
                    text: qsTr("help_send_logs")
                    subtitle: qsTr("help_send_logs_detail")
                    onClicked: page.root.sendLogs()
                }
            }
            Card {
                width: parent.width
                ListRow {
                    objectName: "helpPrivacyLink"
                    iconName: "document"
                    trailing: "external"
                    text: qsTr("help_privacy_statement")
                    onClicked: page.root.openLink(page.root.pPrivacyUrl, "client")
                }
                ListRow {
                    objectName: "helpTermsLink"
                    iconName: "document"
                    trailing: "external"
                    topDivider: true
                    text: qsTr("help_terms_of_service")
                    onClicked: page.root.openLink(page.root.pTosUrl, "client")
                }
                ListRow {
                    objectName: "aboutButton"
                    iconName: "info"
                    topDivider: true
                    text: qsTr("action_about")
                    onClicked: page.root.pCurrentPage = 10
                }
            }
        }
    }
}
