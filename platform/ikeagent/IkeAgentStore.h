// IkeAgentStore: the IKE agent's saved VPN configuration, one JSON file in
// the agent's state folder.
//
// A write replaces the file atomically (temporary file, fsync, rename, fsync
// of the folder), so a crash leaves either the old or the new configuration,
// never a torn one. A file that cannot be parsed is treated as "no
// configuration" and logged, not trusted in part.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct IkeAgentConfiguration {
    std::string server;
    std::string localizedDescription;
    std::string localIdentifier;
    bool onDemandEnabled = false;
    nlohmann::json onDemandRules = nlohmann::json::object();
};

class IkeAgentStore {
public:
    static constexpr const char* kFileName = "configuration.json";

    // The folder is created on the first write.
    explicit IkeAgentStore(std::string folder);

    std::optional<IkeAgentConfiguration> load() const;
    bool save(const IkeAgentConfiguration& configuration) const;
    // True when no configuration is left afterwards.
    bool remove() const;
    std::string path() const;

private:
    std::string m_folder;
};
