// What a test client of the engine heard, in order: the VPN states and the
// error codes of its events; and the engine's retry budget, seeded before it
// starts.
#pragma once

#include "tests/engine_e2e/EngineProcessFixture.h"
#include "tests/support/PreferencesSeed.h"

#include <string>
#include <vector>

namespace e2e {

inline std::vector<int> vpnStatesIn(const std::string& output)
{
    std::vector<int> states;
    for (const auto& event : enginee2e::eventsIn(output, "vpn_status_changed"))
        states.push_back(event.value("state", 0));
    return states;
}

inline std::vector<int> errorCodesIn(const std::string& output)
{
    std::vector<int> codes;
    for (const auto& event : enginee2e::eventsIn(output, "error"))
        codes.push_back(event.value("error", 0));
    return codes;
}

// "MaxVpnAutoRetries" for the engine of the prefix `root`.
inline bool seedRetryBudget(const std::string& root, int retries)
{
    return testsupport::seedPreferenceIfAbsent(root + "/var/lib/ombrix/preferences",
                                               testsupport::customizationValue("BundleId"), "MaxVpnAutoRetries",
                                               "integer", retries);
}

} // namespace e2e
