// VELPersonalVpnClientLoggerProtocol: where every log text of the personal
// VPN client goes. The framework writes no log of its own; the engine
// installs an object that turns these calls into its own records (info for
// the first two, error for the third) and keeps it alive.
#pragma once

#include <string>

#include "personalvpn/VELPersonalVpnError.h"

class VELPersonalVpnClientLoggerProtocol {
public:
    virtual ~VELPersonalVpnClientLoggerProtocol() = default;
    virtual void logInfoMsg(const std::string& message) = 0;
    virtual void logInfoMsg(const std::string& message, const VELPvpnError& error) = 0;
    virtual void logErrorMsg(const std::string& message, const VELPvpnError& error) = 0;
};
