// OmVpnImpl: the event dispatch, the mirror setters, the error map and its
// throttle, and the callbacks of backend messages, status-request
// completions, site flags, telemetry and captive portals.
#include "sdk/OmVpnImpl.h"

#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnValueAccess.h"

#include "cruntime/sdk/VELFilePath.h"
#include "cruntime/sdk/VELSdkFileUtil.h"
#include "ipc/VELIpcEventMessages.h"

#include <algorithm>
#include <atomic>

using namespace OmVpnSDK;

namespace {

constexpr const char* kDispatchComponent = "OmVpnImpl";

// Cleared by the first service status after the library is loaded, which
// then calls back even for values equal to the mirror.
std::atomic<bool> g_firstStatus{true};

// Two engine states, 4002 and 4004, both become Off, so the client cannot tell them apart. A state
// without a case, such as 4001 minus one or a new code, becomes Unknown rather than an error.
int connectionStatusOfEngineState(int state)
{
    switch (state) {
    case 4001: return VpnConnectionError;
    case 4002: return VpnConnectionOff;
    case 4003: return VpnConnectionConnecting;
    case 4004: return VpnConnectionOff;
    case 4005: return VpnConnectionConnected;
    default: return VpnConnectionUnknown;
    }
}

// Keeps 0 to 4 and turns anything else into 0: 4 stays 4, while 5 and -1 both become 0. Both the
// current protocol and the entries of the supported list pass through here before they reach the
// mirror.
int saneProtocol(int protocol)
{
    return protocol >= 5 || protocol < 0 ? 0 : protocol;
}

// The kind picks the path in handleIpcError. Error and InitFailure go on to the error callbacks,
// RestartRequired becomes a mirror update, CaptivePortal has callbacks of its own, and
// ConnectionIgnored is swallowed.
enum class ErrorKind { Error, InitFailure, RestartRequired, ConnectionIgnored, CaptivePortal, Nothing };

// sdkCode is the number the client sees. It is 0 in rows whose kind does not report a number. The
// throttled rows share one time stamp, so one of them can hold back another with a different
// engine code.
struct ErrorRow {
    int engineCode;
    int sdkCode;
    ErrorKind kind;
    bool throttled;
};

// How engine errors reach the client. Frequent backend and provisioning
// failures are throttled so one outage does not flood the user; a lost
// connection (104) is never throttled, since the client must learn it.
constexpr ErrorRow kErrorMap[] = {
    {102, 1, ErrorKind::Error, true},           {105, 1, ErrorKind::Error, true},
    {113, 1, ErrorKind::Error, true},           {123, 1, ErrorKind::Error, true},
    {124, 1, ErrorKind::Error, true},           {108, 8, ErrorKind::InitFailure, true},
    {137, 8, ErrorKind::InitFailure, true},     {103, 0, ErrorKind::ConnectionIgnored, true},
    {136, 9, ErrorKind::InitFailure, true},     {104, 3, ErrorKind::Error, false},
    {106, 5, ErrorKind::Error, false},          {109, 4, ErrorKind::Error, false},
    {110, 6, ErrorKind::Error, false},          {125, 2, ErrorKind::Error, false},
    {128, 7, ErrorKind::Error, false},          {112, 0, ErrorKind::RestartRequired, false},
    {135, 0, ErrorKind::RestartRequired, false}, {129, 0, ErrorKind::CaptivePortal, false},
};

} // namespace

// The ended flag is tested under the API lock, so it cannot be read in the middle of a change made
// under that lock. The dispatch takes the lock again on the same thread, so it has to stay
// reentrant.
void OmVpnImpl::deliverEvent(const OmVpnIpcData& buffer)
{
    OmVpnApiGuard api(sdkApiMutex());
    // The program is ending: what still arrives is dropped.
    if (m_ended)
        return;
    if (handleSdkCallback(buffer))
        return;
    // These callbacks get the raw buffer for what the dispatch returned false on: data that did
    // not parse, message types without a case, and error codes that handleIpcError declines.
    forEachRegistered(m_privateCallbacks, [&](IOmVpnPrivateCallbacks& cb) { cb.onPrivateSdkMessage(&buffer); });
}

// Parses the buffer into a typed message and uses its type number to choose the mirror setter or
// notifier. The return value matters to deliverEvent: false passes the same buffer on to the
// private callbacks, so a case must return true once it has dealt with the event.
bool OmVpnImpl::handleSdkCallback(const OmVpnIpcData& buffer)
{
    size_t size = 0;
    const uint8_t* data = buffer.getData(size);
    std::shared_ptr<VELIpcMessageBase> message;
    // Parsing throws on some malformed data. The exception is turned into "not handled" here so
    // that it does not unwind into the thread that delivers events.
    try {
        message = VELIpcMessageBase::createFromData(data, size);
    } catch (const std::exception& e) {
        OmVpnLog::warning(kDispatchComponent, "handleSdkCallback, exception when parsing data:%s", e.what());
        return false;
    }
    if (!message)
        return false;
    const int type = message->messageType();
    OmVpnLog::debug(kDispatchComponent, "handleSdkCallback, messageType:%d", type);
    OmVpnApiGuard api(sdkApiMutex());
    // The static casts below rely on the type number matching the class. A new case must cast to
    // the class whose kTypeId it tests, because nothing checks the cast at run time.
    switch (type) {
    case VELIpcMessageTrafficUpdate::kTypeId:
        setVpnByteCount(static_cast<const VELIpcMessageTrafficUpdate&>(*message).mBytes);
        return true;
    case VELIpcMessageCurrentServiceStatus::kTypeId:
        handleServiceStatus(*message);
        return true;
    case VELIpcMessageStatisticsUpdate::kTypeId: {
        const auto& m = static_cast<const VELIpcMessageStatisticsUpdate&>(*message);
        setProtectionStatistics(static_cast<int64_t>(m.mHarmfulSites), static_cast<int64_t>(m.mTrackingAttempts));
        return true;
    }
    case VELIpcMessageVpnStatusChanged::kTypeId: {
        const auto& m = static_cast<const VELIpcMessageVpnStatusChanged&>(*message);
        // An empty site id leaves the current site as it is, so a message that carries only a
        // state does not disturb it.
        if (!m.mSelectedSiteId.empty())
            updateCurrentSite(m.mSelectedSiteId);
        // State 0 is skipped because connectionStatusOfEngineState would turn it into Unknown and
        // wipe out a good status.
        if (m.mState != 0)
            setCurrentVpnState(connectionStatusOfEngineState(m.mState), false);
        return true;
    }
    case VELIpcMessageErrorInfo::kTypeId: {
        const auto& m = static_cast<const VELIpcMessageErrorInfo&>(*message);
        // The result is passed on unchanged: an error that is routed privately or has no row in
        // the table must come back as false to reach the private callbacks.
        return handleIpcError(m.mError, m.mHasSiteList);
    }
    case VELIpcMessageBackendErrorWithText::kTypeId:
        handleBackendMessage(*message);
        return true;
    case VELIpcMessageSiteListChange::kTypeId: {
        const auto& m = static_cast<const VELIpcMessageSiteListChange&>(*message);
        // Only an explicit true counts. For any other value the mirror keeps its old list and
        // selection mode, yet the message is still handled and does not go to the private
        // callbacks.
        if (m.mHasSiteList == VELTriStateTrue) {
            setCurrentAutomaticSelectionState(m.mIsAutomatic);
            updateSiteList(*message);
            m_siteListReceived = true;
        }
        return true;
    }
    case VELIpcServerRequestCompletionInfo::kTypeId: {
        const auto& m = static_cast<const VELIpcServerRequestCompletionInfo&>(*message);
        handleRequestCompleted(m.mRequestId, m.mError, m.mHttpCode);
        return true;
    }
    case VELIpcMessageSiteFlagUpdated::kTypeId:
        handleSiteFlagUpdated(*message);
        return true;
    case VELIpcMessageProtocolStatus::kTypeId: {
        const auto& m = static_cast<const VELIpcMessageProtocolStatus&>(*message);
        OmVpnLog::info(kDispatchComponent, "notify onProtocolStatusChange");
        // The status lives on the stack, so the pointer given to the callbacks is good only during
        // the call.
        ProtocolStatus status;
        status.protocol = static_cast<int>(m.mProtocol);
        status.requiresUserInteractionToSaveConfig = m.mRequiresUserInteractionToSaveConfig;
        forEachStatus([&](IVpnStatusCallback& cb) { cb.onProtocolStatusChange(&status); });
        return true;
    }
    case VELIpcMessageTelemetryEvent::kTypeId:
        handleTelemetryEvent(*message);
        return true;
    case VELIpcMessageProtocolConfigurationSavingResult::kTypeId:
        handleProtocolSavingResult(*message);
        return true;
    default:
        return false;
    }
}

// Applies a full snapshot of the engine's state. Each setter compares with the mirror first, so a
// repeated identical status stays mostly silent. The connection status comes near the end, so a
// client that reads other getters from its connection callback already finds the values of the
// same snapshot.
void OmVpnImpl::handleServiceStatus(const VELIpcMessageBase& message)
{
    const auto& m = static_cast<const VELIpcMessageCurrentServiceStatus&>(message);
    setCurrentTrackingProtectionState(m.mTrackingProtectionEnabled);
    setCurrentBrowsingProtectionState(m.mBrowsingProtectionEnabled);
    setCurrentTrackingProtectionHttpsMode(m.mTrackingProtectionHttpsMode);
    setCurrentBrowsingProtectionHttpsMode(m.mBrowsingProtectionHttpsMode);
    setCurrentKillswitchState(m.mKillswitchEnabled);
    setCurrentLoweredProtectionState(m.mLoweredProtectionEnabled);
    setCurrentAutomaticSelectionState(m.mAutomaticSiteSelectionEnabled);
    setCurrentConnectAtStartupState(m.mConnectAtStartupEnabled);
    if (!m.mSelectedSiteId.empty())
        updateCurrentSite(m.mSelectedSiteId);
    setVpnByteCount(m.mBytesTransferred);
    setProtectionStatistics(static_cast<int64_t>(m.mHarmfulSites), static_cast<int64_t>(m.mTrackingAttempts));
    updateVpnProtocols(m.mCurrentVpnProtocol, m.mSupportedVpnProtocols);
    updateBypassApps(m.mBypassSupported, m.mBypassApps);
    // exchange returns true for one caller only and clears the flag in the same step. The force
    // makes both the enabled and the connection callback fire, so a client learns the first state
    // even when it matches the mirror's starting value.
    setCurrentVpnState(connectionStatusOfEngineState(m.mState), g_firstStatus.exchange(false));
    // Without force, a snapshot that repeats the requirement does not call back again; only a
    // change from not required to required does.
    updateDeviceRestartRequired(m.mRebootRequired, false);
}

// Runs an engine error through a fixed order of filters: private routing, range, lost connection,
// table lookup, provisioning exception, throttle, and then delivery or queueing. True means the
// error is settled, even if it was dropped on purpose; false hands it to the private callbacks.
bool OmVpnImpl::handleIpcError(int error, int hasSiteList)
{
    OmVpnLog::error(kDispatchComponent, "handleIpcError, err:%d", error);
    // A routed code leaves here before anything else happens, so it neither uses up the throttle
    // window nor enters the queue.
    if (m_privateErrorCodes.count(error)) {
        OmVpnLog::debug(kDispatchComponent, "Error code is routed through private SDK");
        return false;
    }
    // Accepts 1 to 137, and 137 is also the highest engine code in the table. A new row with a
    // higher code would have no effect until this limit is raised.
    if (error <= 0 || error > 137)
        return false;
    if (error == 104) {
        // Closing the channel ourselves also produces a 104. It must not start a reconnection or
        // show the user an error, so it ends here.
        if (m_stoppingChannel) {
            OmVpnLog::info(kDispatchComponent, "Connection closed by the SDK's stop, no error");
            return true;
        }
        // The connection is gone: the channel must be opened and the init
        // request sent again instead of trusting a dead link.
        const bool live = m_ipcInitialized;
        // The old value has to be saved in `live` before this line; read afterwards it would be
        // false and no loss would ever start a reconnection. Clearing both flags marks the channel
        // as closed and the init request as unsent.
        m_ipcInitialized = false;
        m_initSent = false;
        // Only the loss of a live channel is tried again, and reported once
        // the engine stays away; any other loss is reported at once.
        if (live && !m_ended) {
            handleEngineLost();
            return true;
        }
    }
    const ErrorRow* row = nullptr;
    // Each engine code has one row, so the scan needs no early exit. If a code were entered twice,
    // the later row would win.
    for (const auto& r : kErrorMap) {
        if (r.engineCode == error)
            row = &r;
    }
    // A code inside the range may still have no row. For example 122, known to
    // handleRequestCompleted, is not in this table and goes to the private callbacks.
    if (!row)
        return false;
    // With a site list at hand the client can go on working, so 108 is not reported as a failed
    // initialization. This stands before the throttle, so the ignored error does not start a
    // window that would hide a later real one. 137 has the same kind but is not exempt.
    if (row->kind == ErrorKind::InitFailure && error == 108 && hasSiteList == VELTriStateTrue) {
        OmVpnLog::debug(kDispatchComponent, "Ignore provisioning error");
        return true;
    }
    // One window covers all throttled rows. With 60000 ms, a 102 at time 0 is reported, a 105 at
    // 30000 is dropped, one at exactly 60000 is still dropped, and one at 60001 passes. A dropped
    // error does not renew the stamp, so a steady stream is reported about once a minute instead
    // of never. A limit of 0 or less turns the throttle off.
    if (row->throttled) {
        const auto current = now();
        if (m_errorThrottleMs > 0 && m_lastErrorTime
            && std::chrono::duration_cast<std::chrono::milliseconds>(current - *m_lastErrorTime).count()
                   <= m_errorThrottleMs) {
            OmVpnLog::debug(kDispatchComponent, "Error filtered out due being too frequent");
            return true;
        }
        // 103 returns before the stamp is set, so a connection error that the client never sees
        // cannot suppress one that it should see.
        if (row->kind == ErrorKind::ConnectionIgnored) {
            OmVpnLog::debug(kDispatchComponent, "Ignore connection error");
            return true;
        }
        // The stamp is set before it is known whether a callback exists, so an error that is only
        // queued also opens the window.
        m_lastErrorTime = current;
    }
    // Leaves before the error queue: a captive portal event is passed on now or not at all.
    if (row->kind == ErrorKind::CaptivePortal) {
        notifyCaptivePortalDetected();
        return true;
    }
    const bool initFailure = row->kind == ErrorKind::InitFailure;
    const bool restart = row->kind == ErrorKind::RestartRequired;
    // With at least one error callback registered the error goes out now; otherwise it is kept in
    // the queue below, so that one that comes before the client registers is not lost.
    if (!m_errorCallbacks.empty())
        return notifyError(row->sdkCode, initFailure, restart);
    if (row->sdkCode == 0 && !initFailure && !restart)
        return false;
    OmVpnLog::debug(kDispatchComponent, "Queued error:%d, initfail:%d, restartReq:%d", row->sdkCode, initFailure ? 1 : 0,
                    restart ? 1 : 0);
    // Stores the same three values that notifyError takes, in order of arrival, so the engine code
    // is not needed again.
    m_queuedErrors.push_back({row->sdkCode, initFailure, restart});
    return true;
}

// Tests the restart first, then the first initialization failure, then plain errors. Only one
// initialization failure is announced as such while m_initFailureNotified stays set. If 137 comes
// first, the client gets onInitializationFailed with reason 8; if 136 follows, it falls through
// and arrives as onError with 9.
bool OmVpnImpl::notifyError(int code, bool initFailure, bool restartRequired)
{
    if (restartRequired) {
        // Force is set because the engine raised the error itself: the client is told again even
        // when the mirror already says that a restart is required.
        updateDeviceRestartRequired(true, true);
        return true;
    }
    if (initFailure && !m_initFailureNotified) {
        OmVpnLog::info(kDispatchComponent, "notify onInitializationFailed, err:%d", code);
        // The flag and the reason are set before the callbacks run, because a callback may ask for
        // the reason or call retryInitialization on the object it receives.
        m_initFailureNotified = true;
        m_initErrorReason = code;
        if (code != 0)
            OmVpnLog::warning(kDispatchComponent, "SDK initialization error reason is:%d", code);
        forEachRegistered(m_errorCallbacks, [this](IVpnErrorCallback& cb) { cb.onInitializationFailed(this); });
        return true;
    }
    // Code 0 carries nothing for onError, so the caller is told that the event was not handled.
    if (code == 0)
        return false;
    OmVpnLog::info(kDispatchComponent, "notify onError, err:%d", code);
    forEachRegistered(m_errorCallbacks, [code](IVpnErrorCallback& cb) { cb.onError(code, 0); });
    return true;
}

void OmVpnImpl::handleBackendMessage(const VELIpcMessageBase& message)
{
    const auto& m = static_cast<const VELIpcMessageBackendErrorWithText&>(message);
    // Upgrade and error are separate properties of the reason. "upgrade-required" is both,
    // "motd-upgrade-required" is an upgrade delivered as information, "arbitrary-error" is an
    // error without an upgrade, and any other reason is plain information.
    const bool upgrade = m.mReason == "upgrade-required" || m.mReason == "motd-upgrade-required";
    const bool isError = m.mReason == "upgrade-required" || m.mReason == "arbitrary-error";
    auto client = std::make_shared<ClientMessage>();
    OmVpnValueAccess::setClientMessage(*client, m.mMessageId, m.mTitle, m.mMessage, m.mUrlText, m.mUrl, upgrade);
    if (m.mMessageId.empty())
        OmVpnLog::info(kDispatchComponent, "backendMessage without id, reason:%s", m.mReason.c_str());
    else
        OmVpnLog::info(kDispatchComponent, "backendMessage with id:%s", m.mMessageId.c_str());
    if (m_backendMessageCallbacks.empty()) {
        // The engine sends its message to every connected client, also to
        // one whose application has not yet registered for messages (it does
        // so after the SDK's initialization): the last one waits here for the
        // registration, which is when the client reports itself ready.
        OmVpnLog::info(kDispatchComponent, "backendMessage kept until a callback registers");
        // Replaces a message that was already waiting. The error property is kept beside it
        // because setClientMessage is not given it, and it decides which callback is called later.
        m_unclaimedBackendMessage = client;
        m_unclaimedBackendMessageIsError = isError;
        return;
    }
    deliverBackendMessage(client, isError);
}

// The callbacks receive a raw pointer, and the client may hold on to it after the call. The entry
// in m_pendingBackendMessages owns the message in the meantime and is not removed here.
void OmVpnImpl::deliverBackendMessage(const std::shared_ptr<ClientMessage>& client, bool isError)
{
    // This is only a sign in the log. With 50 messages still held, the next one is logged as too
    // many but is stored and delivered all the same.
    if (m_pendingBackendMessages.size() > 49)
        OmVpnLog::error(kDispatchComponent,
                        "Too many backend messages in progress, likely client not acknowledging them properly");
    // Stored before the callbacks so that the entry already exists if one of them acknowledges the
    // message at once. The caller's shared pointer keeps the message alive for the remaining
    // callbacks even if the entry goes.
    m_pendingBackendMessages[client.get()] = client;
    forEachRegistered(m_backendMessageCallbacks, [&](IVpnBackendMessageCallback& cb) {
        if (isError) {
            OmVpnLog::debug(kDispatchComponent, "notify onBackendErrorMessageReceived");
            cb.onBackendErrorMessageReceived(client.get());
        } else {
            OmVpnLog::debug(kDispatchComponent, "notify onBackendInfoMessageReceived");
            cb.onBackendInfoMessageReceived(client.get());
        }
    });
}

// Finds the waiting request by its id and answers its callback once. An id that is not waiting,
// such as one already answered, is ignored.
void OmVpnImpl::handleRequestCompleted(const std::string& requestId, int error, int httpCode)
{
    const auto it = std::find_if(m_pendingStatusRequests.begin(), m_pendingStatusRequests.end(),
                                 [&](const PendingStatusRequest& p) { return p.id == requestId; });
    if (it == m_pendingStatusRequests.end())
        return;
    // The pointer is copied out because erasing ends the iterator. The entry goes before the
    // callback runs, so a callback that sends a new status request does not find its own finished
    // one still taking up a place.
    NetworkRequestCallback* callback = it->callback;
    m_pendingStatusRequests.erase(it);
    if (!callback)
        return;
    if (error == 0) {
        OmVpnLog::info(kDispatchComponent, "notify onRequestSucceeded");
        callback->onRequestSucceeded(callback);
        return;
    }
    // These numbers are separate from the codes in kErrorMap: engine error 110 is 6 there but 3
    // here. A 110 with HTTP code 403 arrives as onRequestFailed with 3 and 403, and a code not
    // listed here becomes 99.
    const int mapped = error == 103 ? 1 : error == 108 ? 4 : error == 110 ? 3 : error == 122 ? 5 : 99;
    OmVpnLog::info(kDispatchComponent, "notify onRequestFailed, err:%d, http:%d", mapped, httpCode);
    callback->onRequestFailed(callback, mapped, httpCode);
}

// Matches the result to a download asked for by flag id and path, removes that request, and then
// reports success only if the file is really in place. Results nobody asked for are dropped
// without a callback.
void OmVpnImpl::handleSiteFlagUpdated(const VELIpcMessageBase& message)
{
    const auto& m = static_cast<const VELIpcMessageSiteFlagUpdated&>(message);
    // The request stays in m_pendingFlagDownloads, because the result of the retry must still find
    // it. Removing it here would leave the client without an answer.
    if (!m.mSucceeded && m.mRetryScheduled) {
        OmVpnLog::info(kDispatchComponent, "Site flag download failed but will be automatically retried, flagId:%s",
                       m.mFlagId.c_str());
        return;
    }
    const VELFilePath path{m.mFlagFilePath};
    const auto pending = m_pendingFlagDownloads.find(m.mFlagId);
    // When the flag id is unknown, the iterator is only a placeholder that belongs to no vector.
    // The test below checks the map first, so the placeholder is never compared.
    auto entry = pending == m_pendingFlagDownloads.end()
                     ? std::vector<std::string>::iterator()
                     : std::find(pending->second.begin(), pending->second.end(), path.path());
    if (pending == m_pendingFlagDownloads.end() || entry == pending->second.end()) {
        OmVpnLog::trace(kDispatchComponent, "No matching download request for path:%s, flagId:%s", path.path().c_str(),
                        m.mFlagId.c_str());
        return;
    }
    OmVpnLog::info(kDispatchComponent, "Site flag updated, flagId:%s", m.mFlagId.c_str());
    // Removes a single entry, so a path that was requested twice waits for two results. This
    // happens before the callbacks, so a client may ask for the same flag again from inside one.
    pending->second.erase(entry);
    // An id without waiting paths is dropped from the map. `pending` must not be used after this.
    if (pending->second.empty())
        m_pendingFlagDownloads.erase(pending);
    if (!m.mSucceeded) {
        OmVpnLog::warning(kDispatchComponent, "Site flag download failed, flagId:%s", m.mFlagId.c_str());
        notifySiteFlag(false, m.mFlagId, path.path());
        return;
    }
    // Success without data means that the file on disk should be used as it is. It may have been
    // deleted since, so its existence decides between the success and the failure callback.
    if (m.mFlagData.empty()) {
        if (path.exists()) {
            OmVpnLog::info(kDispatchComponent, "Site flag update, use existing content");
            notifySiteFlag(true, m.mFlagId, path.path());
        } else {
            OmVpnLog::warning(kDispatchComponent, "Site flag update, cannot use existing content");
            notifySiteFlag(false, m.mFlagId, path.path());
        }
        return;
    }
    OmVpnLog::info(kDispatchComponent, "Write site flag data to file:%s, size:%d", path.path().c_str(),
                   static_cast<int>(m.mFlagData.size()));
    // The success callback comes after the write, so a client can open the file from inside it.
    if (VELSdk::writeFile(path.path(), m.mFlagData)) {
        OmVpnLog::info(kDispatchComponent, "Site flag update, flag data written to file");
        notifySiteFlag(true, m.mFlagId, path.path());
    } else {
        OmVpnLog::warning(kDispatchComponent, "Site flag update, writing to file failed");
        notifySiteFlag(false, m.mFlagId, path.path());
    }
}

// The flag id and path are passed as pointers into the caller's strings, so a callback that needs
// them later must copy them.
void OmVpnImpl::notifySiteFlag(bool succeeded, const std::string& flagId, const std::string& path)
{
    forEachStatus([&](IVpnStatusCallback& cb) {
        if (succeeded) {
            OmVpnLog::debug(kDispatchComponent, "notify onSiteFlagChange");
            cb.onSiteFlagChange(flagId.c_str(), path.c_str());
        } else {
            OmVpnLog::debug(kDispatchComponent, "notify onSiteFlagDownloadFailed");
            cb.onSiteFlagDownloadFailed(flagId.c_str(), path.c_str());
        }
    });
}

void OmVpnImpl::handleTelemetryEvent(const VELIpcMessageBase& message)
{
    const auto& m = static_cast<const VELIpcMessageTelemetryEvent&>(message);
    // Categories 0 to 6 are kept and anything else becomes 2, so 7 and -1 are both reported as 2.
    // The value is used only when the event has error data; without it the category is set to 0.
    const int category = m.mErrorCategory >= 0 && m.mErrorCategory <= 6 ? m.mErrorCategory : 2;
    // An event without an id is dropped, but the message still counts as handled and does not go
    // to the private callbacks.
    if (m.mEventId.empty()) {
        OmVpnLog::warning(kDispatchComponent, "handleTelemetryEvent, eventId missing!!");
        return;
    }
    auto event = std::make_shared<TelemetryEventData>();
    if (!m.mErrorData.empty()) {
        OmVpnLog::debug(kDispatchComponent, "Creating telemetry error event, error category:%d, error:%s", category,
                        m.mErrorData.c_str());
        OmVpnValueAccess::setTelemetryEvent(*event, m.mEventId, m.mEventData, m.mErrorData, category);
    } else {
        OmVpnValueAccess::setTelemetryEvent(*event, m.mEventId, m.mEventData, "", 0);
    }
    // All callbacks of one delivery get the same event object, so it is built once, before the
    // loop.
    forEachRegistered(m_telemetryCallbacks, [&](ITelemetryCallback& cb) {
        OmVpnLog::info(kDispatchComponent, "notify onTelemetryEvent, eventId:%s", m.mEventId.c_str());
        cb.onTelemetryEvent(event.get());
    });
}

void OmVpnImpl::handleProtocolSavingResult(const VELIpcMessageBase& message)
{
    const auto& m = static_cast<const VELIpcMessageProtocolConfigurationSavingResult&>(message);
    OmVpnLog::info(kDispatchComponent, "protocol saving result, res:%d", m.mResult);
    forEachStatus([&](IVpnStatusCallback& cb) {
        // Result 0 is success. Any other result is a failure, and 130 alone sets the last argument
        // to true: 130 gives true, 131 gives false.
        if (m.mResult != 0) {
            OmVpnLog::debug(kDispatchComponent, "notify onProtocolConfigurationSaveFailed");
            cb.onProtocolConfigurationSaveFailed(static_cast<int>(m.mProtocolId), m.mResult == 130);
        } else {
            OmVpnLog::debug(kDispatchComponent, "notify onProtocolConfigurationSaveSucceeded");
            cb.onProtocolConfigurationSaveSucceeded(static_cast<int>(m.mProtocolId));
        }
    });
}

// With no callback registered the event is lost, since nothing is queued for a later registration
// as is done for errors.
void OmVpnImpl::notifyCaptivePortalDetected()
{
    forEachRegistered(m_captivePortalCallbacks, [](ICaptivePortalDetectionCallback& cb) {
        OmVpnLog::info(kDispatchComponent, "notify onCaptivePortalDetected");
        cb.onCaptivePortalDetected();
    });
}

// Common body of the plain on/off setters: an equal value returns silently, and a new one is
// stored, logged and passed on. The field is written before the callbacks, so a getter called from
// inside one returns the new value. Text needs exactly one %d, and the log line for each callback
// appears only when Notify has text.
#define OMVPN_BOOL_SETTER(Method, Field, Text, Notify, Callback)                     \
    void OmVpnImpl::Method(bool enabled)                                             \
    {                                                                                \
        if (Field == enabled)                                                        \
            return;                                                                  \
        Field = enabled;                                                             \
        OmVpnLog::info(kDispatchComponent, Text, enabled ? 1 : 0);                           \
        forEachStatus([&](IVpnStatusCallback& cb) {                                  \
            if (Notify[0])                                                           \
                OmVpnLog::info(kDispatchComponent, "%s", Notify);                            \
            cb.Callback(enabled);                                                    \
        });                                                                          \
    }

// Each use defines one member function declared in the header, and Callback must name a method of
// IVpnStatusCallback that takes the new bool.
OMVPN_BOOL_SETTER(setCurrentTrackingProtectionState, m_trackingProtection,
                  "setCurrentTrackingProtectionState, enabled:%d", "", onTrackingProtectionChange)
OMVPN_BOOL_SETTER(setCurrentBrowsingProtectionState, m_browsingProtection,
                  "setCurrentBrowsingProtectionState, enabled:%d", "", onBrowsingProtectionChange)
OMVPN_BOOL_SETTER(setCurrentKillswitchState, m_killswitch, "setCurrentKillswitchState, enabled:%d", "",
                  onKillswitchEnabledChange)
OMVPN_BOOL_SETTER(setCurrentLoweredProtectionState, m_loweredProtection,
                  "setCurrentLoweredProtectionState, isEnabled:%d", "notify onTemporarilyLoweredProtectionEnabledChange",
                  onTemporarilyLoweredProtectionEnabledChange)
OMVPN_BOOL_SETTER(setCurrentAutomaticSelectionState, m_automaticSiteSelection,
                  "setCurrentAutomaticSelectionState, isEnabled:%d", "notify onAutomaticSiteSelectionChange",
                  onAutomaticSiteSelectionChange)
OMVPN_BOOL_SETTER(setCurrentConnectAtStartupState, m_connectAtStartup,
                  "setCurrentConnectAtStartupState, isEnabled:%d", "notify onConnectAtStartupChange",
                  onConnectAtStartupChange)

#undef OMVPN_BOOL_SETTER

void OmVpnImpl::setCurrentTrackingProtectionHttpsMode(int mode)
{
    // Modes 0 to 2 are kept, others become 0. This comes before the comparison, so a 3 received
    // while the mirror holds 0 counts as no change and calls nobody.
    mode = mode >= 3 || mode < 0 ? 0 : mode;
    if (mode == m_trackingHttpsMode)
        return;
    m_trackingHttpsMode = mode;
    OmVpnLog::info(kDispatchComponent, "setCurrentTrackingProtectionHttpsMode, mode:%d", mode);
    forEachStatus([&](IVpnStatusCallback& cb) { cb.onTrackingProtectionHttpsModeChange(mode); });
}

void OmVpnImpl::setCurrentBrowsingProtectionHttpsMode(int mode)
{
    // The value is brought into range before the comparison, as for the tracking mode, so the
    // mirror and the callback never see a mode outside 0 to 2.
    mode = mode >= 3 || mode < 0 ? 0 : mode;
    if (mode == m_browsingHttpsMode)
        return;
    m_browsingHttpsMode = mode;
    OmVpnLog::info(kDispatchComponent, "setCurrentBrowsingProtectionHttpsMode, mode:%d", mode);
    forEachStatus([&](IVpnStatusCallback& cb) { cb.onBrowsingProtectionHttpsModeChange(mode); });
}

void OmVpnImpl::setVpnByteCount(uint64_t bytes)
{
    // Tests for a difference, not for growth, so a counter that starts again from a lower value is
    // reported too.
    if (bytes == m_byteCount)
        return;
    m_byteCount = bytes;
    forEachStatus([&](IVpnStatusCallback& cb) { cb.onVpnByteCountChange(bytes); });
}

void OmVpnImpl::setProtectionStatistics(int64_t sitesBlocked, int64_t trackingBlocked)
{
    if (m_statistics->getBrowsingProtectionBlockedCount() == sitesBlocked
        && m_statistics->getTrackingProtectionBlockedCount() == trackingBlocked)
        return;
    // The order of the two counts is reversed here: this method takes sites first, setStatistics
    // takes tracking first. Both are plain integers, so the compiler would not notice a swap.
    OmVpnValueAccess::setStatistics(*m_statistics, trackingBlocked, sitesBlocked);
    OmVpnLog::info(kDispatchComponent, "setProtectionStatistics, sites blocked count:%lld tracking blocked count:%lld",
                   static_cast<long long>(sitesBlocked), static_cast<long long>(trackingBlocked));
    // The callbacks get the mirror's own object, which the next update changes in place. A client
    // that wants to compare old and new counts has to copy them.
    forEachStatus([&](IVpnStatusCallback& cb) { cb.onProtectionFeatureStatisticsChange(m_statistics.get()); });
}

void OmVpnImpl::setCurrentVpnEnabledState(bool enabled, bool force)
{
    if (enabled == m_vpnEnabled && !force)
        return;
    m_vpnEnabled = enabled;
    OmVpnLog::info(kDispatchComponent, "setCurrentVpnEnabledState, state:%d", enabled ? 1 : 0);
    forEachStatus([&](IVpnStatusCallback& cb) { cb.onVpnEnabledStatusChange(enabled); });
}

// Stores the status and derives the enabled state from it: Error, Connecting and Connected count
// as enabled, Off and Unknown do not. Going from Off to Connecting calls the enabled callbacks
// first and then the connection callbacks; going on to Connected calls only the connection
// callbacks, as enabled stays true.
void OmVpnImpl::setCurrentVpnState(int state, bool force)
{
    if (state == m_connectionStatus && !force)
        return;
    // Written before the enabled callbacks run, so a client that asks for the connection status
    // from inside one gets the new value.
    m_connectionStatus = state;
    OmVpnLog::info(kDispatchComponent, "setCurrentVpnState, state:%d", state);
    setCurrentVpnEnabledState(state == VpnConnectionError || state == VpnConnectionConnecting
                                  || state == VpnConnectionConnected,
                              force);
    forEachStatus([&](IVpnStatusCallback& cb) { cb.onVpnConnectionStatusChange(state); });
}

void OmVpnImpl::updateDeviceRestartRequired(bool required, bool force)
{
    OmVpnLog::debug(kDispatchComponent, "updateDeviceRestartRequired, is required:%d", required ? 1 : 0);
    // The change is worked out before the mirror is overwritten. Clearing the requirement is
    // stored without a callback, so that a later true counts as a change again and is reported.
    const bool changed = required != m_deviceRestartRequired;
    m_deviceRestartRequired = required;
    if (!required || !(changed || force))
        return;
    forEachRegistered(m_errorCallbacks, [](IVpnErrorCallback& cb) {
        OmVpnLog::info(kDispatchComponent, "notify onDeviceRestartRequired");
        cb.onDeviceRestartRequired();
    });
}

void OmVpnImpl::updateVpnProtocols(int current, std::vector<int> list)
{
    // An unknown protocol is replaced by 0 and not removed, so the number of entries stays the
    // same: {1, 7, 2} becomes {1, 0, 2}. Both sides of the comparison below are therefore in the
    // cleaned form, and a different order also counts as a change.
    for (auto& p : list)
        p = saneProtocol(p);
    current = saneProtocol(current);
    if (list != m_supportedProtocols) {
        OmVpnLog::info(kDispatchComponent, "notify onSupportedVpnProtocolsChange, new count:%d", static_cast<int>(list.size()));
        m_supportedProtocols = list;
        forEachStatus([](IVpnStatusCallback& cb) { cb.onSupportedVpnProtocolsChange(); });
    }
    // The list is updated first, so a client that is told of a new current protocol can already
    // look it up among the supported ones.
    if (current != m_vpnProtocol) {
        OmVpnLog::info(kDispatchComponent, "notify onVpnProtocolChange, changed to:%d", current);
        m_vpnProtocol = current;
        forEachStatus([&](IVpnStatusCallback& cb) { cb.onVpnProtocolChange(current); });
    }
}

void OmVpnImpl::updateBypassApps(bool supported, const std::vector<std::string>& identifiers)
{
    // The old value is needed further down: when support is switched on, the client is told even
    // if the list itself is the same as before.
    const bool wasSupported = m_bypassSupported;
    m_bypassSupported = supported;
    // While the feature is not supported the stored list is left untouched and nobody is called.
    if (!supported) {
        OmVpnLog::debug(kDispatchComponent, "VPN bypass feature not supported");
        return;
    }
    OmVpnLog::info(kDispatchComponent, "num vpn bypass apps:%d", static_cast<int>(identifiers.size()));
    const bool rebuilt = OmVpnValueAccess::updateBypassAppsList(*m_bypassApps, identifiers);
    if (rebuilt)
        OmVpnLog::info(kDispatchComponent, "List received via IPC different than at client side, notify");
    if (!rebuilt && wasSupported)
        return;
    forEachStatus([](IVpnStatusCallback& cb) {
        OmVpnLog::debug(kDispatchComponent, "notify onVpnBypassApplicationsChange");
        cb.onVpnBypassApplicationsChange();
    });
}

// Takes over a new site only when the site list knows it. Otherwise the old id stays, so the same
// id is tried again when it comes with a later message, after the list has arrived.
void OmVpnImpl::updateCurrentSite(const std::string& id)
{
    OmVpnLog::info(kDispatchComponent, "Updating current site to:%s", id.c_str());
    if (id == m_currentSiteId)
        return;
    const Site* site = m_siteList->getSite(id.c_str());
    if (!site) {
        OmVpnLog::debug(kDispatchComponent, "No matching site object");
        return;
    }
    m_currentSiteId = id;
    // The lookup returns a pointer to the list's own entry. The callbacks get a copy, so they do
    // not depend on that entry.
    const Site copy(*site);
    forEachStatus([&](IVpnStatusCallback& cb) {
        OmVpnLog::debug(kDispatchComponent, "notify onCurrentSiteChange");
        cb.onCurrentSiteChange(&copy);
    });
}

// Works in two steps: the lists and ids are changed under the site-list lock, and the callbacks
// run after it is released. `changed` and `current` carry the outcome from the first step to the
// second.
void OmVpnImpl::updateSiteList(const VELIpcMessageBase& message)
{
    const auto& m = static_cast<const VELIpcMessageSiteListChange&>(message);
    OmVpnLog::info(kDispatchComponent, "Updating sitelist, num of sites:%d, groups:%d", static_cast<int>(m.mSites.size()),
                   static_cast<int>(m.mGroups.size()));
    bool changed = false;
    std::unique_ptr<Site> current;
    {
        std::lock_guard<std::recursive_mutex> sites(m_siteListMutex);
        std::vector<std::pair<std::string, std::string>> groups;
        groups.reserve(m.mGroups.size());
        for (const auto& g : m.mGroups)
            groups.emplace_back(g.groupId, g.displayName);
        // Both updates are stored in variables before they are combined. Written directly around
        // the || operator, a change in the sites would skip the update of the groups.
        const bool sitesChanged = OmVpnValueAccess::updateSiteList(*m_siteList, m.mSites);
        const bool groupsChanged = OmVpnValueAccess::updateSiteGroupList(*m_siteGroups, groups);
        changed = sitesChanged || groupsChanged;
        // An empty suggestion keeps the earlier one. A new suggestion is only stored and logged,
        // without a callback of its own.
        if (!m.mSuggestedSite.empty() && m.mSuggestedSite != m_suggestedSiteId) {
            m_suggestedSiteId = m.mSuggestedSite;
            OmVpnLog::info(kDispatchComponent, "Suggested site changed to:%s", m_suggestedSiteId.c_str());
        }
        // This comes after the list update, so a current site that is new in this very message is
        // found. If it is not in the list, the old id stays and `current` remains empty.
        if (m.mCurrentSite != m_currentSiteId) {
            OmVpnLog::info(kDispatchComponent, "Updating current site to:%s", m.mCurrentSite.c_str());
            if (const Site* site = m_siteList->getSite(m.mCurrentSite.c_str())) {
                m_currentSiteId = m.mCurrentSite;
                // The copy outlives the lock, so the callbacks below do not touch the list's
                // entry.
                current = std::make_unique<Site>(*site);
            } else {
                OmVpnLog::debug(kDispatchComponent, "No matching site object");
            }
        }
    }
    // The new list is announced before the new current site, so a client that refreshes its list
    // first can then find the site it is told about.
    if (changed) {
        OmVpnLog::debug(kDispatchComponent, "notify onSiteConfigChange");
        forEachStatus([](IVpnStatusCallback& cb) { cb.onSiteConfigChange(); });
    }
    if (current) {
        OmVpnLog::info(kDispatchComponent, "notify onCurrentSiteChange, site id:%s", m_currentSiteId.c_str());
        forEachStatus([&](IVpnStatusCallback& cb) { cb.onCurrentSiteChange(current.get()); });
    }
}
