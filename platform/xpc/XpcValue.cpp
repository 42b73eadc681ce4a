/*
 * Reads the variant inside a Value without throwing on a type mismatch: an accessor asks
 * std::get_if for its one type and falls back to false, 0 or a shared empty object. A wrong type
 * therefore looks like an empty value, and a caller that must tell them apart checks kind() first.
 */
#include "platform/xpc/XpcValue.h"

#include <sstream>

namespace OM {
namespace Xpc {

const char* valueKindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "bool";
    case ValueKind::Int: return "int";
    case ValueKind::String: return "string";
    case ValueKind::Bytes: return "bytes";
    case ValueKind::Array: return "array";
    case ValueKind::Map: return "map";
    case ValueKind::Endpoint: return "endpoint";
    }
    return "?";
}

namespace {
template <typename T>
const T& emptyOf()
{
    // The accessors return references, so the fallback must outlive the call; a temporary would
    // dangle.
    static const T* empty = new T{};  // never destroyed: messages are read while the process exits
    return *empty;
}
}  // namespace

bool Value::asBool() const
{
    const bool* p = std::get_if<bool>(&data_);
    return p ? *p : false;
}

int64_t Value::asInt() const
{
    // Nothing is converted: a value holding true reads as 0 here, not 1.
    const int64_t* p = std::get_if<int64_t>(&data_);
    return p ? *p : 0;
}

const std::string& Value::asString() const
{
    // The reference points into this value, so it must not outlive it.
    const std::string* p = std::get_if<std::string>(&data_);
    return p ? *p : emptyOf<std::string>();
}

const Bytes& Value::asBytes() const
{
    const Bytes* p = std::get_if<Bytes>(&data_);
    return p ? *p : emptyOf<Bytes>();
}

ValueList Value::takeArray()
{
    // Moves the list out; the value is still an array afterwards, but its old elements must not be
    // counted on.
    ValueList* p = std::get_if<ValueList>(&data_);
    return p ? std::move(*p) : ValueList();
}

const ValueList& Value::asArray() const
{
    const ValueList* p = std::get_if<ValueList>(&data_);
    return p ? *p : emptyOf<ValueList>();
}

const ValueMap& Value::asMap() const
{
    const ValueMap* p = std::get_if<ValueMap>(&data_);
    return p ? *p : emptyOf<ValueMap>();
}

const Endpoint& Value::asEndpoint() const
{
    const Endpoint* p = std::get_if<Endpoint>(&data_);
    return p ? *p : emptyOf<Endpoint>();
}

std::string Value::describe() const
{
    std::ostringstream out;
    switch (kind()) {
    case ValueKind::Null: out << "null"; break;
    case ValueKind::Bool: out << (asBool() ? "true" : "false"); break;
    case ValueKind::Int: out << asInt(); break;
    // Contents are given by size only: "hello" prints as string(5).
    case ValueKind::String: out << "string(" << asString().size() << ")"; break;
    case ValueKind::Bytes: out << "bytes(" << asBytes().size() << ")"; break;
    case ValueKind::Array: out << "array(" << asArray().size() << ")"; break;
    case ValueKind::Map: out << "map(" << asMap().size() << ")"; break;
    case ValueKind::Endpoint: out << "endpoint(" << asEndpoint().hex() << ")"; break;
    }
    return out.str();
}

}  // namespace Xpc
}  // namespace OM
