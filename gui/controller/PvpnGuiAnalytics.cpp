// The controller as the analytics sender's delegate, and the analytics
// events of the window's views and actions.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/DataPipelineSender.h"
#include "gui/support/VELQtStreams.h"

#include <QJsonDocument>

namespace {

std::wstring wide(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

} // namespace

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

std::wstring PvpnGui::getAppData()
{
    // The app data document comes with the analytics events' work.
    OM::Log(OM::LogDebug, "getAppData") << "Not available in this build";
    return std::wstring();
}

bool PvpnGui::getOptInState(bool& optedIn, bool& second, bool& third)
{
    optedIn = isAnalyticsEnabled();
    second = false;
    third = false;
    return optedIn;
}

std::wstring PvpnGui::getTenantId()
{
    const std::string tenant = settings ? settings->getStringValue("OperatorID", "") : std::string();
    return tenant.empty() ? std::wstring(L"666") : wide(tenant);
}

void PvpnGui::onApplicationActionInUI(const QString& actionName)
{
    analyticsSender->trackApplicationAction(actionName, QJsonDocument());
}

void PvpnGui::onApplicationActionInUIWithParams(const QString& actionName, const QVariant& params)
{
    analyticsSender->trackApplicationAction(actionName, QJsonDocument::fromVariant(params.toMap()));
}

void PvpnGui::onApplicationActionInUIWithParamsForThisAction(const QString& actionName, const QVariant& params)
{
    analyticsSender->trackApplicationAction(actionName,
                                            QJsonDocument::fromVariant(QVariantMap{{actionName, params.toMap()}}));
}

void PvpnGui::onApplicationActionInUIWithParamsForGivenContext(const QString& actionName, const QString& contextName,
                                                               const QVariant& params)
{
    analyticsSender->trackApplicationAction(actionName,
                                            QJsonDocument::fromVariant(QVariantMap{{contextName, params.toMap()}}));
}

void PvpnGui::onViewActivated(const QString& viewName, bool active)
{
    OM::Log(OM::LogDebug, "onViewActivated") << viewName << active;
}

void PvpnGui::onPeriodicCheckTimer()
{
    sendPulseEventToAnalyticsIfNeeded();
    handleProtectionLogFinishedIfNeeded();
}

void PvpnGui::sendPulseEventToAnalyticsIfNeeded()
{
    OM::Log(OM::LogDebug, "sendPulseEventToAnalyticsIfNeeded") << "Not available in this build";
}

void PvpnGui::sendErrorMessageToAnalytics(int level, const std::string& line)
{
    // Only failures are worth a report.
    if (level == OM::LogFatal || level == OM::LogError)
        analyticsSender->trackError(QString::fromStdString(line));
}
