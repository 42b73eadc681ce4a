// Settings kept in memory for the helper's tests: what was written, and how
// often the store was synchronised.
#pragma once

#include "common/VELSettingsDelegate.h"

#include <map>
#include <mutex>

// Holds settings as text in one map, so a test can see what the code under test stored through
// VELSettingsDelegate. The setters for bool and numbers turn their value into a string and, like
// setString, go through set(); value() reads through getString(). One mutex guards both the map
// and the synchronise count. It is not recursive, so a method that holds it must not call another
// that locks it.
class MemorySettings : public VELSettingsDelegate {
public:
    void setString(const std::string& key, const std::string& value) override { set(key, value); }
    void setBool(const std::string& key, bool value) override { set(key, value ? "true" : "false"); }
    void setInt(const std::string& key, int32_t value) override { set(key, std::to_string(value)); }
    void setInt64(const std::string& key, int64_t value) override { set(key, std::to_string(value)); }
    bool getString(const std::string& key, std::string& value) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_values.find(key);
        if (it == m_values.end())
            return false;
        value = it->second;
        return true;
    }
    // The typed getters report every key as absent, even one that setInt or setBool wrote, and
    // leave the output argument alone. Numbers are read back as text: after setInt("k", 5),
    // value("k") gives "5".
    bool getInt(const std::string&, int32_t&) const override { return false; }
    bool getInt64(const std::string&, int64_t&) const override { return false; }
    bool getBool(const std::string&, bool&) const override { return false; }
    std::vector<std::string> keys() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> list;
        for (const auto& entry : m_values)
            list.push_back(entry.first);
        return list;
    }
    void remove(const std::string& key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.erase(key);
    }
    bool synchronize() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_synchronized;
        return true;
    }

    // An absent key and one stored as "" look the same here, since getString's result is dropped.
    // getString takes the lock, so this must not.
    std::string value(const std::string& key) const
    {
        std::string text;
        getString(key, text);
        return text;
    }
    int synchronized() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_synchronized;
    }

private:
    void set(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[key] = value;
    }
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
    int m_synchronized = 0;
};
