/*
 * Dispatches one client request document to the observers through a fixed table of keys and
 * handler functions. processUiRequestJson() walks the rows, wraps the value of the first key it
 * finds in a Request and calls that row's function, which reads the payload into locals and then
 * calls each observer. Conversion errors are not caught here, so a throwing reader leaves the
 * handler at once and reaches the caller. The object's own state is a registry reference and the
 * override callback; the table itself is shared and constant. Refusals are logged and end quietly,
 * without an exception.
 */
#include "engine/uiipc/VELUiRequestTable.h"

#include "common/Log.h"
#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace {

using json = nlohmann::json;

// One request being served: who asked, what they sent, whom to call.
struct Request {
    // These are references, not copies: a Request exists only for the one serve() call made by
    // processUiRequestJson(), so a handler must not keep it or its members for later.
    const std::vector<IVELIpcServerObserver*>& observers;
    const std::string& userId;
    const json& payload;
    IVELIpcClientRegistry& registry;
    const std::function<bool()>& backendOverrideAllowed;

    // Observers are called one after another in list order, on the calling thread. The pointers
    // are dereferenced unchecked, so the list must hold no null, and an exception from one
    // observer keeps the later ones from being called.
    template <typename F>
    void each(F&& call) const
    {
        for (IVELIpcServerObserver* observer : observers)
            call(*observer);
    }
};

// Payload readers. Required members go through at(), so an absent member or
// a payload that is not an object raises the library's error.
std::string text(const json& payload, const char* key) { return VELJsonValue::toText(payload.at(key)); }
bool flag(const json& payload, const char* key) { return VELJsonValue::toBool(payload.at(key)); }
// A JSON boolean, integer, unsigned or float (truncated).
int integer(const json& payload, const char* key) { return VELJsonValue::toInt(payload.at(key), true); }
// As integer, but a boolean is refused.
int number(const json& payload, const char* key) { return VELJsonValue::toInt(payload.at(key), false); }
// An optional member: null when the payload is no object or lacks it.
const json* optional(const json& payload, const char* key)
{
    if (!payload.is_object())
        return nullptr;
    // A member that is present but holds JSON null still counts as found, so the converter decides
    // what becomes of it.
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}
// Only absence gives the empty string. A member that is present goes through toText() like a
// required one, so callers cannot tell an absent text from an empty one, but a wrong type does not
// pass as absent.
std::string optionalText(const json& payload, const char* key)
{
    const json* value = optional(payload, key);
    return value ? VELJsonValue::toText(*value) : std::string();
}

// Moving the backend changes which server and which CAs the engine trusts for
// every user, so only root may do it, and only where the build allows it.
bool mayMoveBackend(const Request& r)
{
    // Cheapest test first, and the callback is tested before it is called, since calling an empty
    // std::function throws. A table built without a callback therefore refuses each override, even
    // for uid 0.
    return r.userId == "0" && r.backendOverrideAllowed && r.backendOverrideAllowed();
}

// The account a protection-log request acts on: the requester's own. A client
// naming another account is refused, so one user can neither read nor clear
// another user's log.
std::optional<std::string> ownAccount(const Request& r, const char* handler)
{
    // A missing member raises here rather than returning nullopt, so callers see three outcomes:
    // an exception, a logged refusal, or the account.
    const std::string account = text(r.payload, "userAccountId");
    // The empty test is needed on its own: if the connection had no user id, an empty account
    // would equal it and pass.
    if (account.empty() || account != r.userId) {
        OM::Log(OM::LogWarning, handler) << "Protection log request for another account refused, from user:"
                                         << r.userId;
        return std::nullopt;
    }
    return account;
}

// Registers the requesting user, then builds one UiInitInfo and hands it to each observer. The
// user id is registered before the other members are read, so a missing "appUserAgent" raises with
// the id already in the registry and no observer called.
void handleInitialize(const Request& r)
{
    // The connection's id wins. The payload's "userId" is read only when the connection has none,
    // and it is required in that case.
    std::string userId = r.userId;
    if (userId.empty())
        userId = text(r.payload, "userId");
    if (userId.empty()) {
        OM::Log(OM::LogError, "handleUiReqInitialize") << "Missing userId";
        return;
    }
    r.registry.addUserId(userId);

    UiInitInfo info;
    info.appUserAgent = text(r.payload, "appUserAgent");
    info.currentLanguage = optionalText(r.payload, "currentLanguage");
    info.backendUrlFromClient = optionalText(r.payload, "backendUrlFromClient");
    info.backendCaPemFromClient = optionalText(r.payload, "backendCaPemFromClient");
    // mayMoveBackend() looks at r.userId, not at the local userId, so an id taken from the payload
    // never counts as root. A refusal drops both backend members together but lets the rest of the
    // init go on with user agent and language.
    if ((!info.backendUrlFromClient.empty() || !info.backendCaPemFromClient.empty()) && !mayMoveBackend(r)) {
        OM::Log(OM::LogWarning, "handleUiReqInitialize") << "Backend override from client refused, user:" << userId;
        info.backendUrlFromClient.clear();
        info.backendCaPemFromClient.clear();
    }
    r.each([&](IVELIpcServerObserver& o) { o.uiInit(info); });
}

void handleSetToForeground(const Request& r)
{
    // Required, so a request without the member raises, while an empty text is logged and dropped.
    // No observer is involved in this request; the result goes to the clients through the
    // registry.
    const std::string userId = text(r.payload, "userId");
    if (userId.empty()) {
        OM::Log(OM::LogError, "handleUiReqSetToForeground") << "Missing userId";
        return;
    }
    OM::Log(OM::LogDebug, "handleUiReqSetToForeground") << "Other UI instance to foreground, from userId:" << userId;
    // Rebuilt from the checked member: other clients receive exactly this
    // shape, whatever else the sender put into its request.
    const json relay = {{"foreground", {{"userId", userId}}}};
    // For the user id "7" the bytes are {"foreground":{"userId":"7"}}. dump() throws on text that
    // is not valid UTF-8, and that happens before anything is sent.
    const std::string bytes = relay.dump();
    r.registry.sendEventToClients(std::vector<uint8_t>(bytes.begin(), bytes.end()), VELIpcMessageKindRawJson);
}

// Three cases are kept apart: without the member nothing changes, an array replaces the list, and
// a member of another type, such as null, clears it by sending an empty list.
void handleSetBypassApps(const Request& r)
{
    OM::Log(OM::LogDebug, "handleUiReqSetBypassApps") << "set bypass apps";
    const json* apps = optional(r.payload, "bypass_apps");
    if (!apps) {
        OM::Log(OM::LogWarning, "handleUiReqSetBypassApps") << "Invalid data in set bypass apps ipc message";
        return;
    }
    // Elements that are not strings are skipped instead of failing the request, so ["a", 5, "b"]
    // gives "a" and "b". An array without strings has the same effect as an empty one.
    std::vector<std::string> list;
    if (apps->is_array()) {
        for (const json& element : *apps)
            if (element.is_string())
                list.push_back(element.get<std::string>());
    } else {
        OM::Log(OM::LogDebug, "handleUiReqSetBypassApps") << "No bypass apps array, clearing all";
    }
    r.each([&](IVELIpcServerObserver& o) { o.setVpnBypassApps(list); });
}

void handleSetConfig(const Request& r)
{
    // Unlike init, which carries on without the backend members, a refusal here drops the whole
    // request, because it has no other content.
    if (!mayMoveBackend(r)) {
        OM::Log(OM::LogWarning, "handleUiReqSetConfig") << "Backend configuration from client refused, user:"
                                                        << r.userId;
        return;
    }
    // Both members are optional and an absent one is passed on as an empty string, so observers
    // receive both values in each call.
    const std::string url = optionalText(r.payload, "backendUrlFromClient");
    const std::string ca = optionalText(r.payload, "backendCaPemFromClient");
    r.each([&](IVELIpcServerObserver& o) { o.setServerConfiguration(url, ca); });
}

void handleGetSiteFlag(const Request& r)
{
    // All three members are read before the id is checked, so a missing or mistyped one raises
    // even when the id would be refused. The refusal message leaves the rejected id out of the
    // log.
    const std::string flagId = text(r.payload, "flag_id");
    const std::string path = text(r.payload, "flag_file_path");
    const bool force = flag(r.payload, "force_download");
    if (!VELUiRequestTable::isValidFlagId(flagId)) {
        OM::Log(OM::LogWarning, "handleUiReqGetSiteFlag") << "Invalid flag id refused";
        return;
    }
    OM::Log(OM::LogInfo, "handleUiReqGetSiteFlag") << "get site flag id:" << flagId;
    r.each([&](IVELIpcServerObserver& o) { o.getSiteFlag(flagId, path, force); });
}

// serve is a plain function pointer, which only lambdas without captures convert to. A handler
// therefore gets its whole context through the Request, and rows hold no state of their own.
struct Row {
    const char* key;
    void (*serve)(const Request&);
};

// The order is part of the protocol: a document naming several requests is
// served by the first row it holds.
const std::vector<Row>& rows()
{
    // Built once, on the first call, and constant from then on, so references to it stay valid. As
    // an example of the order, a document holding both "ack" and "connect" stops at the empty ack
    // row and no connection is requested.
    static const std::vector<Row> table{
        {"ack", [](const Request&) {}},
        {"connect",
         [](const Request& r) {
             OM::Log(OM::LogDebug, "handleUiReqConnect") << "got connect";
             const std::string site = text(r.payload, "site_id");
             r.each([&](IVELIpcServerObserver& o) { o.uiConnectVpn(site); });
         }},
        {"client_ready_for_event",
         [](const Request& r) {
             // The payload is the event name itself and not an object with members, as in
             // {"client_ready_for_event": "name"}.
             const std::string event = VELJsonValue::toText(r.payload);
             OM::Log(OM::LogDebug, "handleUiReqClientReadyForEvent") << "got client ready for event:" << event;
             r.each([&](IVELIpcServerObserver& o) { o.uiReadyForEvent(r.userId, event); });
         }},
        {"set_automatic_site_selection",
         [](const Request& r) {
             // An absent member means false, so an empty object turns automatic selection off. A
             // member that is present must still convert.
             const json* value = optional(r.payload, "is_automatic");
             const bool automatic = value ? VELJsonValue::toBool(*value) : false;
             r.each([&](IVELIpcServerObserver& o) { o.uiSetAutomaticSiteSelection(automatic); });
         }},
        {"set_current_site",
         [](const Request& r) {
             OM::Log(OM::LogDebug, "handleUiReqSetCurrentSite") << "got set_current_site";
             const std::string site = text(r.payload, "site_id");
             r.each([&](IVELIpcServerObserver& o) { o.uiSetCurrentSiteId(site); });
         }},
        {"set_vpn_protocol",
         [](const Request& r) {
             OM::Log(OM::LogDebug, "handleUiReqSetVpnProtocol") << "got set_vpn_protocol";
             // Read with integer(), so a boolean or a float is accepted too; 2.9 arrives as 2.
             const int protocol = integer(r.payload, "current_vpn_protocol");
             r.each([&](IVELIpcServerObserver& o) { o.uiSetVpnProtocol(protocol); });
         }},
        {"disconnect", [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.uiDisconnectVpn(); }); }},
        {"update_browsing_protection",
         [](const Request& r) {
             const bool on = flag(r.payload, "browsing");
             r.each([&](IVELIpcServerObserver& o) { o.updateBrowsingProtection(on); });
         }},
        {"update_https_protection_mode",
         [](const Request& r) {
             // The mode is required even when neither update flag is set, in which case the
             // request has no effect.
             const int mode = integer(r.payload, "https_mode");
             const json* browsing = optional(r.payload, "update_browsing");
             if (browsing && VELJsonValue::toBool(*browsing))
                 r.each([&](IVELIpcServerObserver& o) { o.updateBrowsingProtectionHttpsMode(mode); });
             // Read only after the browsing update has gone out. If this member has a wrong type,
             // the error comes after the observers took the new browsing mode, and that change
             // stays.
             const json* tracking = optional(r.payload, "update_tracking");
             if (tracking && VELJsonValue::toBool(*tracking))
                 r.each([&](IVELIpcServerObserver& o) { o.updateTrackingProtectionHttpsMode(mode); });
         }},
        {"get_protection_log_status",
         [](const Request& r) {
             const auto account = ownAccount(r, "handleUiReqGetProtectionLogStatus");
             // Read before the account result is tested, so a request without "forced" raises even
             // where the account was already refused.
             const bool forced = flag(r.payload, "forced");
             if (account)
                 r.each([&](IVELIpcServerObserver& o) { o.getProtectionLogStatus(*account, forced); });
         }},
        {"clear_expired_protection_log",
         [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.clearExpiredProtectionLog(); }); }},
        {"update_protection_log_config",
         [](const Request& r) {
             const auto account = ownAccount(r, "handleUiReqUpdateProtectionLogConfig");
             if (!account)
                 return;
             // Clearing comes before the "enabled" change, so a request with both first empties
             // the account's log and then applies the new setting. Each part is optional:
             // {"clear": true} leaves the setting as it is.
             const json* clear = optional(r.payload, "clear");
             if (clear && VELJsonValue::toBool(*clear))
                 r.each([&](IVELIpcServerObserver& o) { o.clearProtectionLog(*account); });
             if (const json* enabled = optional(r.payload, "enabled")) {
                 const bool on = VELJsonValue::toBool(*enabled);
                 r.each([&](IVELIpcServerObserver& o) { o.updateProtectionLogConfig(*account, on); });
             }
         }},
        {"request_protection_log",
         [](const Request& r) {
             if (const auto account = ownAccount(r, "handleUiReqRequestProtectionLog"))
                 r.each([&](IVELIpcServerObserver& o) { o.requestProtectionLog(*account); });
         }},
        {"change_current_language",
         [](const Request& r) {
             // An absent and an empty language are treated alike and become "en", so observers
             // always get a non-empty text. A value of the wrong type raises instead of falling
             // back.
             std::string language = optionalText(r.payload, "language");
             if (language.empty()) {
                 OM::Log(OM::LogWarning, "handleUiReqChangeCurrentLanguage")
                     << "Using default lang as no language given";
                 language = "en";
             }
             r.each([&](IVELIpcServerObserver& o) { o.changeCurrentLanguage(language); });
         }},
        {"update_tracking_protection",
         [](const Request& r) {
             const bool on = flag(r.payload, "tracking");
             r.each([&](IVELIpcServerObserver& o) { o.updateTrackingProtection(on); });
         }},
        {"launch_at_startup",
         [](const Request& r) {
             const bool on = flag(r.payload, "startup");
             r.each([&](IVELIpcServerObserver& o) { o.updateLaunchAtStartup(on); });
         }},
        {"notifications_enabled",
         [](const Request& r) {
             const bool on = flag(r.payload, "enabled");
             r.each([&](IVELIpcServerObserver& o) { o.updateNotificationsEnabled(on); });
         }},
        {"set_connect_at_startup",
         [](const Request& r) {
             const bool on = flag(r.payload, "enabled");
             r.each([&](IVELIpcServerObserver& o) { o.updateConnectAtStartup(on); });
         }},
        {"improve_service",
         [](const Request& r) {
             const bool on = flag(r.payload, "improve");
             r.each([&](IVELIpcServerObserver& o) { o.updateImproveServiceEnabled(on); });
         }},
        {"killswitch",
         [](const Request& r) {
             const bool on = flag(r.payload, "enabled");
             r.each([&](IVELIpcServerObserver& o) { o.updateKillswitchEnabled(on); });
         }},
        {"set_lowered_protection",
         [](const Request& r) {
             const bool on = flag(r.payload, "enabled");
             r.each([&](IVELIpcServerObserver& o) { o.updateLoweredProtection(on); });
         }},
        {"protectionLogNotificationShown",
         [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.setProtectionLogNotificationShown(); }); }},
        {"tray_notification",
         [](const Request& r) {
             const bool hidden = flag(r.payload, "hidden");
             r.each([&](IVELIpcServerObserver& o) { o.hideTrayNotification(hidden); });
         }},
        {"init", handleInitialize},
        {"get_site_list", [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.notifySiteList(); }); }},
        {"get_status",
         [](const Request& r) {
             // The presence of "request_id" selects the variant that carries the id on to the
             // observers. The two flags are then not read, so such a request may omit them;
             // without an id both are required.
             if (const json* id = optional(r.payload, "request_id")) {
                 const std::string requestId = VELJsonValue::toText(*id);
                 r.each([&](IVELIpcServerObserver& o) { o.uiGetStatusWithResult(requestId); });
                 return;
             }
             const bool periodic = flag(r.payload, "is_periodic");
             const bool foreground = flag(r.payload, "is_foreground");
             r.each([&](IVELIpcServerObserver& o) { o.uiGetStatus(periodic, foreground); });
         }},
        {"foreground", handleSetToForeground},
        {"pulse_sent_ts",
         [](const Request& r) {
             const int ts = integer(r.payload, "ts");
             r.each([&](IVELIpcServerObserver& o) { o.setPulseEventSentTime(ts); });
         }},
        {"Survey1ShownCounter",
         [](const Request& r) {
             const int counter = integer(r.payload, "counter");
             r.each([&](IVELIpcServerObserver& o) { o.setSurvey1ShownCounter(counter); });
         }},
        {"setUpdateAttemptsPerVersion",
         [](const Request& r) {
             const std::string version = text(r.payload, "version");
             const int attempts = integer(r.payload, "attempts");
             r.each([&](IVELIpcServerObserver& o) { o.setUpdateAttemptsPerVersion(version, attempts); });
         }},
        {"triggerDaemonToInstallUpgrade",
         [](const Request& r) {
             const std::string version = text(r.payload, "version");
             const std::string installer = text(r.payload, "installer");
             // The installer goes before the version here, the reverse of the reading order above.
             // Both are strings, so the compiler would not notice a swap.
             r.each([&](IVELIpcServerObserver& o) { o.triggerDaemonToInstallUpgrade(r.userId, installer, version); });
         }},
        {"setCurrentlyDownloadedUpdateVersion",
         [](const Request& r) {
             // As with client_ready_for_event, the payload is the text itself and has no members.
             const std::string version = VELJsonValue::toText(r.payload);
             r.each([&](IVELIpcServerObserver& o) { o.setCurrentlyDownloadedUpdateVersion(version); });
         }},
        {"ImproveServiceOptInOutStatusSentOnce",
         [](const Request& r) {
             r.each([](IVELIpcServerObserver& o) { o.setImproveServiceOptInOutStatusSentOnce(); });
         }},
        {"ProtectionLogTutorialShown",
         [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.setProtectionLogTutorialShown(); }); }},
        {"tutorial_on_button_shown",
         [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.tutorialOnButtonShown(); }); }},
        {"tutorial_locations_shown",
         [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.tutorialLocationsShown(); }); }},
        {"oem_welcome_shown",
         [](const Request& r) { r.each([](IVELIpcServerObserver& o) { o.setOemWelcomeShown(); }); }},
        {"set_trusted_network",
         [](const Request& r) {
             // Both members are read before the log line and the call, so an incomplete request
             // changes nothing.
             const std::string id = text(r.payload, "unique_id");
             const bool trusted = flag(r.payload, "trusted");
             OM::Log(OM::LogInfo, "handleUiReqSetTrustedNetwork")
                 << "Set trusted network:" << id << ", is trusted:" << (trusted ? "yes" : "no");
             r.each([&](IVELIpcServerObserver& o) { o.setIsTrustedNetwork(id, trusted); });
         }},
        {"LocaleChangeNotification",
         [](const Request& r) {
             const bool on = flag(r.payload, "enabled");
             r.each([&](IVELIpcServerObserver& o) { o.enableLocaleChangeNotification(on); });
         }},
        {"ack_backend_message",
         [](const Request& r) {
             const std::string id = text(r.payload, "motd_id");
             // The member's spelling is the clients' own.
             if (flag(r.payload, "is_system_notifcation_shown")) {
                 OM::Log(OM::LogInfo, "handleUiReqAckBackendMessage")
                     << "System notification shown for backend message id:" << id;
                 r.each([&](IVELIpcServerObserver& o) { o.systemNotificationShownForBackendMessage(id); });
             } else {
                 OM::Log(OM::LogInfo, "handleUiReqAckBackendMessage") << "Ack backend message id:" << id;
                 r.each([&](IVELIpcServerObserver& o) { o.acknowledgeBackendMessageAsSeen(id); });
             }
         }},
        {"get_site_flag", handleGetSiteFlag},
        {"save_protocol_configuration",
         [](const Request& r) {
             // The one row that uses number(): a boolean sent in place of the id raises instead of
             // being taken as a protocol id.
             const int id = number(r.payload, "protocol_id");
             r.each([&](IVELIpcServerObserver& o) { o.saveProtocolConfiguration(id); });
         }},
        {"set_bypass_apps", handleSetBypassApps},
        {"set_config", handleSetConfig},
    };
    return table;
}

} // namespace

// The registry is kept by reference and must outlive this object. The callback is asked again on
// each backend request, so a changed answer takes effect without rebuilding the table.
VELUiRequestTable::VELUiRequestTable(IVELIpcClientRegistry& registry, std::function<bool()> backendOverrideAllowed)
    : m_registry(registry), m_backendOverrideAllowed(std::move(backendOverrideAllowed))
{
}

void VELUiRequestTable::processUiRequestJson(const std::vector<IVELIpcServerObserver*>& observers,
                                             const std::string& userId, const nlohmann::json& document) const
{
    // This comes before any row is looked at, so requests that only use the registry, such as
    // "foreground", also do nothing while there is no observer.
    if (observers.empty()) {
        OM::Log(OM::LogDebug, "processUiRequestJson") << "No observer, nothing to do";
        return;
    }
    if (!document.is_object())
        return;
    for (const Row& row : rows()) {
        // The loop runs over the rows and looks each key up in the document, so precedence follows
        // the table and not the order of the document's members. A document with no known key
        // falls through without a log line.
        const auto it = document.find(row.key);
        if (it == document.end())
            continue;
        // The temporary Request lives until serve() returns. Returning right after it is what
        // limits a document to one served request.
        row.serve(Request{observers, userId, *it, m_registry, m_backendOverrideAllowed});
        return;
    }
}

// Built from the same rows that dispatch uses, so the names cannot drift from what is served. The
// caller gets its own copy.
std::vector<std::string> VELUiRequestTable::keys()
{
    std::vector<std::string> names;
    for (const Row& row : rows())
        names.emplace_back(row.key);
    return names;
}

bool VELUiRequestTable::isValidFlagId(const std::string& flagId)
{
    // The empty text needs its own test, because the loop below would accept it.
    if (flagId.empty() || flagId.size() > 64)
        return false;
    // Explicit ranges keep the result independent of the locale. Dots and slashes are not in the
    // set, so "de_1" passes while "../x" and "a.b" fail.
    for (const char c : flagId) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}
