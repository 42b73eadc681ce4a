/*
 * Offers typed access to single settings on top of one VELSettingsStorage, opened for any user and
 * writable. Each getter asks the storage for a single type and reports whether it was there; the
 * static helpers turn that report into a value or the caller's default. When there is no storage,
 * writes are dropped, reads find nothing and synchronize returns false.
 */
#include "common/VELSettingsDelegate.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsStorage.h"

#include <stdexcept>

namespace {

// Storage mode: any user, read-write.
constexpr int32_t kAnyUser = 2;

} // namespace

VELSettingsDelegate::~VELSettingsDelegate() = default;

// The default depends on presence, not content: a stored empty string is returned as it is.
std::string VELSettingsDelegate::getString(const VELSettingsDelegate& settings, const std::string& key,
                                           const std::string& defaultValue)
{
    std::string value;
    return settings.getString(key, value) ? value : defaultValue;
}

// A stored false wins over a default of true.
bool VELSettingsDelegate::getBool(const VELSettingsDelegate& settings, const std::string& key, bool defaultValue)
{
    bool value = false;
    return settings.getBool(key, value) ? value : defaultValue;
}

int64_t VELSettingsDelegate::getInt64(const VELSettingsDelegate& settings, const std::string& key,
                                      int64_t defaultValue)
{
    int64_t value = 0;
    return settings.getInt64(key, value) ? value : defaultValue;
}

// The result is never null: without a bundle id the domain stays empty and the delegate simply has
// no storage. Only std::out_of_range is handled; other exceptions reach the caller.
std::shared_ptr<VELSettingsDelegate> VELSettingsPrivate::create()
{
    std::string domain;
    try {
        domain = getBundleId();
    } catch (const std::out_of_range&) {
        OMLOG(OM::LogError) << "No BundleId in the customization: settings are not available";
    }
    return std::make_shared<VELSettingsPrivate>(domain);
}

// The storage is null in two cases: an empty domain, and a domain that VELSettingsStorage::create
// rejects.
VELSettingsPrivate::VELSettingsPrivate(const std::string& domain)
    : m_storage(domain.empty() ? nullptr : VELSettingsStorage::create(domain, kAnyUser))
{
}

VELSettingsPrivate::~VELSettingsPrivate() = default;

void VELSettingsPrivate::setString(const std::string& key, const std::string& value)
{
    if (m_storage)
        m_storage->setValue(key, OM::PrefValue::string(value));
}

void VELSettingsPrivate::setBool(const std::string& key, bool value)
{
    if (m_storage)
        m_storage->setValue(key, OM::PrefValue::boolean(value));
}

void VELSettingsPrivate::setInt(const std::string& key, int32_t value)
{
    if (m_storage)
        m_storage->setValue(key, OM::PrefValue::integer(value));
}

void VELSettingsPrivate::setInt64(const std::string& key, int64_t value)
{
    if (m_storage)
        m_storage->setValue(key, OM::PrefValue::integer64(value));
}

// The output parameter is written only on success, so the caller's value survives a missing key.
// The other getters do the same.
bool VELSettingsPrivate::getString(const std::string& key, std::string& value) const
{
    const auto stored = m_storage ? m_storage->getValue(key, OM::PrefType::String) : std::nullopt;
    if (stored)
        value = stored->toString();
    return stored.has_value();
}

bool VELSettingsPrivate::getInt(const std::string& key, int32_t& value) const
{
    const auto stored = m_storage ? m_storage->getValue(key, OM::PrefType::Integer) : std::nullopt;
    if (stored)
        value = stored->toInt32();
    return stored.has_value();
}

bool VELSettingsPrivate::getInt64(const std::string& key, int64_t& value) const
{
    const auto stored = m_storage ? m_storage->getValue(key, OM::PrefType::Integer64) : std::nullopt;
    if (stored)
        value = stored->toInt64();
    return stored.has_value();
}

// Uses the strict typed read, unlike VELSettingsStorage::getBool: a stored 1 or "true" counts as
// missing.
bool VELSettingsPrivate::getBool(const std::string& key, bool& value) const
{
    const auto stored = m_storage ? m_storage->getValue(key, OM::PrefType::Boolean) : std::nullopt;
    if (stored)
        value = stored->toBool();
    return stored.has_value();
}

std::vector<std::string> VELSettingsPrivate::keys() const
{
    return m_storage ? m_storage->keys() : std::vector<std::string>();
}

void VELSettingsPrivate::remove(const std::string& key)
{
    if (m_storage)
        m_storage->remove(key);
}

bool VELSettingsPrivate::synchronize()
{
    return m_storage && m_storage->synchronize();
}

std::shared_ptr<VELSettingsDelegate> getSettingsDelegate()
{
    // Built once, even when threads race for the first call. The outcome lasts for the life of the
    // process: a delegate made without a bundle id does not gain storage later.
    static const std::shared_ptr<VELSettingsDelegate> delegate = VELSettingsPrivate::create();
    return delegate;
}
