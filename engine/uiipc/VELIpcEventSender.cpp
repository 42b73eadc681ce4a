/*
 * Turns the agent's values into events and passes their bytes to one event channel. Catalogue
 * events are filled in as message objects and leave through sendToClients, while
 * sendSettingsChanged and sendProtectionLogResponse write JSON text themselves and mark it as raw.
 * The static converters map protocol ids in two directions: a client's id before a save, a stored
 * id before clients see it. The channel reference is the object's only member, so nothing is
 * remembered from one send to the next.
 */
#include "engine/uiipc/VELIpcEventSender.h"

#include "common/Log.h"
#include "engine/uiipc/UiIpcServer.h"
#include "ipc/VELIpcEventMessages.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Changes the type only, without clamping: the agent counts in signed values, the messages in
// unsigned ones. Callers should pass zero or more, since -1 would become 18446744073709551615.
uint64_t count(int64_t value) { return static_cast<uint64_t>(value); }

} // namespace

VELIpcEventSender::VELIpcEventSender(IVELIpcEventChannel& channel) : m_channel(channel) {}

VELIpcEventSender::VELIpcEventSender(UiIpcServer& server) : m_channel(server.eventChannel()) {}

bool VELIpcEventSender::hasClients() const { return m_channel.clientCount() > 0; }

void VELIpcEventSender::sendToClients(VELIpcMessageBase& message)
{
    // serializeAsEvent reports the size through length. The bytes are copied into a vector of
    // their own, so what the channel receives does not depend on the message object, which the
    // senders keep on their stack.
    size_t length = 0;
    const char* data = message.serializeAsEvent(length);
    if (!data || length == 0)
        return;
    m_channel.sendEventToClients(std::vector<uint8_t>(data, data + length), VELIpcMessageKindCatalogue);
}

void VELIpcEventSender::sendTrafficUpdate(int64_t totalBytes)
{
    if (!hasClients())
        return;
    VELIpcMessageTrafficUpdate message;
    message.mBytes = count(totalBytes);
    sendToClients(message);
}

void VELIpcEventSender::reportTraffic(VELTrafficCounter& counter, uint64_t rawIn, uint64_t rawOut,
                                      bool connecting, const std::function<void(int64_t, int64_t)>& store)
{
    // A false result means there is nothing new, so neither the store nor the clients are touched.
    if (!counter.report(rawIn, rawOut, connecting))
        return;
    // Storing comes before sendTrafficUpdate, which is where clients are checked; new totals are
    // therefore stored even when no client is registered. An empty store function is allowed and
    // skipped.
    if (store)
        store(counter.totalIn(), counter.totalOut());
    sendTrafficUpdate(counter.total());
}

void VELIpcEventSender::sendCurrentServiceStatus(const VELServiceStatusValues& v)
{
    OM::Log(OM::LogInfo, "notifyCurrentServiceStatus") << "notifyCurrentServiceStatus";
    if (!hasClients())
        return;
    VELIpcMessageCurrentServiceStatus message;
    message.mState = v.state;
    message.mTrackingProtectionEnabled = v.trackingProtectionEnabled;
    message.mBrowsingProtectionEnabled = v.browsingProtectionEnabled;
    message.mTrackingProtectionHttpsMode = v.trackingProtectionHttpsMode;
    message.mBrowsingProtectionHttpsMode = v.browsingProtectionHttpsMode;
    message.mBytesTransferred = count(v.bytesTransferred);
    message.mHarmfulSites = count(v.harmfulSites);
    message.mTrackingAttempts = count(v.trackingAttempts);
    message.mSelectedSiteId = v.currentSiteId;
    // The stored id may be one that clients do not know: a stored 2 goes out as 0 and leaves a
    // warning in the log.
    message.mCurrentVpnProtocol = convertVpnProtocol(v.currentVpnProtocol);
    message.mSupportedVpnProtocols = supportedProtocols(v.protocols);
    message.mKillswitchEnabled = v.killswitchEnabled;
    // This platform has no per-application routing: never offered, and the
    // list stays empty so it is never written.
    message.mBypassSupported = false;
    message.mLoweredProtectionEnabled = v.loweredProtectionEnabled;
    message.mAutomaticSiteSelectionEnabled = v.automaticSiteSelectionEnabled;
    message.mConnectAtStartupEnabled = v.connectAtStartupEnabled;
    message.mRebootRequired = v.rebootRequired;
    sendToClients(message);
}

void VELIpcEventSender::sendStatisticsUpdate(int64_t harmfulSites, int64_t trackingAttempts)
{
    if (!hasClients())
        return;
    VELIpcMessageStatisticsUpdate message;
    message.mHarmfulSites = count(harmfulSites);
    message.mTrackingAttempts = count(trackingAttempts);
    sendToClients(message);
}

void VELIpcEventSender::sendVpnStatusChanged(int state, const std::string& currentSiteId)
{
    if (!hasClients())
        return;
    VELIpcMessageVpnStatusChanged message;
    message.mState = state;
    message.mSelectedSiteId = currentSiteId;
    sendToClients(message);
}

// The flag has three states so that an error with no statement about the site list differs from
// one that says there is none.
void VELIpcEventSender::sendError(int code) { sendErrorInfo(code, VELTriStateUnset); }

void VELIpcEventSender::sendError(int code, bool hasSiteList)
{
    sendErrorInfo(code, hasSiteList ? VELTriStateTrue : VELTriStateFalse);
}

void VELIpcEventSender::sendErrorInfo(int code, int hasSiteList)
{
    OM::Log(OM::LogWarning, "notifyError") << "notifyError" << ", code:" << code;
    if (!hasClients())
        return;
    VELIpcMessageErrorInfo message;
    message.mError = code;
    message.mHasSiteList = hasSiteList;
    sendToClients(message);
}

void VELIpcEventSender::sendBackendMessage(const VELBackendMessage& m)
{
    if (!hasClients())
        return;
    VELIpcMessageBackendErrorWithText message;
    message.mMessageId = m.motdId;
    message.mReason = m.reason;
    message.mTitle = m.title;
    message.mMessage = m.message;
    message.mUrl = m.url;
    message.mUrlText = m.urlText;
    sendToClients(message);
}

void VELIpcEventSender::sendSiteList(const VELSiteListValues& v)
{
    OM::Log(OM::LogDebug, "notifySiteList") << "notifySiteList";
    if (!hasClients())
        return;
    VELIpcMessageSiteListChange message;
    message.mStatus = "updated";
    // Derived from the sites alone: a list with groups but no sites still goes out as having no
    // site list.
    message.mHasSiteList = v.sites.empty() ? VELTriStateFalse : VELTriStateTrue;
    message.mSites = v.sites;
    message.mGroups = v.groups;
    message.mCurrentSite = v.currentSiteOrDefault;
    message.mSuggestedSite = v.suggestedSite;
    message.mIsAutomatic = v.automatic;
    sendToClients(message);
}

void VELIpcEventSender::sendServerRequestCompleted(const std::string& requestId, int error, int httpCode)
{
    if (!hasClients())
        return;
    VELIpcServerRequestCompletionInfo message;
    message.mRequestId = requestId;
    message.mError = error;
    message.mHttpCode = httpCode;
    sendToClients(message);
}

void VELIpcEventSender::sendSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool succeeded,
                                     bool retryScheduled, const std::vector<uint8_t>& data)
{
    if (!hasClients())
        return;
    VELIpcMessageSiteFlagUpdated message;
    message.mSucceeded = succeeded;
    message.mFlagId = flagId;
    message.mFlagFilePath = flagFilePath;
    message.mRetryScheduled = retryScheduled;
    // After a failed download the image field keeps its default, whatever the caller passed in
    // data; the id, path and retry flag are still sent.
    if (succeeded)
        message.mFlagData = data;
    sendToClients(message);
}

void VELIpcEventSender::sendProtocolStatus(uint32_t protocol, bool requiresUserInteractionToSaveConfig)
{
    // Asked once and kept, so the logged answer is the one the early return acts on.
    const bool connected = hasClients();
    OM::Log(OM::LogInfo, "updateProtocolStatus")
        << "is UI Connected:" << (connected ? "yes" : "no") << "; mRequiresUserInteractionToSaveConfig:"
        << (requiresUserInteractionToSaveConfig ? "yes" : "no");
    if (!connected)
        return;
    VELIpcMessageProtocolStatus message;
    message.mProtocol = protocol;
    message.mRequiresUserInteractionToSaveConfig = requiresUserInteractionToSaveConfig;
    sendToClients(message);
}

void VELIpcEventSender::sendProtocolConfigurationSavingResult(int result, uint32_t protocolId)
{
    if (!hasClients())
        return;
    VELIpcMessageProtocolConfigurationSavingResult message;
    message.mResult = result;
    message.mProtocolId = protocolId;
    sendToClients(message);
}

void VELIpcEventSender::answerSaveProtocolConfiguration(int protocolIdAsSent,
                                                        const std::function<std::optional<int>(int)>& save)
{
    // No protocol object for the id: nothing saved.
    constexpr int kNoProtocolObject = 134;
    // The converted id is used only for the save, the original for the reply. If a client sends 7,
    // save is called with 0 and the result goes out under 7, so the client can match it to its
    // request. An empty save function counts as no protocol object and also yields 134.
    const std::optional<int> result = save ? save(convertVpnProtocolToServiceSideValue(protocolIdAsSent)) : std::nullopt;
    sendProtocolConfigurationSavingResult(result.value_or(kNoProtocolObject), static_cast<uint32_t>(protocolIdAsSent));
}

void VELIpcEventSender::sendSettingsChanged()
{
    if (!hasClients())
        return;
    static const std::string kText = R"({"settings":true})";
    m_channel.sendEventToClients(std::vector<uint8_t>(kText.begin(), kText.end()), VELIpcMessageKindRawJson);
}

void VELIpcEventSender::sendProtectionLogResponse(const std::string& userAccountId, const std::string& key,
                                                  const std::string& replyBytes)
{
    static const char* const kFunction = "getProtectionLogResponseForUser";
    // The id both addresses the event and is written into it, so without one there is nobody to
    // answer.
    if (userAccountId.empty()) {
        OM::Log(OM::LogInfo, kFunction) << "Ignored due missing userAccountId";
        return;
    }
    nlohmann::json answer = nlohmann::json::object();
    // An empty reply skips the parser, which would reject it, and keeps the empty object.
    // Malformed text ends the same way through the catch, so the client gets its key in either
    // case.
    if (!replyBytes.empty()) {
        try {
            answer = nlohmann::json::parse(replyBytes, nullptr, true, false);
        } catch (const nlohmann::json::parse_error& e) {
            OM::Log(OM::LogWarning, kFunction) << "protlog response json parse error:" << e.what();
            answer = nlohmann::json::object();
        }
    }
    // With nlohmann::json, a braced list of pairs that each start with a string becomes an object,
    // here with two members. The parsed reply is moved in, so answer must not be read after this.
    const nlohmann::json document = {{"onlyForUserId", userAccountId}, {key, std::move(answer)}};
    // Invalid UTF-8 inside the backend's strings is replaced: the user still
    // gets the answer the client waits for.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    OM::Log(OM::LogDebug, kFunction) << "To user:" << userAccountId;
    m_channel.sendEventToUser(userAccountId, std::vector<uint8_t>(text.begin(), text.end()),
                              VELIpcMessageKindRawJson);
}

int VELIpcEventSender::convertVpnProtocolToServiceSideValue(int protocol)
{
    // Id 2 passes here although convertVpnProtocol turns it into 0, so the two functions are not
    // inverses of each other.
    if (protocol >= 0 && protocol <= 4)
        return protocol;
    OM::Log(OM::LogWarning, "convertVpnProtocolToServiceSideValue") << "Cannot convert protocol value" << ", value:"
                                                                     << protocol;
    return 0;
}

int VELIpcEventSender::convertVpnProtocol(int protocol)
{
    if (protocol == 1 || protocol == 3 || protocol == 4)
        return protocol;
    OM::Log(OM::LogWarning, "convertVpnProtocol") << "Cannot convert protocol value" << ", value:" << protocol;
    return 0;
}

std::vector<int> VELIpcEventSender::supportedProtocols(std::vector<VELProtocolPreference> protocols)
{
    // Works on the by-value copy, leaving the caller's list in its order. The sort is stable, so
    // equal preferences keep the order they came in. For example, ids 1, 3 and 4 with preferences
    // 10, 30 and 20 give 3, 4, 1.
    std::stable_sort(protocols.begin(), protocols.end(),
                     [](const VELProtocolPreference& a, const VELProtocolPreference& b) {
                         return a.preference > b.preference;
                     });
    std::vector<int> ids;
    ids.reserve(protocols.size());
    // An id clients do not know becomes a 0 entry instead of being left out, so the result is as
    // long as the input.
    for (const auto& p : protocols)
        ids.push_back(convertVpnProtocol(p.id));
    return ids;
}
