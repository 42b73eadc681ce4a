/*
 * Switches the protection log on and off at the backend, fetches its data and answers clients out
 * of one ProtectionLog store. A configuration call prepares the store and stored settings, then
 * queues a numbered request; its reply replaces the configuration and may start a data request or
 * the second leg of a restart. Data replies are merged into the store and sent to the client it
 * belongs to. A status request first restores the stored configuration, then answers from the
 * store or fetches. Configuration times are compared in backend time, while the check whether a
 * log can be queried uses the wall clock in microseconds.
 */
#include "engine/provisioning/VELProtectionLogRequests.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/VELSettingsKeys.h"
#include "common/VELStringUtil.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/provisioning/IProtectionLogSettings.h"
#include "engine/provisioning/ProvisioningApi.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace {

// Compact text as clients receive it. Parsed documents hold valid UTF-8 only;
// replacing keeps a bad byte from ever throwing here.
std::vector<uint8_t> compactBytes(const nlohmann::json& document)
{
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Empty or unparsable bytes give an empty object. Unlike a generic parse
// error record, nothing of the text reaches the log: replies carry browsing
// data.
nlohmann::json parseReply(const std::vector<uint8_t>& bytes, const char* record)
{
    if (bytes.empty())
        return nlohmann::json::object();
    try {
        // Exceptions are on, and comments in the text count as syntax errors. Valid JSON that is
        // not an object, such as [] or 5, is returned as it is, so callers still have to check the
        // type.
        return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {
        OM::Log(OM::LogWarning, record) << "reply is not JSON, size:" << bytes.size() << " error id:" << error.id;
        return nlohmann::json::object();
    }
}

// A string member; "" when absent or of another type.
std::string stringMember(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return std::string();
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integer member; 0 when absent or of another type.
int64_t integerMember(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto it = object.find(key);
    // Holds for signed and unsigned integers alike; 1.5 and "12" both read as 0.
    if (it == object.end() || !it->is_number_integer())
        return 0;
    // The library stores positive integers as unsigned, so 9223372036854775808 would turn negative
    // in the conversion below. Capping it at INT64_MAX keeps a far future time in the future.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return INT64_MAX;
    return it->get<int64_t>();
}

} // namespace

// The state provider and the settings may be null, and an empty clock falls back to the manager's
// at each call. The manager is held by reference and must outlive this object.
VELProtectionLogRequests::VELProtectionLogRequests(ProvisioningManager& manager, IVELServiceStateProvider* state,
                                                   std::shared_ptr<IProtectionLogSettings> settings,
                                                   BackendClock backendNow, SystemClockMicros systemNowMicros)
    : m_manager(manager),
      m_state(state),
      m_settings(std::move(settings)),
      m_backendNow(std::move(backendNow)),
      m_systemNowMicros(std::move(systemNowMicros))
{
    // Set last: the next status request restores the stored configuration.
    m_protectionLog.restoreFromSettings = true;
}

VELProtectionLogRequests::~VELProtectionLogRequests() = default;

int64_t VELProtectionLogRequests::backendNow()
{
    return m_backendNow ? m_backendNow() : m_manager.backendNow();
}

// Tries the injected clock, then the scheduler's, and reads the system clock only when the manager
// has no scheduler.
int64_t VELProtectionLogRequests::systemNowMicros()
{
    if (m_systemNowMicros)
        return m_systemNowMicros();
    if (const auto scheduler = m_manager.scheduler())
        return scheduler->now();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The config pointer is dereferenced unchecked, so the store must hold a document at this point.
// Only the string "on" counts: a missing member or a JSON true reads as off.
bool VELProtectionLogRequests::configEnabled() const
{
    return stringMember(*m_protectionLog.config, "enabled") == "on";
}

void VELProtectionLogRequests::provisioningUpdate(PvpnError error, int requestType, int httpStatus)
{
    if (auto* observer = m_manager.observer())
        observer->provisioningUpdate(error, requestType, httpStatus, std::string(), std::string(), std::string());
}

// A null document is sent as empty bytes. That is the answer for a client whose user does not own
// the log.
void VELProtectionLogRequests::sendConfigResponse(const ProtLogClientInfo& info, const nlohmann::json* document)
{
    if (auto* observer = m_manager.observer())
        observer->protectionLogConfigResponse(info, document ? compactBytes(*document) : std::vector<uint8_t>());
}

void VELProtectionLogRequests::sendDataResponse(const ProtLogClientInfo& info, const ProtectionLogData* document)
{
    if (auto* observer = m_manager.observer()) {
        std::vector<uint8_t> bytes;
        if (document) {
            const std::string text = document->dump();
            bytes.assign(text.begin(), text.end());
        }
        observer->protectionLogDataResponse(info, bytes);
    }
}

// Both documents get the current backend time just before they go out, so an answer from the store
// does not carry the time of an earlier one.
void VELProtectionLogRequests::sendCachedAnswer()
{
    (*m_protectionLog.config)["now"] = backendNow();
    sendConfigResponse(m_protectionLog.clientInfo, m_protectionLog.config.get());
    m_protectionLog.data->now = backendNow();
    sendDataResponse(m_protectionLog.clientInfo, m_protectionLog.data.get());
}

// Touches the settings only: the configuration in memory and the stored next time stay.
void VELProtectionLogRequests::removeStoredConfiguration()
{
    if (!m_settings || !m_settings->isWritable())
        return;
    // One batch: the first two removals wait for the third.
    m_settings->remove(VELSettingsKeys::kProtLogEndedNotificationShown, true);
    m_settings->remove(VELSettingsKeys::kProtLogUserId, true);
    m_settings->remove(VELSettingsKeys::kProtLogConfig, false);
}

// Handles three cases: delete, switch on or off, and the first leg of a restart. The info is taken
// by value because callers pass the store's own clientInfo, and the copy has to survive the
// clear() below.
void VELProtectionLogRequests::createProtectionLogConfigRequest(ProtLogClientInfo info, bool enable, bool isRestart,
                                                                bool isDeleting)
{
    if (!m_protectionLog.enabled) {
        OMLOG(OM::LogInfo) << "protection log is disabled";
        return;
    }
    if (!info.isValid()) {
        OMLOG(OM::LogWarning) << "Invalid client info";
        return;
    }
    nlohmann::json body;
    if (isDeleting) {
        OMLOG(OM::LogInfo) << "Deleting protection log";
        body = {{"delete", "true"}};
        // Clearing comes first, so that the client and the next time set afterwards stay in the
        // store. The next time is also written to the settings, where a status request after an
        // engine restart picks it up.
        m_protectionLog.clear();
        m_protectionLog.clientInfo = info;
        const int64_t now = backendNow();
        m_protectionLog.data->next = now;
        if (m_settings)
            m_settings->setLongLongValue(VELSettingsKeys::kProtLogNext, now);
    } else {
        // The request still goes out now, and handleVpnStateChange repeats it once the VPN is
        // connected. The enable flag is saved before the restart check below can change it, so the
        // repeat decides afresh whether a restart is needed.
        if (m_state && m_state->isVpnConnecting()) {
            m_pendingConfig = info;
            m_pendingEnable = enable;
        }
        OMLOG(OM::LogInfo) << "enable:" << yesNo(enable) << " restart:" << yesNo(isRestart)
                           << " enabled:" << yesNo(configEnabled());
        // Example: with the configuration "on", a call with enable true sends "off" first. The
        // reply stores "off" and calls this method again with enable true; this check then fails
        // and "on" is sent, so the restart cannot loop.
        if (enable && !isRestart && configEnabled()) {
            OMLOG(OM::LogInfo) << "tracking already ended, restarting";
            isRestart = true;
            enable = false;
        }
        body = {{"enabled", enable ? "on" : "off"}};
        // Removed before the backend answers, so an engine restart in between finds no outdated
        // configuration to restore. An "ok" reply writes the new one.
        removeStoredConfiguration();
        // Only switching on empties the store. After switching off, the collected data can still
        // be shown, and a restart loses it in its second leg only.
        if (enable) {
            m_protectionLog.clear();
            m_protectionLog.data->next = backendNow();
            m_protectionLog.clientInfo = info;
        }
    }

    auto request = m_manager.createRequest(m_manager.apiUrl(ProvisioningApi::ProtectionLogConfig), body.dump());
    // Each request captures its own number. If request 5 is made while 4 is still out, the reply
    // to 4 finds 4 < 5 and is dropped.
    const uint64_t sequence = ++m_configSequence;
    // The user asked for the log to run (a restart's first leg switches it
    // off only to switch it on again).
    const bool askedOn = !isDeleting && (enable || isRestart);
    std::weak_ptr<int> alive = m_alive;
    m_manager.enqueueRequest(
        request,
        [this, alive, enable, isRestart, isDeleting, sequence](const std::vector<uint8_t>& bytes) {
            if (alive.lock())
                receivedProtectionLogConfig(bytes, enable, isRestart, isDeleting, sequence);
        },
        [this, alive, info, askedOn, sequence](PvpnError error, int status) {
            if (alive.lock())
                errorProtectionLogConfig(error, status, info, askedOn, sequence);
        },
        true);
}

// Takes the reply through its checks in order: outdated, refused, restart to continue, and finally
// a new configuration to announce. Only an "ok" result replaces the configuration in memory and in
// the settings.
void VELProtectionLogRequests::receivedProtectionLogConfig(const std::vector<uint8_t>& bytes, bool enable,
                                                           bool isRestart, bool isDeleting, uint64_t sequence)
{
    if (sequence < m_configSequence) {
        OM::Log(OM::LogInfo, "ProvisioningRequest::replyReceived") << "Ignoring old response";
        return;
    }
    OMLOG(OM::LogDebug) << "request successful, starting:" << yesNo(enable) << ", isRestart:" << yesNo(isRestart)
                        << ", isDeleting:" << yesNo(isDeleting) << ", size:" << bytes.size();
    const nlohmann::json reply = parseReply(bytes, __func__);
    // Reports that the transfer worked, whatever the reply says. A refusal by the backend reaches
    // the client through the configuration response below.
    provisioningUpdate(PvpnErrorNone, IProvisioningManagerObserver::RequestProtectionLogConfig, 0);

    // An empty or unparsable reply has no "result" and is handled as a refusal too; the client
    // then receives an empty object.
    if (stringMember(reply, "result") != "ok") {
        if (isDeleting) {
            OMLOG(OM::LogInfo) << "ignoring error on delete:" << stringMember(reply, "reason");
        } else {
            OMLOG(OM::LogWarning) << "error reason:" << stringMember(reply, "reason");
            sendConfigResponse(m_protectionLog.clientInfo, &reply);
        }
        return;
    }
    OMLOG(OM::LogDebug) << "ok result";
    // The store gets a copy, and the settings get the bytes as received. The "now" added further
    // down therefore ends up neither in the settings nor in the parsed reply.
    m_protectionLog.config = std::make_shared<nlohmann::json>(reply);
    if (m_settings)
        m_settings->setProtectionLogConfig(m_protectionLog.clientInfo.hashedUserId, bytes);

    const bool backendOn = stringMember(reply, "enabled") == "on";
    // The client gets no answer for this leg; the reply to the "on" request brings it. If the
    // backend still reports "on" here, no second leg follows and the client is sent that
    // configuration.
    if (!backendOn && isRestart) {
        OMLOG(OM::LogInfo) << "sending restart";
        createProtectionLogConfigRequest(m_protectionLog.clientInfo, true, false, false);
        return;
    }
    // The new configuration must already be in the store, because the data request checks
    // configEnabled() before it goes out.
    if (backendOn && enable)
        createProtectionLogRequest(m_protectionLog.clientInfo, false);
    (*m_protectionLog.config)["now"] = backendNow();
    sendConfigResponse(m_protectionLog.clientInfo, m_protectionLog.config.get());
}

// The asker is the client captured with the request, since the store may belong to another client
// by now. The error event goes out even for an outdated request; only the refusal depends on the
// sequence.
void VELProtectionLogRequests::errorProtectionLogConfig(PvpnError error, int httpStatus, const ProtLogClientInfo& asker,
                                                       bool askedOn, uint64_t sequence)
{
    OMLOG(OM::LogWarning) << "protectionlog config download failed, err:" << static_cast<int>(error)
                          << ", http resp:" << httpStatus;
    provisioningUpdate(error, IProvisioningManagerObserver::RequestProtectionLogConfig, httpStatus);
    // The error event names no request, and a transfer failure is not shown
    // at all: the user who switched the log on would wait for an answer that
    // never comes. They get one in the shape of the backend's own refusal,
    // unless a later request took its place.
    if (!askedOn || sequence < m_configSequence)
        return;
    const nlohmann::json refusal = {{"result", "fail"}, {"error", static_cast<int>(error)}};
    sendConfigResponse(asker, &refusal);
}

void VELProtectionLogRequests::createProtectionLogRequest(ProtLogClientInfo info, bool forceUpdate)
{
    OMLOG(OM::LogInfo) << "force update:" << yesNo(forceUpdate);
    if (!info.isValid()) {
        OMLOG(OM::LogWarning) << "Invalid client info";
        return;
    }
    // Data goes only to the user the store belongs to. Others get an empty answer and cause no
    // request.
    if (!ProtLogClientInfo::isSameUser(info, m_protectionLog.clientInfo)) {
        OMLOG(OM::LogInfo) << "user id not valid";
        sendDataResponse(info, nullptr);
        return;
    }
    // A log that is switched off can still be fetched as long as the store allows it for the
    // current wall clock time.
    if (!configEnabled() && !m_protectionLog.canBeQueried(systemNowMicros())) {
        OMLOG(OM::LogDebug) << "Protection log cannot be queried now";
        sendDataResponse(info, nullptr);
        return;
    }
    std::string suffix = "?maxCount=" + std::to_string(kMaxCount);
    // A full request goes out even while another is pending. Without "since" the query is
    // ?maxCount=3000; an incremental one with next at 1700000000 is
    // ?maxCount=3000&since=1700000000.
    if (forceUpdate || !m_protectionLog.hasData()) {
        m_dataRequestPending = true;
    } else if (m_dataRequestPending) {
        OMLOG(OM::LogDebug) << "Ignore because already have pending request";
        sendDataResponse(info, nullptr);
        return;
    } else {
        m_dataRequestPending = true;
        const int64_t next = m_protectionLog.data->next;
        OMLOG(OM::LogDebug) << "Requesting protectionlogdata incremental update, since:" << static_cast<long long>(next);
        suffix += "&since=" + std::to_string(next);
    }
    auto request = m_manager.createRequest(m_manager.apiUrl(ProvisioningApi::ProtectionLog, suffix), std::string());
    std::weak_ptr<int> alive = m_alive;
    m_manager.enqueueRequest(
        request,
        [this, alive](const std::vector<uint8_t>& bytes) {
            if (alive.lock())
                receivedProtectionLogData(bytes);
        },
        [this, alive](PvpnError error, int status) {
            if (alive.lock())
                errorProtectionLogData(error, status);
        },
        true);
}

void VELProtectionLogRequests::receivedProtectionLogData(const std::vector<uint8_t>& bytes)
{
    // Sizes only: the reply names the sites the user visited.
    OMLOG(OM::LogDebug) << "reply size:" << bytes.size();
    // Reset before anything can return, since a flag left set would turn away later incremental
    // requests.
    m_dataRequestPending = false;
    provisioningUpdate(PvpnErrorNone, IProvisioningManagerObserver::RequestProtectionLogData, 0);
    // Most replies are merged from their text; failures, errors and any
    // unusual shape are read as a document below.
    if (m_protectionLog.updateDataFromText(reinterpret_cast<const char*>(bytes.data()), bytes.size(), backendNow())) {
        sendDataResponse(m_protectionLog.clientInfo, m_protectionLog.data.get());
        return;
    }
    nlohmann::json reply = parseReply(bytes, __func__);
    // parseReply turns empty or broken text into an empty object, so those replies end here as
    // well, without a data response.
    if (!reply.is_object() || reply.empty()) {
        OMLOG(OM::LogError) << "empty response";
        return;
    }
    // Returns before updateData, so a refusal is not merged as if it were log data.
    if (stringMember(reply, "result") == "fail") {
        OMLOG(OM::LogWarning) << "Protection log request error, reply size:" << bytes.size();
        return;
    }
    if (m_protectionLog.updateData(reply, backendNow()))
        sendDataResponse(m_protectionLog.clientInfo, m_protectionLog.data.get());
    else
        OMLOG(OM::LogError) << "failed to update data";
}

void VELProtectionLogRequests::errorProtectionLogData(PvpnError error, int httpStatus)
{
    OMLOG(OM::LogWarning) << "protection log data failed, err:" << static_cast<int>(error) << ", http resp:" << httpStatus;
    // A failed request must release the flag too, or incremental requests would be ignored until a
    // full one completes.
    m_dataRequestPending = false;
    provisioningUpdate(error, IProvisioningManagerObserver::RequestProtectionLogData, httpStatus);
}

// Uses the store's client, so nothing is sent when the store has no valid one. The data collected
// so far stays.
void VELProtectionLogRequests::stopCurrentProtectionLog()
{
    OMLOG(OM::LogInfo);
    createProtectionLogConfigRequest(m_protectionLog.clientInfo, false, false, false);
}

void VELProtectionLogRequests::clearProtectionLogData(ProtLogClientInfo info)
{
    OMLOG(OM::LogInfo);
    if (!m_protectionLog.enabled) {
        OMLOG(OM::LogInfo) << "protection log is disabled";
        return;
    }
    if (!info.isValid()) {
        OMLOG(OM::LogWarning) << "Invalid client info";
        return;
    }
    if (!ProtLogClientInfo::isSameUser(info, m_protectionLog.clientInfo)) {
        OMLOG(OM::LogInfo) << "user id not valid";
        return;
    }
    // The delete request empties the store before it returns, without waiting for the backend. The
    // response below therefore already shows the cleared log.
    createProtectionLogConfigRequest(info, false, false, true);
    sendDataResponse(m_protectionLog.clientInfo, m_protectionLog.data.get());
}

void VELProtectionLogRequests::clearExpiredProtectionLogData()
{
    OMLOG(OM::LogInfo) << "Clearing expired data";
    // Copied before clear(), so the cleared data still goes to the client that owned the log.
    // Nothing is sent to the backend.
    const ProtLogClientInfo previous = m_protectionLog.clientInfo;
    m_protectionLog.clear();
    removeStoredConfiguration();
    sendDataResponse(previous, m_protectionLog.data.get());
}

// Forgets the remembered request when the VPN is neither connecting nor connected, and repeats it
// once connected. While connecting, neither condition holds and it keeps waiting.
void VELProtectionLogRequests::handleVpnStateChange()
{
    if (m_state && !m_state->isVpnConnectingOrConnected())
        m_pendingConfig = ProtLogClientInfo();
    if (m_state && m_state->isVpnConnected() && !m_pendingConfig.hashedUserId.empty()) {
        const ProtLogClientInfo pending = m_pendingConfig;
        // Reset before the call, so another "connected" event does not send the same request
        // again.
        m_pendingConfig = ProtLogClientInfo();
        createProtectionLogConfigRequest(pending, m_pendingEnable, false, false);
    }
}

// Works in two stages: a stored configuration is restored and judged by its times, then the
// request is answered from the store or turned into a full fetch. A log that still runs is
// answered completely within the first stage.
void VELProtectionLogRequests::getProtectionLogStatus(ProtLogClientInfo info, bool forced)
{
    OMLOG(OM::LogDebug) << "forced:" << yesNo(forced);
    if (!m_protectionLog.enabled) {
        OMLOG(OM::LogInfo) << "protection log is disabled";
        return;
    }
    if (!info.isValid()) {
        OMLOG(OM::LogWarning) << "Invalid client info";
        return;
    }
    ProtectionLog& log = m_protectionLog;
    if (log.restoreFromSettings) {
        const int64_t storedNext = m_settings ? m_settings->longLongValue(VELSettingsKeys::kProtLogNext) : 0;
        if (storedNext > 0) {
            OMLOG(OM::LogInfo) << "Using stored next value";
            log.data->next = storedNext;
        }
        OMLOG(OM::LogInfo) << "next:" << static_cast<long long>(log.data->next);
        const std::string userId = m_settings ? m_settings->stringValue(VELSettingsKeys::kProtLogUserId) : std::string();
        const std::string configText = m_settings ? m_settings->stringValue(VELSettingsKeys::kProtLogConfig) : std::string();
        if (!userId.empty() && !configText.empty()) {
            OMLOG(OM::LogInfo) << "Protection log config from settings";
            nlohmann::json config = parseReply(std::vector<uint8_t>(configText.begin(), configText.end()), __func__);
            // Anything but an object reads as no configuration: no times,
            // so an unforced request treats the log as expired.
            if (!config.is_object())
                config = nlohmann::json::object();
            log.config = std::make_shared<nlohmann::json>(std::move(config));
            // The settings hold only the hashed user id. The other member stays empty until a
            // client of the same user asks and its full info replaces this one.
            log.clientInfo = ProtLogClientInfo{std::string(), userId};
            OMLOG(OM::LogDebug) << "config size:" << configText.size();

            const int64_t logExp = integerMember(*log.config, "logExp");
            const int64_t logEnd = integerMember(*log.config, "logEnd");
            log.data->logExp = logExp;
            log.data->logEnd = logEnd;
            const int64_t now = backendNow();
            // Example with logEnd 2000 and logExp 5000: at 1000 the log runs, at 3000 it has ended
            // but is kept, at 6000 it has expired. A missing time reads as 0 and never counts as
            // running.
            if (forced || (logExp > 0 && now < logExp && logEnd > 0 && now < logEnd)) {
                (*log.config)["now"] = now;
                log.data->now = now;
                if (ProtLogClientInfo::isSameUser(info, log.clientInfo)) {
                    log.clientInfo = info;
                    sendConfigResponse(log.clientInfo, log.config.get());
                    sendDataResponse(log.clientInfo, log.data.get());
                } else {
                    OMLOG(OM::LogWarning) << "Cached active user not the current user";
                    sendConfigResponse(info, nullptr);
                    sendDataResponse(info, nullptr);
                }
                // The cached answer has already gone out, so the backend is asked only if forced,
                // if there is no data, or once the next time is reached.
                if (!forced && log.hasData() && now < log.data->next)
                    return;
                if (m_manager.credentialsState() == ProvisioningManager::CredentialsAvailable)
                    createProtectionLogRequest(log.clientInfo, forced || !log.hasData());
                else
                    OMLOG(OM::LogWarning) << "Protection log request ignored due missing credentials";
                return;
            }
            if (logExp > 0 && now < logExp) {
                OMLOG(OM::LogInfo) << "Protection log ended";
                (*log.config)["enabled"] = "off";
            } else {
                OMLOG(OM::LogInfo) << "Protection log expired, clearing";
                removeStoredConfiguration();
            }
        }
        // A log that still runs returns above without reaching this line, so the next status
        // request reads the settings again.
        log.restoreFromSettings = false;
    }

    if (!log.clientInfo.hashedUserId.empty()) {
        if (!ProtLogClientInfo::isSameUser(info, log.clientInfo)) {
            OMLOG(OM::LogInfo) << "user id not valid";
            sendConfigResponse(info, nullptr);
            sendDataResponse(info, nullptr);
            return;
        }
        log.clientInfo = info;
        if (!forced && log.hasData()) {
            sendCachedAnswer();
            return;
        }
    } else {
        // The first client to ask becomes the owner. This must happen before the request below,
        // which compares its client with the store's.
        log.clientInfo = info;
    }
    if (m_manager.credentialsState() == ProvisioningManager::CredentialsAvailable) {
        createProtectionLogRequest(info, true);
        return;
    }
    OMLOG(OM::LogWarning) << "Protection log request ignored due missing credentials";
    // Without credentials nothing can be fetched, so the client gets what the store holds instead
    // of no answer.
    sendCachedAnswer();
}
