/*
 * Turns an error into log text and into a wire map, and reads it back from a reply. A non-empty
 * domain is what marks an error as set, so an unset one becomes empty text or a null value.
 */
#include "personalvpn/VELPersonalVpnError.h"

extern "C" const char* const VELPvpnErrorDomain = "com.ombrix.personalvpn.VELPvpnDomain";

std::string VELPvpnError::localizedDescription() const
{
    if (!isSet())
        return std::string();
    std::string text = description.empty() ? std::string("error") : description;
    return text + " (" + domain + " " + std::to_string(code) + ")";
}

OM::Xpc::Value VELPvpnError::toValue() const
{
    if (!isSet())
        return OM::Xpc::Value();
    return OM::Xpc::Value(OM::Xpc::ValueMap{
        {"domain", OM::Xpc::Value(domain)},
        {"code", OM::Xpc::Value(static_cast<long long>(code))},
        {"description", OM::Xpc::Value(description)},
    });
}

VELPvpnError VELPvpnError::fromValue(const OM::Xpc::Value& value)
{
    VELPvpnError error;
    if (value.kind() != OM::Xpc::ValueKind::Map)
        return error;
    const auto& map = value.asMap();
    auto domain = map.find("domain");
    auto code = map.find("code");
    // Nothing is assigned before these checks pass. An empty domain is refused too, since isSet()
    // would read the result as no error.
    if (domain == map.end() || domain->second.kind() != OM::Xpc::ValueKind::String || domain->second.asString().empty()
        || code == map.end() || code->second.kind() != OM::Xpc::ValueKind::Int)
        return error;
    error.domain = domain->second.asString();
    error.code = code->second.asInt();
    // The description is optional: without a text one it stays empty, and localizedDescription()
    // prints "error" in its place.
    auto description = map.find("description");
    if (description != map.end() && description->second.kind() == OM::Xpc::ValueKind::String)
        error.description = description->second.asString();
    return error;
}
