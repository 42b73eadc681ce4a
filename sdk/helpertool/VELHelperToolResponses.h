// The records the helper-tool client hands to the callbacks of its commands.
//
// Callbacks receive them by non-const reference and may copy them. A new
// record is {success false, resultSet false}; setSuccess(v) gives {v, true}.
// Each subclass decides what success means for its command.
#pragma once

#include "platform/xpc/XpcEndpoint.h"

#include <cstdint>
#include <string>

class VELHelperToolClientEventArgs {
public:
    VELHelperToolClientEventArgs() = default;
    VELHelperToolClientEventArgs(bool success, bool resultSet) : success(success), resultSet(resultSet) {}
    virtual bool isSuccess() const { return success; }
    virtual bool isResultSet() const { return resultSet; }
    virtual void setSuccess(bool value)
    {
        success = value;
        resultSet = true;
    }
    virtual ~VELHelperToolClientEventArgs() = default;

    bool success = false;
    bool resultSet = false;
};

// The outcome of a connection attempt (init, a reconnection, the connection
// a command needed). Successful when the helper gave its own listener's
// endpoint and answered the migration request: on a service connection (the
// engine) with the product keychain's secret, which only the engine uses; on
// a user connection, which the helper answers with an empty text, without
// asking for a reinstallation (userReady). A user connection never keeps a
// text, so no secret sits in the memory of, or reaches the callbacks of, a
// user's programs.
class VELHelperToolInitResponse : public VELHelperToolClientEventArgs {
public:
    bool isSuccess() const override { return (!keychainSecret.empty() || userReady) && helperEndpoint.isValid(); }

    std::string keychainSecret;
    bool userReady = false;
    OM::Xpc::Endpoint helperEndpoint;
    int32_t reinstallationNeeded = 0;
};

class VELHelperToolLaunchOpenVpnResponse : public VELHelperToolClientEventArgs {
public:
    // A positive process id is a launched openvpn even though the helper
    // reports no success flag of its own.
    bool isSuccess() const override { return success || pid > 0; }

    int32_t pid = 0;
};

class VELHelperToolDiagnosticsResponse : public VELHelperToolClientEventArgs {
public:
    // The archive's path on success, otherwise why it failed.
    std::string message;
};
