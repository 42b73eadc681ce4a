/*
 * Maps preference types to the names used in stored files and back, and reads typed values out of
 * a PrefValue. Each getter checks the value's type before std::get, so a mismatch yields the
 * caller's fallback instead of an exception. Nothing is turned into text or parsed from it: an
 * integer read through toString() gives the fallback, not its digits.
 */
#include "platform/prefs/PrefValue.h"

namespace OM {

namespace {
struct TypeName {
    PrefType type;
    const char* name;
};
// Preference files carry these names, so changing one makes PrefFileCodec::decode() skip entries
// saved under the old name.
constexpr TypeName kTypeNames[] = {
    {PrefType::String, "string"},         {PrefType::Integer, "integer"},
    {PrefType::Integer64, "integer64"},   {PrefType::Boolean, "boolean"},
    {PrefType::StringList, "stringlist"}, {PrefType::Bytes, "bytes"},
};
} // namespace

const char* prefTypeName(PrefType type)
{
    for (const auto& row : kTypeNames)
        if (row.type == type)
            return row.name;
    return "unknown";
}

// Case matters, and type is left untouched when no row matches.
bool prefTypeFromName(const std::string& name, PrefType& type)
{
    for (const auto& row : kTypeNames) {
        if (name == row.name) {
            type = row.type;
            return true;
        }
    }
    return false;
}

std::string PrefValue::toString(const std::string& fallback) const
{
    return m_type == PrefType::String ? std::get<std::string>(m_value) : fallback;
}

int32_t PrefValue::toInt32(int32_t fallback) const
{
    return isNumber() ? static_cast<int32_t>(std::get<int64_t>(m_value)) : fallback;
}

int64_t PrefValue::toInt64(int64_t fallback) const
{
    return isNumber() ? std::get<int64_t>(m_value) : fallback;
}

bool PrefValue::toBool(bool fallback) const
{
    return m_type == PrefType::Boolean ? std::get<bool>(m_value) : fallback;
}

PrefValue::StringList PrefValue::toStringList(const StringList& fallback) const
{
    return m_type == PrefType::StringList ? std::get<StringList>(m_value) : fallback;
}

PrefValue::Bytes PrefValue::toBytes(const Bytes& fallback) const
{
    return m_type == PrefType::Bytes ? std::get<Bytes>(m_value) : fallback;
}

} // namespace OM
