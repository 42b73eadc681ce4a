/*
 * Reads the values handed out with callbacks from their private parts, and takes a backend message
 * back once the user has seen it. The string getters return pointers into the strings the private
 * part holds, so a pointer must not be used after its object is changed or gone. Acknowledging
 * runs in two steps under the API lock: a request to the engine, then the release through the
 * function set with setClientMessageReleaser. With no such function set, the message is
 * acknowledged but not released.
 */
#include "sdk/OmVpnEventValues.h"

#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnRequestBuilders.h"
#include "sdk/OmVpnValueAccess.h"
#include "sdk/OmVpnValuePrivate.h"

#include <memory>
#include <mutex>

namespace OmVpnSDK {

namespace {

// The result points into `text`, so the argument must be a string that outlives the use of the
// pointer, as the private part's members do; a temporary would leave it dangling.
const char* nullWhenEmpty(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

struct Releaser {
    std::mutex mutex;
    ClientMessageReleaser release;
};

Releaser& releaser()
{
    // Not deleted on purpose of lifetime: the mutex must still exist when the releaser is cleared
    // or read while the process's statics are being destroyed.
    static Releaser* instance = new Releaser;
    return *instance;
}

} // namespace

void setClientMessageReleaser(ClientMessageReleaser release)
{
    Releaser& r = releaser();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.release = std::move(release);
}

ProtectionFeatureStatistics::ProtectionFeatureStatistics() = default;
ProtectionFeatureStatistics::ProtectionFeatureStatistics(const ProtectionFeatureStatistics& other) = default;
ProtectionFeatureStatistics::ProtectionFeatureStatistics(ProtectionFeatureStatistics&& other) noexcept = default;
ProtectionFeatureStatistics& ProtectionFeatureStatistics::operator=(const ProtectionFeatureStatistics& other) = default;
ProtectionFeatureStatistics& ProtectionFeatureStatistics::operator=(ProtectionFeatureStatistics&& other) noexcept = default;
ProtectionFeatureStatistics::~ProtectionFeatureStatistics() = default;

int64_t ProtectionFeatureStatistics::getTrackingProtectionBlockedCount() const { return d->trackingAttempts; }
int64_t ProtectionFeatureStatistics::getBrowsingProtectionBlockedCount() const { return d->harmfulSites; }

ClientMessage::ClientMessage() = default;
ClientMessage::ClientMessage(const ClientMessage& other) = default;
ClientMessage::ClientMessage(ClientMessage&& other) noexcept = default;
ClientMessage& ClientMessage::operator=(const ClientMessage& other) = default;
ClientMessage& ClientMessage::operator=(ClientMessage&& other) noexcept = default;
ClientMessage::~ClientMessage() = default;

const char* ClientMessage::getTitle() const { return d->title.c_str(); }
const char* ClientMessage::getText() const { return d->text.c_str(); }
const char* ClientMessage::getLinkText() const { return d->linkText.c_str(); }
const char* ClientMessage::getLinkURL() const { return d->linkUrl.c_str(); }
bool ClientMessage::isUpgradeRequired() const { return d->upgradeRequired; }

void ClientMessage::acknowledgeMessage()
{
    OmVpnApiGuard api(sdkApiMutex());
    // Neither a missing id nor a failed request ends the method early: both are logged, and the
    // message is still released below, so the caller's duty to drop its pointer does not depend on
    // the outcome.
    if (d->motdId.empty()) {
        OmVpnLog::warning("OmVpnImpl", "acknowledgeClientMessage without motd id");
    } else {
        std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequest());
        if (!buildAcknowledgeBackendMessageRequest(*request, d->motdId, false)) {
            OmVpnLog::error("OmVpnImpl", "acknowledgeClientMessage, failed to send IPC");
        } else {
            std::unique_ptr<OmVpnIpcData> response(OmVpnIpcManager::instance().sendRequest(*request));
            if (!response->isSuccess())
                OmVpnLog::error("OmVpnImpl", "acknowledgeClientMessage, failed to send IPC");
        }
    }
    // Copied out so that the function runs without the releaser's mutex: it may then set another
    // releaser without deadlock, and a replacement made meanwhile does not destroy the one being
    // run.
    ClientMessageReleaser release;
    {
        Releaser& r = releaser();
        std::lock_guard<std::mutex> lock(r.mutex);
        release = r.release;
    }
    // Last: releasing deletes this object.
    if (release)
        release(this);
}

TelemetryEventData::TelemetryEventData() = default;
TelemetryEventData::TelemetryEventData(const TelemetryEventData& other) = default;
TelemetryEventData::TelemetryEventData(TelemetryEventData&& other) noexcept = default;
TelemetryEventData& TelemetryEventData::operator=(const TelemetryEventData& other) = default;
TelemetryEventData& TelemetryEventData::operator=(TelemetryEventData&& other) noexcept = default;
TelemetryEventData::~TelemetryEventData() = default;

const char* TelemetryEventData::eventId() const { return d->eventId.c_str(); }
const char* TelemetryEventData::contextData() const { return nullWhenEmpty(d->contextData); }
const char* TelemetryEventData::errorText() const { return nullWhenEmpty(d->errorText); }
int32_t TelemetryEventData::errorCategory() const { return d->errorCategory; }

} // namespace OmVpnSDK
