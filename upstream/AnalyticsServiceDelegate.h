// AnalyticsServiceDelegate: admits a client of the analytics agent only when
// its code signature meets the customization's "SignatureRequirement",
// narrowed by "MinAllowedVersionInSignatureRequirement" when both are set.
// It sees only clients the listener let on by the product's group, root's
// helper tool too (UpstreamMain). The agent runs as its user and may not
// look into a root process nor into a set-group-ID program of its user, the
// product's installed programs: such a client is known by its group alone
// (checkSignatureWithPeer), and nothing it says of its program counts. It
// runs in the listener's accept hook, before any message of the client is
// read; a refused client never reaches the service. An empty requirement
// refuses everyone.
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
