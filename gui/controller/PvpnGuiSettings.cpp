// The settings page's switches and the language. Each switch goes to the
// engine (through the SDK facade or the request channel) and reports an
// analytics event; its root property is written only from what the engine
// stored. A switch of the facade is read back from it once the engine
// answered: the SDK calls no callback for a value its own setter already
// mirrored. The switches of the request channel follow the engine's
// "settings" push, sent once it stored them; the SDK's callbacks and that
// push also bring the changes other clients make.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "common/SettingsManager.h"
#include "common/VELSystemUtil.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/updater/AutoUpdater.h"
#include "gui/shell/TaveloLocale.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/support/VELLocaleObserver.h"
#include "gui/support/VELNotifications.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantMap>

using controllerlog::yesNo;

namespace {

QString onOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

QJsonDocument featureSwitch(const char* feature, bool enabled)
{
    return QJsonDocument::fromVariant(
        QVariantMap{{QStringLiteral("feature"), QVariantMap{{QString::fromLatin1(feature), onOff(enabled)}}}});
}

// The first language the application carries that the system's preferred
// languages ask for, else English: the window never switches to a language
// it has no texts for.
QString languageForSystem()
{
    const QStringList shipped = shippedLanguages();
    for (const std::string& code : matchSupportedLanguages(systemPreferredLanguages())) {
        const QString language = QString::fromStdString(code);
        if (shipped.contains(language))
            return language;
    }
    return QStringLiteral("en");
}

} // namespace

void PvpnGui::updateProtectionSettings()
{
    if (!window)
        return;
    const OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    setRootProperty("pBrowsingProtectionEnabled", sdk->isBrowsingProtectionEnabled());
    setRootProperty("pTrackingProtectionEnabled", sdk->isTrackingProtectionEnabled());
}

void PvpnGui::updateKillswitchState()
{
    if (!window)
        return;
    setRootProperty("pKillswitchEnabled", OmVpnSDK::OmVpn::instance()->isKillswitchEnabled());
}

void PvpnGui::updateSettings()
{
    OM::Log(OM::LogInfo, "updateSettings");
    if (!window)
        return;
    updateProtectionSettings();
    updateKillswitchState();
    setRootProperty("pConnectTaveloWhenStartedEnabled", OmVpnSDK::OmVpn::instance()->isConnectAtStartupEnabled());
    if (!settings)
        return;
    setRootProperty("pLaunchTaveloAtStartupEnabled", settings->isLaunchTaveloWhenSystemStartsEnabled());
    QVariantList offered;
    for (const QString& code : shippedLanguages())
        offered << code;
    setRootProperty("pSupportedLanguages", offered);
    setRootProperty("pCurrentLanguage", QString::fromStdString(settings->getStringValue("Language", "en")));
    setRootProperty("pNotificationsEnabled", settings->getBoolValue("NotificationsEnabled", true));
    setRootProperty("pImproveServiceEnabled", settings->isImproveServiceEnabled());
    setRootProperty("pProtectionLogTutorialShown", settings->getBoolValue("ProtectionLogTutorialShown", false));
}

void PvpnGui::browsingProtectionClicked(bool enabled)
{
    OmVpnSDK::OmVpn::instance()->setBrowsingProtectionEnabled(enabled);
    updateProtectionSettings();
    analyticsSender->trackApplicationAction(QStringLiteral("featureswitch"), featureSwitch("browsingprotection", enabled));
}

void PvpnGui::trackingProtectionClicked(bool enabled)
{
    OmVpnSDK::OmVpn::instance()->setTrackingProtectionEnabled(enabled);
    updateProtectionSettings();
    analyticsSender->trackApplicationAction(QStringLiteral("featureswitch"), featureSwitch("antitracking", enabled));
}

void PvpnGui::killswitchEnabledClicked(bool enabled)
{
    OM::Log(OM::LogInfo, "killswitchEnabledClicked") << "killswitchEnabledClicked, enabled:" << yesNo(enabled);
    const bool accepted = OmVpnSDK::OmVpn::instance()->setKillswitchEnabled(enabled);
    // The mirror holds the new value when the engine took it, the old one
    // when it refused: the switch shows which.
    updateKillswitchState();
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("settings_killswitch"), QStringLiteral("enabled"),
                                                     onOff(enabled));
    if (!accepted)
        OM::Log(OM::LogError, "killswitchEnabledClicked") << "Failed to change killswitch state";
}

void PvpnGui::connectTaveloWhenStartedClicked(bool enabled)
{
    if (!ipcClient->setConnectTaveloWhenStarted(enabled)) {
        OM::Log(OM::LogWarning, "connectTaveloWhenStartedClicked") << "Failed to set connect at startup";
        updateSettings();
        return;
    }
    updateSettings();
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("connect_tavelo_when_started"),
                                                     QStringLiteral("enabled"), onOff(enabled));
}

void PvpnGui::launchTaveloAtStartupClicked(bool enabled)
{
    ipcClient->setLaunchTaveloAtStartup(enabled);
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("launch_tavelo_at_startup"),
                                                     QStringLiteral("enabled"), onOff(enabled));
}

void PvpnGui::notificationsEnabledClicked(bool enabled)
{
    ipcClient->setNotificationsEnabled(enabled);
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("notifications_allowed"),
                                                     QStringLiteral("enabled"), onOff(enabled));
    if (!enabled)
        removeAllNotifications();
}

void PvpnGui::improveServiceEnabledClicked(bool enabled)
{
    ipcClient->setImproveServiceEnabled(enabled);
    analyticsSender->trackViewOpened(enabled ? QStringLiteral("optin") : QStringLiteral("optout"));
    emit analyticsSender->sendToServer();
}

void PvpnGui::newLanguageSelected(const QString& languageId)
{
    OM::Log(OM::LogInfo, "newLanguageSelected") << "New language: " << languageId;
    setRootProperty("pCurrentLanguage", languageId);
    TaveloTranslator::setCurrentLanguage(languageId);
    TaveloTranslator::installDefaultTranslator();
    OmVpnSDK::OmVpn::instance()->setCurrentLanguage(languageId.toUtf8().constData());

    // The window's own texts are looked up again in the new language.
    if (window)
        if (QQmlEngine* engine = qmlEngine(window))
            engine->retranslate();
    initProtocolLocalizations();
    updateUrls();
    updateSiteList(true);
    updateStatus();
    createSideMenu(true);
    updateTraffic(0);
    refreshUpdateCheckedLastTimeStr();
    updateSupportedProtocolsList(true);
    if (updater)
        refreshUpdateStateInfo(updater->isUpdateHandlerActive());
    // The status item's menu in the new language.
    scheduleTrayMenuRebuild();

    analyticsSender->trackApplicationActionWithParam(QStringLiteral("language_changed"), QStringLiteral("language"),
                                                     languageId);
    // A pick of the user's own: the system's later changes no longer count.
    if (!languageChangeFromSystemLocale)
        disableLocaleChangeNotification();
    languageChangeFromSystemLocale = false;
}

void PvpnGui::disableLocaleChangeNotification()
{
    if (!localeObserverRegistered)
        return;
    OM::Log(OM::LogDebug, "disableLocaleChangeNotification");
    ipcClient->enableLocaleChangeNotification(false);
    OM::Log(OM::LogDebug, "disableLocaleChangeNotification") << "deregisterForLocaleChangeNotification";
    removeLocaleChangeObserver(this);
    localeObserverRegistered = false;
}

void PvpnGui::localePreferencesChanged()
{
    OM::Log(OM::LogDebug, "localePreferencesChanged");
    const QString current = TaveloTranslator::getCurrentLanguage();
    const QString resolved = languageForSystem();
    if (current == resolved) {
        OM::Log(OM::LogDebug, "localePreferencesChanged") << "resulted in same prefered language";
        return;
    }
    if (!window) {
        OM::Log(OM::LogError, "localePreferencesChanged") << "Window is null";
        return;
    }
    languageChangeFromSystemLocale = true;
    QMetaObject::invokeMethod(window, "onLanguageChanged", Qt::QueuedConnection, Q_ARG(QVariant, resolved));
}

void PvpnGui::customizationFileDownloaded(const QString& /*fileName*/)
{
    updateStatisticsAndCustomization();
    updateProtectionLogSitesInfo();
}
