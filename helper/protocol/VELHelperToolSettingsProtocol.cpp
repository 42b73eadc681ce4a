/*
 * Converts settings between the preference store's typed values and the call layer's values, in
 * both directions. The sending end uses encodeValues() and encodeKeys() to build the two arguments
 * of the command, and the receiving end passes them to decodeArguments(), which decodes each value
 * through decodeValue(). The functions share no state. Decoding is all or nothing: the first bad
 * value or key ends it with a reason and empty results.
 */
#include "helper/protocol/VELHelperToolSettingsProtocol.h"

#include <limits>

using OM::PrefType;
using OM::PrefValue;
using OM::Xpc::Value;
using OM::Xpc::ValueKind;

Value VELHelperToolSettingsProtocol::encodeValue(const PrefValue& value)
{
    switch (value.type()) {
    case PrefType::String:
        return Value(value.toString());
    case PrefType::Integer:
        // Both integer widths travel as one 64-bit kind, so the original width is not carried
        // across; decodeValue() picks it anew from the number.
        return Value(static_cast<long long>(value.toInt32()));
    case PrefType::Integer64:
        return Value(static_cast<long long>(value.toInt64()));
    case PrefType::Boolean:
        return Value(value.toBool());
    case PrefType::StringList: {
        OM::Xpc::ValueList list;
        for (const auto& text : value.toStringList())
            list.emplace_back(text);
        return Value(std::move(list));
    }
    case PrefType::Bytes:
        return Value(value.toBytes());
    }
    // Reached only for a type that matches no case above. A new PrefType needs its own case here
    // and a matching one in decodeValue().
    return Value();
}

bool VELHelperToolSettingsProtocol::decodeValue(const Value& value, PrefValue& out, std::string& error)
{
    switch (value.kind()) {
    case ValueKind::String:
        out = PrefValue::string(value.asString());
        return true;
    case ValueKind::Bool:
        out = PrefValue::boolean(value.asBool());
        return true;
    case ValueKind::Int: {
        const int64_t number = value.asInt();
        // The number alone decides the width: 2147483647 becomes a 32-bit integer, 2147483648 a
        // 64-bit one. An Integer64 preference holding 5 therefore comes back as a 32-bit integer.
        if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())
            out = PrefValue::integer(static_cast<int32_t>(number));
        else
            out = PrefValue::integer64(number);
        return true;
    }
    case ValueKind::Bytes:
        out = PrefValue::bytes(value.asBytes());
        return true;
    case ValueKind::Array: {
        PrefValue::StringList list;
        // The list is built in a local, so a non-text element in the middle leaves `out`
        // unchanged. An empty array is valid and gives an empty list.
        for (const auto& element : value.asArray()) {
            if (element.kind() != ValueKind::String) {
                error = std::string("list element of kind ") + OM::Xpc::valueKindName(element.kind());
                return false;
            }
            list.push_back(element.asString());
        }
        out = PrefValue::stringList(std::move(list));
        return true;
    }
    default:
        error = std::string("value of kind ") + OM::Xpc::valueKindName(value.kind());
        return false;
    }
}

OM::Xpc::ValueMap VELHelperToolSettingsProtocol::encodeValues(const OM::Preferences::ValueMap& values)
{
    OM::Xpc::ValueMap map;
    for (const auto& [key, value] : values)
        map.emplace(key, encodeValue(value));
    return map;
}

OM::Xpc::ValueList VELHelperToolSettingsProtocol::encodeKeys(const std::vector<std::string>& keys)
{
    OM::Xpc::ValueList list;
    for (const auto& key : keys)
        list.emplace_back(key);
    return list;
}

bool VELHelperToolSettingsProtocol::decodeArguments(const OM::Xpc::ValueMap& values, const OM::Xpc::ValueList& keys,
                                                    OM::Preferences::ValueMap& outValues,
                                                    std::vector<std::string>& outKeys, std::string& error)
{
    // Built aside and handed over only when all of it is sound.
    OM::Preferences::ValueMap decodedValues;
    std::vector<std::string> decodedKeys;
    // Cleared before any check, so a caller that overlooks a false result finds nothing to apply
    // rather than values from an earlier command.
    outValues.clear();
    outKeys.clear();
    for (const auto& [key, value] : values) {
        if (key.empty()) {
            error = "empty key";
            return false;
        }
        PrefValue decoded;
        if (!decodeValue(value, decoded, error)) {
            // decodeValue() has just put its reason in `error`; the key is added in front of it,
            // giving for instance "key 'x': list element of kind ...".
            error = "key '" + key + "': " + error;
            return false;
        }
        decodedValues.emplace(key, std::move(decoded));
    }
    for (const auto& key : keys) {
        // The kind is tested first, so asString() is called only on a text.
        if (key.kind() != ValueKind::String || key.asString().empty()) {
            error = "key to remove is not a non-empty text";
            return false;
        }
        // Repeated keys are kept, in the order given, and a key that also appears among the values
        // is not refused here.
        decodedKeys.push_back(key.asString());
    }
    outValues = std::move(decodedValues);
    outKeys = std::move(decodedKeys);
    return true;
}
