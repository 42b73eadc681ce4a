/*
 * Turns XPC values received from clients into JSON, and error dictionaries into error packages.
 * One depth-limited recursion does all the conversion; the size count and the package fields both
 * go through it, so they see the same cuts and nulls.
 */
#include "upstream/AnalyticsEventData.h"

#include "common/Log.h"
#include "upstream/framework/OMUErrorPackage.h"

namespace AnalyticsEventData {

namespace {

// Deeper values are cut: a client cannot make the agent recurse without end.
constexpr int kMaxDepth = 32;

// The top value has depth 0, so depth 32 is still converted and depth 33 becomes null: a too deep
// array keeps its length, with nulls as items.
nlohmann::json convert(const OM::Xpc::Value& value, int depth)
{
    using OM::Xpc::ValueKind;
    if (depth > kMaxDepth)
        return nullptr;
    switch (value.kind()) {
    case ValueKind::Bool:
        return value.asBool();
    case ValueKind::Int:
        return value.asInt();
    case ValueKind::String:
        return value.asString();
    case ValueKind::Bytes:
        return nlohmann::json::binary(value.asBytes());
    case ValueKind::Array: {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& item : value.asArray())
            array.push_back(convert(item, depth + 1));
        return array;
    }
    case ValueKind::Map: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, item] : value.asMap())
            object[key] = convert(item, depth + 1);
        return object;
    }
    case ValueKind::Null:
    case ValueKind::Endpoint:
        break;
    }
    return nullptr;
}

// An absent key, an explicit null and an endpoint all come out as JSON null, so one is_null()
// check covers them. Depth counts from 0 again for each member.
nlohmann::json member(const OM::Xpc::ValueMap& map, const char* key)
{
    const auto found = map.find(key);
    return found == map.end() ? nlohmann::json() : toJson(found->second);
}

} // namespace

nlohmann::json toJson(const OM::Xpc::Value& value)
{
    return convert(value, 0);
}

size_t jsonSize(const OM::Xpc::Value& value)
{
    if (value.isNull())
        return 0;
    // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw. Quotes and
    // escapes count too: the string hi gives 4.
    return toJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

// Code, category and message are checked in that order, and the first null one ends the
// conversion, so one warning is logged even if several are missing. "reason" is passed on
// unchecked.
std::shared_ptr<OMUErrorPackage> toErrorPackage(const OM::Xpc::Value& errorData)
{
    if (errorData.kind() != OM::Xpc::ValueKind::Map)
        return nullptr;
    const OM::Xpc::ValueMap& data = errorData.asMap();
    auto package = std::make_shared<OMUErrorPackage>(member(data, "reason"));
    package->setCode(member(data, "code"));
    if (package->code().is_null()) {
        OM::Log(OM::LogWarning, "toErrorPackage") << "Invalid code";
        return nullptr;
    }
    package->setCategory(member(data, "category"));
    if (package->category().is_null()) {
        OM::Log(OM::LogWarning, "toErrorPackage") << "Invalid category";
        return nullptr;
    }
    package->setMessage(member(data, "message"));
    if (package->message().is_null()) {
        OM::Log(OM::LogWarning, "toErrorPackage") << "Invalid message";
        return nullptr;
    }
    package->setStacktrace(member(data, "stacktrace"));
    if (package->stacktrace().is_null()) {
        OM::Log(OM::LogWarning, "toErrorPackage") << "Invalid stacktrace";
        package->setStacktrace("");
    }
    package->setContext(member(data, "context"));
    // Stricter than the null checks above: an array or a string is replaced too.
    if (!package->context().is_object()) {
        OM::Log(OM::LogWarning, "toErrorPackage") << "Invalid context";
        package->setContext(nlohmann::json::object());
    }
    return package;
}

} // namespace AnalyticsEventData
