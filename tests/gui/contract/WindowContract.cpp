/*
 * Holds the window contract as constant tables and turns three of them into QML source text.
 * recordingRootQml() walks rootProperties(), rootSignals() and rootFunctions() in that order and
 * writes one declaration for each row, so a row added to one of these tables reaches the generated
 * window with no other edit. The names and types are pasted into the text unchecked, and a
 * misspelt QML type shows up only when the text is loaded. modelRoles() stands apart: it describes
 * the contents of values passed through a property or function and adds nothing to the QML.
 */
#include "tests/gui/contract/WindowContract.h"

#include <QStringList>

namespace windowcontract {

// The type text is copied as it stands into a QML property declaration, so it must be a type QML
// knows under the generated imports. No row carries an initial value, so a new window starts from
// QML's defaults: empty string, false, 0, and undefined for "var". pCurrentSiteIndex therefore
// starts at 0, not at -1, until something writes it.
const std::vector<Property>& rootProperties()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference and the name pointers, which point to string literals. C++ makes this first
    // initialization thread-safe. The other tables are kept in the same way.
    static const std::vector<Property> table = {
        {"pVersion", "string"},
        {"pAppName", "string"},
        {"pCompatibilityModeEnabled", "bool"},
        {"pUseQtWebEngine", "bool"},
        {"pBeta", "bool"},
        {"pAllowedAnimations", "bool"},
        {"pOptimizeAnimations", "bool"},
        {"pTimersAllowed", "bool"},
        {"pTrafficCount", "string"},
        {"pHarmfulSitesCount", "string"},
        {"pTrackingAttemptsCount", "string"},
        {"pProtectionLogFirstUseTooltipCanBeShown", "bool"},
        {"pOperatorCustomizationExists", "bool"},
        {"pLogoPath", "string"},
        {"pOperatorLogoExists", "bool"},
        {"pOperatorSupportPageURL", "string"},
        {"pOperatorName", "string"},
        {"pBackgroundMenuColor", "var"},
        {"pOperatorId", "string"},
        {"pOEMModeWelcomeScreenVisible", "bool"},
        {"pTutorialButtonONShown", "bool"},
        {"pTutorialLocationsShown", "bool"},
        {"pMenuList", "var"},
        {"pPrivacyUrl", "string"},
        {"pTosUrl", "string"},
        {"pCurrentPage", "int"},
        {"pCurrentSiteIndex", "int"},
        {"pSiteList", "var"},
        {"pSelectedSiteId", "string"},
        {"pSelectedSiteFlagId", "string"},
        {"pSelectedSiteFlagImage", "string"},
        {"pSelectedSiteLatitude", "real"},
        {"pSelectedSiteLongitude", "real"},
        {"pProtectionLogMode", "int"},
        {"pProtectionLogDuration", "var"},
        {"pProtectionLogEnabled", "bool"},
        {"pProtectionLogSwitchState", "string"},
        {"pProtectionLogRefusalReason", "string"},
        {"pServiceUnreachable", "bool"},
        {"pConnectionRestoring", "bool"},
        {"pProtectionLogSitesInfo", "var"},
        {"pProtectionLogDataExportable", "string"},
        {"pProtectionLogTutorialShown", "bool"},
        {"pProtectionLogData", "var"},
        {"pProtectionLogConfig", "var"},
        {"pTrackingProtectionEnabled", "bool"},
        {"pBrowsingProtectionEnabled", "bool"},
        {"pKillswitchEnabled", "bool"},
        {"pConnectTaveloWhenStartedEnabled", "bool"},
        {"pLaunchTaveloAtStartupEnabled", "bool"},
        {"pNotificationsEnabled", "bool"},
        {"pImproveServiceEnabled", "bool"},
        {"pCurrentLanguage", "string"},
        {"pSupportedLanguages", "var"},
        {"pNetworkList", "var"},
        {"pVpnBypassFeatureSupported", "bool"},
        {"pKnownAppsList", "var"},
        {"pOnlyBypassAppsList", "var"},
        {"pFileBrowserBypassAppsList", "var"},
        {"pIsAddVpnConfigurationDialogOpenedFromProtocolSelectionDialog", "bool"},
        {"pAppIsMinimized", "bool"},
        {"pUpdateAvailable", "bool"},
        {"pUpdateCheckOngoing", "bool"},
        {"pUpdateCheckResultStr", "string"},
        {"pUpdateCheckedLastTimeStr", "string"},
    };
    return table;
}

// The second and third columns describe the same parameters twice and must be changed together, in
// the same order: string becomes QString, var becomes QVariant, url becomes QUrl, and bool and int
// stay. Thus "string actionName, var params" pairs with (QString,QVariant). The signature has no
// spaces and no parameter names, the normalized form Qt uses to look up signals. Nothing here
// compares the two columns.
const std::vector<Signal>& rootSignals()
{
    // A row that stops after the signature leaves windowOwn at false and gets declared in the QML.
    // Only activeChanged and visibleChanged set it to true, since QWindow already has both; their
    // rows still give the signature to connect to.
    static const std::vector<Signal> table = {
        {"closeClicked", "", "closeClicked()"},
        {"exitClicked", "", "exitClicked()"},
        {"minimizeClicked", "", "minimizeClicked()"},
        {"minimizeViaMenuClicked", "", "minimizeViaMenuClicked()"},
        {"appWindowSizeChanged", "", "appWindowSizeChanged()"},
        {"startVpn", "string siteId", "startVpn(QString)"},
        {"stopVpn", "", "stopVpn()"},
        {"browsingProtectionClicked", "bool enabled", "browsingProtectionClicked(bool)"},
        {"trackingProtectionClicked", "bool enabled", "trackingProtectionClicked(bool)"},
        {"getProtectionLogStatus", "bool forced", "getProtectionLogStatus(bool)"},
        {"changeProtectionLogState", "bool enable", "changeProtectionLogState(bool)"},
        {"clearProtectionLog", "", "clearProtectionLog()"},
        {"exportProtectionGraph", "", "exportProtectionGraph()"},
        {"protectionLogRequested", "", "protectionLogRequested()"},
        {"protectionLogSiteImageRequested", "string siteUrl", "protectionLogSiteImageRequested(QString)"},
        {"protectionLogDataUpdated", "", "protectionLogDataUpdated()"},
        {"newLanguageSelected", "string languageId", "newLanguageSelected(QString)"},
        {"openResourceFileInExternalEditor", "string languageId", "openResourceFileInExternalEditor(QString)"},
        {"onViewActivated", "string viewName, bool active", "onViewActivated(QString,bool)"},
        {"onApplicationActionInUI", "string actionName", "onApplicationActionInUI(QString)"},
        {"onApplicationActionInUIWithParams", "string actionName, var params",
         "onApplicationActionInUIWithParams(QString,QVariant)"},
        {"onApplicationActionInUIWithParamsForThisAction", "string actionName, var params",
         "onApplicationActionInUIWithParamsForThisAction(QString,QVariant)"},
        {"onApplicationActionInUIWithParamsForGivenContext", "string actionName, string contextName, var params",
         "onApplicationActionInUIWithParamsForGivenContext(QString,QString,QVariant)"},
        {"connectTaveloWhenStartedClicked", "bool enabled", "connectTaveloWhenStartedClicked(bool)"},
        {"launchTaveloAtStartupClicked", "bool enabled", "launchTaveloAtStartupClicked(bool)"},
        {"notificationsEnabledClicked", "bool enabled", "notificationsEnabledClicked(bool)"},
        {"improveServiceEnabledClicked", "bool enabled", "improveServiceEnabledClicked(bool)"},
        {"killswitchEnabledClicked", "bool enabled", "killswitchEnabledClicked(bool)"},
        {"siteChanged", "string siteId, bool fromRecent, bool automatic", "siteChanged(QString,bool,bool)"},
        {"activeChanged", "", "activeChanged()", true},
        {"sendLogs", "", "sendLogs()"},
        {"enableDebugLogs", "", "enableDebugLogs()"},
        {"checkUpdatesFromUI", "", "checkUpdatesFromUI()"},
        {"updateNow", "", "updateNow()"},
        {"oemWelcomeScreenClosed", "", "oemWelcomeScreenClosed()"},
        {"tutorialAboutOnButtonShown", "", "tutorialAboutOnButtonShown()"},
        {"tutorialAboutLocationsShown", "", "tutorialAboutLocationsShown()"},
        {"manageTrustedNetworks", "", "manageTrustedNetworks()"},
        {"toggleIsTrustedNetwork", "int modelIndex, string netId, bool wasTrusted", "toggleIsTrustedNetwork(int,QString,bool)"},
        {"trustedNetworksManagementCompleted", "", "trustedNetworksManagementCompleted()"},
        {"manageVpnBypassApps", "", "manageVpnBypassApps()"},
        {"toggleIsVpnBypassApp", "int listTypeId, int modelIndex, string uniqueId, bool wasBypassEnabled",
         "toggleIsVpnBypassApp(int,int,QString,bool)"},
        {"vpnBypassAppsManagementCompleted", "", "vpnBypassAppsManagementCompleted()"},
        {"vpnBypassAppsManagementCanceled", "", "vpnBypassAppsManagementCanceled()"},
        {"bypassAppAddedViaFileBrowser", "url appUrl", "bypassAppAddedViaFileBrowser(QUrl)"},
        {"resetCompatibilityMode", "", "resetCompatibilityMode()"},
        {"copyToClipboard", "string textToCopy", "copyToClipboard(QString)"},
        {"vpnProtocolSelected", "int modelIndex, int protocolId", "vpnProtocolSelected(int,int)"},
        {"onMotdDialogClose", "string uniqueMessageId, bool upgradeRequired", "onMotdDialogClose(QString,bool)"},
        {"openLink", "string url, string source", "openLink(QString,QString)"},
        {"visibleChanged", "bool visible", "visibleChanged(bool)", true},
        {"saveProtocolConfiguration", "int protocolId", "saveProtocolConfiguration(int)"},
    };
    return table;
}

// The count decides how many parameters the generated function takes, and Qt finds a QML function
// by its name and argument count when C++ invokes it. A changed count must therefore be matched by
// the callers. The parameters have no types, so C++ passes each as a QVariant.
const std::vector<Function>& rootFunctions()
{
    static const std::vector<Function> table = {
        {"vpnStatusChanged", 1},
        {"refreshSideMenu", 0},
        {"showSurveyPopup", 0},
        {"setSupportedVpnProtocolsList", 1},
        {"setCurrentVpnProtocol", 1},
        {"saveProtocolConfigurationSucceeded", 0},
        {"saveProtocolConfigurationDenied", 0},
        {"saveProtocolConfigurationFailed", 0},
        {"setRecentSiteList", 1},
        {"setProtectionLogData", 1},
        {"setProtectionLogConfig", 1},
        {"showTrustedNetworksManagementDialog", 0},
        {"showMotdDialog", 6},
        {"showConflictingVpnActiveDialog", 1},
        {"minimizeAppWindow", 0},
        {"onLanguageChanged", 1},
        {"selectionChanged", 1},
        {"buttonClicked", 1},
    };
    return table;
}

// The position of a name is part of the contract, because it fixes the role number: in pSiteList,
// "id" is Qt::UserRole + 1 and "flagImage", the fifth name, is Qt::UserRole + 5. Inserting a name
// in the middle shifts each one after it. handedAs names a root property in the first row and root
// functions in the other two.
const std::vector<ModelRoles>& modelRoles()
{
    static const std::vector<ModelRoles> table = {
        // The location list and the recent list are one kind of model.
        {"pSiteList", {"id", "latitude", "longitude", "automatic", "flagImage", "group", "nameShort", "nameLong",
                       "nameLine1", "nameLine2"}},
        {"setRecentSiteList", {"id", "latitude", "longitude", "automatic", "flagImage", "group", "nameShort",
                               "nameLong", "nameLine1", "nameLine2"}},
        {"setSupportedVpnProtocolsList", {"protocolName", "protocolId", "protocolDetails", "protocolRemarks",
                                          "protocolIsIpsec", "protocolNeedsPermission"}},
    };
    return table;
}

// Builds the text anew on each call. The Window does not set visible, so it stays hidden until it
// is shown by other means.
QString recordingRootQml()
{
    // functionCalled is the one channel all generated functions report through, so no table row
    // may take that name. Its string and var parameters reach C++ as QString and QVariant, the
    // types RecordingRoot::record accepts.
    QStringList lines{QStringLiteral("import QtQuick 2.12"), QStringLiteral("import QtQuick.Window 2.12"),
                      QStringLiteral("Window {"), QStringLiteral("    objectName: \"recordingRoot\""),
                      QStringLiteral("    width: 320"), QStringLiteral("    height: 200"),
                      QStringLiteral("    signal functionCalled(string name, var args)")};
    for (const Property& p : rootProperties())
        lines << QStringLiteral("    property %1 %2").arg(QLatin1String(p.type), QLatin1String(p.name));
    // Signals the window already has are skipped, as declaring them again would clash with the
    // inherited ones. Empty parameters still give a valid line: stopVpn becomes "signal
    // stopVpn()", and startVpn becomes "signal startVpn(string siteId)".
    for (const Signal& s : rootSignals())
        if (!s.windowOwn)
            lines << QStringLiteral("    signal %1(%2)").arg(QLatin1String(s.name), QLatin1String(s.parameters));
    for (const Function& f : rootFunctions()) {
        QStringList parameters;
        // Parameters get made-up names by position, so showMotdDialog with 6 arguments takes a0 to
        // a5. A count of 0 leaves the list empty, and joining it gives an empty string.
        for (int i = 0; i < f.arguments; ++i)
            parameters << QStringLiteral("a%1").arg(i);
        const QString list = parameters.join(QStringLiteral(", "));
        // The same list serves as the parameter list and as the array contents, which keeps the
        // arguments in call order. vpnStatusChanged becomes function vpnStatusChanged(a0) {
        // functionCalled("vpnStatusChanged", [a0]) }, while refreshSideMenu reports an empty
        // array. Each marker appears twice, and arg() replaces both places.
        lines << QStringLiteral("    function %1(%2) { functionCalled(\"%1\", [%2]) }").arg(QLatin1String(f.name), list);
    }
    lines << QStringLiteral("}");
    // The line breaks are needed: they end the import, property and signal declarations, which
    // carry no semicolons.
    return lines.join(QLatin1Char('\n'));
}

} // namespace windowcontract
