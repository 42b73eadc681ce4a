// Interface: the table of selectors one side exports or calls.
//
// Each method names its selector text exactly as callers spell it
// ("launchVpnWithAuthorization:reply:"), the kinds of its arguments and, for
// a call with a reply, the kinds of the values its reply carries. Incoming
// calls are checked against the exported table and outgoing calls and
// replies against the remote one, so an unknown selector or a value of the
// wrong kind becomes an error for the caller instead of reaching code that
// trusts the types.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/xpc/XpcValue.h"

namespace OM {
namespace Xpc {

// One argument's accepted kind; "nullable" also accepts null (an absent
// object), "any" accepts every kind.
struct ArgType {
    ValueKind kind = ValueKind::Null;
    bool nullable = false;
    bool any = false;

    bool accepts(const Value& value) const;
    std::string describe() const;
};

namespace Arg {
constexpr ArgType Bool{ValueKind::Bool, false, false};
constexpr ArgType Int{ValueKind::Int, false, false};
constexpr ArgType String{ValueKind::String, false, false};
constexpr ArgType Bytes{ValueKind::Bytes, false, false};
constexpr ArgType Array{ValueKind::Array, false, false};
constexpr ArgType Map{ValueKind::Map, false, false};
constexpr ArgType Endpoint{ValueKind::Endpoint, false, false};
constexpr ArgType Any{ValueKind::Null, true, true};
constexpr ArgType nullable(ArgType t) { return ArgType{t.kind, true, t.any}; }
}  // namespace Arg

using Signature = std::vector<ArgType>;

struct MethodSpec {
    std::string selector;
    Signature args;
    bool hasReply = false;
    Signature reply;

    // Empty when the values fit; otherwise why they do not.
    static std::string check(const Signature& signature, const ValueList& values);
};

class Interface {
public:
    Interface() = default;
    explicit Interface(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // A call whose caller waits for a reply carrying `reply`.
    Interface& method(const std::string& selector, Signature args, Signature reply);
    // A call without reply.
    Interface& oneWay(const std::string& selector, Signature args);
    // Takes over every method of another interface (a protocol that extends
    // or combines others).
    Interface& include(const Interface& other);

    const MethodSpec* find(const std::string& selector) const;
    size_t size() const { return methods_.size(); }
    bool empty() const { return methods_.empty(); }

private:
    std::string name_;
    std::map<std::string, MethodSpec> methods_;
};

}  // namespace Xpc
}  // namespace OM
