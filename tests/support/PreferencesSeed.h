// Seeds one typed value into a preferences file before a program under test
// starts, keeping whatever the file already holds (a test's own seed wins).
#pragma once

#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/stat.h>

namespace testsupport {

inline bool seedPreferenceIfAbsent(const std::string& folder, const std::string& domain, const std::string& key,
                                   const std::string& type, const nlohmann::json& value)
{
    const std::string path = folder + "/" + domain + ".json";
    nlohmann::json all = nlohmann::json::parse(readFile(path), nullptr, false);
    if (!all.is_object())
        all = nlohmann::json::object();
    if (all.contains(key))
        return true;
    all[key] = {{"type", type}, {"value", value}};
    std::string made;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        made = folder.substr(0, slash);
        ::mkdir(made.c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
    return writeFile(path, all.dump()) && ::chmod(path.c_str(), 0644) == 0;
}

// The in-tunnel gateway of the engine's backend access defaults to an address
// beyond this machine; tests point it at a closed loopback port so nothing a
// test does can send a packet off the machine.
inline bool seedLoopbackGateway(const std::string& root, const std::string& domain)
{
    return seedPreferenceIfAbsent(root + "/var/lib/ombrix/preferences", domain, "GatewayBackendUrl", "string",
                                  "https://127.0.0.1:1");
}

// The engine's captive-portal checks resolve and probe the build's probe
// hosts through the machine's own resolver; tests that run the engine outside
// a namespace of their own turn them off so no lookup leaves the machine. A
// test that serves the probe hosts itself seeds its own value first.
inline bool seedNoCaptivePortalChecks(const std::string& root, const std::string& domain)
{
    return seedPreferenceIfAbsent(root + "/var/lib/ombrix/preferences", domain, "CaptivePortalChecksEnabled",
                                  "boolean", false);
}

} // namespace testsupport
