// The desktop client's view of the customization: accessors under the names
// the client uses, over the one process-wide map of the customization reader
// (an empty value counts as absent there), and the values derived from them.
#pragma once

// getConfigDirectory and getServiceBinaryPath are the customization
// reader's own, shared with the helper programs; isIntelCpu is among the
// system utilities.
#include "common/VELCustomization.h"
#include "common/VELSystemUtil.h"

#include <cstdint>
#include <string>
#include <vector>

std::string getCustomizationConfigName();   // "config", default "unknown"
std::string getCustomizationVersion();      // "Version", default "9.9.9.9"
std::string getCustomizationTaveloAppName(); // "TaveloAppName", default ""
std::string getCustomizationUpdateUrl();
std::string getCustomizationUpdateDownloadUrl();
std::string getCustomizationLumo2UpdateDownloadUrl();
std::string getCustomizationLumo2UpdateChannelName();
std::string getCustomizationSupportFolder();
std::string getCustomizationBundleId();     // "" when the customization lacks it

// The installed application bundle named by "AppInstallName" (default: the
// "TaveloAppName" value) in the applications folder, with ".app".
std::string getApplicationBundlePath();

// "https://" + "ProvisionHost"; "" when there is no host and a client may
// supply the backend address ("AllowProvisioningUrlOverride").
std::string getProvisioningUrl();

// "UserAgentPrefix/Version", or "" without a prefix.
std::string getCustomizationUserAgent();

// Whether "UserAgentAppName" holds the in-house marker.
bool hasMakerUserAgentMarker();
// The analytics service's name for in-house builds, "" otherwise.
std::string getUpstreamServiceName();

// The deciphered CA certificates (PEM) of the customization library; false
// with `caData` cleared when the section is missing or empty, false when it
// does not decipher.
bool getCustomizationCaData(std::vector<uint8_t>& caData);
