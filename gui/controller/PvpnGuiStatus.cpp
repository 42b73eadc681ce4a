// Connection status and connect/disconnect: the window's connect and
// disconnect requests go to the request channel; the statuses the SDK
// reports come back to the window, the status item and the notifications.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/IpcClient.h"
#include "gui/shell/SiteInfo.h"
#include "gui/support/VELNotifications.h"
#include "gui/support/VELQtStreams.h"
#include "gui/support/VELStatusItem.h"
#include "sdk/OmVpn.h"

#include <QLocale>
#include <QQuickWindow>

#include <algorithm>
#include <memory>

namespace {

struct StatusRow {
    int status;
    const char* logText;
    const char* windowText;
    const char* titleKey; // null: no notification
    const char* messageKey;
};

const StatusRow kStatusRows[] = {
    {0, "unknown", "OFF", nullptr, nullptr},
    {1, "disconnected", "OFF", "desktop_connection_status_disconnected", "desktop_connection_message_disconnected"},
    {2, "no_network", "OFF", "desktop_error_message_title", ""},
    {3, "connecting", "CONNECTING", "connecting", "desktop_connection_message_connecting"},
    {4, "connected", "CONNECTED", "desktop_connection_status_connected", "desktop_connection_message_connected"},
};

// Connecting again after connected without the user asking: the tunnel
// dropped and the engine is restoring it.
const StatusRow kRestoringRow = {3, "connecting", "CONNECTING", "desktop_connection_status_restoring",
                                 "desktop_connection_message_restoring"};

const StatusRow* statusRow(int status)
{
    for (const StatusRow& row : kStatusRows)
        if (row.status == status)
            return &row;
    return nullptr;
}

// The window's text last sent, only to log changes.
QString& lastWindowStatusText()
{
    static QString text;
    return text;
}

// "desktop_protected_traffic_<unit>" with its number, in the default locale.
QString formattedTraffic(quint64 bytes, const char*& key)
{
    const QLocale locale;
    if (bytes >= 1000000000000ULL) {
        key = "desktop_protected_traffic_tb";
        const double value = static_cast<double>(bytes) / 1e12;
        return locale.toString(value, 'f', value < 100 ? 1 : 0);
    }
    if (bytes >= 1000000000ULL) {
        key = "desktop_protected_traffic_gb";
        const double value = static_cast<double>(bytes) / 1e9;
        return locale.toString(std::min(value, 999.0), 'f', value < 100 ? 1 : 0);
    }
    if (bytes >= 1000000ULL) {
        key = "desktop_protected_traffic_mb";
        return locale.toString(std::min(static_cast<double>(bytes) / 1e6, 999.0), 'f', 0);
    }
    key = "desktop_protected_traffic_kb";
    return locale.toString(static_cast<qulonglong>(std::min<quint64>(bytes, 999000) / 1000));
}

} // namespace

QString PvpnGui::connectionStatusText(int status)
{
    const StatusRow* row = statusRow(status);
    return row ? QString::fromLatin1(row->logText) : QString::number(status);
}

void PvpnGui::startVpn()
{
    const int row = rootIntProperty("pCurrentSiteIndex", -1);
    setRootProperty("pCurrentSiteIndex", row);
    const std::unique_ptr<SiteInfo> item(siteListModel.getItem(row));
    const QString id = item ? item->id() : QString();
    const bool automatic = item && item->automatic();
    if (id.isEmpty()) {
        OM::Log(OM::LogError, "startVpn") << "missing site id";
        return;
    }
    siteChanged(id, false, automatic);
    startVpn(id);
}

void PvpnGui::startVpn(const QString& siteId)
{
    OM::Log(OM::LogInfo, "startVpn");
    if (siteId.isEmpty()) {
        queueError(109);
        return;
    }
    if (OmVpnSDK::OmVpn::instance()->isConflictingVpnAppActive()) {
        OM::Log(OM::LogError, "startVpn") << "Conflicting VPN is active, don't allow connecting";
        showConflictingVpnActiveDialog();
        return;
    }
    currentSiteId = siteId;
    currentSiteAutomatic = isSiteAutomaticallySelected(siteId);
    scheduleTrayMenuRebuild();
    connectionAskedFor = true;
    ipcClient->connectVpn(siteId);
}

void PvpnGui::stopVpn()
{
    OM::Log(OM::LogInfo, "stopVpn");
    ipcClient->disconnectVpn();
}

void PvpnGui::handleConnectionStatus(QVariant status)
{
    // A known state comes only from a reachable engine; a known state that
    // becomes unknown means the engine was lost: until it is back, the
    // window says it cannot reach it rather than what the engine alone
    // could tell.
    if (status.toInt() != 0) {
        withdrawRestartServiceOffer();
        setRootProperty("pServiceUnreachable", false);
    } else if (connectionStatus != 0) {
        OM::Log(OM::LogInfo, "handleConnectionStatus") << "The engine is out of reach";
        setRootProperty("pServiceUnreachable", true);
    }
    if (!setVpnState(status.toInt())) {
        updateRecentSiteListIfNeeded();
        return;
    }
    updateSiteList(false);
    updateStatus();
    updateRecentSiteListIfNeeded();
    if (connectionStatus != 4 && connectionStatus != 3) {
        // A connection that ends before the log could be asked for ends the
        // protection log's wait.
        protectionLogSwitch.connectionEnded();
        publishProtectionLogSwitch();
    }
    if (connectionStatus != 4)
        return;
    if (completeProtectionLogOnConnect) {
        OM::Log(OM::LogInfo, "handleConnectionStatus") << "Complete protection log enabling";
        enableProtectionLog();
    }
    if (rootBoolProperty("pProtectionLogEnabled", false))
        protectionLogRequested();
}

bool PvpnGui::setVpnState(int status)
{
    if (status == connectionStatus)
        return false;
    OM::Log(OM::LogDebug, "setVpnState") << "Changing state from" << connectionStatusText(connectionStatus) << "to"
                                         << connectionStatusText(status);
    const bool restoring = (connectionStatus == 4 && status == 3 && !connectionAskedFor)
                           || (connectionRestoring && status == 3);
    connectionRestoring = restoring;
    // The window's card says what the notification says.
    setRootProperty("pConnectionRestoring", restoring);
    // A request is over once the connection settled either way.
    if (status != 3)
        connectionAskedFor = false;
    if (connectionStatus != 0) {
        removeConnectionNotifications();
        const StatusRow* row = restoring ? &kRestoringRow : statusRow(status);
        if (!row)
            OM::Log(OM::LogWarning, "setVpnState") << "Not handled VPN state:" << status;
        else if (row->titleKey)
            showTrayMessage(TrayMessageConnectionStatus, translated(row->titleKey),
                            *row->messageKey ? translated(row->messageKey) : QString(),
                            QSystemTrayIcon::Information, 10000);
    }
    connectionStatus = status;
    if (status == 4 || status == 1)
        closeCaptivePortalDialog();
    // "on" and "off" of the status item's menu follow.
    scheduleTrayMenuRebuild();
    return true;
}

void PvpnGui::updateStatus()
{
    if (!window)
        return;
    animationTimer.stop();
    QString text;
    // The status item's tooltip says in words what its picture shows.
    const char* toolTip = "desktop_connection_status_disconnected";
    if (connectionStatus == 3) {
        text = QStringLiteral("CONNECTING");
        toolTip = "connecting";
        trayIconFrame = trayIconFrame < 3 ? trayIconFrame + 1 : 0;
        if (trayIcon && trayIconFrame < connectingFrames.size())
            trayIcon->setIcon(connectingFrames.at(trayIconFrame));
        animationTimer.start();
    } else if (connectionStatus == 4) {
        text = QStringLiteral("CONNECTED");
        toolTip = "desktop_connection_status_connected";
        if (trayIcon)
            trayIcon->setIcon(connectedIcon);
    } else {
        text = QStringLiteral("OFF");
        if (trayIcon)
            trayIcon->setIcon(offIcon);
    }
    if (trayIcon)
        trayIcon->setToolTip(translated(toolTip));
    if (text != lastWindowStatusText()) {
        lastWindowStatusText() = text;
        OM::Log(OM::LogInfo, "updateStatus") << text;
    }
    invokeRoot("vpnStatusChanged", {text});
}

void PvpnGui::updateTraffic()
{
    updateTraffic(0);
}

void PvpnGui::updateTraffic(qulonglong bytes)
{
    if (!window) {
        OM::Log(OM::LogDebug, "updateTraffic") << "Ignored as window is not set";
        return;
    }
    const uint64_t known = OmVpnSDK::OmVpn::instance()->getVpnByteCount();
    if (bytes < known) {
        OM::Log(OM::LogDebug, "updateTraffic") << "reading bytes from cache";
        bytes = known;
    }
    OM::Log(OM::LogDebug, "updateTraffic") << static_cast<unsigned long long>(bytes);
    trafficBytes = bytes;
    const char* key = nullptr;
    const QString number = formattedTraffic(bytes, key);
    setRootProperty("pTrafficCount", translated(key).replace(QStringLiteral("%1"), number));
}
