// VELSettingsStorage: typed access to one application domain of the
// preferences store, bound at creation to a user scope and a read-only flag.
//
// Reads never fail: a missing key gives the caller's default, a value of
// another type gives the default and a warning naming both types. Writes
// change the process's view of the domain at once; they reach the file only
// when a caller synchronises the domain (synchronize()). A read-only storage
// refuses every write with false, silently.
#pragma once

#include "platform/prefs/PrefValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VELSettingsStoragePrivate;

class VELSettingsStorage {
public:
    // Modes: 0 current user, 1 current user read-only, 2 any user,
    // 3 any user read-only; any other value behaves like 0.
    static std::shared_ptr<VELSettingsStorage> create(const std::string& domain, int32_t mode);
    virtual ~VELSettingsStorage();

    std::string getString(const std::string& key, const std::string& defaultValue) const;
    // A boolean; else a number (non-zero is true); else the text "true".
    bool getBool(const std::string& key, bool defaultValue) const;
    bool hasValue(const std::string& key) const;
    // Every key of the domain in this storage's scope, in the store's order.
    std::vector<std::string> keys() const;
    // The stored value when it has the expected type (either integer width
    // counts as a number); else nothing, with the type warning. `exists` tells
    // whether any value is stored under the key.
    std::optional<OM::PrefValue> getValue(const std::string& key, OM::PrefType expected, bool* exists = nullptr) const;

    bool setString(const std::string& key, const std::string& value);
    bool setBool(const std::string& key, bool value);
    // Any typed value (a number keeps its width).
    bool setValue(const std::string& key, const OM::PrefValue& value);
    bool remove(const std::string& key);
    // Writes this process's changes of the domain to disk; false when that failed.
    bool synchronize();

    const std::string& domain() const;
    bool isReadOnly() const;
    bool isAnyUser() const;

private:
    explicit VELSettingsStorage(std::unique_ptr<VELSettingsStoragePrivate> d);
    std::unique_ptr<VELSettingsStoragePrivate> d;
};
