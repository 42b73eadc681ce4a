// OmVpnServiceDelegate: admits a new connection to the engine's service only
// when the connecting process's code signature meets the plugin's peer
// requirement with its minimum-version clause. The requirement is read
// afresh for each connection; a refused peer gets no exported object, so
// none of its calls is ever handled.
#pragma once

#include "platform/xpc/XpcConnection.h"

#include <functional>
#include <memory>
#include <string>

class VELService;

class OmVpnServiceDelegate {
public:
    // `requirement` gives the full requirement text; by default the
    // plugin's, narrowed by its minimum version.
    explicit OmVpnServiceDelegate(VELService& service, std::function<std::string()> requirement = {});

    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);

    static std::string pluginRequirement();
    // What the IKE agent behind a registered endpoint must meet: our agent's
    // identifier and the plugin's requirement; empty (refusing every agent)
    // when the plugin gives none.
    static std::string ikeAgentRequirement();

private:
    VELService& m_service;
    std::function<std::string()> m_requirement;
};
