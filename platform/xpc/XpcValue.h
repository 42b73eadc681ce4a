// Value: one argument or reply value that crosses a connection.
//
// The set of kinds is closed on purpose: null, bool, 64-bit integer, UTF-8
// string, bytes, array, string-keyed map and endpoint. Every value is a deep
// copy, so a receiver owns what it received and nothing is shared between
// processes or threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/xpc/XpcEndpoint.h"

namespace OM {
namespace Xpc {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

enum class ValueKind : uint8_t { Null, Bool, Int, String, Bytes, Array, Map, Endpoint };

const char* valueKindName(ValueKind kind);

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<int64_t>(i)) {}
    Value(unsigned i) : data_(static_cast<int64_t>(i)) {}
    Value(long i) : data_(static_cast<int64_t>(i)) {}
    Value(long long i) : data_(static_cast<int64_t>(i)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(Bytes b) : data_(std::move(b)) {}
    Value(ValueList a) : data_(std::move(a)) {}
    Value(ValueMap m) : data_(std::move(m)) {}
    Value(Endpoint e) : data_(std::move(e)) {}

    ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
    bool isNull() const { return kind() == ValueKind::Null; }

    // Typed access; the caller checks kind() first (or relies on a checked
    // signature). A mismatch yields the empty value of the asked type.
    bool asBool() const;
    int64_t asInt() const;
    const std::string& asString() const;
    const Bytes& asBytes() const;
    const ValueList& asArray() const;
    const ValueMap& asMap() const;
    const Endpoint& asEndpoint() const;
    // Moves the array out (empty when this is no array); the value keeps an
    // empty array.
    ValueList takeArray();

    bool operator==(const Value& other) const { return data_ == other.data_; }
    bool operator!=(const Value& other) const { return !(*this == other); }

    // A short human-readable form for logs; bytes and strings are shortened.
    std::string describe() const;

private:
    std::variant<std::monostate, bool, int64_t, std::string, Bytes, ValueList, ValueMap, Endpoint> data_;
};

}  // namespace Xpc
}  // namespace OM
