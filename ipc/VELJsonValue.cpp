#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace VELJsonValue {
namespace {

using json = nlohmann::json;

// Truncates a floating-point value toward zero and checks it against the
// half-open range [low, high) of the target type, given as doubles.
double truncatedInRange(const json& value, double low, double high)
{
    const double number = value.get<double>();
    const double truncated = std::trunc(number);
    if (!std::isfinite(truncated) || truncated < low || truncated >= high)
        throw json::out_of_range::create(406, "number out of range for an integer member: " + value.dump(), &value);
    return truncated;
}

// Common path of the integer conversions: Target is the field's type.
template <typename Target>
Target toInteger(const json& value, bool acceptBool, double low, double high)
{
    switch (value.type()) {
    case json::value_t::number_integer:
        return static_cast<Target>(value.get<int64_t>());
    case json::value_t::number_unsigned:
        return static_cast<Target>(value.get<uint64_t>());
    case json::value_t::number_float:
        if (truncatedInRange(value, low, high) < 0)
            return static_cast<Target>(static_cast<int64_t>(value.get<double>()));
        return static_cast<Target>(static_cast<uint64_t>(value.get<double>()));
    case json::value_t::boolean:
        if (acceptBool)
            return value.get<bool>() ? 1 : 0;
        break;
    default:
        break;
    }
    throwNotNumber(value);
}

} // namespace

void throwNotNumber(const json& value)
{
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

std::string toText(const json& value) { return value.get<std::string>(); }

bool toBool(const json& value) { return value.get<bool>(); }

int32_t toInt(const json& value, bool acceptBool)
{
    return toInteger<int32_t>(value, acceptBool, -2147483648.0, 2147483648.0);
}

uint32_t toUInt32(const json& value, bool acceptBool)
{
    // Negative integers wrap like the library's own conversion; a float must
    // lie inside the unsigned range.
    return toInteger<uint32_t>(value, acceptBool, 0.0, 4294967296.0);
}

uint64_t toCount(const json& value, bool acceptBool)
{
    // Counts travel as signed 64-bit integers: negative values wrap back to the
    // unsigned count they were written from.
    return toInteger<uint64_t>(value, acceptBool, -9223372036854775808.0, 18446744073709551616.0);
}

int64_t toInt64(const json& value, bool acceptBool)
{
    return toInteger<int64_t>(value, acceptBool, -9223372036854775808.0, 9223372036854775808.0);
}

double toDouble(const json& value, bool acceptBool)
{
    if (value.is_number())
        return value.get<double>();
    if (acceptBool && value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    throwNotNumber(value);
}

} // namespace VELJsonValue
