/*
 * Turns engine events into calls on the config request sender, which downloads the backend's
 * configuration and uploads the local protection settings. updateServerConfig is the one place
 * that uploads: it may first ask for a download, then builds the body from the current settings
 * and stores the revision if the upload is accepted. updateServerConfigIfNeeded puts a check in
 * front of it, based on the stored revisions and the age of the last upload. User toggles reach it
 * through a delayed scheduler task.
 */
#include "engine/provisioning/VELBackendConfigHandler.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSystemUtil.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/provisioning/IProvisioningManagerConfigRequestSender.h"
#include "engine/provisioning/IProvisioningSettings.h"

#include <nlohmann/json.hpp>

namespace {

const char kTrackingProtection[] = "TrackingProtection";
const char kBrowsingProtection[] = "BrowsingProtection";
const char kTrackingHttpsMode[] = "TrackingProtectionHttpsMode";
const char kBrowsingHttpsMode[] = "BrowsingProtectionHttpsMode";
const char kImproveService[] = "ImproveServiceEnabled";
const char kUploadingRevision[] = "UploadingConfigRevision";
const char kUploadedRevision[] = "UploadedConfigRevision";
const char kUploadedTime[] = "UploadedConfigTime";

const char* onOff(bool on) { return on ? "on" : "off"; }

// The HTTPS member of a protection: "off" while the protection is off, the
// mode's value while on, and no member for a mode that is neither on (1) nor
// off (2).
void addHttpsMode(nlohmann::json& features, const char* key, bool protectionOn, int32_t mode, const char* logText)
{
    if (!protectionOn)
        features[key] = "off";
    else if (mode == 1 || mode == 2)
        features[key] = mode == 1 ? "on" : "off";
    else
        return;
    // An unknown mode has to return before this line: features[key] would insert a null member for
    // a missing key, and get would throw on it.
    OM::Log(OM::LogDebug, "updateServerConfig") << logText << features[key].get<std::string>();
}

std::string withoutBraces(std::string uuid)
{
    // The length is tested first because front and back need a non-empty string and a single brace
    // is no pair; "{ab}" gives "ab", and "ab" stays as it is.
    if (uuid.size() >= 2 && uuid.front() == '{' && uuid.back() == '}')
        uuid = uuid.substr(1, uuid.size() - 2);
    return uuid;
}

} // namespace

VELBackendConfigHandler::VELBackendConfigHandler(IProvisioningManagerConfigRequestSender* configRequestSender,
                                                 IVELServiceStateProvider* serviceStateProvider,
                                                 std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                 std::shared_ptr<IProvisioningSettings> settings, DeviceIdProvider deviceId)
    : configRequestSender(configRequestSender),
      serviceStateProvider(serviceStateProvider),
      scheduler(std::move(scheduler)),
      m_settings(std::move(settings)),
      m_deviceId(std::move(deviceId))
{
}

VELBackendConfigHandler::~VELBackendConfigHandler()
{
    // A waiting settings toggle captures this, so it must not outlive the handler.
    if (scheduler)
        scheduler->cancelTasksOfOwner(this);
    scheduler.reset();
}

int64_t VELBackendConfigHandler::nowSeconds() const
{
    return scheduler->now() / 1000000;
}

// Reads the settings at the time of the call, so a re-send under an old revision carries the
// current switches, not those of the first attempt.
std::string VELBackendConfigHandler::buildUploadBody(const std::string& revision)
{
    const bool tracking = m_settings->boolValue(kTrackingProtection, false);
    const bool browsing = m_settings->boolValue(kBrowsingProtection, false);
    nlohmann::json features = {
        {"allowUpstream", onOff(m_settings->boolValue(kImproveService, false))},
        {"antiTracking", onOff(tracking)},
        {"antiVirus", "off"},
        {"browsingProtection", onOff(browsing)},
    };
    // A mode that was never stored reads as 0, so with the protection on its member is left out.
    addHttpsMode(features, "antiTrackingHTTPS", tracking, m_settings->intValue(kTrackingHttpsMode, 0),
                 "Tracking protection HTTPS mode:");
    addHttpsMode(features, "browsingProtectionHTTPS", browsing, m_settings->intValue(kBrowsingHttpsMode, 0),
                 "Browsing protection HTTPS mode:");
    // nlohmann's object keeps its keys sorted by byte, and dump() without
    // an indent writes no blanks: exactly the form the backend expects.
    const nlohmann::json body = {
        {"config", {{"features", features}}},
        {"configRevision", revision},
        {"sessionid", m_deviceId ? m_deviceId() : std::string()},
    };
    return body.dump();
}

// An empty overrideRevision asks for a new one. The result tells only whether the sender accepted
// the upload; a download may have been requested even when it is false, except during shutdown,
// when nothing is done.
bool VELBackendConfigHandler::updateServerConfig(const std::string& overrideRevision, bool forceDownload)
{
    if (serviceStateProvider && serviceStateProvider->isShuttingDown())
        return false;
    OMLOG(OM::LogInfo) << "Updating server config";
    downloadConfigIfNeeded(forceDownload);
    std::string revision = overrideRevision;
    if (!revision.empty())
        OMLOG(OM::LogDebug) << "Using override config rev:" << revision;
    else
        revision = withoutBraces(createUuid());
    const bool accepted = configRequestSender && configRequestSender->uploadConfig(buildUploadBody(revision), revision);
    if (accepted) {
        m_settings->setStringValue(kUploadingRevision, revision);
        // A toggle still waiting is dropped, since the body just accepted was built from the same
        // settings.
        scheduler->cancelTasks(kSettingsToggleTaskName, 1);
    }
    return accepted;
}

void VELBackendConfigHandler::downloadConfigIfNeeded(bool force)
{
    if (force) {
        if (configRequestSender)
            configRequestSender->downloadConfig(true);
        return;
    }
    const int64_t last = m_settings->int64Value(VELSettingsKeys::kClusterConfigDownloaded, 0);
    const int64_t now = nowSeconds();
    // A stored time ahead of the clock would put off the refresh: with 10000 stored and 4000 now,
    // it would wait until after 13600; with the time replaced, only until after 7600.
    if (now < last) {
        OMLOG(OM::LogDebug) << "Time switched backwards, update stored time";
        m_settings->setInt64Value(VELSettingsKeys::kClusterConfigDownloaded, now);
    } else if (last + kConfigRefreshAgeSeconds < now) {
        // With 1000 stored, 4600 is still fresh and 4601 is not. The stored time is not advanced
        // here, so later calls keep asking until it changes.
        if (configRequestSender)
            configRequestSender->downloadConfig(false);
    }
}

bool VELBackendConfigHandler::updateServerConfigIfNeeded()
{
    const int64_t lastUpload = m_settings->int64Value(kUploadedTime, 0);
    const std::string uploading = m_settings->stringValue(kUploadingRevision, std::string());
    const std::string uploaded = m_settings->stringValue(kUploadedRevision, std::string());
    OMLOG(OM::LogDebug) << "uploading rev:" << uploading << ", uploaded rev:" << uploaded
                        << ", last time uploaded (time_t):" << static_cast<long long>(lastUpload);
    // Compared before the age, so an unconfirmed upload is repeated however recent it is. Two
    // empty revisions count as equal and leave the decision to the age; an empty uploading
    // revision against a stored uploaded one makes updateServerConfig create a new one.
    if (uploading != uploaded) {
        OMLOG(OM::LogDebug) << "Upload config as uploaded revision not matching with uploading rev";
        return updateServerConfig(uploading, false);
    }
    const int64_t now = nowSeconds();
    if (now < lastUpload) {
        OMLOG(OM::LogDebug) << "Time switched backwards, update stored time";
        m_settings->setInt64Value(kUploadedTime, now);
        return false;
    }
    if (lastUpload + kUploadRefreshAgeSeconds < now) {
        OMLOG(OM::LogDebug) << "Upload config as too long time since last config upload";
        return updateServerConfig(std::string(), false);
    }
    return false;
}

// The only event here that forces the download, so the configuration is fetched again even when it
// is less than an hour old.
void VELBackendConfigHandler::languageChanged()
{
    OMLOG(OM::LogDebug);
    updateServerConfig(std::string(), true);
}

bool VELBackendConfigHandler::userAgentChanged()
{
    OMLOG(OM::LogDebug);
    return updateServerConfig(std::string(), false);
}

void VELBackendConfigHandler::credentialsRequestCompleted()
{
    OMLOG(OM::LogDebug);
    updateServerConfig(std::string(), false);
}

void VELBackendConfigHandler::refreshIfNeeded()
{
    OMLOG(OM::LogDebug);
    downloadConfigIfNeeded(false);
}

void VELBackendConfigHandler::vpnConnected()
{
    OMLOG(OM::LogDebug);
    // The state is asked for again rather than taken from the event; without a provider nothing is
    // sent.
    if (serviceStateProvider && serviceStateProvider->isVpnConnected())
        updateServerConfigIfNeeded();
}

void VELBackendConfigHandler::uiInitialized()
{
    OMLOG(OM::LogDebug);
    updateServerConfigIfNeeded();
}

// The task name ties this to updateServerConfig, which cancels the waiting task by it; the owner
// pointer lets the destructor do the same.
void VELBackendConfigHandler::userInitiatedSettingsToggle()
{
    // Replacing re-times the pending upload to 2000 ms after this toggle.
    scheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
                                     kSettingsToggleTaskName, [this] { completeUserInitiatedSettingsToggle(); }, this),
                                 kSettingsToggleDelayMs);
}

// The body is built only now, so a switch turned on and off again within the delay is uploaded in
// its final state.
void VELBackendConfigHandler::completeUserInitiatedSettingsToggle()
{
    OMLOG(OM::LogDebug) << "Complete user initiated settings toggle";
    updateServerConfig(std::string(), false);
}
