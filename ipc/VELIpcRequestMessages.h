// The requests a client sends to the engine. Each class holds only the values
// it sends and declares its payload as a table of rows (VELIpcRequestMessage).
// Fields start as false, 0 and empty; the builder sets them before
// serializeAsRequest and serializing does not change them.
//
// Members written only when non-empty: "init" "currentLanguage",
// "backendUrlFromClient", "backendCaPemFromClient"; "get_status" "request_id";
// "set_config" both members. "userId" of "init" and "foreground" is the
// process's user id text, the same as "sentFromUserId".
#pragma once

#include "ipc/VELIpcRequestMessage.h"

#include <string>
#include <vector>

// Passes itself to the base template, which thereby reaches kTypeId, kKey and rows() at compile
// time without virtual calls. With mSiteId "s1" and user id "u" the request reads
// {"connect":{"site_id":"s1"},"sentFromUserId":"u"}.
class VELIpcSetVpnOn : public VELIpcRequestMessage<VELIpcSetVpnOn> {
public:
    // Returned by messageType() and used by findByTypeId, which stops at the first match, so no
    // two messages may share an id.
    static constexpr int kTypeId = 1;
    // Top-level member name of the request. It has to be unique too, as findByKey returns the
    // first entry with an equal key.
    static constexpr const char kKey[] = "connect";
    // Static because the table describes the class and not one object; it holds member pointers,
    // and the values come from the instance being serialized.
    static const std::vector<VELIpcFieldRow<VELIpcSetVpnOn>>& rows();

    std::string mSiteId;
};

// Has no fields and an empty row table, so the key alone states the request.
class VELIpcSetVpnOff : public VELIpcRequestMessage<VELIpcSetVpnOff> {
public:
    static constexpr int kTypeId = 2;
    static constexpr const char kKey[] = "disconnect";
    static const std::vector<VELIpcFieldRow<VELIpcSetVpnOff>>& rows();
};

// The user id is not a field here: its row takes the process-wide text, so the builder has nothing
// to set for it.
class VELIpcMessageInit : public VELIpcRequestMessage<VELIpcMessageInit> {
public:
    static constexpr int kTypeId = 3;
    static constexpr const char kKey[] = "init";
    static const std::vector<VELIpcFieldRow<VELIpcMessageInit>>& rows();

    std::string mCurrentLanguage;
    // Sent even when empty, unlike the other three fields of this class.
    std::string mAppUserAgent;
    std::string mBackendUrlFromClient;
    // Like all text in a message it must be valid UTF-8; one bad byte makes the whole request
    // yield null and length 0.
    std::string mBackendCaPemFromClient;
};

// For mEventName "x" and user id "u" the request reads
// {"client_ready_for_event":"x","sentFromUserId":"u"}.
class VELIpcMessageReadyForEvent : public VELIpcRequestMessage<VELIpcMessageReadyForEvent> {
public:
    static constexpr int kTypeId = 4;
    static constexpr const char kKey[] = "client_ready_for_event";
    static const std::vector<VELIpcFieldRow<VELIpcMessageReadyForEvent>>& rows();
    // The payload is the event name itself, not an object.
    nlohmann::json payload() const;

    // Not checked here against the known event keys; an empty name is sent as an empty text.
    std::string mEventName;
};

// The flag travels as "tracking", and its false is written out, so the same request serves both
// states.
class VELIpcMessageUpdateTrackingProtection : public VELIpcRequestMessage<VELIpcMessageUpdateTrackingProtection> {
public:
    static constexpr int kTypeId = 5;
    static constexpr const char kKey[] = "update_tracking_protection";
    static const std::vector<VELIpcFieldRow<VELIpcMessageUpdateTrackingProtection>>& rows();

    bool mEnabled = false;
};

// Counterpart of the tracking request with the flag under "browsing"; neither request mentions the
// other's flag.
class VELIpcMessageUpdateBrowsingProtection : public VELIpcRequestMessage<VELIpcMessageUpdateBrowsingProtection> {
public:
    static constexpr int kTypeId = 6;
    static constexpr const char kKey[] = "update_browsing_protection";
    static const std::vector<VELIpcFieldRow<VELIpcMessageUpdateBrowsingProtection>>& rows();

    bool mEnabled = false;
};

class VELIpcMessageGetStatus : public VELIpcRequestMessage<VELIpcMessageGetStatus> {
public:
    static constexpr int kTypeId = 8;
    static constexpr const char kKey[] = "get_status";
    static const std::vector<VELIpcFieldRow<VELIpcMessageGetStatus>>& rows();

    // Optional: leaving it empty removes the member from the request.
    std::string mRequestId;
    bool mIsPeriodic = false;
    bool mIsForeground = false;
};

// Without fields of its own, it sends the user id twice, inside the payload and beside it:
// {"foreground":{"userId":"u"},"sentFromUserId":"u"}.
class VELIpcMessageBringOtherGuiInstanceToForeground : public VELIpcRequestMessage<VELIpcMessageBringOtherGuiInstanceToForeground> {
public:
    static constexpr int kTypeId = 9;
    static constexpr const char kKey[] = "foreground";
    static const std::vector<VELIpcFieldRow<VELIpcMessageBringOtherGuiInstanceToForeground>>& rows();
};

// Differs from the "connect" request only in its id and key.
class VELIpcSetCurrentSite : public VELIpcRequestMessage<VELIpcSetCurrentSite> {
public:
    static constexpr int kTypeId = 23;
    static constexpr const char kKey[] = "set_current_site";
    static const std::vector<VELIpcFieldRow<VELIpcSetCurrentSite>>& rows();

    std::string mSiteId;
};

// A default object explicitly sends "is_automatic" as false, so set the flag before serializing.
class VELIpcSetAutomaticSiteSelection : public VELIpcRequestMessage<VELIpcSetAutomaticSiteSelection> {
public:
    static constexpr int kTypeId = 24;
    static constexpr const char kKey[] = "set_automatic_site_selection";
    static const std::vector<VELIpcFieldRow<VELIpcSetAutomaticSiteSelection>>& rows();

    bool mIsAutomatic = false;
};

class VELIpcSetVpnProtocol : public VELIpcRequestMessage<VELIpcSetVpnProtocol> {
public:
    static constexpr int kTypeId = 25;
    static constexpr const char kKey[] = "set_vpn_protocol";
    static const std::vector<VELIpcFieldRow<VELIpcSetVpnProtocol>>& rows();

    // A plain number with no range check on this side. If the builder forgets it, 0 is sent like
    // any other value.
    int mProtocol = 0;
};

class VELIpcSetKillswitch : public VELIpcRequestMessage<VELIpcSetKillswitch> {
public:
    static constexpr int kTypeId = 26;
    static constexpr const char kKey[] = "killswitch";
    static const std::vector<VELIpcFieldRow<VELIpcSetKillswitch>>& rows();

    // Sent in both states; the engine never has to infer false from a missing member.
    bool mEnabled = false;
};

class VELIpcSetTrustedNetwork : public VELIpcRequestMessage<VELIpcSetTrustedNetwork> {
public:
    static constexpr int kTypeId = 27;
    static constexpr const char kKey[] = "set_trusted_network";
    static const std::vector<VELIpcFieldRow<VELIpcSetTrustedNetwork>>& rows();

    bool mTrusted = false;
    // Written even when empty, so a forgotten id is not caught before sending.
    std::string mUniqueId;
};

// Carries no values; its payload comes from an empty row table.
class VELIpcGetNetworks : public VELIpcRequestMessage<VELIpcGetNetworks> {
public:
    static constexpr int kTypeId = 28;
    static constexpr const char kKey[] = "get_networks";
    static const std::vector<VELIpcFieldRow<VELIpcGetNetworks>>& rows();
};

// All three members go out each time. A builder that means to change one must fill in the others
// as well, because an unset flag looks the same as a deliberate false.
class VELIpcMessageUpdateHttpsBlockingMode : public VELIpcRequestMessage<VELIpcMessageUpdateHttpsBlockingMode> {
public:
    static constexpr int kTypeId = 30;
    static constexpr const char kKey[] = "update_https_protection_mode";
    static const std::vector<VELIpcFieldRow<VELIpcMessageUpdateHttpsBlockingMode>>& rows();

    bool mUpdateTracking = false;
    bool mUpdateBrowsing = false;
    int mHttpsMode = 0;
};

class VELIpcMessageAcknowledgeBackendMessage : public VELIpcRequestMessage<VELIpcMessageAcknowledgeBackendMessage> {
public:
    static constexpr int kTypeId = 32;
    static constexpr const char kKey[] = "ack_backend_message";
    static const std::vector<VELIpcFieldRow<VELIpcMessageAcknowledgeBackendMessage>>& rows();

    // Appears on the wire as "motd_id", a name that shares nothing with the field's.
    std::string mMessageId;
    bool mSystemNotificationShown = false;
};

class VELIpcMessageSetLanguage : public VELIpcRequestMessage<VELIpcMessageSetLanguage> {
public:
    static constexpr int kTypeId = 33;
    static constexpr const char kKey[] = "change_current_language";
    static const std::vector<VELIpcFieldRow<VELIpcMessageSetLanguage>>& rows();

    // Sent even when empty, whereas "init" leaves out an empty language.
    std::string mLanguage;
};

class VELIpcGetSiteFlag : public VELIpcRequestMessage<VELIpcGetSiteFlag> {
public:
    static constexpr int kTypeId = 34;
    static constexpr const char kKey[] = "get_site_flag";
    static const std::vector<VELIpcFieldRow<VELIpcGetSiteFlag>>& rows();

    std::string mFlagId;
    // A path has to be converted to UTF-8 before it is stored here; in another encoding it can
    // keep the whole request from being serialized.
    std::string mFlagFilePath;
    bool mForceDownload = false;
};

// The number goes out under the literal member name "mProtocol".
class VELIpcMessageGetProtocolStatus : public VELIpcRequestMessage<VELIpcMessageGetProtocolStatus> {
public:
    static constexpr int kTypeId = 36;
    static constexpr const char kKey[] = "get_protocol_status";
    static const std::vector<VELIpcFieldRow<VELIpcMessageGetProtocolStatus>>& rows();

    int mProtocol = 0;
};

class VELIpcSetVpnBypassApps : public VELIpcRequestMessage<VELIpcSetVpnBypassApps> {
public:
    static constexpr int kTypeId = 38;
    static constexpr const char kKey[] = "set_bypass_apps";
    static const std::vector<VELIpcFieldRow<VELIpcSetVpnBypassApps>>& rows();

    // The request carries the whole vector, and a single entry that is not valid UTF-8 stops all
    // of it from being sent.
    std::vector<std::string> mBypassApps;
};

// Names only the protocol; no configuration data is part of this request.
class VELIpcMessageSaveProtocolConfiguration : public VELIpcRequestMessage<VELIpcMessageSaveProtocolConfiguration> {
public:
    static constexpr int kTypeId = 40;
    static constexpr const char kKey[] = "save_protocol_configuration";
    static const std::vector<VELIpcFieldRow<VELIpcMessageSaveProtocolConfiguration>>& rows();

    int mProtocol = 0;
};

// Because empty fields are left out, this request cannot transmit an empty value: the engine sees
// an absent member instead.
class VELIpcMessageSetServerConfiguration : public VELIpcRequestMessage<VELIpcMessageSetServerConfiguration> {
public:
    static constexpr int kTypeId = 42;
    static constexpr const char kKey[] = "set_config";
    static const std::vector<VELIpcFieldRow<VELIpcMessageSetServerConfiguration>>& rows();

    std::string mBackendUrl;
    std::string mBackendCaPem;
};

// Same payload shape as the killswitch request, told apart by id and key.
class VELIpcSetLoweredProtection : public VELIpcRequestMessage<VELIpcSetLoweredProtection> {
public:
    static constexpr int kTypeId = 43;
    static constexpr const char kKey[] = "set_lowered_protection";
    static const std::vector<VELIpcFieldRow<VELIpcSetLoweredProtection>>& rows();

    bool mEnabled = false;
};

class VELIpcSetConnectAtStartup : public VELIpcRequestMessage<VELIpcSetConnectAtStartup> {
public:
    static constexpr int kTypeId = 44;
    static constexpr const char kKey[] = "set_connect_at_startup";
    static const std::vector<VELIpcFieldRow<VELIpcSetConnectAtStartup>>& rows();

    // The false default is sent as such, so a request built without setting it states "enabled" as
    // false.
    bool mEnabled = false;
};
