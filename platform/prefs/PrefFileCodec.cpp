/*
 * Turns a map of typed preferences into JSON text and back. encode() writes for each key an object
 * with the type's name and a value shaped by encodeValue(); decode() reads the name first, because
 * decodeValue() needs the type to know which JSON form to demand. Bytes pass through the Base64
 * pair, as JSON strings hold text. Broken JSON fails the whole decode, while a malformed entry
 * costs only itself.
 */
#include "platform/prefs/PrefFileCodec.h"

#include "common/Log.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace OM {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: the offsets 26, 52, 62 and 63 follow its order, so the two must change
// together. '=' gives -1 as well, which leaves padding to base64Decode().
int base64Index(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

nlohmann::json encodeValue(const PrefValue& value)
{
    switch (value.type()) {
    case PrefType::String:
        return value.toString();
    case PrefType::Integer:
    case PrefType::Integer64:
        return value.toInt64();
    case PrefType::Boolean:
        return value.toBool();
    case PrefType::StringList:
        return value.toStringList();
    case PrefType::Bytes:
        return PrefFileCodec::base64Encode(value.toBytes());
    }
    return nullptr;
}

// Writes value only on success; on false the caller's value is unchanged. JSON kinds are not
// converted into one another: the text "5" is refused as an integer.
bool decodeValue(PrefType type, const nlohmann::json& json, PrefValue& value)
{
    switch (type) {
    case PrefType::String:
        if (!json.is_string())
            return false;
        value = PrefValue::string(json.get<std::string>());
        return true;
    case PrefType::Integer: {
        if (!json.is_number_integer())
            return false;
        const int64_t number = json.get<int64_t>();
        if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
            return false;
        value = PrefValue::integer(static_cast<int32_t>(number));
        return true;
    }
    case PrefType::Integer64:
        // A number above INT64_MAX is parsed as unsigned and would turn negative in
        // get<int64_t>(), so 9223372036854775807 is accepted and 9223372036854775808 refused. A
        // number written as 3.0 is a float and is refused too.
        if (!json.is_number_integer() || (json.is_number_unsigned() && json.get<uint64_t>() > INT64_MAX))
            return false;
        value = PrefValue::integer64(json.get<int64_t>());
        return true;
    case PrefType::Boolean:
        if (!json.is_boolean())
            return false;
        value = PrefValue::boolean(json.get<bool>());
        return true;
    case PrefType::StringList: {
        if (!json.is_array())
            return false;
        PrefValue::StringList list;
        for (const auto& element : json) {
            if (!element.is_string())
                return false;
            list.push_back(element.get<std::string>());
        }
        value = PrefValue::stringList(std::move(list));
        return true;
    }
    case PrefType::Bytes: {
        PrefValue::Bytes bytes;
        if (!json.is_string() || !PrefFileCodec::base64Decode(json.get<std::string>(), bytes))
            return false;
        value = PrefValue::bytes(std::move(bytes));
        return true;
    }
    }
    return false;
}
} // namespace

std::string PrefFileCodec::base64Encode(const PrefValue::Bytes& bytes)
{
    std::string out;
    // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    // One byte left fills two characters, two bytes fill three, and '=' makes up the four. The
    // single byte 77 gives the indices 19 and 16, so "TQ==".
    if (rest > 0) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            n |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Empty text decodes to no bytes and succeeds. On false, bytes may still hold the groups decoded
// before the bad one, so callers must not use it.
bool PrefFileCodec::base64Decode(const std::string& text, PrefValue::Bytes& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' counts as padding only in the last two places of the last group; elsewhere it
            // falls through to base64Index() and fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return false; // data after padding
            v[k] = base64Index(c);
            if (v[k] < 0)
                return false;
        }
        // "TQ==" gives 19, 16, 0, 0 and n = 0x4D0000; with two paddings just the top byte, 77, is
        // kept.
        const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        bytes.push_back(static_cast<uint8_t>(n >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<uint8_t>(n >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<uint8_t>(n));
    }
    return true;
}

std::string PrefFileCodec::encode(const ValueMap& values)
{
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : values)
        document[key] = {{"type", prefTypeName(value.type())}, {"value", encodeValue(value)}};
    // Replace invalid UTF-8 rather than throw: a setting must never abort a write.
    return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool PrefFileCodec::decode(const std::string& text, ValueMap& values)
{
    values.clear();
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        OM::Log(LogError, "decode") << "preferences file is not valid JSON: " << e.what();
        return false;
    }
    if (!document.is_object()) {
        OM::Log(LogError, "decode") << "preferences file is not a JSON object";
        return false;
    }
    for (const auto& [key, entry] : document.items()) {
        PrefType type;
        PrefValue value;
        // The order matters: each test guards the next, since operator[] on a const object
        // requires the key to exist, and type is set only once prefTypeFromName() succeeds.
        if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string()
            || !prefTypeFromName(entry["type"].get<std::string>(), type) || !entry.contains("value")
            || !decodeValue(type, entry["value"], value)) {
            OM::Log(LogWarning, "decode") << "skipping malformed preference " << key;
            continue;
        }
        values.emplace(key, std::move(value));
    }
    return true;
}

} // namespace OM
