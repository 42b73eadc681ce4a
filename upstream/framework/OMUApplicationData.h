// OMUApplicationData: application data of a given version that the framework
// attaches to every later event, until it is changed again.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

class OMUApplicationData {
public:
    // initWithVersion:withData:
    OMUApplicationData(std::string version, nlohmann::json data) : m_version(std::move(version)), m_data(std::move(data)) {}

    const std::string& version() const { return m_version; }
    const nlohmann::json& data() const { return m_data; }
    nlohmann::json toJson() const { return {{"version", m_version}, {"data", m_data}}; }

private:
    std::string m_version;
    nlohmann::json m_data;
};
