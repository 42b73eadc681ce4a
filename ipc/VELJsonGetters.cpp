/*
 * Looks up one member of a JSON object and converts it. findMember settles the absent and
 * non-object cases by throwing or returning null, the typed getters turn null into their default,
 * and VELJsonValue converts what is present. getStringOrEmpty does its own checks, as it must not
 * throw on a mismatch.
 */
#include "ipc/VELJsonGetters.h"

#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// The member to convert, or null when the default applies.
const json* findMember(const json& object, const std::string& key, bool required)
{
    // find() on a non-object returns end(), so without this test an array would pass for an absent
    // member and quietly give the default.
    if (!object.is_object()) {
        if (required)
            throw VELJsonException::missingValue(key);
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(), &object);
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required)
            throw VELJsonException::missingValue(key);
        return nullptr;
    }
    // Points into the caller's object, so it is used before that object can change.
    return &*it;
}

} // namespace

std::string getJsonString(const json& object, const std::string& key, bool required)
{
    const json* member = findMember(object, key, required);
    return member ? VELJsonValue::toText(*member) : std::string();
}

double getJsonDouble(const json& object, const std::string& key, bool required)
{
    const json* member = findMember(object, key, required);
    // A boolean is no coordinate: refused with the library's type error.
    return member ? VELJsonValue::toDouble(*member, false) : 0.0;
}

int getJsonInt(const json& object, const std::string& key, bool required)
{
    const json* member = findMember(object, key, required);
    return member ? VELJsonValue::toInt(*member) : 0;
}

std::string getStringOrEmpty(const json& object, const std::string& key, const std::string& defaultValue)
{
    if (!object.is_object())
        return defaultValue;
    const auto it = object.find(key);
    // A null or numeric member also gives the default, which keeps get() below from throwing a
    // type error.
    if (it == object.end() || !it->is_string())
        return defaultValue;
    return it->get<std::string>();
}
