// The protection-log screen: switching the log on (tracking and browsing
// protection first, and the VPN when it is off) and off, asking the engine
// for the log, clearing and exporting it, the per-site icons, and the
// periodic check that clears expired data or tells the user a period ended.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/features/ResourceName.h"
#include "gui/shell/CustomizationManager.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELQtStreams.h"
#include "gui/support/VELUrlOpener.h"
#include "sdk/OmVpn.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QStandardPaths>

using controllerlog::yesNo;

namespace {

// The leading and trailing slashes both matter: the path is glued straight onto the provisioning
// URL and a file name straight onto the path, with no separator added at either join.
const char kSitesPath[] = "/vel-data/0/protectionlog/sites/0/";

QString backendUrl()
{
    return QString::fromStdString(getProvisioningUrl());
}

} // namespace

void PvpnGui::getProtectionLogStatus(bool forced)
{
    OM::Log(OM::LogInfo, "getProtectionLogStatus");
    ipcClient->getProtectionLogStatus(forced);
}

// Sends at most one request: the first window that is visible and not minimized triggers it and
// ends the loop. When no window qualifies, the engine is not asked at all.
void PvpnGui::protectionLogRequested()
{
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        // Qt can still report a minimized window as visible, so the window state has to be tested
        // as well.
        if (candidate->isVisible() && !(candidate->windowStates() & Qt::WindowMinimized)) {
            ipcClient->protectionLogRequested();
            return;
        }
        OM::Log(OM::LogDebug, "protectionLogRequested") << "Window is not visible";
    }
}

// Switching off acts at once. Switching on has three outcomes: with the VPN disabled it is started
// and the log waits; with the VPN enabled and connectionStatus at 4 the log is enabled now; with
// the VPN enabled but in another status the log waits without a second start.
void PvpnGui::changeProtectionLogState(bool enable)
{
    OM::Log(OM::LogInfo, "changeProtectionLogState") << "enable:" << yesNo(enable);
    if (!enable) {
        disableProtectionLog();
        return;
    }
    if (!OmVpnSDK::OmVpn::instance()->isVpnEnabled()) {
        OM::Log(OM::LogDebug, "changeProtectionLogState") << "Enable VPN before enabling protection log";
        startVpn();
    } else if (connectionStatus == 4) {
        OM::Log(OM::LogDebug, "changeProtectionLogState") << "Enable protection log immediately";
        enableProtectionLog();
        return;
    }
    OM::Log(OM::LogDebug, "changeProtectionLogState") << "Enable protection log after VPN gets connected";
    // This flag carries the user's wish over to the moment the VPN connects. No request has gone
    // to the engine yet, so the switch moves to its switched-on phase here and requestSent()
    // follows only from enableProtectionLog().
    completeProtectionLogOnConnect = true;
    protectionLogSwitch.switchedOn();
    publishProtectionLogSwitch();
}

// Copies the phase and the refusal reason to QML together, so the screen does not pair a new phase
// with an old reason. The switch object does not publish itself here: call this after each change
// to it.
void PvpnGui::publishProtectionLogSwitch()
{
    setRootProperty("pProtectionLogSwitchState", protectionLogSwitch.phaseName());
    setRootProperty("pProtectionLogRefusalReason", protectionLogSwitch.refusalReason());
}

void PvpnGui::enableProtectionLog()
{
    OM::Log(OM::LogDebug, "enableProtectionLog");
    // The wish is being fulfilled now, so it is dropped first; left set, it would still count as
    // pending at a later connect.
    completeProtectionLogOnConnect = false;
    // The same path as the user pressing the buttons, so the switches and
    // their settings follow as they would.
    if (!rootBoolProperty("pTrackingProtectionEnabled", false)) {
        OM::Log(OM::LogInfo, "enableProtectionLog") << "Enabling tracking protection before protection log";
        invokeRoot("buttonClicked", {QVariant(QStringLiteral("tracking"))});
    }
    if (!rootBoolProperty("pBrowsingProtectionEnabled", false)) {
        OM::Log(OM::LogInfo, "enableProtectionLog") << "Enabling browsing protection before protection log";
        invokeRoot("buttonClicked", {QVariant(QStringLiteral("browsing"))});
    }
    // Goes out after the two button clicks, so tracking and browsing protection have been asked
    // for before the log that depends on them.
    ipcClient->enableProtectionLog(true);
    protectionLogSwitch.requestSent();
    publishProtectionLogSwitch();
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("protection_log"), QStringLiteral("enabled"),
                                                     QStringLiteral("on"));
}

// Also cancels a switch-on that is still waiting for the VPN. Without clearing the flag, a user
// who switches on and then off before the connection is up would still count as wanting the log.
// The engine is told "off" even if it was never told "on".
void PvpnGui::disableProtectionLog()
{
    OM::Log(OM::LogDebug, "disableProtectionLog");
    completeProtectionLogOnConnect = false;
    ipcClient->enableProtectionLog(false);
    protectionLogSwitch.switchedOff();
    publishProtectionLogSwitch();
    analyticsSender->trackApplicationActionWithParam(QStringLiteral("protection_log"), QStringLiteral("enabled"),
                                                     QStringLiteral("off"));
}

void PvpnGui::clearProtectionLog()
{
    ipcClient->clearProtectionLog();
    analyticsSender->trackApplicationAction(QStringLiteral("protection_log_cleared"), QJsonDocument());
}

void PvpnGui::exportProtectionGraph()
{
    OM::Log(OM::LogInfo, "exportProtectionGraph");
    // The file name is fixed and WriteOnly truncates, so each export replaces the one before it in
    // the user's documents folder.
    const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                             .absoluteFilePath(QStringLiteral("SnoopsightExportedData.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        OM::Log(OM::LogError, "exportProtectionGraph") << "Cannot open for writing: " << path;
        analyticsSender->trackApplicationAction(QStringLiteral("protection_log_exported_failed"), QJsonDocument());
        return;
    }
    // The text is whatever QML has put in the property; an unset property falls back to an empty
    // string and gives an empty file.
    file.write(rootStringProperty("pProtectionLogDataExportable", QString()).toUtf8());
    // Closing flushes the buffered text, which must be on disk before another program is asked to
    // open the file.
    file.close();
    // "file:///" glued to an absolute path would give four slashes; the
    // URL's own conversion also escapes what a path may hold.
    const QUrl url = QUrl::fromLocalFile(path);
    OM::Log(OM::LogInfo, "exportProtectionGraph") << "Opening: " << url.toString();
    VELUrlOpener::open(url, VELUrlOpener::Source::Client);
    analyticsSender->trackApplicationAction(QStringLiteral("protection_log_exported"), QJsonDocument());
}

// A site without a known icon is skipped silently, while an unacceptable name is logged. The same
// icon name serves as the cache name and, through pathSegment(), as the last part of the URL.
void PvpnGui::protectionLogSiteImageRequested(const QString& siteURL)
{
    const QString icon = customizationManager->getProtectionLogSiteIcon(siteURL);
    if (icon.isEmpty())
        return;
    // The name comes from the backend's list: only a plain file name may
    // become a path segment and a cache file.
    if (!resourcename::isSafe(icon)) {
        OM::Log(OM::LogWarning, "protectionLogSiteImageRequested") << "Ignoring icon name:" << icon;
        return;
    }
    customizationManager->downloadFile(icon, backendUrl() + kSitesPath + "svg/" + resourcename::pathSegment(icon));
}

void PvpnGui::initializeProtectionLogSitesInfo()
{
    OM::Log(OM::LogInfo, "initializeProtectionLogSitesInfo");
    customizationManager->setProtectionLogSitesInfo(QStringLiteral("sites.json"),
                                                    backendUrl() + kSitesPath + "sites.json");
    // Publishes at once whatever site list the customization manager holds at this point.
    updateProtectionLogSitesInfo();
}

// Rebuilds the whole map from the manager's list and replaces the QML property in one go. A site
// whose icon is unsafe or not yet on disk stays in the result but gets no iconFullPath, so QML
// must treat that key as optional.
void PvpnGui::updateProtectionLogSitesInfo()
{
    QVariantMap result;
    const QVariantMap& sites = customizationManager->getProtectionLogSitesInfo();
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        // This is a copy, so adding the path does not alter the manager's own list.
        QVariantMap site = it.value().toMap();
        const QString icon = site.value(QStringLiteral("icon")).toString();
        if (resourcename::isSafe(icon)) {
            const QString local = CustomizationManager::getLocalFileName(icon);
            if (!local.isEmpty() && QFileInfo::exists(local))
                site.insert(QStringLiteral("iconFullPath"), local);
        }
        result.insert(it.key(), site);
    }
    setRootProperty("pProtectionLogSitesInfo", result);
}

// Missing or malformed JSON yields an empty object, hence zero times and "off", and then neither
// action is taken. Expiry is tested before the user, the shown flag and the enabled state, so
// expired data is cleared whatever those say.
void PvpnGui::handleProtectionLogFinishedIfNeeded()
{
    const std::string userId = settings->getStringValueOrEmpty("ProtLogUserId");
    const std::string configText = settings->getStringValueOrEmpty("ProtLogConfig");
    const QVariantMap config = QJsonDocument::fromJson(QByteArray::fromStdString(configText)).object().toVariantMap();
    const qint64 logExp = config.value(QStringLiteral("logExp"), 0).toLongLong();
    const qint64 logEnd = config.value(QStringLiteral("logEnd"), 0).toLongLong();
    const QString enabled = config.value(QStringLiteral("enabled"), QStringLiteral("off")).toString();
    // A clock set in protectionLogClock replaces the system time and must also return
    // milliseconds. The division drops the fraction: 2000999 ms is still second 2000.
    const qint64 nowMs = protectionLogClock ? protectionLogClock() : QDateTime::currentMSecsSinceEpoch();
    const qint64 now = nowMs / 1000;

    if (logExp > 0 && now > logExp) {
        OM::Log(OM::LogInfo, "handleProtectionLogFinishedIfNeeded") << "Clearing protection log data on expiration";
        ipcClient->clearExpiredProtectionLog();
        return;
    }
    if (settings->getBoolValue("ProtLogEndedNotificationShown", false) || userId.empty() || configText.empty())
        return;
    // With logEnd 1000 and logExp 2000, seconds 1000 to 1999 bring the notice, second 2000 does
    // nothing, and from 2001 the branch above clears the data instead. A zero in either field
    // means no such time is set.
    if (enabled == QLatin1String("on") && logExp > 0 && now < logExp && logEnd > 0 && now >= logEnd) {
        ipcClient->setProtectionLogNotificationShown();
        showTrayMessage(TrayMessageProtectionLogEnded, QString::fromStdString(SettingsManager::productName()),
                        translated("desktop_protection_log_finished_notification"), QSystemTrayIcon::Information,
                        10000);
    }
}
