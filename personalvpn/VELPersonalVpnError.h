// VELPvpnError: the error value of the personal VPN client and of the IKE
// agent's replies.
//
// An error names its domain and an integer code, like the platform errors the
// engine already tells apart (the requestor's own domain, code 1, means "the
// status is still pending"). On the wire it travels as a map
// {"domain": text, "code": integer, "description": text}; a null value means
// "no error".
#pragma once

#include <cstdint>
#include <string>

#include "platform/xpc/XpcValue.h"

// The framework's own domain for transport-level failures (no IKE agent).
extern "C" const char* const VELPvpnErrorDomain;

struct VELPvpnError {
    std::string domain;
    int64_t code = 0;
    std::string description;

    bool isSet() const { return !domain.empty(); }
    explicit operator bool() const { return isSet(); }
    // "<description> (<domain> <code>)", the localized description of logs.
    std::string localizedDescription() const;

    OM::Xpc::Value toValue() const;
    // Null, or a map missing "domain" or "code", gives an unset error; a
    // malformed map from a peer never becomes a half-filled error.
    static VELPvpnError fromValue(const OM::Xpc::Value& value);
};
