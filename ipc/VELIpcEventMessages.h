// The events the engine sends to its clients ("telemetry_event" is made
// inside the client itself). Each class is built either empty, for the
// engine to fill and serialize, or from a parsed document, as createFromData
// does; its field table (VELIpcEventMessage) holds the writer and reader
// rules of every member.
#pragma once

#include "ipc/VELIpcEventMessage.h"
#include "ipc/VELNetworkInfoHelper.h"
#include "ipc/VELSiteList.h"

#include <cstdint>
#include <string>
#include <vector>

// The declarations share one shape: id, key, rows, the two constructors.
#define VEL_IPC_EVENT_HEADER(Class, id, key)                   \
public:                                                        \
    static constexpr int kTypeId = id;                         \
    static constexpr const char kKey[] = key;                  \
    static const std::vector<VELIpcFieldRow<Class>>& rows();   \
    Class() = default;                                         \
    explicit Class(const nlohmann::json& document) { readFrom(document); }

// The class passes itself to its base, which reaches the key, id and rows through D. readFrom runs
// in the constructor's body, after the member initializers, so an absent optional member keeps the
// initial value given here. Calling it from the base constructor would let the initializers
// overwrite what was read.
class VELIpcMessageTrafficUpdate : public VELIpcEventMessage<VELIpcMessageTrafficUpdate> {
    // The id is what messageType() returns and is not written to the JSON; a receiver finds the
    // class by the key. The macro leaves public access in force, so the fields after it can be set
    // directly.
    VEL_IPC_EVENT_HEADER(VELIpcMessageTrafficUpdate, 11, "traffic_update")
    uint64_t mBytes = 0;
};

class VELIpcMessageCurrentServiceStatus : public VELIpcEventMessage<VELIpcMessageCurrentServiceStatus> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageCurrentServiceStatus, 12, "current_service_status")
    int mState = 0;
    bool mTrackingProtectionEnabled = false;
    bool mBrowsingProtectionEnabled = false;
    int mTrackingProtectionHttpsMode = 0;
    int mBrowsingProtectionHttpsMode = 0;
    // Written as a signed 64-bit number: the highest value, 2^64-1, goes out as -1.
    uint64_t mBytesTransferred = 0;
    // This and mTrackingAttempts travel inside "protection_statistics" and stay 0 when a received
    // status lacks that object.
    uint64_t mHarmfulSites = 0;
    uint64_t mTrackingAttempts = 0;
    // Empty means no selection, and "selected_site" is then not written.
    std::string mSelectedSiteId;
    int mCurrentVpnProtocol = 0;
    // An empty list is still written, as [], unlike mBypassApps.
    std::vector<int> mSupportedVpnProtocols;
    bool mKillswitchEnabled = false;
    bool mBypassSupported = false;
    std::vector<std::string> mBypassApps;
    // From here on the members must be present in a received status, so these initial values
    // matter only for an event filled by hand.
    bool mLoweredProtectionEnabled = false;
    bool mAutomaticSiteSelectionEnabled = false;
    bool mConnectAtStartupEnabled = false;
    bool mRebootRequired = false;
};

class VELIpcMessageStatisticsUpdate : public VELIpcEventMessage<VELIpcMessageStatisticsUpdate> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageStatisticsUpdate, 13, "statistics_update")
    uint64_t mHarmfulSites = 0;
    uint64_t mTrackingAttempts = 0;
};

class VELIpcMessageVpnStatusChanged : public VELIpcEventMessage<VELIpcMessageVpnStatusChanged> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageVpnStatusChanged, 14, "vpn_status_changed")
    int mState = 0;
    std::string mSelectedSiteId;
};

class VELIpcMessageErrorInfo : public VELIpcEventMessage<VELIpcMessageErrorInfo> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageErrorInfo, 16, "error")
    int mError = 0;
    // Holds a VELTriState value, not a bool. Assigning true would store 1, which is
    // VELTriStateFalse and goes out as false; true is 2.
    int mHasSiteList = VELTriStateUnset;
};

// mMessageId travels under the key "motd_id"; the other keys follow their member names. A received
// number or null leaves the text empty.
class VELIpcMessageBackendErrorWithText : public VELIpcEventMessage<VELIpcMessageBackendErrorWithText> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageBackendErrorWithText, 19, "backend_error_with_text")
    std::string mMessageId;
    std::string mReason;
    std::string mTitle;
    std::string mMessage;
    std::string mUrl;
    std::string mUrlText;
};

class VELIpcMessageSiteListChange : public VELIpcEventMessage<VELIpcMessageSiteListChange> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageSiteListChange, 20, "site_list")
    std::string mStatus;
    // A VELTriState value as in the error event; unset is not written, and it is not derived from
    // whether the lists below are empty.
    int mHasSiteList = VELTriStateUnset;
    std::vector<VELSiteConfigPriv> mSites;
    std::vector<VELSiteGroupPriv> mGroups;
    std::string mCurrentSite;
    std::string mSuggestedSite;
    bool mIsAutomatic = false;
};

// A malformed record does not make reading throw, so a received list may be shorter than the one
// sent.
class VELIpcMessageNetworkInfoList : public VELIpcEventMessage<VELIpcMessageNetworkInfoList> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageNetworkInfoList, 29, "networkinfo_list")
    VELNetworkInfoHelper::NetInfoList mNetworks;
};

// A received object always had all its members in the payload; one missing or unconvertible member
// makes the constructor throw.
class VELIpcServerRequestCompletionInfo : public VELIpcEventMessage<VELIpcServerRequestCompletionInfo> {
    VEL_IPC_EVENT_HEADER(VELIpcServerRequestCompletionInfo, 31, "server_request_completed")
    std::string mRequestId;
    int mError = 0;
    int mHttpCode = 0;
};

class VELIpcMessageSiteFlagUpdated : public VELIpcEventMessage<VELIpcMessageSiteFlagUpdated> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageSiteFlagUpdated, 35, "site_flag_updated")
    bool mSucceeded = false;
    // The id, path and retry flag are meaningful to the reader whether or not the download
    // succeeded, as they are always sent.
    std::string mFlagId;
    std::string mFlagFilePath;
    bool mRetryScheduled = false;
    // The image bytes; travel only when mSucceeded is true.
    std::vector<uint8_t> mFlagData;
};

// The unsigned type of mProtocol decides which JSON is accepted: changing it to int would select
// another conversion.
class VELIpcMessageProtocolStatus : public VELIpcEventMessage<VELIpcMessageProtocolStatus> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageProtocolStatus, 37, "protocol_status")
    uint32_t mProtocol = 0;
    bool mRequiresUserInteractionToSaveConfig = false;
};

class VELIpcMessageTelemetryEvent : public VELIpcEventMessage<VELIpcMessageTelemetryEvent> {
    VEL_IPC_EVENT_HEADER(VELIpcMessageTelemetryEvent, 39, "telemetry_event")
    std::string mEventId;
    std::string mEventData;
    // Sent even when empty, since the reader refuses an event without the key.
    std::string mErrorData;
    int mErrorCategory = 0;
};

class VELIpcMessageProtocolConfigurationSavingResult
    : public VELIpcEventMessage<VELIpcMessageProtocolConfigurationSavingResult> {
    // The key wraps the payload, so a document looks like {"protocol_configuration_saving_result":
    // {"result": 0, "protocol_id": 7}}.
    VEL_IPC_EVENT_HEADER(VELIpcMessageProtocolConfigurationSavingResult, 41, "protocol_configuration_saving_result")
    int mResult = 0;
    uint32_t mProtocolId = 0;
};

#undef VEL_IPC_EVENT_HEADER
