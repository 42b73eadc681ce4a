// OmVpnImpl: the client's requests, the getters that answer from the mirror
// and the status-request and site-flag bookkeeping.
#include "sdk/OmVpnImpl.h"

#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnPoller.h"
#include "sdk/OmVpnRequestBuilders.h"
#include "sdk/OmVpnValueAccess.h"

#include "cruntime/sdk/VELConflictAppCheck.h"
#include "cruntime/sdk/VELFilePath.h"
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELJsonException.h"

#include <algorithm>
#include <cstring>

using namespace OmVpnSDK;

namespace {

constexpr const char* kRequestsComponent = "OmVpnImpl";

// Turns the reply's bytes into a message object. createFromData reports bad data by throwing; the
// catch turns that into a null pointer, so callers test for null and for the wrong message type in
// one condition.
std::shared_ptr<VELIpcMessageBase> parseReply(const OmVpnIpcData& reply, const char* what)
{
    size_t size = 0;
    const uint8_t* data = reply.getData(size);
    OmVpnLog::debug(kRequestsComponent, "%s, response data len:%d", what, static_cast<int>(size));
    try {
        return VELIpcMessageBase::createFromData(data, size);
    } catch (const std::exception& e) {
        OmVpnLog::warning(kRequestsComponent, "%s, exception when parsing data:%s", what, e.what());
        return nullptr;
    }
}

} // namespace

// Shows the wanted state first and takes it back if the engine does not confirm it. The site id
// goes along for switching on as well as off; with automatic selection it stays empty, otherwise
// it is the one setCurrentSite stored.
bool OmVpnImpl::setVpnEnabled(bool enabled)
{
    OmVpnLog::info(kRequestsComponent, "setVpnEnabled:%d", enabled ? 1 : 0);
    std::string siteId;
    if (m_automaticSiteSelection) {
        OmVpnLog::info(kRequestsComponent, "setVpnEnabled, use automatic site selection");
    } else {
        siteId = m_requestedSiteId;
        OmVpnLog::info(kRequestsComponent, "setVpnEnabled, using site id:%s", siteId.c_str());
    }
    std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequest());
    // Built before any state changes, so a request that cannot be built needs no rollback.
    if (!buildVpnOnOffRequest(*request, enabled, siteId))
        return false;
    // Remembered because the next line changes the state before the engine has answered. Switching
    // on from off, for example, goes to on here and back to off if the reply is missing or reports
    // failure.
    const bool before = m_vpnEnabled;
    setCurrentVpnEnabledState(enabled, false);
    std::unique_ptr<OmVpnIpcData> reply(OmVpnIpcManager::instance().sendRequest(*request));
    if (!reply || !reply->isSuccess()) {
        setCurrentVpnEnabledState(before, false);
        return false;
    }
    return true;
}

bool OmVpnImpl::setCurrentLanguage(const char* language)
{
    if (!language)
        return false;
    OmVpnLog::info(kRequestsComponent, "setCurrentLanguage, lang:%s", language);
    // A language equal to the stored one counts as done: with "en" stored, another call with "en"
    // returns true without a request.
    if (m_language == language)
        return true;
    m_language = language;
    return sendSimple([&](OmVpnIpcData& r) { return buildSetLanguageRequest(r, m_language); });
}

// Makes one setter for a bool setting. The field changes after a successful send and not before,
// so a failed request leaves it at the last value that went through. Text is itself the log format
// and must hold exactly one %d.
#define OMVPN_SIMPLE_SETTER(Method, Text, Builder, Field)                              \
    bool OmVpnImpl::Method(bool enabled)                                               \
    {                                                                                  \
        OmVpnLog::info(kRequestsComponent, Text, enabled ? 1 : 0);                             \
        const bool ok = sendSimple([&](OmVpnIpcData& r) { return Builder(r, enabled); }); \
        if (ok)                                                                        \
            Field = enabled;                                                           \
        return ok;                                                                     \
    }

// Nothing ties a builder to its field here: a wrong pair would compile and quietly record one
// setting under another, so check both names when adding a line.
OMVPN_SIMPLE_SETTER(setTrackingProtectionEnabled, "setTrackingProtectionEnabled:%d", buildTrackingProtectionRequest,
                    m_trackingProtection)
OMVPN_SIMPLE_SETTER(setBrowsingProtectionEnabled, "setBrowsingProtectionEnabled:%d", buildBrowsingProtectionRequest,
                    m_browsingProtection)
OMVPN_SIMPLE_SETTER(setKillswitchEnabled, "setKillswitchEnabled:%d", buildKillswitchRequest, m_killswitch)
OMVPN_SIMPLE_SETTER(setTemporarilyLoweredProtection, "setTemporarilyLoweredProtection, isEnabled:%d",
                    buildLoweredProtectionRequest, m_loweredProtection)

#undef OMVPN_SIMPLE_SETTER

bool OmVpnImpl::setAutomaticSiteSelectionEnabled(bool enabled)
{
    OmVpnLog::info(kRequestsComponent, "setAutomaticSiteSelection:%d", enabled ? 1 : 0);
    if (!sendSimple([&](OmVpnIpcData& r) { return buildAutomaticSiteSelectionRequest(r, enabled); })) {
        OmVpnLog::error(kRequestsComponent, "setAutomaticSiteSelection, failed to send IPC");
        return false;
    }
    // Set once the request has gone through. setVpnEnabled reads this to decide whether it names a
    // site, so after a failed send it goes on with the earlier choice.
    m_automaticSiteSelection = enabled;
    return true;
}

bool OmVpnImpl::setConnectAtStartup(bool enabled)
{
    OmVpnLog::info(kRequestsComponent, "setConnectAtStartup:%d", enabled ? 1 : 0);
    if (!sendSimple([&](OmVpnIpcData& r) { return buildConnectAtStartupRequest(r, enabled); })) {
        OmVpnLog::error(kRequestsComponent, "setConnectAtStartup, failed to send IPC");
        return false;
    }
    // Reached after a successful send; the early return above leaves the old value in place.
    m_connectAtStartup = enabled;
    return true;
}

// The mode goes to the builder as given, with no range check in this method, and is remembered
// when the send succeeds.
bool OmVpnImpl::setTrackingProtectionHttpsMode(int mode)
{
    OmVpnLog::info(kRequestsComponent, "setTrackingProtectionHttpsMode:%d", mode);
    const bool ok = sendSimple([&](OmVpnIpcData& r) { return buildTrackingHttpsModeRequest(r, mode); });
    if (ok)
        m_trackingHttpsMode = mode;
    return ok;
}

bool OmVpnImpl::setBrowsingProtectionHttpsMode(int mode)
{
    OmVpnLog::info(kRequestsComponent, "setBrowsingProtectionHttpsMode:%d", mode);
    const bool ok = sendSimple([&](OmVpnIpcData& r) { return buildBrowsingHttpsModeRequest(r, mode); });
    if (ok)
        m_browsingHttpsMode = mode;
    return ok;
}

// Accepts a site that is in the present list and asks the engine to use it. It does not write
// m_currentSiteId, from which getCurrentSite answers, so success here does not by itself change
// what that getter returns.
bool OmVpnImpl::setCurrentSite(const char* siteId)
{
    if (!siteId)
        return false;
    OmVpnLog::info(kRequestsComponent, "setCurrentSite:%s", siteId);
    // Held until the method returns, so the list cannot be swapped by another holder of this mutex
    // between the lookup and the request. The send runs under it too; being recursive, it lets the
    // same thread lock it again.
    std::lock_guard<std::recursive_mutex> sites(m_siteListMutex);
    if (!m_siteList->getSite(siteId)) {
        OmVpnLog::warning(kRequestsComponent, "no such site");
        return false;
    }
    // Stored before the send because the builder below takes the id from this member.
    // setVpnEnabled uses it as well when automatic selection is off.
    m_requestedSiteId = siteId;
    if (!sendSimple([&](OmVpnIpcData& r) { return buildSetCurrentSiteRequest(r, m_requestedSiteId); })) {
        OmVpnLog::warning(kRequestsComponent, "setCurrentSite, failed to send IPC");
        return false;
    }
    return true;
}

bool OmVpnImpl::setVpnProtocol(int protocol)
{
    OmVpnLog::info(kRequestsComponent, "setVpnProtocol:%d", protocol);
    // The list of supported protocols decides, not a fixed range of numbers. While that list is
    // empty, each protocol is refused and m_vpnProtocol stays as it was.
    if (std::find(m_supportedProtocols.begin(), m_supportedProtocols.end(), protocol) == m_supportedProtocols.end()) {
        OmVpnLog::warning(kRequestsComponent, "Failed to set VPN protocol, protocol not supported");
        return false;
    }
    m_vpnProtocol = protocol;
    if (!sendSimple([&](OmVpnIpcData& r) { return buildSetVpnProtocolRequest(r, protocol); })) {
        OmVpnLog::warning(kRequestsComponent, "setVpnProtocol, failed to send IPC");
        return false;
    }
    return true;
}

// Passes the choice on without recording it in a member; getNetworkInfoList asks the engine for
// the trusted flags afresh. The null check must stay ahead of the log line, which prints the id as
// a string.
bool OmVpnImpl::setTrustedNetwork(const char* networkId, bool trusted)
{
    if (!networkId) {
        OmVpnLog::warning(kRequestsComponent, "setTrustedNetwork, networkID missing");
        return false;
    }
    OmVpnLog::info(kRequestsComponent, "setTrustedNetwork, net:%s, isTrusted:%d", networkId, trusted ? 1 : 0);
    return sendSimple([&](OmVpnIpcData& r) { return buildTrustedNetworkRequest(r, networkId, trusted); });
}

bool OmVpnImpl::saveProtocolConfiguration(int protocol)
{
    // Any protocol but IKEv2 is turned down here without a log line or a request;
    // getProtocolStatus has the same gate.
    if (protocol != VpnProtocolIkev2)
        return false;
    OmVpnLog::info(kRequestsComponent, "saveProtocolConfiguration, protocol:%d", protocol);
    return sendSimple([&](OmVpnIpcData& r) { return buildSaveProtocolConfigurationRequest(r, protocol); });
}

// Needs the IPC set up first, unlike the plain setters above, which do not test m_ipcInitialized
// themselves. Either argument may be null.
bool OmVpnImpl::setServerConfiguration(const char* backendUrl, const char* backendCaPem)
{
    if (!m_ipcInitialized) {
        OmVpnLog::warning(kRequestsComponent, "setServerConfiguration not allowed without initialize");
        return false;
    }
    OmVpnLog::info(kRequestsComponent, "Setting server configuration");
    if (backendUrl) {
        OmVpnLog::info(kRequestsComponent, "Set backend url from client");
        // The address itself appears at debug level, while the info line just notes that one was
        // given. For the certificates the length is logged, not the text.
        OmVpnLog::debug(kRequestsComponent, "url:%s", backendUrl);
    }
    if (backendCaPem)
        OmVpnLog::info(kRequestsComponent, "Set backend CAs from client, pem length:%d", static_cast<int>(std::strlen(backendCaPem)));
    // A literal takes the place of a null argument, so the builder is not handed a null pointer to
    // make a string from.
    const bool ok = sendSimple([&](OmVpnIpcData& r) {
        return buildSetServerConfigurationRequest(r, backendUrl ? backendUrl : "", backendCaPem ? backendCaPem : "");
    });
    if (!ok)
        OmVpnLog::warning(kRequestsComponent, "setServerConfiguration, failed to send IPC");
    return ok;
}

// Asks the engine and waits for its reply. The result is a new list that passes to the caller and
// is not null: on a failed request or an unusable reply it is empty, so the caller cannot tell
// that case from having no networks.
NetworkInfoList* OmVpnImpl::getNetworkInfoList()
{
    OmVpnLog::info(kRequestsComponent, "getNetworkInfoList");
    auto* list = new NetworkInfoList;
    auto reply = sendDirect(&buildGetNetworksRequest);
    if (!reply || !reply->isSuccess()) {
        OmVpnLog::warning(kRequestsComponent, "getNetworkInfoList, failed to get response");
        return list;
    }
    OmVpnLog::info(kRequestsComponent, "getNetworkInfoList, handle response");
    const auto message = parseReply(*reply, "getNetworkInfoList");
    // This check is what makes the static_cast below valid; the null test must come first, as
    // messageType is called on the object.
    if (!message || message->messageType() != VELIpcMessageNetworkInfoList::kTypeId) {
        OmVpnLog::warning(kRequestsComponent, "getNetworkInfoList, wrong response type");
        return list;
    }
    // Null entries are left out, so the result can be shorter than the engine's list.
    for (const auto& net : static_cast<const VELIpcMessageNetworkInfoList&>(*message).mNetworks) {
        if (net)
            OmVpnValueAccess::appendNetwork(*list, net->getId(), net->getDisplayName(), net->getExtraInfo(),
                                            net->isTrusted(), net->getNetworkType() == 0, net->isConnected());
    }
    return list;
}

// Fills out only at the end, after the reply has passed its checks; whenever this returns false,
// the caller's structure is untouched.
bool OmVpnImpl::getProtocolStatus(int protocol, ProtocolStatus& out)
{
    if (protocol != VpnProtocolIkev2)
        return false;
    OmVpnLog::info(kRequestsComponent, "getProtocolStatus");
    auto reply = sendDirect([&](OmVpnIpcData& r) { return buildGetProtocolStatusRequest(r, protocol); });
    if (!reply || !reply->isSuccess()) {
        OmVpnLog::warning(kRequestsComponent, "getProtocolStatus, failed to get response");
        return false;
    }
    OmVpnLog::info(kRequestsComponent, "getProtocolStatus, handle response");
    const auto message = parseReply(*reply, "getProtocolStatus");
    if (!message || message->messageType() != VELIpcMessageProtocolStatus::kTypeId) {
        OmVpnLog::warning(kRequestsComponent, "getProtocolStatus, wrong response type");
        return false;
    }
    const auto& status = static_cast<const VELIpcMessageProtocolStatus&>(*message);
    out.protocol = static_cast<int>(status.mProtocol);
    out.requiresUserInteractionToSaveConfig = status.mRequiresUserInteractionToSaveConfig;
    return true;
}

// Gives the request a fresh id and queues it with its callback. The queue is bounded: with a limit
// of three and a, b, c waiting, a new request d fails a and leaves b, c, d.
bool OmVpnImpl::requestStatusFromServer(NetworkRequestCallback* callback)
{
    const std::string id = createUuidString();
    if (m_pendingStatusRequests.size() >= kMaxPendingStatusRequests) {
        // A copy, not a reference, because pop_front destroys the element while its id and
        // callback are still needed. The entry is already out of the queue when its callback runs.
        const PendingStatusRequest oldest = m_pendingStatusRequests.front();
        m_pendingStatusRequests.pop_front();
        OmVpnLog::info(kRequestsComponent, "canceling old request:%s", oldest.id.c_str());
        if (oldest.callback)
            oldest.callback->onRequestFailed(oldest.callback, 5, 0);
    }
    OmVpnLog::info(kRequestsComponent, callback ? "queueing status request (with callback):%s"
                                        : "queueing status request (without callback):%s",
                   id.c_str());
    // Queued before the send, so the entry is in place by the time an answer with this id can
    // come.
    m_pendingStatusRequests.push_back({id, callback});
    if (sendSimple([&](OmVpnIpcData& r) { return buildStatusRequest(r, id); }))
        return true;
    OmVpnLog::warning(kRequestsComponent, "failed to request status from server");
    // Takes back the entry pushed above. The callback is not called for it; the false result tells
    // the caller.
    m_pendingStatusRequests.pop_back();
    return false;
}

// Asks the engine for a flag image and notes the target path under the flag id. One flag can have
// several paths waiting, and the same path can be listed more than once. An existing file asks for
// a check, a missing one forces the download.
bool OmVpnImpl::getSiteFlag(const char* flagId, const char* filePath)
{
    if (!flagId || !filePath) {
        OmVpnLog::warning(kRequestsComponent, "getSiteFlag, invalid arguments");
        return false;
    }
    const VELFilePath path{std::string(filePath)};
    const bool exists = path.exists();
    if (exists)
        OmVpnLog::debug(kRequestsComponent, "getSiteFlag, flag file:%s exists, check if update is needed", path.path().c_str());
    else
        OmVpnLog::info(kRequestsComponent, "getSiteFlag, force download as file:%s does not exist", path.path().c_str());
    // The subscript creates an empty list for a flag not seen before, which is why the failure
    // path has to clear up after itself.
    auto& pending = m_pendingFlagDownloads[flagId];
    pending.push_back(path.path());
    if (sendSimple([&](OmVpnIpcData& r) { return buildGetSiteFlagRequest(r, flagId, path.path(), !exists); }))
        return true;
    // Looked up again instead of using the earlier reference, which would dangle if the entry had
    // been erased during the send.
    auto& after = m_pendingFlagDownloads[flagId];
    // Searches from the back to remove the newest match, the one this call added. With a, b, a
    // waiting and a failed send for a, the reverse iterator stands on the last a; next(it).base()
    // is the forward iterator to that same element, and a, b remain.
    const auto it = std::find(after.rbegin(), after.rend(), path.path());
    if (it != after.rend())
        after.erase(std::next(it).base());
    // Drops the key with its last path, so a flag with nothing waiting has no entry.
    if (after.empty())
        m_pendingFlagDownloads.erase(flagId);
    return false;
}

bool OmVpnImpl::bringOtherUiInstanceToForeground()
{
    OmVpnLog::info(kRequestsComponent, "bringOtherUiInstanceToForeground");
    // Set before the request is built, so the provider is in place for it. This method does not
    // require m_ipcInitialized.
    setIpcUserIdProvider(&getUserIdString);
    if (!sendSimple(&buildForegroundRequest)) {
        OmVpnLog::error(kRequestsComponent, "bringOtherUiInstanceToForeground, failed to send IPC");
        return false;
    }
    return true;
}

// Tells the engine by message id and leaves m_pendingBackendMessages alone; giving the message
// object back is the job of acknowledgeClientMessage.
bool OmVpnImpl::acknowledgeBackendMessageAsSeen(const std::string& motdId, bool systemNotificationShown)
{
    OmVpnLog::info(kRequestsComponent, "acknowledgeBackendMessageAsSeen, id:%s, system notif:%d", motdId.c_str(),
                   systemNotificationShown ? 1 : 0);
    if (!sendSimple([&](OmVpnIpcData& r) {
            return buildAcknowledgeBackendMessageRequest(r, motdId, systemNotificationShown);
        })) {
        OmVpnLog::error(kRequestsComponent, "acknowledgeBackendMessageAsSeen, failed to send IPC");
        return false;
    }
    return true;
}

bool OmVpnImpl::acknowledgeClientMessage(ClientMessage* message)
{
    // ClientMessage::acknowledgeMessage has told the engine already; this
    // only gives the message back.
    if (!message) {
        OmVpnLog::warning(kRequestsComponent, "acknowledgeClientMessage, message missing");
        return false;
    }
    // The pointer serves as the key and is not dereferenced here. A second call with the same
    // pointer finds nothing and returns false.
    const bool found = m_pendingBackendMessages.erase(message) > 0;
    OmVpnLog::debug(kRequestsComponent, "acknowledgeClientMessage, completed succesfully:%d", found ? 1 : 0);
    return found;
}

void OmVpnImpl::setAppForegroundState(bool foreground)
{
    OmVpnLog::info(kRequestsComponent, "setAppForegroundState, foreground:%d", foreground ? 1 : 0);
    // The first call creates the poller and passes the state on even if it equals m_appForeground,
    // since a new poller has not been told yet. Later calls that repeat the state end early.
    if (!m_poller) {
        m_poller = std::make_unique<OmVpnPoller>(*this, m_clock);
    } else if (foreground == m_appForeground) {
        return;
    }
    // Updated before the poller hears of it, so a periodic request triggered from then on carries
    // the new state.
    m_appForeground = foreground;
    m_poller->setIsAppActive(foreground);
}

// Asks for a status at once, without the time limit of the periodic variant. Nothing is added to
// m_pendingStatusRequests, so no client callback belongs to this request.
void OmVpnImpl::handleForcedClientStatus()
{
    if (!m_ipcInitialized)
        return;
    if (m_connectionStatus == VpnConnectionConnecting) {
        OmVpnLog::debug(kRequestsComponent, "handleForcedClientStatus, ignored due wrong state");
        return;
    }
    OmVpnLog::info(kRequestsComponent, "handleForcedClientStatus, get_status");
    sendSimple([](OmVpnIpcData& r) { return buildStatusRequest(r, ""); });
}

void OmVpnImpl::handlePeriodicClientStatus(bool waitTimedOut)
{
    if (!m_ipcInitialized)
        return;
    // After a timed-out wait, a request goes out just in the connected state; otherwise in every
    // state but connecting. A state that is neither is therefore skipped when waitTimedOut is true
    // and let through when it is false.
    if (waitTimedOut ? m_connectionStatus != VpnConnectionConnected : m_connectionStatus == VpnConnectionConnecting)
        return;
    const auto current = now();
    // The first call has no earlier time and passes. After that the gap must exceed the minimum in
    // whole milliseconds: with a minimum of 60000, a gap of 60000 is ignored and 60001 passes.
    if (m_lastPeriodicStatusTime
        && std::chrono::duration_cast<std::chrono::milliseconds>(current - *m_lastPeriodicStatusTime).count()
               <= m_periodicStatusMinMs) {
        OmVpnLog::debug(kRequestsComponent, "handlePeriodicClientStatus, get_status ignored as requested recently");
        return;
    }
    OmVpnLog::info(kRequestsComponent, "handlePeriodicClientStatus, get_status");
    // Noted before the send and whatever its result, so a failed request also starts the interval.
    // Ignored calls return earlier and do not move it, so frequent calls cannot put the next
    // request off forever.
    m_lastPeriodicStatusTime = current;
    const bool foreground = m_appForeground;
    sendSimple([foreground](OmVpnIpcData& r) { return buildPeriodicStatusRequest(r, foreground); });
}

// Gives the size for the array passed to getSupportedVpnProtocols. The number can be out of date
// by that second call, which checks the room again.
int OmVpnImpl::getNumberOfSupportedVpnProtocols() const
{
    const int count = static_cast<int>(m_supportedProtocols.size());
    OmVpnLog::debug(kRequestsComponent, "getNumberOfSupportedVpnProtocols, num protocols:%d", count);
    return count;
}

bool OmVpnImpl::getSupportedVpnProtocols(VpnProtocol* out, int& count) const
{
    OmVpnLog::debug(kRequestsComponent, "getSupportedVpnProtocols, num protocols:%d", static_cast<int>(m_supportedProtocols.size()));
    if (!out) {
        OmVpnLog::warning(kRequestsComponent, "getSupportedVpnProtocols, protocols array missing");
        count = 0;
        return false;
    }
    // The count comes in as the room the caller's array has. The list may
    // have grown since the caller sized it (the engine's status arrives on
    // another thread), so a list that does not fit is not copied at all: the
    // count then tells how much room it needs.
    const int needed = static_cast<int>(m_supportedProtocols.size());
    // With room for 2 and a list of 3, nothing is written, count becomes 3 and the result is
    // false; the caller can enlarge the array and call again.
    if (count < needed) {
        OmVpnLog::warning(kRequestsComponent, "getSupportedVpnProtocols, room for %d of %d protocols", count, needed);
        count = needed;
        return false;
    }
    for (size_t i = 0; i < m_supportedProtocols.size(); ++i)
        out[i] = static_cast<VpnProtocol>(m_supportedProtocols[i]);
    // Reports how many entries were written, which may be fewer than the room given: with room for
    // 5 and a list of 3, the last two elements keep their old content.
    count = needed;
    return true;
}

namespace {

// Looks up a site and returns a new copy that the caller owns, or null if the id is empty or not
// in the list. The caller must hold m_siteListMutex, as the found pointer leads into the list. The
// texts missing and found are formats with one %s for the id; unknown is printed as it is.
Site* copySite(const SiteList& list, const std::string& id, const char* unknown, const char* missing, const char* found)
{
    if (id.empty()) {
        OmVpnLog::trace(kRequestsComponent, "%s", unknown);
        return nullptr;
    }
    const Site* site = list.getSite(id.c_str());
    if (!site) {
        OmVpnLog::trace(kRequestsComponent, missing, id.c_str());
        return nullptr;
    }
    OmVpnLog::trace(kRequestsComponent, found, id.c_str());
    return new Site(*site);
}

} // namespace

Site* OmVpnImpl::getCurrentSite()
{
    // Covers the read of the id as well as the lookup and the copy, so both come from the same
    // state of the list.
    std::lock_guard<std::recursive_mutex> sites(m_siteListMutex);
    return copySite(*m_siteList, m_currentSiteId, "getCurrentSite, current site not known",
                    "getCurrentSite, no matching site found for site id:%s", "getCurrentSite, site:%s");
}

// Works like getCurrentSite but from the suggested site id; null means no suggestion or one that
// the list does not contain.
Site* OmVpnImpl::getDefaultSite()
{
    std::lock_guard<std::recursive_mutex> sites(m_siteListMutex);
    return copySite(*m_siteList, m_suggestedSiteId, "getDefaultSite, suggested site not known",
                    "getDefaultSite, no matching site found for site id:%s", "getDefaultSite, site:%s");
}

SiteList* OmVpnImpl::getAllSites()
{
    std::lock_guard<std::recursive_mutex> sites(m_siteListMutex);
    // A new list object for the caller to own, made under the lock so that it is not copied
    // halfway through a change.
    return new SiteList(*m_siteList);
}

SiteGroupList* OmVpnImpl::getSiteGroups()
{
    // The groups share the mutex of the site list.
    std::lock_guard<std::recursive_mutex> sites(m_siteListMutex);
    return new SiteGroupList(*m_siteGroups);
}

VpnBypassAppsList* OmVpnImpl::getVpnBypassApps()
{
    // Null means the feature is not supported, which differs from an empty list, where it is
    // supported but holds no apps. A non-null result is a copy owned by the caller.
    if (!m_bypassSupported) {
        OmVpnLog::info(kRequestsComponent, "getVpnBypassApps, bypass feature not supported, return null");
        return nullptr;
    }
    return new VpnBypassAppsList(*m_bypassApps);
}

bool OmVpnImpl::isConflictingVpnAppInstalled()
{
    // Uses a new checker for each call and keeps no result here, so an app installed or removed in
    // between is not hidden by a value stored in this class.
    return VELConflictAppCheck().isConflictingProductInstalled();
}

bool OmVpnImpl::isConflictingVpnAppActive()
{
    return VELConflictAppCheck().isConflictingVpnActive();
}
