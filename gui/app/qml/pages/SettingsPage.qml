import QtQuick 2.12
import QtQuick.Controls 2.12
import "../components"

// Settings: the seven switches (each shows what the engine stored and asks
// the controller for the other value), the language, the VPN protocol with
// the IKEv2 configuration's save flow, trusted networks and bypass apps.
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

    Flickable {
        anchors.fill: parent
        anchors.margins: 12
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: parent.width
            spacing: 2
            Repeater {
                model: [
                    { name: "killswitchSwitch", key: QT_TR_NOOP("settings_killswitch"), property: "pKillswitchEnabled", signal: "killswitchEnabledClicked" },
                    { name: "trackingProtectionSwitch", key: QT_TR_NOOP("nag_comparison_tracking_protection"), property: "pTrackingProtectionEnabled", signal: "trackingProtectionClicked" },
                    { name: "browsingProtectionSwitch", key: QT_TR_NOOP("nag_comparison_browsing_protection"), property: "pBrowsingProtectionEnabled", signal: "browsingProtectionClicked" },
                    { name: "connectWhenStartedSwitch", key: QT_TR_NOOP("settings_connect_when_started"), property: "pConnectTaveloWhenStartedEnabled", signal: "connectTaveloWhenStartedClicked" },
                    { name: "launchAtStartupSwitch", key: QT_TR_NOOP("settings_launch_at_startup"), property: "pLaunchTaveloAtStartupEnabled", signal: "launchTaveloAtStartupClicked" },
                    { name: "notificationsSwitch", key: QT_TR_NOOP("settings_notifications"), property: "pNotificationsEnabled", signal: "notificationsEnabledClicked" },
                    { name: "improveServiceSwitch", key: QT_TR_NOOP("settings_improve_service"), property: "pImproveServiceEnabled", signal: "improveServiceEnabledClicked" }
                ]
                SettingRow {
                    width: column.width
                    switchName: modelData.name
                    text: qsTr(modelData.key)
                    on: page.root[modelData.property]
                    animated: page.animated
                    onToggleRequested: page.root[modelData.signal](wanted)
                }
            }
            Item {
                width: column.width
                height: 44
                Text {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("settings_language")
                    color: "#ffffff"
                    font.pixelSize: 14
                }
                ComboBox {
                    id: languageBox
                    objectName: "languageBox"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 180
                    model: page.languages.map(function (code) { return Qt.locale(code).nativeLanguageName })
                    // A stored language without texts shows as English, which answers for it.
                    currentIndex: page.languages.indexOf(page.languages.indexOf(page.root.pCurrentLanguage) >= 0
                                                         ? page.root.pCurrentLanguage : "en")
                    Accessible.name: qsTr("settings_language")
                    onActivated: page.root.newLanguageSelected(page.languages[index])
                }
            }
            Item {
                width: column.width
                height: 44
                Text {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("settings_protocol")
                    color: "#ffffff"
                    font.pixelSize: 14
                }
                TextButton {
                    objectName: "protocolButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 180
                    text: page.protocolName(page.currentProtocol) || qsTr("settings_protocol_choose")
                    enabled: page.protocols !== null
                    onClicked: protocolDialog.open()
                }
            }
            TextButton {
                objectName: "trustedNetworksButton"
                width: column.width
                text: qsTr("settings_trusted_networks")
                onClicked: page.root.manageTrustedNetworks()
            }
            TextButton {
                objectName: "bypassAppsButton"
                width: column.width
                visible: page.root.pVpnBypassFeatureSupported
                text: qsTr("settings_bypass_apps")
                onClicked: page.bypassAppsRequested()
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
