// The SDK's request builders: one function per engine request. Each fills
// the catalogue's message from its arguments, serializes it as a request
// (the catalogue adds "sentFromUserId" and wraps the payload under the
// request's key) and copies the bytes into the caller's buffer. They send
// nothing; the caller picks the buffer's type (a type 4 buffer only for the
// network list and the protocol status) and sends it.
//
// Each returns the buffer's setData result: false when serialization gave
// no bytes (a text that is not valid UTF-8), the buffer then unchanged.
#pragma once

#include "sdk/OmVpnIpcData.h"

#include <string>
#include <vector>

// "connect" with the site when enabled, else "disconnect" (site ignored).
bool buildVpnOnOffRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled, const std::string& siteId);
bool buildSetCurrentSiteRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& siteId);
bool buildSetVpnProtocolRequest(OmVpnSDK::OmVpnIpcData& target, int protocol);
// Empty language, URL or CA: the member is left out.
bool buildInitRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& userAgent, const std::string& language,
                      const std::string& backendUrl, const std::string& backendCaPem);
bool buildReadyForEventRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& eventName);
bool buildTrackingProtectionRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled);
bool buildBrowsingProtectionRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled);
// Not periodic, not foreground; an empty request id is left out.
bool buildStatusRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& requestId);
bool buildPeriodicStatusRequest(OmVpnSDK::OmVpnIpcData& target, bool foreground);
bool buildForegroundRequest(OmVpnSDK::OmVpnIpcData& target);
bool buildAutomaticSiteSelectionRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled);
bool buildConnectAtStartupRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled);
bool buildKillswitchRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled);
bool buildTrustedNetworkRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& networkId, bool trusted);
bool buildGetNetworksRequest(OmVpnSDK::OmVpnIpcData& target);
bool buildTrackingHttpsModeRequest(OmVpnSDK::OmVpnIpcData& target, int mode);
bool buildBrowsingHttpsModeRequest(OmVpnSDK::OmVpnIpcData& target, int mode);
bool buildAcknowledgeBackendMessageRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& motdId,
                                           bool systemNotificationShown);
bool buildSetLanguageRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& language);
bool buildGetSiteFlagRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& flagId,
                             const std::string& flagFilePath, bool forceDownload);
bool buildGetProtocolStatusRequest(OmVpnSDK::OmVpnIpcData& target, int protocol);
bool buildSaveProtocolConfigurationRequest(OmVpnSDK::OmVpnIpcData& target, int protocol);
bool buildSetBypassAppsRequest(OmVpnSDK::OmVpnIpcData& target, const std::vector<std::string>& identifiers);
bool buildSetServerConfigurationRequest(OmVpnSDK::OmVpnIpcData& target, const std::string& backendUrl,
                                        const std::string& backendCaPem);
bool buildLoweredProtectionRequest(OmVpnSDK::OmVpnIpcData& target, bool enabled);

// This process's real uid as decimal text, read on every call: the
// sender-user-id provider the SDK registers with the catalogue (defined by
// the support library, whose settings name the user the same way).
std::string getUserIdString();
// A new random UUID, upper-case, in the 8-4-4-4-12 grouping without braces.
std::string createUuidString();
