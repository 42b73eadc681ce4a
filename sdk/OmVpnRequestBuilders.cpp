/*
 * Turns plain arguments into serialized engine requests. A builder fills one message object on the
 * stack, leaves members it has no argument for at the message's own defaults, and ends in store,
 * which serializes the message and hands the bytes to the caller's buffer. Requests that differ
 * only in message type or in one flag share storeEnabled and storeHttpsMode. No state is kept
 * between calls, so the order of calls does not matter here. createUuidString stands apart and
 * only reformats a fresh UUID.
 */
#include "sdk/OmVpnRequestBuilders.h"

#include "common/VELSystemUtil.h"
#include "ipc/VELIpcRequestMessages.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

using OmVpnSDK::OmVpnIpcData;

namespace {

// Serializes the message (on the caller's stack) into the target buffer.
bool store(OmVpnIpcData& target, VELIpcMessageBase& message)
{
    // The serializer reports the byte count through this variable, so the call must come before
    // length is read.
    size_t length = 0;
    const char* bytes = message.serializeAsRequest(length);
    // The bytes are used while the message is still alive, and nothing here frees them. The cast
    // changes only the pointer's type, and setData's answer becomes the result of the calling
    // builder.
    return target.setData(reinterpret_cast<const uint8_t*>(bytes), length);
}

// Message must be default constructible, derive from VELIpcMessageBase and have a member called
// mEnabled. A message whose switch has another name, such as mIsAutomatic or mTrusted, cannot go
// through here and needs its own builder body.
template <class Message>
bool storeEnabled(OmVpnIpcData& target, bool enabled)
{
    Message message;
    message.mEnabled = enabled;
    return store(target, message);
}

// One message type serves both features, and exactly one of the two update flags is set. With
// tracking true, mUpdateTracking is true and mUpdateBrowsing false; with tracking false it is the
// other way round. The mode is passed on without a range check.
bool storeHttpsMode(OmVpnIpcData& target, bool tracking, int mode)
{
    VELIpcMessageUpdateHttpsBlockingMode message;
    message.mUpdateTracking = tracking;
    message.mUpdateBrowsing = !tracking;
    message.mHttpsMode = mode;
    return store(target, message);
}

} // namespace

bool buildVpnOnOffRequest(OmVpnIpcData& target, bool enabled, const std::string& siteId)
{
    // On and off are two message types rather than one with a flag, so the off branch returns
    // before siteId is read.
    if (!enabled) {
        VELIpcSetVpnOff message;
        return store(target, message);
    }
    VELIpcSetVpnOn message;
    message.mSiteId = siteId;
    return store(target, message);
}

bool buildSetCurrentSiteRequest(OmVpnIpcData& target, const std::string& siteId)
{
    VELIpcSetCurrentSite message;
    message.mSiteId = siteId;
    return store(target, message);
}

// The number goes into the message as given; a value outside the known protocols is not caught at
// this point.
bool buildSetVpnProtocolRequest(OmVpnIpcData& target, int protocol)
{
    VELIpcSetVpnProtocol message;
    message.mProtocol = protocol;
    return store(target, message);
}

// All four texts are assigned even when empty, so leaving out an empty member is up to the
// serialization, not to this function.
bool buildInitRequest(OmVpnIpcData& target, const std::string& userAgent, const std::string& language,
                      const std::string& backendUrl, const std::string& backendCaPem)
{
    VELIpcMessageInit message;
    message.mAppUserAgent = userAgent;
    message.mCurrentLanguage = language;
    message.mBackendUrlFromClient = backendUrl;
    message.mBackendCaPemFromClient = backendCaPem;
    return store(target, message);
}

bool buildReadyForEventRequest(OmVpnIpcData& target, const std::string& eventName)
{
    VELIpcMessageReadyForEvent message;
    message.mEventName = eventName;
    return store(target, message);
}

bool buildTrackingProtectionRequest(OmVpnIpcData& target, bool enabled)
{
    return storeEnabled<VELIpcMessageUpdateTrackingProtection>(target, enabled);
}

bool buildBrowsingProtectionRequest(OmVpnIpcData& target, bool enabled)
{
    return storeEnabled<VELIpcMessageUpdateBrowsingProtection>(target, enabled);
}

// Shares its message type with buildPeriodicStatusRequest. Only the id is set here, so the
// periodic and foreground flags rely on the message's defaults; changing those defaults would
// change this request.
bool buildStatusRequest(OmVpnIpcData& target, const std::string& requestId)
{
    VELIpcMessageGetStatus message;
    message.mRequestId = requestId;
    return store(target, message);
}

// The request is periodic whatever foreground says, and it sets no request id.
bool buildPeriodicStatusRequest(OmVpnIpcData& target, bool foreground)
{
    VELIpcMessageGetStatus message;
    message.mIsPeriodic = true;
    message.mIsForeground = foreground;
    return store(target, message);
}

bool buildForegroundRequest(OmVpnIpcData& target)
{
    VELIpcMessageBringOtherGuiInstanceToForeground message;
    return store(target, message);
}

bool buildAutomaticSiteSelectionRequest(OmVpnIpcData& target, bool enabled)
{
    VELIpcSetAutomaticSiteSelection message;
    message.mIsAutomatic = enabled;
    return store(target, message);
}

bool buildConnectAtStartupRequest(OmVpnIpcData& target, bool enabled)
{
    return storeEnabled<VELIpcSetConnectAtStartup>(target, enabled);
}

bool buildKillswitchRequest(OmVpnIpcData& target, bool enabled)
{
    return storeEnabled<VELIpcSetKillswitch>(target, enabled);
}

bool buildTrustedNetworkRequest(OmVpnIpcData& target, const std::string& networkId, bool trusted)
{
    VELIpcSetTrustedNetwork message;
    message.mUniqueId = networkId;
    message.mTrusted = trusted;
    return store(target, message);
}

bool buildGetNetworksRequest(OmVpnIpcData& target)
{
    VELIpcGetNetworks message;
    return store(target, message);
}

// The fixed true picks the tracking side of the shared message; buildBrowsingHttpsModeRequest
// passes false for the other side.
bool buildTrackingHttpsModeRequest(OmVpnIpcData& target, int mode)
{
    return storeHttpsMode(target, true, mode);
}

bool buildBrowsingHttpsModeRequest(OmVpnIpcData& target, int mode)
{
    return storeHttpsMode(target, false, mode);
}

bool buildAcknowledgeBackendMessageRequest(OmVpnIpcData& target, const std::string& motdId,
                                           bool systemNotificationShown)
{
    VELIpcMessageAcknowledgeBackendMessage message;
    message.mMessageId = motdId;
    message.mSystemNotificationShown = systemNotificationShown;
    return store(target, message);
}

bool buildSetLanguageRequest(OmVpnIpcData& target, const std::string& language)
{
    VELIpcMessageSetLanguage message;
    message.mLanguage = language;
    return store(target, message);
}

bool buildGetSiteFlagRequest(OmVpnIpcData& target, const std::string& flagId, const std::string& flagFilePath,
                             bool forceDownload)
{
    VELIpcGetSiteFlag message;
    message.mFlagId = flagId;
    message.mFlagFilePath = flagFilePath;
    message.mForceDownload = forceDownload;
    return store(target, message);
}

bool buildGetProtocolStatusRequest(OmVpnIpcData& target, int protocol)
{
    VELIpcMessageGetProtocolStatus message;
    message.mProtocol = protocol;
    return store(target, message);
}

bool buildSaveProtocolConfigurationRequest(OmVpnIpcData& target, int protocol)
{
    VELIpcMessageSaveProtocolConfiguration message;
    message.mProtocol = protocol;
    return store(target, message);
}

// The strings are passed on in the caller's order without being parsed, so a malformed identifier
// is not noticed here.
bool buildSetBypassAppsRequest(OmVpnIpcData& target, const std::vector<std::string>& identifiers)
{
    VELIpcSetVpnBypassApps message;
    message.mBypassApps = identifiers;
    return store(target, message);
}

// Carries the same two values as the last arguments of buildInitRequest, but in a message of its
// own whose members have different names.
bool buildSetServerConfigurationRequest(OmVpnIpcData& target, const std::string& backendUrl,
                                        const std::string& backendCaPem)
{
    VELIpcMessageSetServerConfiguration message;
    message.mBackendUrl = backendUrl;
    message.mBackendCaPem = backendCaPem;
    return store(target, message);
}

bool buildLoweredProtectionRequest(OmVpnIpcData& target, bool enabled)
{
    return storeEnabled<VELIpcSetLoweredProtection>(target, enabled);
}

std::string createUuidString()
{
    // The support library's form is lower-case and in braces.
    std::string text = createUuid();
    // remove_if only moves the kept characters to the front and returns their new end; erase then
    // cuts off the leftover tail. A braced text of 38 characters comes out with 36.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '{' || c == '}'; }), text.end());
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF. Digits and hyphens pass through unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}
