// VELPersonalVpnClientLogger: the engine's sink for the personal VPN client's
// log texts.
//
// The client writes no log of its own; each text becomes one engine record
// named by the text itself (info for the two info calls, error for the error
// call), with the error's localized description after the name where one is
// given. Stateless, so any thread may call it.
#pragma once

#include "personalvpn/VELPersonalVpnClientLoggerProtocol.h"

class VELPersonalVpnClientLogger : public VELPersonalVpnClientLoggerProtocol {
public:
    void logInfoMsg(const std::string& message) override;
    void logInfoMsg(const std::string& message, const VELPvpnError& error) override;
    void logErrorMsg(const std::string& message, const VELPvpnError& error) override;
};
