// VELIpcEventSender: builds the engine's events from the agent's values and
// hands their bytes to the event channel (the agent's event sink, or the
// client IPC server's registry). The agent sends through it, so these are
// the events clients get.
//
// Every sender first asks whether any client is registered and builds
// nothing when none is: an event nobody can receive is lost, not queued (the
// backend message is the one exception, see VELBackendMessageQueue). Runs on
// the scheduler thread; a message object lives for one send.
#pragma once

#include "engine/uiipc/IVELIpcEventChannel.h"
#include "engine/uiipc/VELTrafficCounter.h"
#include "ipc/VELSiteList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class UiIpcServer;
class VELIpcMessageBase;

// One protocol object the engine holds: its id and its fixed preference.
struct VELProtocolPreference {
    int id = 0;
    int preference = 0;
};

// The values behind "current_service_status".
struct VELServiceStatusValues {
    int state = 0;
    bool trackingProtectionEnabled = false;
    bool browsingProtectionEnabled = false;
    int trackingProtectionHttpsMode = 0;
    int browsingProtectionHttpsMode = 0;
    int64_t bytesTransferred = 0;
    int64_t harmfulSites = 0;
    int64_t trackingAttempts = 0;
    std::string currentSiteId;
    int currentVpnProtocol = 0; // as stored; converted on the way out
    std::vector<VELProtocolPreference> protocols;
    bool killswitchEnabled = false;
    bool loweredProtectionEnabled = false;
    bool automaticSiteSelectionEnabled = false;
    bool connectAtStartupEnabled = false;
    bool rebootRequired = false;
};

// The values behind "site_list".
struct VELSiteListValues {
    std::vector<VELSiteConfigPriv> sites;
    std::vector<VELSiteGroupPriv> groups;
    std::string currentSiteOrDefault;
    std::string suggestedSite;
    bool automatic = false;
};

// The six texts of a backend message.
struct VELBackendMessage {
    std::string motdId;
    std::string reason;
    std::string title;
    std::string message;
    std::string url;
    std::string urlText;
};

class VELIpcEventSender {
public:
    // The channel must outlive the sender.
    explicit VELIpcEventSender(IVELIpcEventChannel& channel);
    // Sends through the server's client registry.
    explicit VELIpcEventSender(UiIpcServer& server);

    bool hasClients() const;

    // The message's event serialization to every registered client as a
    // catalogue message; nothing when it serializes to nothing.
    void sendToClients(VELIpcMessageBase& message);

    void sendTrafficUpdate(int64_t totalBytes);
    // Feeds a protocol's raw counters into `counter`; when the totals moved,
    // `store` receives them (in, out) and clients get "traffic_update".
    void reportTraffic(VELTrafficCounter& counter, uint64_t rawIn, uint64_t rawOut, bool connecting,
                       const std::function<void(int64_t, int64_t)>& store);
    void sendCurrentServiceStatus(const VELServiceStatusValues& values);
    void sendStatisticsUpdate(int64_t harmfulSites, int64_t trackingAttempts);
    void sendVpnStatusChanged(int state, const std::string& currentSiteId);
    // "error" without "has_site_list".
    void sendError(int code);
    // "error" with "has_site_list" (configuration load failures).
    void sendError(int code, bool hasSiteList);
    void sendBackendMessage(const VELBackendMessage& message);
    void sendSiteList(const VELSiteListValues& values);
    void sendServerRequestCompleted(const std::string& requestId, int error, int httpCode);
    // The image travels only when the download succeeded.
    void sendSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool succeeded,
                      bool retryScheduled, const std::vector<uint8_t>& data);
    void sendProtocolStatus(uint32_t protocol, bool requiresUserInteractionToSaveConfig);
    // `protocolId` exactly as the client sent it.
    void sendProtocolConfigurationSavingResult(int result, uint32_t protocolId);
    // {"settings":true} to every client: settings a client's window shows
    // were stored anew, to be read again (the value means nothing).
    void sendSettingsChanged();
    // A protection-log answer for one account: {"onlyForUserId": id, key:
    // the reply parsed as JSON (an empty object when empty or unparsable)},
    // sent only to that user's connections. Nothing for an empty id.
    void sendProtectionLogResponse(const std::string& userAccountId, const std::string& key,
                                   const std::string& replyBytes);

    // Serves a client's "save_protocol_configuration": `save` saves the
    // configuration of the engine's protocol object of the given service-side
    // id and returns its result, or nothing when the engine holds no such
    // object (then 134). Clients then get the result with their own id.
    void answerSaveProtocolConfiguration(int protocolIdAsSent, const std::function<std::optional<int>(int)>& save);

    // A client's protocol id as the engine's protocol table knows it: 0..4,
    // anything else 0 (logged).
    static int convertVpnProtocolToServiceSideValue(int protocol);
    // A stored protocol id as clients know it: 1, 3 and 4 (the engine's
    // protocol objects); anything else, 2 included, which names no protocol
    // object here, is 0 (logged).
    static int convertVpnProtocol(int protocol);
    // The protocol ids, highest preference first, each converted.
    static std::vector<int> supportedProtocols(std::vector<VELProtocolPreference> protocols);

private:
    void sendErrorInfo(int code, int hasSiteList);

    IVELIpcEventChannel& m_channel;
};
