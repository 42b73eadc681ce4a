// VELSettingsCache: the values this process has set since it started, so a
// change reads back at once, before the privileged helper has stored it.
//
// One process-wide map from key to an immutable item, guarded by the settings
// mutex (recursive; the settings manager also holds it around its pending
// changes and its whole write). An item answers only the getter of its own
// type; every other getter returns the caller's default, never a conversion.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VELSettingsCache {
public:
    using StringList = std::vector<std::string>;
    using Bytes = std::vector<uint8_t>;

    class CacheItem {
    public:
        explicit CacheItem(int32_t type) : m_type(type) {}
        virtual ~CacheItem() = default;
        virtual std::string getString(const std::string& defaultValue) const { return defaultValue; }
        virtual int32_t getInt(int32_t defaultValue) const { return defaultValue; }
        virtual int64_t getInt64(int64_t defaultValue) const { return defaultValue; }
        virtual bool getBool(bool defaultValue) const { return defaultValue; }
        virtual StringList getStringList(const StringList& defaultValue) const { return defaultValue; }
        virtual Bytes getByteArray(const Bytes& defaultValue) const { return defaultValue; }
        int32_t type() const { return m_type; }

    private:
        int32_t m_type;
    };

    class CacheItemString : public CacheItem {
    public:
        explicit CacheItemString(std::string v) : CacheItem(1), m_value(std::move(v)) {}
        std::string getString(const std::string&) const override { return m_value; }

    private:
        std::string m_value;
    };
    class CacheItemInt : public CacheItem {
    public:
        explicit CacheItemInt(int32_t v) : CacheItem(2), m_value(v) {}
        int32_t getInt(int32_t) const override { return m_value; }

    private:
        int32_t m_value;
    };
    class CacheItemInt64 : public CacheItem {
    public:
        explicit CacheItemInt64(int64_t v) : CacheItem(3), m_value(v) {}
        int64_t getInt64(int64_t) const override { return m_value; }

    private:
        int64_t m_value;
    };
    class CacheItemBool : public CacheItem {
    public:
        explicit CacheItemBool(bool v) : CacheItem(4), m_value(v) {}
        bool getBool(bool) const override { return m_value; }

    private:
        bool m_value;
    };
    class CacheItemStringList : public CacheItem {
    public:
        explicit CacheItemStringList(StringList v) : CacheItem(5), m_value(std::move(v)) {}
        StringList getStringList(const StringList&) const override { return m_value; }

    private:
        StringList m_value;
    };
    class CacheItemByteArray : public CacheItem {
    public:
        explicit CacheItemByteArray(Bytes v) : CacheItem(6), m_value(std::move(v)) {}
        Bytes getByteArray(const Bytes&) const override { return m_value; }

    private:
        Bytes m_value;
    };

    using ItemPtr = std::shared_ptr<const CacheItem>;

    static VELSettingsCache& instance();
    // The settings mutex.
    static std::recursive_mutex& mutex();

    ItemPtr find(const std::string& key) const;
    void store(const std::string& key, ItemPtr item);
    void erase(const std::string& key);
    void clear();

private:
    std::map<std::string, ItemPtr> m_items;
};
