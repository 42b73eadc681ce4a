// IVELVpnProtocolFactory: makes the protocol objects the agent holds.
//
// The agent decides which protocols exist (settings and backend flags); the
// factory only builds one, uninitialised, for a type, or null when it cannot.
#pragma once

#include <memory>

class IVELVpnProtocolBase;
class IVELServiceStateProvider;
class IVELServiceStateControl;

class IVELVpnProtocolFactory {
public:
    virtual ~IVELVpnProtocolFactory() = default;
    virtual std::shared_ptr<IVELVpnProtocolBase> createProtocol(int protocolType, IVELServiceStateProvider& state,
                                                                IVELServiceStateControl& control) = 0;
};
