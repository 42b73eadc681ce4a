/*
 * Turns the engine's connect, save, disconnect and remove calls into requests to the personal VPN
 * requestor and feeds the answers back as protocol status. connectVpn and restartVpn both lead to
 * saveProtocolConfiguration, which then saves with on demand set. initialize has to run before
 * this object can receive status notifications, since it installs the handler. Reconnects are
 * timed tasks: a wake posts one after a wait chosen by mBackoff, and tryReconnect checks the state
 * again when it runs. The status number and its known flag live in the shared part d and are read
 * under mIpcQueue. Several engine hooks only write a log line.
 */
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELSettingsKeys.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/ikev2/VELIpSecPrimaryInterface.h"
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMacPrivate.h"
#include "personalvpn/VELGetInterfaceMetrics.h"
#include "personalvpn/VELPersonalVpnProtocols.h"

#include <algorithm>
#include <atomic>

using OM::Xpc::ValueKind;

namespace {

// PvpnError codes of a save.
constexpr int kSaved = 0;
// Also the value a save starts from, so it stands when the callback never runs or reports an error
// that has no code of its own.
constexpr int kNotSaved = 100;
constexpr int kConfigurationRefused = 130;
// Returned by getProtocolStatus as well, for as long as no status is known.
constexpr int kStatusPending = 131;

// Our IKE agent's answer when it cannot write the configuration: the
// platform refused to store it, not a fault of the request.
constexpr const char* kAgentErrorDomain = "OMIkeAgentErrorDomain";
constexpr int64_t kAgentStoreRefused = 2;

// The platform status numbers after which no tunnel is up or coming.
constexpr int32_t kStatusInvalid = 0;
constexpr int32_t kStatusDisconnected = 1;
// Unlike the two above, these three mark a tunnel in transition; saveProtocolConfiguration
// disconnects first when it finds one of them.
constexpr int32_t kStatusConnecting = 2;
constexpr int32_t kStatusReasserting = 4;
constexpr int32_t kStatusDisconnecting = 5;

constexpr int kMaxAutoRetriesCap = 5;
constexpr int kRoutingProblemDelayMs = 4000;

// The requestor is one per process but its handler is one slot: the object
// that installed the handler last is the only one that may clear it, so a
// released object going away late cannot silence a newer one.
std::atomic<const void*> gHandlerInstalledBy{nullptr};

// Gives an empty string for a missing answer, a missing key or a value of another kind. Integers
// are written in decimal, so one helper serves both the status name and the sequence number in the
// log lines.
std::string statusText(const std::optional<VELPersonalVpnRequestor::StatusMap>& status, const char* key)
{
    if (!status)
        return std::string();
    const auto it = status->find(key);
    if (it == status->end())
        return std::string();
    if (it->second.kind() == ValueKind::String)
        return it->second.asString();
    if (it->second.kind() == ValueKind::Int)
        return std::to_string(it->second.asInt());
    return std::string();
}

// A missing or non-integer number reads as 0, which is also kStatusInvalid; callers that compare
// against that value cannot tell the two apart.
int32_t statusNumber(const VELPersonalVpnRequestor::StatusMap& status)
{
    const auto it = status.find(VELPvpnKeys::kStatusNumber);
    return it != status.end() && it->second.kind() == ValueKind::Int ? static_cast<int32_t>(it->second.asInt()) : 0;
}

std::string pluginConnectionDescription()
{
    return OmVpnSDK::readString(OmVpnSDK::PluginStrings::VpnDescription);
}

} // namespace

VELVpnProtocolIpSecMac::VELVpnProtocolIpSecMac(SettingsManager* settings, IVELServiceStateProvider* stateProvider,
                                               IVELServiceStateControl* stateControl)
    : VELVpnProtocolIpSecMac(settings, stateProvider, stateControl, Options())
{
}

// settings may be null, because getMaxAutoRetries then falls back to the default. The state
// provider and state control are used without a check and must outlive this object: even the
// destructor asks the state control for its scheduler. An option left empty selects the
// process-wide random source, the shared requestor or the plugin's description.
VELVpnProtocolIpSecMac::VELVpnProtocolIpSecMac(SettingsManager* settings, IVELServiceStateProvider* stateProvider,
                                               IVELServiceStateControl* stateControl, Options options)
    : mSettings(settings),
      mStateProvider(stateProvider),
      mStateControl(stateControl),
      d(std::make_shared<VELVpnProtocolIpSecMacPrivate>()),
      mBackoff(options.random ? std::move(options.random) : VELIpSecReconnectBackoff::processRandom()),
      mConnectionDescription(options.connectionDescription ? std::move(options.connectionDescription)
                                                           : std::function<std::string()>(pluginConnectionDescription))
{
    mProtocolStatus.protocolType = kTypeIkev2;
    mProtocolStatus.mRequiresUserInteractionToSaveConfig = false;
    d->mLogger = std::make_shared<VELPersonalVpnClientLogger>();
    d->mRequestor = options.requestor ? std::move(options.requestor) : VELPersonalVpnRequestor::sharedInstance();
    d->mRequestor->setLogger(d->mLogger);
    // A raw back pointer in a shared object that may live longer than this one. The destructor and
    // releaseAllResources both call detachOwner before they clear the handler.
    d->mOwner = this;
}

VELVpnProtocolIpSecMac::~VELVpnProtocolIpSecMac()
{
    d->detachOwner();
    // A separate variable is needed because a failed exchange overwrites it with the pointer it
    // found. If object A initializes, then B, and A is destroyed, the slot holds B's pointer, A's
    // exchange fails and B's handler stays. After releaseAllResources the slot no longer holds
    // this object, so the handler is not cleared a second time here.
    const void* self = d.get();
    if (gHandlerInstalledBy.compare_exchange_strong(self, nullptr))
        d->mRequestor->setConnectionStatusHandler(nullptr);
    // Reconnect tasks capture this object as a raw pointer and carry it as their owner, so they
    // have to be withdrawn before it goes.
    if (const auto scheduler = mStateControl->scheduler())
        scheduler->cancelTasksOfOwner(this);
}

bool VELVpnProtocolIpSecMac::initialize()
{
    d->mRequestor->setConnectionDescription(mConnectionDescription());
    updateTelemetryListener();
    gHandlerInstalledBy.store(d.get());
    // The requestor keeps the handler beyond this call. A weak pointer lets it do so without
    // keeping the private part alive after this object has dropped it.
    std::weak_ptr<VELVpnProtocolIpSecMacPrivate> weak = d;
    d->mRequestor->setConnectionStatusHandler(
        [weak](const VELPersonalVpnRequestor::StatusMap& status) { VELVpnProtocolIpSecMacPrivate::onStatus(weak, status); });
    return true;
}

// The checks run from permission to input, and the first that fails is the one logged. True means
// that the configuration was saved with on demand set, not that the tunnel is already up; the
// tunnel's progress arrives later as status notifications.
bool VELVpnProtocolIpSecMac::connectVpn(const VELSiteConfigPriv& site, const std::string& localIdentifier)
{
    if (!mStateProvider->isVpnOperationsAllowed(*this)) {
        OM::Log(OM::LogInfo, "connectVpn") << "Operations not allowed for this protocol";
        return false;
    }
    if (mStateProvider->isManuallyTurnedOff()) {
        OM::Log(OM::LogInfo, "connectVpn") << "UI stopped VPN, don't try to start it";
        return false;
    }
    if (site.dns.empty()) {
        OM::Log(OM::LogWarning, "connectVpn") << "IPSec Site DNS empty. Cannot connect!";
        return false;
    }
    if (localIdentifier.empty()) {
        OM::Log(OM::LogWarning, "connectVpn") << "IPSec Local Identifier empty. Cannot connect!";
        return false;
    }
    return saveProtocolConfiguration(site, localIdentifier, true) == kSaved;
}

int VELVpnProtocolIpSecMac::saveProtocolConfiguration(const VELSiteConfigPriv& site, const std::string& localIdentifier)
{
    return saveProtocolConfiguration(site, localIdentifier, false);
}

// Both the public overload (on demand off) and connectVpn (on demand on) end here. Returns 0 when
// saved, 130 when the agent refused to store the configuration, 131 when the status is pending and
// 100 for any other outcome.
int VELVpnProtocolIpSecMac::saveProtocolConfiguration(const VELSiteConfigPriv& site, const std::string& localIdentifier,
                                                      bool onDemand)
{
    static const char* const kName = "saveProtocolConfiguration";
    int32_t status = 0;
    {
        // The lock covers only the copy, so the requestor calls that follow run without holding
        // it.
        std::lock_guard<std::mutex> queue(d->mIpcQueue);
        status = d->mStatusNumber;
    }
    updateTelemetryListener();
    // A tunnel on its way up or down would keep the old configuration.
    if (status == kStatusConnecting || status == kStatusReasserting || status == kStatusDisconnecting)
        disconnectVpn();

    if (mCurrentSite.id.empty() || mCurrentSite.id != site.id) {
        OM::Log(OM::LogInfo, kName) << "Current Site:" << mCurrentSite.id << ", Current DNS:" << mCurrentSite.dns
                                    << ", New Site:" << site.id << ", New DNS:" << site.dns;
        mCurrentSite = site;
    }
    if (localIdentifier != mLocalIdentifier) {
        OM::Log(OM::LogDebug, kName) << "Saved cert";
        mLocalIdentifier = localIdentifier;
    }
    OM::Log(OM::LogInfo, kName) << "About to save site dns:" << site.dns;

    int result = kNotSaved;
    // The callback writes to locals by reference and result is read right after the call, so this
    // relies on the callback having run by the time saveVpnServer returns.
    d->mRequestor->saveVpnServer(
        site.dns, localIdentifier, onDemand,
        [&result, &status](const std::optional<VELPersonalVpnRequestor::StatusMap>& answer, const VELPvpnError& error) {
            // Domain and code must both match: code 2 from the agent's domain gives 130, code 1
            // from the requestor's own domain gives 131, and code 2 from the requestor's domain
            // stays at 100.
            if (error) {
                OM::Log(OM::LogInfo, "saveProtocolConfiguration_block_invoke")
                    << "VELVpn save error:" << error.localizedDescription();
                if (error.domain == kAgentErrorDomain && error.code == kAgentStoreRefused)
                    result = kConfigurationRefused;
                else if (error.domain == VELPersonalVpnRequestor::domain() && error.code == 1)
                    result = kStatusPending;
                return;
            }
            // No error means saved, even without an answer; status then keeps the number read at
            // the start, and that is the one passed to updateProtocolStatus.
            result = kSaved;
            if (answer)
                status = statusNumber(*answer);
        });
    OM::Log(OM::LogInfo, kName) << "save result: " << result;
    if (result == kSaved)
        updateProtocolStatus(status);
    return result;
}

// The result comes from the status in the answer, while the requestor's own success flag is only
// logged. A tunnel still going down (status 5) therefore gives false although the request went
// through, and so does a missing answer.
bool VELVpnProtocolIpSecMac::disconnectVpn()
{
    OM::Log(OM::LogInfo, "disconnectVpn") << "About to disconnect VPN";
    // The last counters of the tunnel reach the agent before it goes.
    updateTrafficCountForCurrentConnection();
    std::optional<VELPersonalVpnRequestor::StatusMap> answer;
    const bool ok = d->mRequestor->disconnectFromVpnServer(&answer);
    d->updateLastSyncEvent(answer);
    OM::Log(OM::LogInfo, "disconnectVpn") << "disconnect result: " << (ok ? "OK" : "Not ok");
    if (!answer)
        return false;
    OM::Log(OM::LogInfo, "disconnectVpn") << "VELPvpn Status:" << statusText(answer, VELPvpnKeys::kStatusName)
                                          << ", sequenceNumber:" << statusText(answer, VELPvpnKeys::kSequenceNumber);
    const int32_t number = statusNumber(*answer);
    return number == kStatusInvalid || number == kStatusDisconnected;
}

bool VELVpnProtocolIpSecMac::removeConfiguration()
{
    std::optional<VELPersonalVpnRequestor::StatusMap> answer;
    const bool ok = d->mRequestor->removeConfiguration(&answer);
    d->updateLastSyncEvent(answer);
    OM::Log(OM::LogInfo, "removeConfiguration") << "remove result: " << (ok ? "OK" : "Not ok");
    if (!answer)
        return false;
    OM::Log(OM::LogInfo, "removeConfiguration")
        << "VELPvpn Status:" << statusText(answer, VELPvpnKeys::kStatusName)
        << ", sequenceNumber:" << statusText(answer, VELPvpnKeys::kSequenceNumber);
    // Stricter than disconnectVpn: only status 0 counts as removed, so a configuration that is
    // merely disconnected (status 1) gives false. Unlike disconnectVpn, this also passes the
    // number on as the protocol status.
    const int32_t number = statusNumber(*answer);
    updateProtocolStatus(number);
    return number == kStatusInvalid;
}

// The disconnect's result is ignored and the connect is tried regardless. connectVpn applies its
// own checks again, so when operations are not allowed or the user has turned the VPN off, the
// tunnel is taken down and not brought back.
bool VELVpnProtocolIpSecMac::restartVpn()
{
    OM::Log(OM::LogInfo, "restartVpn") << "Restarting ipsec connection";
    disconnectVpn();
    // Copies: connectVpn may replace the stored site while it reads these.
    const VELSiteConfigPriv site = mCurrentSite;
    const std::string localIdentifier = mLocalIdentifier;
    return connectVpn(site, localIdentifier);
}

void VELVpnProtocolIpSecMac::handleIpAddressChanged()
{
    OM::Log(OM::LogDebug, "handleIpAddressChanged") << "handleIpAddressChanged";
}

bool VELVpnProtocolIpSecMac::handleRouteLost()
{
    OM::Log(OM::LogDebug, "handleRouteLost") << "handleRouteLost";
    return true;
}

// Answers with the primary interface only while that is the tunnel. An empty string means there is
// no primary interface or the default route runs over another one, such as en0.
std::string VELVpnProtocolIpSecMac::getInterfaceIdentifier()
{
    std::string name;
    if (!VELIpSecInterface::getPrimaryInterfaceName(name))
        return std::string();
    if (VELIpSecInterface::isTunnelName(name))
        return name;
    OM::Log(OM::LogWarning, "getInterfaceIdentifier") << "Primary Interface is not ipsec:" << name;
    return std::string();
}

void VELVpnProtocolIpSecMac::releaseAllResources()
{
    OM::Log(OM::LogDebug, "releaseAllResources") << "releaseAllResources";
    // This object's mark only: a later IKEv2 object must reconnect as usual.
    mResourcesReleased = true;
    // A task that is already past cancelling is stopped by the mark set above, which tryReconnect
    // reads first.
    if (const auto scheduler = mStateControl->scheduler())
        scheduler->cancelTasksOfOwner(this);
    d->detachOwner();
    const void* self = d.get();
    if (gHandlerInstalledBy.compare_exchange_strong(self, nullptr))
        d->mRequestor->setConnectionStatusHandler(nullptr);
}

void VELVpnProtocolIpSecMac::ensureFullyDisconnected()
{
    OM::Log(OM::LogDebug, "ensureFullyDisconnected") << "ensureFullyDisconnected";
    disconnectVpn();
}

bool VELVpnProtocolIpSecMac::isDriverInstallationNeeded()
{
    OM::Log(OM::LogDebug, "isDriverInstallationNeeded") << "NotImplemented. Not Applicable. Returning false.";
    return false;
}

void VELVpnProtocolIpSecMac::handleAddedGateway(unsigned long)
{
    OM::Log(OM::LogDebug, "handleAddedGateway") << "handleAddedGateway";
}

void VELVpnProtocolIpSecMac::handleRemovedGateway()
{
    OM::Log(OM::LogDebug, "handleRemovedGateway") << "handleRemovedGateway";
}

int VELVpnProtocolIpSecMac::routingProblemDetectionDelayInMsecs()
{
    OM::Log(OM::LogDebug, "routingProblemDetectionDelayInMsecs") << kRoutingProblemDelayMs;
    return kRoutingProblemDelayMs;
}

// A quarter of the configured retries, rounded down and capped at 5: 12 gives 3, 3 gives 0 and 40
// gives 5 instead of 10.
int VELVpnProtocolIpSecMac::getMaxAutoRetries()
{
    const int32_t retries = mSettings ? mSettings->getIntValue(VELSettingsKeys::kMaxVpnAutoRetries,
                                                               VELSettingsDefaults::kMaxVpnAutoRetries)
                                      : VELSettingsDefaults::kMaxVpnAutoRetries;
    return std::min(retries / 4, kMaxAutoRetriesCap);
}

void VELVpnProtocolIpSecMac::handleSleepStateChange(bool inSleep)
{
    static const char* const kName = "handleSleepStateChange";
    if (inSleep) {
        OM::Log(OM::LogInfo, kName) << "In sleep state. Remove ipsecMacTryReconnect tasks if any.";
        if (const auto scheduler = mStateControl->scheduler())
            scheduler->cancelTasks(kReconnectTaskName);
        // Clears the attempt count, so the first wait after waking is drawn at random again
        // instead of continuing the longer waits from before sleep.
        mBackoff.reset();
        return;
    }
    // A wake schedules a reconnect only if this protocol may still operate and the engine was left
    // in the connecting state; a connected or stopped VPN is left alone.
    if (mStateProvider->isVpnOperationsAllowed(*this) && mStateProvider->isVpnConnecting()) {
        OM::Log(OM::LogInfo, kName) << "Not in sleep state. Still in connecting state.";
        scheduleReconnectIfNeeded();
    }
}

void VELVpnProtocolIpSecMac::scheduleReconnectIfNeeded()
{
    // Each call chooses a new wait, even if there turns out to be no scheduler to post to. Once a
    // reconnect has been started, every call therefore moves the wait one step further, for
    // example from 20 to 30 seconds.
    const int32_t wait = mBackoff.nextWaitSeconds();
    OM::Log(OM::LogInfo, "scheduleReconnectIfNeeded") << "Will wait for seconds:" << wait;
    // Posting under a fixed name replaces a waiting reconnect instead of adding a second one, and
    // handleSleepStateChange cancels by that same name. The last argument of the task makes this
    // object its owner, which cancelTasksOfOwner depends on.
    if (const auto scheduler = mStateControl->scheduler())
        scheduler->postTaskReplacing(
            std::make_unique<VEL::UniqueFuncTask>(kReconnectTaskName, [this] { tryReconnect(); }, this),
            static_cast<int64_t>(wait) * 1000);
}

void VELVpnProtocolIpSecMac::tryReconnect()
{
    if (mResourcesReleased)
        return;
    // The task was posted at least 15 seconds earlier, so permission and state are asked for
    // again: the tunnel may have come up or the user may have stopped it meanwhile.
    if (mStateProvider->isVpnOperationsAllowed(*this) && mStateProvider->isVpnConnecting()) {
        OM::Log(OM::LogInfo, "operator()") << "Initiating Reconnect";
        // Counted before the reconnect is requested, so a wait chosen as a result of that request
        // already grows instead of being drawn at random again.
        mBackoff.reconnectStarted();
        OM::Log(OM::LogInfo, "operator()") << "Still in connecting state. Trying Reconnect...";
        mStateControl->tryVpnReconnect(0);
    } else {
        OM::Log(OM::LogInfo, "operator()") << "Not Initiating Reconnect";
    }
}

void VELVpnProtocolIpSecMac::handleConnectedStatePeriodicOperations()
{
    OM::Log(OM::LogDebug, "handleConnectedStatePeriodicOperations") << "handleConnectedStatePeriodicOperations";
    if (!mStateProvider->isVpnConnected())
        return;
    const auto scheduler = mStateControl->scheduler();
    if (!scheduler)
        return;
    // The interval is measured on the scheduler's clock, the same one that set
    // mLastTrafficUpdateTime; readings from another clock could not be compared with it.
    const int64_t now = scheduler->now();
    if (now - mLastTrafficUpdateTime < kTrafficUpdateIntervalMicros)
        return;
    // Set before the update, so a round that reports nothing also uses up its interval.
    // disconnectVpn calls the update directly and is not held back by this limit.
    mLastTrafficUpdateTime = now;
    updateTrafficCountForCurrentConnection();
}

void VELVpnProtocolIpSecMac::updateTrafficCountForCurrentConnection()
{
    static const char* const kName = "updateTrafficCountForCurrentConnection";
    std::string name;
    if (!VELIpSecInterface::getPrimaryInterfaceName(name))
        return;
    // The counters belong to whichever interface is primary. Without this check, traffic of an
    // ordinary network interface would be booked as the tunnel's.
    if (!VELIpSecInterface::isTunnelName(name)) {
        OM::Log(OM::LogWarning, kName) << "Primary Interface is not ipsec:" << name;
        return;
    }
    uint64_t sent = 0;
    uint64_t received = 0;
    int error = 0;
    const int result = VELGetInterfaceMetrics(name.c_str(), &sent, &received, &error);
    // A negative result is the failure that sets errno and is logged; a positive one ends below
    // without a record.
    if (result < 0) {
        OM::Log(OM::LogWarning, kName) << "Failed to get amount of transferred bytes. errno:" << error;
        return;
    }
    if (result != 0 || sent == 0 || received == 0)
        return;
    const int64_t bytesSent = static_cast<int64_t>(sent);
    const int64_t bytesReceived = static_cast<int64_t>(received);
    if ((bytesSent <= 0 && bytesReceived <= 0)
        || (bytesSent == mLastReportedBytesSent && bytesReceived == mLastReportedBytesReceived))
        return;
    // Remembered so that an unchanged pair is not reported twice: after 500 sent and 900 received,
    // the same pair is skipped, while 500 and 950 goes out because one changed counter is enough.
    mLastReportedBytesSent = bytesSent;
    mLastReportedBytesReceived = bytesReceived;
    // The agent takes the received counter first: it books them as the
    // tunnel's "in" and "out" totals.
    mStateControl->updateTrafficCount(bytesReceived, bytesSent);
}

bool VELVpnProtocolIpSecMac::getVpnAddressDetails(std::string&, std::string&)
{
    OM::Log(OM::LogDebug, "getVpnAddressDetails") << "getVpnAddressDetails";
    return false;
}

int VELVpnProtocolIpSecMac::getProtocolStatus(VELProtocolStatus& status)
{
    // Filled in before the check, so the caller gets the protocol type even with the pending code;
    // the user interaction flag is then left as it was passed in.
    status.protocolType = kTypeIkev2;
    bool known = false;
    {
        std::lock_guard<std::mutex> queue(d->mIpcQueue);
        known = d->mStatusKnown;
    }
    if (!known)
        return kStatusPending;
    status.mRequiresUserInteractionToSaveConfig = mProtocolStatus.mRequiresUserInteractionToSaveConfig;
    return 0;
}

void VELVpnProtocolIpSecMac::handleTelemetryListenerUpdated()
{
    OM::Log(OM::LogDebug, "handleTelemetryListenerUpdated") << "handleTelemetryListenerUpdated";
    updateTelemetryListener();
}

// Runs from initialize, at every save and when the listener changes, so an endpoint that was
// missing or not accepted is offered again at the next of these.
void VELVpnProtocolIpSecMac::updateTelemetryListener()
{
    static const char* const kName = "updateTelemetryListener";
    const OM::Xpc::Endpoint endpoint = OmVpnTelemetryClient::instance().listenerEndpoint();
    // Returning here sends nothing to the requestor, so an endpoint set earlier is not replaced by
    // an invalid one.
    if (!endpoint.isValid()) {
        OM::Log(OM::LogDebug, kName) << "Telemetry listener not available";
        return;
    }
    OM::Log(OM::LogInfo, kName) << "Set telemetry listener to ike-agent";
    if (d->mRequestor->setTelemetryListenerEndpoint(endpoint))
        OM::Log(OM::LogDebug, kName) << "Telemetry listener set succesfully";
    else
        OM::Log(OM::LogDebug, kName) << "Could not set telemetry listener endpoint at the moment";
}
