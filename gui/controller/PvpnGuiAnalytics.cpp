// The controller as the analytics sender's delegate, and the analytics
// events of the window's views and actions.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/controller/IpcClient.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

#include <QJsonDocument>
#include <QQuickWindow>
#include <QJsonObject>
#include <QThread>

#include <ctime>

namespace {

// The text goes through QString so that UTF-8 bytes are decoded; widening byte by byte would break
// characters outside ASCII.
std::wstring wide(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

} // namespace

// Null settings count as not opted in. getAppData and getOptInState both rest on this answer, so
// they report nothing as long as the settings do not exist.
bool PvpnGui::isAnalyticsEnabled()
{
    return settings && settings->isImproveServiceEnabled();
}

std::wstring PvpnGui::getDataPipelineUrl()
{
    return settings ? wide(settings->getStringValue("DPUrl", "")) : std::wstring();
}

bool PvpnGui::isDataPipelineAvailable()
{
    return true;
}

void PvpnGui::DataPipelineSender_OnSentToServer()
{
    OM::Log(OM::LogInfo, "DataPipelineSender_OnSentToServer") << "Sent DP data";
}

// Builds one compact JSON object. Without the opt-in nothing is inserted and the result is "{}".
// It reads window properties and SDK state, so it belongs on the GUI thread.
std::wstring PvpnGui::getAppData()
{
    const QString harmful = rootStringProperty("pHarmfulSitesCount", QStringLiteral("0"));
    const QString tracking = rootStringProperty("pTrackingAttemptsCount", QStringLiteral("0"));
    QJsonObject data;
    if (isAnalyticsEnabled()) {
        OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
        // The traffic is cut to whole units of 1000 bytes: 1999 bytes are reported as 1. An empty
        // site id is reported as "automatic".
        const QJsonObject state{
            {QStringLiteral("sitechoice"), currentSiteId.isEmpty() ? QStringLiteral("automatic") : currentSiteId},
            {QStringLiteral("traffic_kb"), static_cast<qint64>(trafficBytes / 1000)},
            {QStringLiteral("harmful"), harmful},
            {QStringLiteral("tracking"), tracking},
        };
        auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
        QJsonObject feature{
            {QStringLiteral("state"), state},
            {QStringLiteral("connect_at_startup"), sdk->isConnectAtStartupEnabled()},
            {QStringLiteral("launch_at_startup"), settings && settings->isLaunchTaveloWhenSystemStartsEnabled()},
            {QStringLiteral("killswitch"), sdk->isKillswitchEnabled()},
            {QStringLiteral("browsingprotection"), onOff(sdk->isBrowsingProtectionEnabled())},
            {QStringLiteral("antitracking"), onOff(sdk->isTrackingProtectionEnabled())},
        };
        // The index is the SDK's protocol value. Slot 0 is null and must not be turned into a
        // string, so the check below admits 1 to 4 and leaves the "protocol" key out for other
        // values. A new protocol needs both a name here and a wider check.
        static const char* const protocols[] = {nullptr, "OpenVPN", "IKEv1", "IKEv2", "OpenVPN_TCP"};
        const int protocol = static_cast<int>(sdk->getVpnProtocol());
        if (protocol >= 1 && protocol <= 4)
            feature.insert(QStringLiteral("protocol"), QLatin1String(protocols[protocol]));
        // A count of zero leaves the key out instead of sending a 0.
        const int excluded = onlyBypassAppsModel.getBypassEnabledCount();
        if (excluded > 0)
            feature.insert(QStringLiteral("excluded_apps"), excluded);
        data.insert(QStringLiteral("protection"), onOff(connectionStatus == 4));
        data.insert(QStringLiteral("feature"), feature);
    }
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)).toStdWString();
}

// The result and the first flag carry the same answer; the other two flags are set to false
// whatever the settings say.
bool PvpnGui::getOptInState(bool& optedIn, bool& second, bool& third)
{
    optedIn = isAnalyticsEnabled();
    second = false;
    third = false;
    return optedIn;
}

// Null settings and an empty stored value give the same fallback id, so the caller does not get an
// empty tenant.
std::wstring PvpnGui::getTenantId()
{
    const std::string tenant = settings ? settings->getStringValue("OperatorID", "") : std::string();
    return tenant.empty() ? std::wstring(L"666") : wide(tenant);
}

void PvpnGui::onApplicationActionInUI(const QString& actionName)
{
    analyticsSender->trackApplicationAction(actionName, QJsonDocument());
}

// Parameters that cannot be converted to a map become an empty one, so the action is still
// tracked.
void PvpnGui::onApplicationActionInUIWithParams(const QString& actionName, const QVariant& params)
{
    analyticsSender->trackApplicationAction(actionName, QJsonDocument::fromVariant(params.toMap()));
}

// Nests the parameters under the action's own name: action "open" with a=1 is sent as
// {"open":{"a":1}}.
void PvpnGui::onApplicationActionInUIWithParamsForThisAction(const QString& actionName, const QVariant& params)
{
    analyticsSender->trackApplicationAction(actionName,
                                            QJsonDocument::fromVariant(QVariantMap{{actionName, params.toMap()}}));
}

// The same nesting, but the outer key is chosen by the caller.
void PvpnGui::onApplicationActionInUIWithParamsForGivenContext(const QString& actionName, const QString& contextName,
                                                               const QVariant& params)
{
    analyticsSender->trackApplicationAction(actionName,
                                            QJsonDocument::fromVariant(QVariantMap{{contextName, params.toMap()}}));
}

void PvpnGui::onViewActivated(const QString& viewName, bool active)
{
    // This branch does not look at the active flag, so leaving the view marks the tutorial as
    // shown just as opening it does.
    if (viewName == QLatin1String("protectionlog")) {
        ipcClient->setProtectionLogTutorialShown();
        setRootProperty("pProtectionLogTutorialShown", true);
        setRootProperty("pProtectionLogFirstUseTooltipCanBeShown", false);
    } else if (viewName == QLatin1String("sitelist") && active) {
        updateSiteList(false);
    } else if (viewName == QLatin1String("settings") && active && !settingsViewActivatedOnce) {
        // Set before the refresh; later openings of the settings view skip it, and
        // startVpnBypassAppsManagement does its own.
        settingsViewActivatedOnce = true;
        updateBypassAppsList();
    }
    if (active)
        analyticsSender->trackViewOpened(viewName);
}

void PvpnGui::onPeriodicCheckTimer()
{
    sendPulseEventToAnalyticsIfNeeded();
    handleProtectionLogFinishedIfNeeded();
}

void PvpnGui::sendPulseEventToAnalyticsIfNeeded()
{
    // With nothing stored the last time is 0, so the event is due at once.
    const int32_t last = settings ? settings->getIntValue("PulseEventSentTime", 0) : 0;
    // Both times are in seconds and the limit is 12 hours: 43199 seconds after the last event
    // nothing is sent, at 43200 it is. The subtraction is done unsigned because signed overflow
    // would be undefined.
    const auto now = static_cast<int32_t>(currentMSecsSinceEpoch() / 1000);
    // A stored time ahead of now suppresses the event as well.
    if (static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last)) < 43200)
        return;
    OM::Log(OM::LogDebug, "sendPulseEventToAnalyticsIfNeeded") << "Sending alive event";
    analyticsSender->sendAliveEvent();
    ipcClient->setPulseSentTimestamp(now);
}

void PvpnGui::sendErrorMessageToAnalytics(int level, const std::string& line)
{
    // Only failures are worth a report.
    if (level != OM::LogFatal && level != OM::LogError)
        return;
    // Copied before the thread change, since the caller's string may be gone when a queued call
    // runs.
    const QString text = QString::fromStdString(line);
    // The updater logs from its own threads; the report takes the app data
    // from the window and the SDK, which only the GUI thread may read.
    QPointer<PvpnGui> self(this);
    // On the GUI thread the report is made before this method returns. From another thread it is
    // queued, and the controller and its sender are checked when the call runs, not when it is
    // posted.
    QMetaObject::invokeMethod(
        this,
        [self, text] {
            if (self && self->analyticsSender)
                self->analyticsSender->trackError(text);
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}
