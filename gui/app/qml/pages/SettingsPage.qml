import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "../components"
import "../theme"

// Settings: the seven switches (each shows what the engine stored and asks
// the controller for the other value), the language, the VPN protocol with
// the IKEv2 configuration's save flow, trusted networks and bypass apps,
// grouped on cards.
Item {
    id: page
    property var root
    property bool animated: false
    property var protocols: null
    property int currentProtocol: 0
    signal bypassAppsRequested()

    // The controller learns on the first opening whether the engine offers
    // bypass, which shows the bypass-apps button.
    onVisibleChanged: page.root.onViewActivated("settings", visible)

    // The languages the application carries texts for, from the controller.
    readonly property var languages: page.root.pSupportedLanguages || ["en"]

    function protocolName(protocolId) {
        if (!protocols)
            return ""
        var row = protocols.getItemIndexByProtocolId(protocolId)
        return row < 0 ? "" : protocols.get(row).protocolName
    }
    // The outcome of the IKEv2 configuration's save, from the controller.
    function protocolSaveFinished(outcome) {
        protocolDialog.saveFinished(outcome)
    }

    readonly property var protectionSwitches: [
        { name: "killswitchSwitch", key: QT_TR_NOOP("settings_killswitch"), detail: QT_TR_NOOP("settings_killswitch_detail"),
          property: "pKillswitchEnabled", signal: "killswitchEnabledClicked" },
        { name: "trackingProtectionSwitch", key: QT_TR_NOOP("nag_comparison_tracking_protection"), detail: "",
          property: "pTrackingProtectionEnabled", signal: "trackingProtectionClicked" },
        { name: "browsingProtectionSwitch", key: QT_TR_NOOP("nag_comparison_browsing_protection"), detail: "",
          property: "pBrowsingProtectionEnabled", signal: "browsingProtectionClicked" }
    ]
    readonly property var generalSwitches: [
        { name: "connectWhenStartedSwitch", key: QT_TR_NOOP("settings_connect_when_started"), detail: "",
          property: "pConnectTaveloWhenStartedEnabled", signal: "connectTaveloWhenStartedClicked" },
        { name: "launchAtStartupSwitch", key: QT_TR_NOOP("settings_launch_at_startup"), detail: "",
          property: "pLaunchTaveloAtStartupEnabled", signal: "launchTaveloAtStartupClicked" },
        { name: "notificationsSwitch", key: QT_TR_NOOP("settings_notifications"), detail: "",
          property: "pNotificationsEnabled", signal: "notificationsEnabledClicked" },
        { name: "improveServiceSwitch", key: QT_TR_NOOP("settings_improve_service"), detail: "",
          property: "pImproveServiceEnabled", signal: "improveServiceEnabledClicked" }
    ]

    Flickable {
        id: view
        objectName: "settingsView"
        anchors.fill: parent
        contentHeight: column.implicitHeight + Theme.spacingL
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar { }
        Column {
            id: column
            x: Theme.spacingL
            width: view.width - 2 * Theme.spacingL

            SectionHeading { width: column.width; topPadding: Theme.spacingXS; text: qsTr("protection") }
            Card {
                width: column.width
                Repeater {
                    model: page.protectionSwitches
                    SettingRow {
                        switchName: modelData.name
                        text: qsTr(modelData.key)
                        subtitle: modelData.detail !== "" ? qsTr(modelData.detail) : ""
                        on: page.root[modelData.property]
                        animated: page.animated
                        topDivider: index > 0
                        onToggleRequested: page.root[modelData.signal](wanted)
                    }
                }
            }

            SectionHeading { width: column.width; text: qsTr("settings_connection") }
            Card {
                width: column.width
                ListRow {
                    objectName: "protocolButton"
                    iconName: "protocol"
                    text: qsTr("settings_protocol")
                    value: page.protocolName(page.currentProtocol) || qsTr("settings_protocol_choose")
                    enabled: page.protocols !== null
                    onClicked: protocolDialog.open()
                }
                ListRow {
                    objectName: "trustedNetworksButton"
                    iconName: "trusted"
                    topDivider: true
                    text: qsTr("settings_trusted_networks")
                    onClicked: page.root.manageTrustedNetworks()
                }
                ListRow {
                    objectName: "bypassAppsButton"
                    iconName: "app"
                    topDivider: true
                    visible: page.root.pVpnBypassFeatureSupported
                    text: qsTr("settings_bypass_apps")
                    onClicked: page.bypassAppsRequested()
                }
            }

            SectionHeading { width: column.width; text: qsTr("settings_general") }
            Card {
                width: column.width
                Repeater {
                    model: page.generalSwitches
                    SettingRow {
                        switchName: modelData.name
                        text: qsTr(modelData.key)
                        on: page.root[modelData.property]
                        animated: page.animated
                        topDivider: index > 0
                        onToggleRequested: page.root[modelData.signal](wanted)
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(Theme.rowHeight, languageRow.implicitHeight + 2 * Theme.spacingS)
                    RowDivider { anchors.top: parent.top }
                    RowLayout {
                        id: languageRow
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spacingL
                        anchors.rightMargin: Theme.spacingM
                        spacing: Theme.spacingM
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("settings_language")
                            color: Theme.textPrimary
                            font.pixelSize: Theme.bodySize
                            wrapMode: Text.WordWrap
                        }
                        LanguageBox {
                            id: languageBox
                            objectName: "languageBox"
                            model: page.languages.map(function (code) { return Qt.locale(code).nativeLanguageName })
                            // A stored language without texts shows as English, which answers for it.
                            currentIndex: page.languages.indexOf(page.languages.indexOf(page.root.pCurrentLanguage) >= 0
                                                                 ? page.root.pCurrentLanguage : "en")
                            Accessible.name: qsTr("settings_language")
                            onActivated: page.root.newLanguageSelected(page.languages[index])
                        }
                    }
                }
            }
        }
    }

    ProtocolDialog {
        id: protocolDialog
        root: page.root
        protocols: page.protocols
        currentProtocol: page.currentProtocol
    }
}
