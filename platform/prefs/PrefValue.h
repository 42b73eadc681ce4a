// PrefValue: one typed value of the preferences store.
//
// The store keeps the type of every value, so a reader can tell a number
// from a text and refuse a value of the wrong kind instead of guessing. The
// two integer widths are separate types on disk but both count as a number
// for readers: a 32-bit reader accepts a 64-bit value and narrows it, as the
// platform's number objects do.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace OM {

enum class PrefType {
    String,
    Integer,   // 32-bit signed
    Integer64, // 64-bit signed
    Boolean,
    StringList,
    Bytes,
};

// Stable type identifier, as written in the file and in log lines.
const char* prefTypeName(PrefType type);
bool prefTypeFromName(const std::string& name, PrefType& type);

class PrefValue {
public:
    using StringList = std::vector<std::string>;
    using Bytes = std::vector<uint8_t>;

    PrefValue() : m_type(PrefType::String), m_value(std::string()) {}
    static PrefValue string(std::string value) { return PrefValue(PrefType::String, std::move(value)); }
    static PrefValue integer(int32_t value) { return PrefValue(PrefType::Integer, static_cast<int64_t>(value)); }
    static PrefValue integer64(int64_t value) { return PrefValue(PrefType::Integer64, value); }
    static PrefValue boolean(bool value) { return PrefValue(PrefType::Boolean, value); }
    static PrefValue stringList(StringList value) { return PrefValue(PrefType::StringList, std::move(value)); }
    static PrefValue bytes(Bytes value) { return PrefValue(PrefType::Bytes, std::move(value)); }

    PrefType type() const { return m_type; }
    bool isNumber() const { return m_type == PrefType::Integer || m_type == PrefType::Integer64; }

    // Each accessor answers only for its own type (numbers: both widths);
    // other types give the fallback.
    std::string toString(const std::string& fallback = std::string()) const;
    int32_t toInt32(int32_t fallback = 0) const;
    int64_t toInt64(int64_t fallback = 0) const;
    bool toBool(bool fallback = false) const;
    StringList toStringList(const StringList& fallback = StringList()) const;
    Bytes toBytes(const Bytes& fallback = Bytes()) const;

    bool operator==(const PrefValue& other) const { return m_type == other.m_type && m_value == other.m_value; }
    bool operator!=(const PrefValue& other) const { return !(*this == other); }

private:
    using Storage = std::variant<std::string, int64_t, bool, StringList, Bytes>;
    PrefValue(PrefType type, Storage value) : m_type(type), m_value(std::move(value)) {}

    PrefType m_type;
    Storage m_value;
};

} // namespace OM
