// The SDK's customization reader: the same deciphering, parsing and value
// rules as the programs' reader, with the SDK's own accessors and its own
// process-wide map. The SDK's initialisation loads it with `true`, which asks
// the customization library for its data in the way every program does.
#pragma once

#include "common/VELCustomization.h"

#include <string>

namespace VELSdk {

// True when the map holds at least one entry. The flag is kept process-wide
// and its negation is passed to OmVpnCustomization::instance. Once a map
// exists the call answers at once and keeps the first flag.
bool loadCustomization(bool flag);
// The flag given to the call that loaded the map.
bool customizationFlag();

std::string getConfigName();              // "unknown"
std::string getVersion();                 // "9.9.9.9"
bool isInHouseClientAppName();            // "UserAgentAppName" holds "omvel"
std::string getBundleId();                // required: throws std::out_of_range when absent
std::string getTaveloAppName();           // ""
std::string getUserAgentAppName();        // "app"
std::string getConflictingProductBundleId(); // ""
std::string getServiceUserName();         // "_omvpn_" + config
std::string getClientGroupName();         // getServiceUserName() + "_clients"
// The namespace of the SDK's log set-up: "vel" for in-house clients, else "default".
std::string getSdkLogNamespace();

// Replaces or drops the map, for tests of code that reads it.
void installCustomizationMapForTesting(const CustomizationMap& map);
void clearCustomizationForTesting();

} // namespace VELSdk
