import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import "pages"
import "components"
import "theme"

// The main window. The controller owns every state and decision: it writes
// the "p" properties, calls the functions below by name and listens to the
// signals; the window only lays out, binds and forwards what the user does.
// Pages are numbered as the controller knows them: 5 the protection log,
// 8 help, 9 the locations (the main list showing its recent group), 10 about.
Window {
    id: mainWindow
    objectName: "mainWindow"

    // Written by the controller.
    property string pVersion: ""
    property string pAppName: ""
    property bool pCompatibilityModeEnabled: false
    property bool pUseQtWebEngine: false
    property bool pBeta: false
    property bool pAllowedAnimations: true
    property bool pOptimizeAnimations: false
    property bool pTimersAllowed: false
    property string pTrafficCount: ""
    property string pHarmfulSitesCount: "0"
    property string pTrackingAttemptsCount: "0"
    property bool pProtectionLogFirstUseTooltipCanBeShown: false
    property bool pOperatorCustomizationExists: false
    property string pLogoPath: ""
    property bool pOperatorLogoExists: false
    property string pOperatorSupportPageURL: ""
    property string pOperatorName: ""
    property var pBackgroundMenuColor: "transparent"
    property string pOperatorId: ""
    property bool pOEMModeWelcomeScreenVisible: false
    property bool pTutorialButtonONShown: true
    property bool pTutorialLocationsShown: true
    property var pMenuList: null
    property string pPrivacyUrl: ""
    property string pTosUrl: ""
    property int pCurrentPage: 0
    property int pCurrentSiteIndex: -1
    property var pSiteList: null
    property string pSelectedSiteId: ""
    property string pSelectedSiteFlagId: ""
    property string pSelectedSiteFlagImage: ""
    property real pSelectedSiteLatitude: 0
    property real pSelectedSiteLongitude: 0
    property int pProtectionLogMode: 0
    property var pProtectionLogDuration: 0
    property bool pProtectionLogEnabled: false
    // The protection log switch's wait and refusal: "idle", "connecting",
    // "starting" or "refused", with the refusal's reason (plain text).
    property string pProtectionLogSwitchState: "idle"
    property string pProtectionLogRefusalReason: ""
    // The engine is out of reach (the restart offer is, or was, shown):
    // the status card says so rather than that the connection is off.
    property bool pServiceUnreachable: false
    // The engine restores a connection that dropped (the user did not ask):
    // the status card says so, as the notification does.
    property bool pConnectionRestoring: false
    property var pProtectionLogSitesInfo: ({})
    property string pProtectionLogDataExportable: ""
    property bool pProtectionLogTutorialShown: false
    property var pProtectionLogData: ({})
    property var pProtectionLogConfig: ({})
    property bool pTrackingProtectionEnabled: false
    property bool pBrowsingProtectionEnabled: false
    property bool pKillswitchEnabled: false
    property bool pConnectTaveloWhenStartedEnabled: false
    property bool pLaunchTaveloAtStartupEnabled: false
    property bool pNotificationsEnabled: false
    property bool pImproveServiceEnabled: false
    property string pCurrentLanguage: "en"
    property var pSupportedLanguages: ["en"]
    property var pNetworkList: null
    property bool pVpnBypassFeatureSupported: false
    property var pKnownAppsList: null
    property var pOnlyBypassAppsList: null
    property var pFileBrowserBypassAppsList: null
    property bool pIsAddVpnConfigurationDialogOpenedFromProtocolSelectionDialog: false
    property bool pAppIsMinimized: false
    property bool pUpdateAvailable: false
    property bool pUpdateCheckOngoing: false
    property string pUpdateCheckResultStr: ""
    property string pUpdateCheckedLastTimeStr: ""

    // Heard by the controller.
    signal closeClicked()
    signal exitClicked()
    signal minimizeClicked()
    signal minimizeViaMenuClicked()
    signal appWindowSizeChanged()
    signal startVpn(string siteId)
    signal stopVpn()
    signal browsingProtectionClicked(bool enabled)
    signal trackingProtectionClicked(bool enabled)
    signal getProtectionLogStatus(bool forced)
    signal changeProtectionLogState(bool enable)
    signal clearProtectionLog()
    signal exportProtectionGraph()
    signal protectionLogRequested()
    signal protectionLogSiteImageRequested(string siteUrl)
    signal protectionLogDataUpdated()
    signal newLanguageSelected(string languageId)
    signal openResourceFileInExternalEditor(string languageId)
    signal onViewActivated(string viewName, bool active)
    signal onApplicationActionInUI(string actionName)
    signal onApplicationActionInUIWithParams(string actionName, var params)
    signal onApplicationActionInUIWithParamsForThisAction(string actionName, var params)
    signal onApplicationActionInUIWithParamsForGivenContext(string actionName, string contextName, var params)
    signal connectTaveloWhenStartedClicked(bool enabled)
    signal launchTaveloAtStartupClicked(bool enabled)
    signal notificationsEnabledClicked(bool enabled)
    signal improveServiceEnabledClicked(bool enabled)
    signal killswitchEnabledClicked(bool enabled)
    signal siteChanged(string siteId, bool fromRecent, bool automatic)
    signal sendLogs()
    signal enableDebugLogs()
    signal checkUpdatesFromUI()
    signal updateNow()
    signal oemWelcomeScreenClosed()
    signal tutorialAboutOnButtonShown()
    signal tutorialAboutLocationsShown()
    signal manageTrustedNetworks()
    signal toggleIsTrustedNetwork(int modelIndex, string netId, bool wasTrusted)
    signal trustedNetworksManagementCompleted()
    signal manageVpnBypassApps()
    signal toggleIsVpnBypassApp(int listTypeId, int modelIndex, string uniqueId, bool wasBypassEnabled)
    signal vpnBypassAppsManagementCompleted()
    signal vpnBypassAppsManagementCanceled()
    signal bypassAppAddedViaFileBrowser(url appUrl)
    signal resetCompatibilityMode()
    signal copyToClipboard(string textToCopy)
    signal vpnProtocolSelected(int modelIndex, int protocolId)
    signal onMotdDialogClose(string uniqueMessageId, bool upgradeRequired)
    // Every link the window opens, with where it came from ("client",
    // "operator", "backend"): the controller checks it and opens it for the
    // user. Qt.openUrlExternally would start the desktop's opener with the
    // group a set-group-ID Tavelo holds.
    signal openLink(string url, string source)
    signal saveProtocolConfiguration(int protocolId)

    // Called by the controller.
    function vpnStatusChanged(status) { ui.vpnStatus = String(status) }
    function refreshSideMenu() { sideMenu.refresh() }
    function showSurveyPopup() { surveyPopup.open() }
    function setSupportedVpnProtocolsList(model) { settingsPage.protocols = model }
    function setCurrentVpnProtocol(protocolId) { settingsPage.currentProtocol = protocolId }
    function saveProtocolConfigurationSucceeded() { settingsPage.protocolSaveFinished("saved") }
    function saveProtocolConfigurationDenied() { settingsPage.protocolSaveFinished("denied") }
    function saveProtocolConfigurationFailed() { settingsPage.protocolSaveFinished("failed") }
    function setRecentSiteList(model) { locationsPage.recentSites = model }
    function setProtectionLogData(data) {
        pProtectionLogData = data
        protectionLogDataUpdated()
        protectionLogPage.addTrackingData(data)
    }
    function setProtectionLogConfig(config) {
        if (!config || Object.keys(config).length === 0)
            return
        pProtectionLogConfig = config
        pProtectionLogEnabled = config.result === "ok" && config.enabled === "on"
        protectionLogPage.takeConfig(config)
    }
    function showTrustedNetworksManagementDialog() { trustedNetworksDialog.open() }
    function showMotdDialog(uniqueId, title, message, url, urlText, upgradeRequired) {
        motdDialog.show(String(uniqueId), String(title), String(message), String(url), String(urlText),
                        upgradeRequired === true || upgradeRequired === "true")
    }
    function showConflictingVpnActiveDialog(productName) { conflictingVpnDialog.show(String(productName)) }
    function minimizeAppWindow() { mainWindow.showMinimized() }
    // The system's language changed: the controller takes it as it takes a
    // pick, unless the window shows that language already.
    function onLanguageChanged(languageId) {
        var code = String(languageId)
        if (code !== pCurrentLanguage)
            newLanguageSelected(code)
    }
    // The tray menu's entries choose a page.
    function selectionChanged(page) {
        pCurrentPage = Number(page)
        ui.menuOpen = false
    }
    // The controller presses a protection button as the user would.
    function buttonClicked(name) {
        if (name === "tracking") {
            pTrackingProtectionEnabled = true
            trackingProtectionClicked(true)
        } else if (name === "browsing") {
            pBrowsingProtectionEnabled = true
            browsingProtectionClicked(true)
        }
    }

    // The window's own state, apart from the contract.
    QtObject {
        id: ui
        objectName: "windowState"
        property string vpnStatus: "OFF"
        property bool menuOpen: false
        readonly property bool animated: mainWindow.pAllowedAnimations && !mainWindow.pOptimizeAnimations
        // The title each page shows in its bar.
        readonly property var pageTitles: ({
            1: QT_TR_NOOP("nag_comparison_browsing_protection"), 2: QT_TR_NOOP("nag_comparison_tracking_protection"),
            3: QT_TR_NOOP("desktop_private_search"), 5: QT_TR_NOOP("protection_log_enable"),
            6: QT_TR_NOOP("action_settings"), 8: QT_TR_NOOP("help"), 9: QT_TR_NOOP("desktop_available_site_section_title"),
            10: QT_TR_NOOP("action_about")
        })
    }

    x: 120
    y: 90
    width: 420
    height: 640
    minimumWidth: 380
    minimumHeight: 440
    visible: false
    color: Theme.window
    title: pAppName !== "" ? pAppName : qsTr("app_name")

    onWidthChanged: appWindowSizeChanged()
    onHeightChanged: appWindowSizeChanged()

    // The header: the menu and the product's logo (an operator's own when
    // its customization brings one).
    Rectangle {
        id: header
        objectName: "header"
        anchors.left: parent.left
        anchors.right: parent.right
        height: Theme.headerHeight
        color: Theme.header
        IconButton {
            id: menuButton
            objectName: "menuButton"
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingS
            anchors.verticalCenter: parent.verticalCenter
            iconName: "menu"
            accessibleName: qsTr("main_menu")
            onClicked: ui.menuOpen = !ui.menuOpen
        }
        Logo {
            objectName: "headerLogo"
            anchors.centerIn: parent
            height: 26
            width: Math.min(implicitWidth, parent.width - 2 * (menuButton.width + Theme.spacingM))
            source: mainWindow.pLogoPath
            name: mainWindow.pOperatorName !== "" ? mainWindow.pOperatorName : mainWindow.title
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.divider
        }
    }

    // Every page but the main screen has a bar with its title and the way
    // back to the main screen.
    Rectangle {
        id: pageBar
        objectName: "pageBar"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: mainWindow.pCurrentPage !== 0 ? Theme.pageBarHeight : 0
        visible: height > 0
        color: Theme.window
        IconButton {
            id: backButton
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingS
            anchors.verticalCenter: parent.verticalCenter
            iconName: "back"
            accessibleName: qsTr("main_back")
            onClicked: mainWindow.pCurrentPage = 0
        }
        Text {
            objectName: "pageTitle"
            anchors.left: backButton.right
            anchors.leftMargin: Theme.spacingXS
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingL
            anchors.verticalCenter: parent.verticalCenter
            text: ui.pageTitles[mainWindow.pCurrentPage] ? qsTr(ui.pageTitles[mainWindow.pCurrentPage]) : ""
            color: Theme.textPrimary
            font.pixelSize: Theme.titleSize
            font.bold: true
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Item {
        id: pages
        anchors.top: pageBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        MainPage {
            id: mainPage
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 0
            root: mainWindow
            vpnStatus: ui.vpnStatus
            animated: ui.animated
        }
        ProtectionPage {
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 1 || mainWindow.pCurrentPage === 2 || mainWindow.pCurrentPage === 3
            root: mainWindow
            shownPage: mainWindow.pCurrentPage
            animated: ui.animated
        }
        ProtectionLogPage {
            id: protectionLogPage
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 5
            root: mainWindow
            animated: ui.animated
        }
        SettingsPage {
            id: settingsPage
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 6
            root: mainWindow
            animated: ui.animated
        }
        HelpPage {
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 8
            root: mainWindow
        }
        LocationsPage {
            id: locationsPage
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 9
            root: mainWindow
        }
        AboutPage {
            anchors.fill: parent
            visible: mainWindow.pCurrentPage === 10
            root: mainWindow
        }
    }

    SideMenu {
        id: sideMenu
        root: mainWindow
        headerHeight: header.height
        shown: ui.menuOpen
        animated: ui.animated
        onDismissed: ui.menuOpen = false
        onPageChosen: {
            ui.menuOpen = false
            mainWindow.pCurrentPage = page
        }
        onQuitChosen: {
            ui.menuOpen = false
            mainWindow.exitClicked()
        }
    }

    MotdDialog { id: motdDialog; root: mainWindow }
    ConflictingVpnDialog { id: conflictingVpnDialog }
    OemWelcomePopup { id: oemWelcome; root: mainWindow }
    SurveyPopup { id: surveyPopup }
    TrustedNetworksDialog { id: trustedNetworksDialog; root: mainWindow }
    BypassAppsDialog { id: bypassAppsDialog; root: mainWindow }
    Connections {
        target: settingsPage
        function onBypassAppsRequested() {
            mainWindow.manageVpnBypassApps()
            bypassAppsDialog.open()
        }
    }
}
