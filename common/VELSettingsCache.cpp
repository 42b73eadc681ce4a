/*
 * Each access to the map takes the one settings mutex, so a thread that already holds it can call
 * in again. An item returned by find stays valid after a later store, erase or clear, because the
 * caller shares its ownership.
 */
#include "common/VELSettingsCache.h"

VELSettingsCache& VELSettingsCache::instance()
{
    static VELSettingsCache cache;
    return cache;
}

std::recursive_mutex& VELSettingsCache::mutex()
{
    static std::recursive_mutex settingsMutex;
    return settingsMutex;
}

VELSettingsCache::ItemPtr VELSettingsCache::find(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second;
}

void VELSettingsCache::store(const std::string& key, ItemPtr item)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    m_items[key] = std::move(item);
}

void VELSettingsCache::erase(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    m_items.erase(key);
}

void VELSettingsCache::clear()
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    m_items.clear();
}
