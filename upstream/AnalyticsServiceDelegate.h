// AnalyticsServiceDelegate: admits a client of the analytics agent only when
// its code signature meets the customization's "SignatureRequirement",
// narrowed by "MinAllowedVersionInSignatureRequirement" when both are set.
// Every client is checked, root's helper tool too: the agent runs as its
// user and may not open a root process's executable, so a root client is
// checked by the executable it presented (Listener::forUserService). It runs
// in the listener's accept hook, before any message of the client is read;
// a refused client never reaches the service. An empty requirement refuses
// everyone.
#pragma once

#include <memory>

class AnalyticsService;

namespace OM::Xpc {
class Connection;
}

class AnalyticsServiceDelegate {
public:
    explicit AnalyticsServiceDelegate(AnalyticsService& service);

    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);

private:
    AnalyticsService& m_service;
};
