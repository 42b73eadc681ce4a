// PropertyList: the XML property-list form of the job descriptions, read and
// written.
//
// A value is a string, an integer, a real, a boolean, a date (kept as its
// text), data (bytes), an array or a dictionary with string keys. The
// writer produces the usual XML form (`<plist version="1.0">` around one
// value, booleans as <true/> and <false/>, integers as <integer>); the
// reader takes that form back and refuses anything else: an unknown
// element, text where none belongs, a key without a value, nesting deeper
// than 64 levels, a file above 1 MiB, or a document that declares entities
// (property lists need none, and they are the classic way to blow a parser
// up). Files are replaced atomically: a reader sees the old or the new list,
// never a part of one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace OM {

class PlistValue {
public:
    enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    using Bytes = std::vector<uint8_t>;

    PlistValue() : m_type(Type::String), m_value(std::string()) {}
    PlistValue(const char* text) : PlistValue(std::string(text)) {}
    PlistValue(std::string text) : m_type(Type::String), m_value(std::move(text)) {}
    PlistValue(bool value) : m_type(Type::Boolean), m_value(value) {}
    PlistValue(int value) : PlistValue(static_cast<int64_t>(value)) {}
    PlistValue(int64_t value) : m_type(Type::Integer), m_value(value) {}
    PlistValue(double value) : m_type(Type::Real), m_value(value) {}
    PlistValue(Array items) : m_type(Type::Array), m_value(std::move(items)) {}
    PlistValue(Dictionary entries) : m_type(Type::Dictionary), m_value(std::move(entries)) {}
    static PlistValue data(Bytes bytes) { return PlistValue(Type::Data, std::move(bytes)); }
    static PlistValue date(std::string text) { return PlistValue(Type::Date, std::move(text)); }

    Type type() const { return m_type; }
    bool is(Type type) const { return m_type == type; }

    // Each accessor answers for its own type only; others give the fallback
    // (or an empty container).
    std::string asString(const std::string& fallback = std::string()) const;
    int64_t asInteger(int64_t fallback = 0) const;
    double asReal(double fallback = 0) const;
    bool asBoolean(bool fallback = false) const;
    const Bytes& asData() const;
    const Array& asArray() const;
    const Dictionary& asDictionary() const;

    // The entry of a dictionary, or null (also for a value that is no dictionary).
    const PlistValue* find(const std::string& key) const;

    bool operator==(const PlistValue& other) const { return m_type == other.m_type && m_value == other.m_value; }
    bool operator!=(const PlistValue& other) const { return !(*this == other); }

private:
    using Storage = std::variant<std::string, int64_t, double, bool, Bytes, Array, Dictionary>;
    PlistValue(Type type, Storage value) : m_type(type), m_value(std::move(value)) {}

    Type m_type;
    Storage m_value;
};

class PropertyList {
public:
    static constexpr size_t kMaxFileSize = 1 << 20;
    static constexpr int kMaxDepth = 64;

    static std::string encode(const PlistValue& root);
    // False, with the reason, when the text is not a property list of ours.
    static bool decode(const std::string& text, PlistValue& root, std::string& error);

    // Reads and decodes a file (a regular file of at most kMaxFileSize).
    // With `rootOwned` the file read must belong to root and be writable by
    // no one else (checked on the opened file, so it cannot be swapped
    // between the check and the read).
    static bool readFile(const std::string& path, PlistValue& root, std::string& error, bool rootOwned = false);
    // Writes the list through a temporary file in the same folder (flushed to
    // disk), renamed over the path; the file gets `mode`.
    static bool writeFile(const std::string& path, const PlistValue& root, std::string& error, mode_t mode = 0644);
};

} // namespace OM
