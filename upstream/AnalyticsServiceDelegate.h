// AnalyticsServiceDelegate: admits a client of the analytics agent only when
// its code signature meets the customization's "SignatureRequirement",
// narrowed by "MinAllowedVersionInSignatureRequirement" when both are set.
// When the service runs as the service user, a client running as root (the
// privileged helper tool) is admitted by its user: the service cannot
// inspect a root process, and root could reach what the service holds
// without it. It runs
// in the listener's accept hook, before any message of the client is read;
// a refused client never reaches the service. An empty requirement refuses
// everyone but root.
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
