// Conversions of one JSON value to the plain C++ types the messages hold.
//
// The library's own conversions silently invoke undefined behaviour when a
// floating-point value does not fit the target integer (1e30 into an int), and
// the messages come from another process. These helpers keep the library's
// rules and error texts for everything it handles soundly and refuse such
// values with the library's out-of-range error instead.
//
// Integer rules: a JSON integer keeps its low bits (modular conversion, the
// way a signed count round-trips through an unsigned field); a floating-point
// number is truncated toward zero and must fit; a boolean gives 0 or 1 where
// allowed. Text and boolean conversions are strict.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace VELJsonValue {

std::string toText(const nlohmann::json& value);
bool toBool(const nlohmann::json& value);
int32_t toInt(const nlohmann::json& value, bool acceptBool = true);
uint32_t toUInt32(const nlohmann::json& value, bool acceptBool = true);
uint64_t toCount(const nlohmann::json& value, bool acceptBool = true);
int64_t toInt64(const nlohmann::json& value, bool acceptBool = true);
double toDouble(const nlohmann::json& value, bool acceptBool = true);

// The library's type error for a value that is not a number.
[[noreturn]] void throwNotNumber(const nlohmann::json& value);

} // namespace VELJsonValue
