/*
 * Checks value lists against signatures and keeps a selector table built by calls that return the
 * interface itself, so they can be chained. check() puts each value through accepts() and words a
 * mismatch with describe().
 */
#include "platform/xpc/XpcInterface.h"

namespace OM {
namespace Xpc {

bool ArgType::accepts(const Value& value) const
{
    if (any)
        return true;
    // Null is settled before kinds are compared, so a nullable String takes it and a plain String
    // does not.
    if (value.isNull())
        return nullable || kind == ValueKind::Null;
    return value.kind() == kind;
}

std::string ArgType::describe() const
{
    if (any)
        return "any";
    std::string text = valueKindName(kind);
    return nullable ? text + "?" : text;
}

std::string MethodSpec::check(const Signature& signature, const ValueList& values)
{
    // Equal counts are what let the loop index the signature by the value's position.
    if (values.size() != signature.size())
        return "expected " + std::to_string(signature.size()) + " values, got " + std::to_string(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (!signature[i].accepts(values[i]))
            return "value " + std::to_string(i) + " is " + valueKindName(values[i].kind()) + ", expected " +
                   signature[i].describe();
    }
    return {};
}

Interface& Interface::method(const std::string& selector, Signature args, Signature reply)
{
    // A selector registered again replaces its earlier entry, with or without a reply.
    methods_[selector] = MethodSpec{selector, std::move(args), true, std::move(reply)};
    return *this;
}

Interface& Interface::oneWay(const std::string& selector, Signature args)
{
    methods_[selector] = MethodSpec{selector, std::move(args), false, {}};
    return *this;
}

Interface& Interface::include(const Interface& other)
{
    for (const auto& kv : other.methods_)
        methods_[kv.first] = kv.second;
    return *this;
}

const MethodSpec* Interface::find(const std::string& selector) const
{
    // The pointer leads into the map, so it must not outlive the interface.
    auto it = methods_.find(selector);
    return it == methods_.end() ? nullptr : &it->second;
}

}  // namespace Xpc
}  // namespace OM
