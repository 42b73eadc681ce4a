/*
 * Gives access to one preferences domain, with its scope and write permission fixed when create
 * builds the object. No values are kept here: each read asks OM::Preferences again, and the typed
 * ones pass through a shared type check. Changes go straight to OM::Preferences unless the store
 * is read-only; synchronize then asks it to bring the domain up to date.
 */
#include "common/VELSettingsStorage.h"

#include "common/Log.h"
#include "platform/prefs/Preferences.h"

class VELSettingsStoragePrivate {
public:
    std::string domain;
    OM::PrefScope scope = OM::PrefScope::CurrentUser;
    bool readOnly = false;

    std::optional<OM::PrefValue> getValue(const std::string& key, OM::PrefType expected, bool* exists) const
    {
        auto value = OM::Preferences::copyValue(key, domain, scope);
        // Set before the type check, so a caller can tell an absent key from one of another type:
        // a string read as Boolean gives true here and no value.
        if (exists)
            *exists = value.has_value();
        if (!value)
            return std::nullopt;
        const bool expectNumber = expected == OM::PrefType::Integer || expected == OM::PrefType::Integer64;
        // Either integer width satisfies a request for the other; the caller then picks toInt32 or
        // toInt64.
        if (value->type() == expected || (expectNumber && value->isNumber()))
            return value;
        OM::Log(OM::LogWarning, "getValue") << "key '" << key << "'" << " has invalid type "
                                            << OM::prefTypeName(value->type()) << " expected "
                                            << OM::prefTypeName(expected);
        return std::nullopt;
    }
};

std::shared_ptr<VELSettingsStorage> VELSettingsStorage::create(const std::string& domain, int32_t mode)
{
    // Checked before anything is built, so a bad domain yields null and callers must test for it.
    if (!OM::Preferences::isValidDomain(domain)) {
        OM::Log(OM::LogError, "VELSettingsStoragePrivate") << "Invalid settings domain";
        return nullptr;
    }
    auto d = std::make_unique<VELSettingsStoragePrivate>();
    d->domain = domain;
    // Mode 0 is the current user, 1 the same but read-only, 2 any user, 3 any user read-only.
    // Another number, such as 7, acts like 0.
    d->scope = (mode == 2 || mode == 3) ? OM::PrefScope::AnyUser : OM::PrefScope::CurrentUser;
    d->readOnly = mode == 1 || mode == 3;
    OM::Log(OM::LogInfo, "VELSettingsStoragePrivate")
        << "Init setting:" << domain
        << (d->scope == OM::PrefScope::AnyUser ? " for all users, readonly:" : " for current user, readonly:")
        << (d->readOnly ? "yes" : "no");
    return std::shared_ptr<VELSettingsStorage>(new VELSettingsStorage(std::move(d)));
}

VELSettingsStorage::VELSettingsStorage(std::unique_ptr<VELSettingsStoragePrivate> priv) : d(std::move(priv)) {}

VELSettingsStorage::~VELSettingsStorage() = default;

std::optional<OM::PrefValue> VELSettingsStorage::getValue(const std::string& key, OM::PrefType expected,
                                                          bool* exists) const
{
    return d->getValue(key, expected, exists);
}

std::string VELSettingsStorage::getString(const std::string& key, const std::string& defaultValue) const
{
    auto value = d->getValue(key, OM::PrefType::String, nullptr);
    return value ? value->toString() : defaultValue;
}

// More lenient than the typed read: tries a boolean, then a number (nonzero is true), then a
// string, where only the exact text "true" counts. So "True" or "1" as text gives false, not the
// default. Each mismatch logs a warning: a stored "true" logs two before it is accepted.
bool VELSettingsStorage::getBool(const std::string& key, bool defaultValue) const
{
    bool exists = false;
    if (auto value = d->getValue(key, OM::PrefType::Boolean, &exists))
        return value->toBool();
    // Stops early for an absent key, which spares two more look-ups.
    if (!exists)
        return defaultValue;
    if (auto number = d->getValue(key, OM::PrefType::Integer, nullptr))
        return number->toInt32() != 0;
    if (auto text = d->getValue(key, OM::PrefType::String, nullptr))
        return text->toString() == "true";
    return defaultValue;
}

// Ignores the type, so it can be true while getString for the same key still returns the default.
bool VELSettingsStorage::hasValue(const std::string& key) const
{
    return OM::Preferences::copyValue(key, d->domain, d->scope).has_value();
}

bool VELSettingsStorage::setString(const std::string& key, const std::string& value)
{
    return setValue(key, OM::PrefValue::string(value));
}

bool VELSettingsStorage::setBool(const std::string& key, bool value)
{
    return setValue(key, OM::PrefValue::boolean(value));
}

// True means the value was handed to the preferences, not that it has reached the file.
bool VELSettingsStorage::setValue(const std::string& key, const OM::PrefValue& value)
{
    if (d->readOnly)
        return false;
    OM::Preferences::setValue(key, value, d->domain, d->scope);
    return true;
}

std::vector<std::string> VELSettingsStorage::keys() const
{
    std::vector<std::string> all;
    for (const auto& entry : OM::Preferences::copyAll(d->domain, d->scope))
        all.push_back(entry.first);
    return all;
}

// Also true when the key did not exist; false only reports a read-only store.
bool VELSettingsStorage::remove(const std::string& key)
{
    if (d->readOnly)
        return false;
    OM::Preferences::removeValue(key, d->domain, d->scope);
    return true;
}

// A read-only store returns false without calling the preferences, so false does not by itself
// mean that a write failed.
bool VELSettingsStorage::synchronize()
{
    if (d->readOnly)
        return false;
    return OM::Preferences::synchronize(d->domain, d->scope);
}

const std::string& VELSettingsStorage::domain() const
{
    return d->domain;
}

bool VELSettingsStorage::isReadOnly() const
{
    return d->readOnly;
}

bool VELSettingsStorage::isAnyUser() const
{
    return d->scope == OM::PrefScope::AnyUser;
}
