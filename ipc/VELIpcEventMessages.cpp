/*
 * Builds the field tables that turn events into JSON payloads and back. serializeAsEvent and
 * readFrom walk a table from its first row to its last, so a row can depend on a member that an
 * earlier row has read. Plain members use the shared row builders, while site lists, networks and
 * image bytes have rows of their own, because they cover more than one key, hand the payload to a
 * helper or depend on another member. The instantiations at the end emit the template code that
 * these tables feed. A table is built on the first call of rows() and shared by all objects of its
 * class.
 */
#include "ipc/VELIpcEventMessages.h"

#include "ipc/VELIpcFieldRules.h"
#include "ipc/VELSiteListJson.h"

using namespace VELIpcRows;
using json = nlohmann::json;

namespace {

constexpr auto kOptional = VELIpcRead::Optional;
constexpr auto kRequired = VELIpcRead::Required;
constexpr auto kIfArray = VELIpcRead::IfArray;
constexpr auto kStringOrEmpty = VELIpcRead::StringOrEmpty;
constexpr auto kNonEmpty = VELIpcWrite::WhenNonEmpty;

} // namespace

using E11 = VELIpcMessageTrafficUpdate;
// The objectPayload row makes a payload such as 5 throw. Without it the optional "bytes" row would
// find no member and leave mBytes at 0, as it does for an empty object.
VEL_IPC_ROWS(E11, objectPayload<E11>(), field("bytes", &E11::mBytes))

using E12 = VELIpcMessageCurrentServiceStatus;
// The optional rows keep their initial values when a key is absent, but the last four are
// required, so an empty payload throws. "protection_statistics" may be missing as a whole, yet
// once present it needs both counters. A non-array "supported_vpn_protocols" is skipped, while an
// element that cannot convert still throws. An empty mBypassApps is not written and reads back as
// an empty list.
VEL_IPC_ROWS(E12,
             field("state", &E12::mState),
             field("tracking_protection_enabled", &E12::mTrackingProtectionEnabled),
             field("browsing_protection_enabled", &E12::mBrowsingProtectionEnabled),
             field("tracking_protection_https_mode", &E12::mTrackingProtectionHttpsMode),
             field("browsing_protection_https_mode", &E12::mBrowsingProtectionHttpsMode),
             field("bytes_transferred", &E12::mBytesTransferred),
             object<E12>("protection_statistics",
                         {field("harmful_sites", &E12::mHarmfulSites, kRequired),
                          field("tracking_attempts", &E12::mTrackingAttempts, kRequired)}),
             selectedSite(&E12::mSelectedSiteId),
             field("current_vpn_protocol", &E12::mCurrentVpnProtocol),
             field("supported_vpn_protocols", &E12::mSupportedVpnProtocols, kIfArray),
             field("killswitch_enabled", &E12::mKillswitchEnabled),
             field("bypass_supported", &E12::mBypassSupported),
             field("bypass_apps", &E12::mBypassApps, kIfArray, kNonEmpty),
             field("lowered_protection_enabled", &E12::mLoweredProtectionEnabled, kRequired),
             field("automatic_site_selection_enabled", &E12::mAutomaticSiteSelectionEnabled, kRequired),
             field("connect_at_startup_enabled", &E12::mConnectAtStartupEnabled, kRequired),
             field("reboot_required", &E12::mRebootRequired, kRequired))

using E13 = VELIpcMessageStatisticsUpdate;
// The same two counters sit directly in the payload here, not in a nested object, and an update
// lacking either one is refused.
VEL_IPC_ROWS(E13,
             field("harmful_sites", &E13::mHarmfulSites, kRequired),
             field("tracking_attempts", &E13::mTrackingAttempts, kRequired))

using E14 = VELIpcMessageVpnStatusChanged;
// An empty site id is not written, so the receiver keeps its own empty id and both sides agree
// that nothing is selected.
VEL_IPC_ROWS(E14, field("state", &E14::mState), selectedSite(&E14::mSelectedSiteId))

using E16 = VELIpcMessageErrorInfo;
// "has_site_list" counts only next to "error": a payload holding just {"has_site_list": true}
// leaves mHasSiteList unset. The writer puts "error" in every payload, so its own events read back
// in full.
VEL_IPC_ROWS(E16, field("error", &E16::mError), triState<E16>("has_site_list", &E16::mHasSiteList, "error"))

// Backend texts are shown as they come; a member of another type reads as empty.
using E19 = VELIpcMessageBackendErrorWithText;
// No row here demands a key, so even a payload that is an array or null builds an event, with all
// its texts empty.
VEL_IPC_ROWS(E19,
             field("motd_id", &E19::mMessageId, kStringOrEmpty),
             field("reason", &E19::mReason, kStringOrEmpty),
             field("title", &E19::mTitle, kStringOrEmpty),
             field("message", &E19::mMessage, kStringOrEmpty),
             field("url", &E19::mUrl, kStringOrEmpty),
             field("url_text", &E19::mUrlText, kStringOrEmpty))

namespace {

// "sites" and "groups" in the client layout; read with every member of a
// record optional, an absent array reading as an empty list.
VELIpcFieldRow<VELIpcMessageSiteListChange> siteLists()
{
    using M = VELIpcMessageSiteListChange;
    // One row serves both keys because the writer fills them in a single call.
    VELIpcFieldRow<M> row;
    row.write = [](const M& m, json& payload) { writeSiteListJson(payload, m.mSites, m.mGroups); };
    row.read = [](M& m, const json& payload) {
        const auto sites = parseSitesFromJson(payload, false);
        const auto groups = parseSiteGroupsFromJson(payload, false);
        // Both lists are assigned even when parsing yields nothing, so the result never depends on
        // what the members held before.
        m.mSites = sites ? *sites : std::vector<VELSiteConfigPriv>();
        m.mGroups = groups ? *groups : std::vector<VELSiteGroupPriv>();
    };
    return row;
}

// A list that cannot be built leaves the member out rather than failing the
// answer; a list that cannot be read fully keeps the records read before the
// fault, as the receiver has nothing better to show.
VELIpcFieldRow<VELIpcMessageNetworkInfoList> networks()
{
    using M = VELIpcMessageNetworkInfoList;
    // The helper receives the whole payload rather than one member, so the row names no key.
    VELIpcFieldRow<M> row;
    row.write = [](const M& m, json& payload) { VELNetworkInfoHelper::toJson(m.mNetworks, payload); };
    // fromJson logs what it could not read; the result is not a failure here.
    row.read = [](M& m, const json& payload) { VELNetworkInfoHelper::fromJson(payload, m.mNetworks); };
    return row;
}

// The image bytes travel only with a successful download, and are required then.
VELIpcFieldRow<VELIpcMessageSiteFlagUpdated> flagData()
{
    using M = VELIpcMessageSiteFlagUpdated;
    VELIpcFieldRow<M> row;
    // Bytes left in mFlagData after a failed download stay behind. On success the key is written
    // even for an empty vector, as the reader insists on it; the bytes 0xFF and 0x00 go out as
    // [255,0].
    row.write = [](const M& m, json& payload) {
        if (m.mSucceeded)
            payload["flag_data"] = VELIpcCodec::toJson(m.mFlagData);
    };
    // mSucceeded must already hold the value from this payload. If this row ran before the one for
    // "succeeded", the flag would still be false and the bytes would be dropped without an error.
    // With success set, a missing key or a non-array throws.
    row.read = [](M& m, const json& payload) {
        if (m.mSucceeded)
            VELIpcCodec::fromJson(payload.at("flag_data"), m.mFlagData);
    };
    return row;
}

} // namespace

using E20 = VELIpcMessageSiteListChange;
// Unlike in the error event, "has_site_list" is read here whatever else is present. Only
// "is_automatic" is required, and without it the whole event is refused even though the lists have
// been read by then. The texts left out when empty read back as empty.
VEL_IPC_ROWS(E20,
             field("status", &E20::mStatus, kOptional, kNonEmpty),
             triState<E20>("has_site_list", &E20::mHasSiteList),
             siteLists(),
             field("current_site", &E20::mCurrentSite, kOptional, kNonEmpty),
             field("suggested_site", &E20::mSuggestedSite, kOptional, kNonEmpty),
             field("is_automatic", &E20::mIsAutomatic, kRequired))

VEL_IPC_ROWS(VELIpcMessageNetworkInfoList, networks())

using E31 = VELIpcServerRequestCompletionInfo;
// As all rows are required, an "http_code" of 0 in a received event was sent as 0 and is not a
// default.
VEL_IPC_ROWS(E31,
             field("request_id", &E31::mRequestId, kRequired),
             field("error", &E31::mError, kRequired),
             field("http_code", &E31::mHttpCode, kRequired))

// "succeeded" comes first: it decides whether "flag_data" is read.
using E35 = VELIpcMessageSiteFlagUpdated;
// The id, path and retry flag are written after a failed download too, so the reader can require
// them in both cases.
VEL_IPC_ROWS(E35,
             field("succeeded", &E35::mSucceeded, kRequired),
             field("flag_id", &E35::mFlagId, kRequired),
             field("flag_file_path", &E35::mFlagFilePath, kRequired),
             field("retry_scheduled", &E35::mRetryScheduled, kRequired),
             flagData())

using E37 = VELIpcMessageProtocolStatus;
// The keys match the C++ member names letter for letter, but they are wire text: renaming a member
// must leave its key as it is.
VEL_IPC_ROWS(E37,
             field("mProtocol", &E37::mProtocol, kRequired),
             field("mRequiresUserInteractionToSaveConfig", &E37::mRequiresUserInteractionToSaveConfig, kRequired))

using E39 = VELIpcMessageTelemetryEvent;
// Empty texts are written as "", which satisfies the required rule. One text that is not valid
// UTF-8 makes the whole event fail to serialize.
VEL_IPC_ROWS(E39,
             field("event_id", &E39::mEventId, kRequired),
             field("event_data", &E39::mEventData, kRequired),
             field("error_data", &E39::mErrorData, kRequired),
             field("error_category", &E39::mErrorCategory, kRequired))

using E41 = VELIpcMessageProtocolConfigurationSavingResult;
// The member's C++ type selects the conversion: "protocol_id" is a uint32_t, so a boolean there is
// refused.
VEL_IPC_ROWS(E41,
             field("result", &E41::mResult, kRequired),
             field("protocol_id", &E41::mProtocolId, kRequired))

// The JSON code of every message, compiled here once.
template class VELIpcEventMessage<VELIpcMessageTrafficUpdate>;
// A new event needs a line in this list. Other sources see only the declarations of
// serializeAsEvent and readFrom, so without it their use of the class would not link.
template class VELIpcEventMessage<VELIpcMessageCurrentServiceStatus>;
template class VELIpcEventMessage<VELIpcMessageStatisticsUpdate>;
template class VELIpcEventMessage<VELIpcMessageVpnStatusChanged>;
template class VELIpcEventMessage<VELIpcMessageErrorInfo>;
template class VELIpcEventMessage<VELIpcMessageBackendErrorWithText>;
template class VELIpcEventMessage<VELIpcMessageSiteListChange>;
template class VELIpcEventMessage<VELIpcMessageNetworkInfoList>;
template class VELIpcEventMessage<VELIpcServerRequestCompletionInfo>;
template class VELIpcEventMessage<VELIpcMessageSiteFlagUpdated>;
template class VELIpcEventMessage<VELIpcMessageProtocolStatus>;
template class VELIpcEventMessage<VELIpcMessageTelemetryEvent>;
template class VELIpcEventMessage<VELIpcMessageProtocolConfigurationSavingResult>;
