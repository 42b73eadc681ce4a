/*
 * Describes each request's payload as a table of rows, then instantiates the shared serializer for
 * every request class. A row ties a JSON member name to a field and a write rule; serialization
 * walks from the class's key to its rows, while "client_ready_for_event" substitutes its own
 * payload(). The M aliases keep the member pointers short, and their number is the kTypeId of the
 * class. Classes without an alias have an empty table. The quoted names form the wire format and
 * are independent of the C++ field names.
 */
#include "ipc/VELIpcRequestMessages.h"

#include "ipc/VELIpcFieldRules.h"

using namespace VELIpcRows;

namespace {

// Used here on text fields only. The receiver then sees an absent member, not an empty text.
constexpr auto kWhenNonEmpty = VELIpcWrite::WhenNonEmpty;

// A field of a request: written, never read here (the engine reads requests).
template <class M, class T>
VELIpcFieldRow<M> out(const char* key, T M::*member, VELIpcWrite write = VELIpcWrite::Always)
{
    // Under the default rule a field is written even when it is false, 0 or empty, so a fresh
    // killswitch request still states "enabled" as false.
    return field(key, member, VELIpcRead::NotRead, write);
}

} // namespace

using M1 = VELIpcSetVpnOn;
// An unset site id still goes out, as an empty text.
VEL_IPC_ROWS(M1, out("site_id", &M1::mSiteId))

VEL_IPC_ROWS(VELIpcSetVpnOff)

using M3 = VELIpcMessageInit;
// Row order does not affect the bytes, since members are dumped in name order. With only the user
// agent "x" set and user id "u", the request is
// {"init":{"appUserAgent":"x","userId":"u"},"sentFromUserId":"u"}.
VEL_IPC_ROWS(M3,
             senderUserId<M3>("userId"),
             out("appUserAgent", &M3::mAppUserAgent),
             out("currentLanguage", &M3::mCurrentLanguage, kWhenNonEmpty),
             out("backendUrlFromClient", &M3::mBackendUrlFromClient, kWhenNonEmpty),
             out("backendCaPemFromClient", &M3::mBackendCaPemFromClient, kWhenNonEmpty))

// Serialized through its own payload(); the table stays empty.
VEL_IPC_ROWS(VELIpcMessageReadyForEvent)

using M5 = VELIpcMessageUpdateTrackingProtection;
VEL_IPC_ROWS(M5, out("tracking", &M5::mEnabled))

using M6 = VELIpcMessageUpdateBrowsingProtection;
VEL_IPC_ROWS(M6, out("browsing", &M6::mEnabled))

using M8 = VELIpcMessageGetStatus;
// A default object sends just the two flags, both false, because the empty request id drops out.
VEL_IPC_ROWS(M8,
             out("request_id", &M8::mRequestId, kWhenNonEmpty),
             out("is_periodic", &M8::mIsPeriodic),
             out("is_foreground", &M8::mIsForeground))

using M9 = VELIpcMessageBringOtherGuiInstanceToForeground;
VEL_IPC_ROWS(M9, senderUserId<M9>("userId"))

using M23 = VELIpcSetCurrentSite;
// Same payload shape as "connect"; only the top-level key tells the two requests apart.
VEL_IPC_ROWS(M23, out("site_id", &M23::mSiteId))

using M24 = VELIpcSetAutomaticSiteSelection;
VEL_IPC_ROWS(M24, out("is_automatic", &M24::mIsAutomatic))

using M25 = VELIpcSetVpnProtocol;
// The protocol number travels under a different name in each request that has one:
// "current_vpn_protocol" here, "mProtocol" in "get_protocol_status" and "protocol_id" in
// "save_protocol_configuration".
VEL_IPC_ROWS(M25, out("current_vpn_protocol", &M25::mProtocol))

using M26 = VELIpcSetKillswitch;
VEL_IPC_ROWS(M26, out("enabled", &M26::mEnabled))

using M27 = VELIpcSetTrustedNetwork;
VEL_IPC_ROWS(M27, out("trusted", &M27::mTrusted), out("unique_id", &M27::mUniqueId))

VEL_IPC_ROWS(VELIpcGetNetworks)

using M30 = VELIpcMessageUpdateHttpsBlockingMode;
VEL_IPC_ROWS(M30,
             out("update_tracking", &M30::mUpdateTracking),
             out("update_browsing", &M30::mUpdateBrowsing),
             out("https_mode", &M30::mHttpsMode))

using M32 = VELIpcMessageAcknowledgeBackendMessage;
// Renaming a C++ field leaves the message unchanged, while editing a quoted name changes what the
// engine has to look for.
VEL_IPC_ROWS(M32,
             out("motd_id", &M32::mMessageId),
             out("is_system_notifcation_shown", &M32::mSystemNotificationShown))

using M33 = VELIpcMessageSetLanguage;
VEL_IPC_ROWS(M33, out("language", &M33::mLanguage))

using M34 = VELIpcGetSiteFlag;
VEL_IPC_ROWS(M34,
             out("flag_id", &M34::mFlagId),
             out("flag_file_path", &M34::mFlagFilePath),
             out("force_download", &M34::mForceDownload))

using M36 = VELIpcMessageGetProtocolStatus;
// The quoted "mProtocol" is the wire name and merely equals the field's name; a rename of the
// field must not carry over to it.
VEL_IPC_ROWS(M36, out("mProtocol", &M36::mProtocol))

using M38 = VELIpcSetVpnBypassApps;
// Written without a condition, so an empty list is sent and not left out.
VEL_IPC_ROWS(M38, out("bypass_apps", &M38::mBypassApps))

using M40 = VELIpcMessageSaveProtocolConfiguration;
VEL_IPC_ROWS(M40, out("protocol_id", &M40::mProtocol))

using M42 = VELIpcMessageSetServerConfiguration;
// Uses the same two member names as "init". With both fields empty the payload has no members, but
// the request is still sent.
VEL_IPC_ROWS(M42,
             out("backendUrlFromClient", &M42::mBackendUrl, kWhenNonEmpty),
             out("backendCaPemFromClient", &M42::mBackendCaPem, kWhenNonEmpty))

using M43 = VELIpcSetLoweredProtection;
// "killswitch", "set_lowered_protection" and "set_connect_at_startup" all carry a lone "enabled";
// the top-level key gives it its meaning.
VEL_IPC_ROWS(M43, out("enabled", &M43::mEnabled))

using M44 = VELIpcSetConnectAtStartup;
VEL_IPC_ROWS(M44, out("enabled", &M44::mEnabled))

nlohmann::json VELIpcMessageReadyForEvent::payload() const { return mEventName; }

// The JSON code of every message, compiled here once.
template class VELIpcRequestMessage<VELIpcSetVpnOn>;
// The template's members are only declared in the header, so a request class without such a line
// would fail to link where it is used. A new request needs its rows above, a line here and an
// entry in the catalogue.
template class VELIpcRequestMessage<VELIpcSetVpnOff>;
template class VELIpcRequestMessage<VELIpcMessageInit>;
// payload() is not virtual: the version in this class hides the template's by name, so it takes
// effect only when called through the derived type.
template class VELIpcRequestMessage<VELIpcMessageReadyForEvent>;
template class VELIpcRequestMessage<VELIpcMessageUpdateTrackingProtection>;
template class VELIpcRequestMessage<VELIpcMessageUpdateBrowsingProtection>;
template class VELIpcRequestMessage<VELIpcMessageGetStatus>;
template class VELIpcRequestMessage<VELIpcMessageBringOtherGuiInstanceToForeground>;
template class VELIpcRequestMessage<VELIpcSetCurrentSite>;
template class VELIpcRequestMessage<VELIpcSetAutomaticSiteSelection>;
template class VELIpcRequestMessage<VELIpcSetVpnProtocol>;
template class VELIpcRequestMessage<VELIpcSetKillswitch>;
template class VELIpcRequestMessage<VELIpcSetTrustedNetwork>;
template class VELIpcRequestMessage<VELIpcGetNetworks>;
template class VELIpcRequestMessage<VELIpcMessageUpdateHttpsBlockingMode>;
template class VELIpcRequestMessage<VELIpcMessageAcknowledgeBackendMessage>;
template class VELIpcRequestMessage<VELIpcMessageSetLanguage>;
template class VELIpcRequestMessage<VELIpcGetSiteFlag>;
template class VELIpcRequestMessage<VELIpcMessageGetProtocolStatus>;
template class VELIpcRequestMessage<VELIpcSetVpnBypassApps>;
template class VELIpcRequestMessage<VELIpcMessageSaveProtocolConfiguration>;
template class VELIpcRequestMessage<VELIpcMessageSetServerConfiguration>;
template class VELIpcRequestMessage<VELIpcSetLoweredProtection>;
template class VELIpcRequestMessage<VELIpcSetConnectAtStartup>;
