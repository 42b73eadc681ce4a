import QtQuick 2.12
import QtQuick.Controls 2.12
import "../components"
import "../theme"

// About: the product's logo and version, the update controls and the legal
// links.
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
            topPadding: Theme.spacingL
            spacing: Theme.spacingM

            Logo {
                objectName: "aboutLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                height: 44
                width: Math.min(implicitWidth, parent.width)
                source: page.root.pLogoPath
                name: page.root.title
            }
            Text {
                objectName: "versionText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("about_version").arg(page.root.pVersion) + (page.root.pBeta ? " " + qsTr("about_beta") : "")
                color: Theme.textSecondary
                font.pixelSize: Theme.bodySize
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { width: 1; height: Theme.spacingXS }

            Card {
                width: parent.width
                Item {
                    width: parent.width
                    height: updateColumn.implicitHeight + 2 * Theme.spacingL
                    Column {
                        id: updateColumn
                        x: Theme.spacingL
                        y: Theme.spacingL
                        width: parent.width - 2 * Theme.spacingL
                        spacing: Theme.spacingS
                        Text {
                            objectName: "updateResultText"
                            width: parent.width
                            visible: text !== ""
                            text: page.root.pUpdateCheckResultStr
                            color: page.root.pUpdateAvailable ? Theme.accent : Theme.textPrimary
                            font.pixelSize: Theme.bodySize
                            font.bold: page.root.pUpdateAvailable
                            wrapMode: Text.WordWrap
                        }
                        Text {
                            objectName: "updateCheckedText"
                            width: parent.width
                            visible: page.root.pUpdateCheckedLastTimeStr !== ""
                            text: qsTr("desktop_update_check_last_time_update_checked") + " " + page.root.pUpdateCheckedLastTimeStr
                            color: Theme.textSecondary
                            font.pixelSize: Theme.smallSize
                            wrapMode: Text.WordWrap
                        }
                        Item { width: 1; height: Theme.spacingXS; visible: updateResult.visible }
                        Flow {
                            id: updateResult
                            width: parent.width
                            spacing: Theme.spacingS
                            AppButton {
                                objectName: "updateNowButton"
                                visible: page.root.pUpdateAvailable
                                kind: "primary"
                                text: qsTr("button_update_now")
                                onClicked: page.root.updateNow()
                            }
                            AppButton {
                                objectName: "checkUpdatesButton"
                                kind: page.root.pUpdateAvailable ? "secondary" : "primary"
                                iconName: "update"
                                enabled: !page.root.pUpdateCheckOngoing
                                text: page.root.pUpdateCheckOngoing ? qsTr("about_checking_updates") : qsTr("desktop_check_for_updates")
                                onClicked: page.root.checkUpdatesFromUI()
                            }
                        }
                    }
                }
            }
            Card {
                width: parent.width
                ListRow {
                    objectName: "aboutPrivacyLink"
                    iconName: "document"
                    trailing: "external"
                    text: qsTr("help_privacy_statement")
                    onClicked: page.root.openLink(page.root.pPrivacyUrl, "client")
                }
                ListRow {
                    objectName: "aboutTermsLink"
                    iconName: "document"
                    trailing: "external"
                    topDivider: true
                    text: qsTr("help_terms_of_service")
                    onClicked: page.root.openLink(page.root.pTosUrl, "client")
                }
            }
        }
    }
}
