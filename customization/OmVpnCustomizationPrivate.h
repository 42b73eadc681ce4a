// Private part of OmVpnCustomization: the cache of section copies, one entry
// per data set, filled on its first request and never refilled.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class OmVpnCustomizationPrivate {
public:
    OmVpnCustomizationPrivate() = default;
    virtual ~OmVpnCustomizationPrivate() = default;

    // The cached bytes of `cacheName`, read from section `sectionName` on
    // first use; null and 0 when that section is missing or empty.
    const uint8_t* getData(const char* cacheName, const char* sectionName, size_t& size);

private:
    bool ensureInitializedEmbeddedDataForName(const std::string& cacheName, const char* sectionName);
    static bool getEmbeddedDataFromBinary(std::vector<uint8_t>& target, const char* dataSectionIdStr);

    // Readers normally make their first request before other threads start;
    // the lock keeps an early overlap from corrupting the map anyway.
    std::mutex m_lock;
    std::map<std::string, std::vector<uint8_t>> m_cache;
};
