// PvpnAgentCollaborators: the neighbours a PvpnAgent works with, handed to
// its constructor so that the engine wires the real ones and tests their
// recording stand-ins. All are required.
#pragma once

#include "engine/core/IVELAgentEventSink.h"
#include "engine/core/IVELAgentHelperToolClient.h"
#include "engine/core/IVELAgentProvisioning.h"
#include "engine/core/IVELCaptivePortalDetection.h"
#include "engine/core/IVELNetworkAddressSource.h"
#include "engine/core/IVELVpnStatusMonitor.h"
#include "engine/protocols/IVELDnsHelper.h"
#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/IVELVpnProtocolFactory.h"
#include "ipc/VELNetworkInfoHelper.h"

#include <functional>

#include <memory>

class SettingsManager;

struct PvpnAgentCollaborators {
    SettingsManager* settings = nullptr;
    std::shared_ptr<IVELAgentProvisioning> provisioning;
    std::shared_ptr<IVELAgentEventSink> events;
    std::shared_ptr<IVELKillswitchHandler> killswitch;
    std::shared_ptr<IVELDnsHelper> dnsHelper;
    std::shared_ptr<IVELAgentHelperToolClient> helperTool;
    std::shared_ptr<IVELVpnStatusMonitor> statusMonitor;
    std::shared_ptr<IVELNetworkAddressSource> addresses;
    std::shared_ptr<IVELVpnProtocolFactory> protocolFactory;
    // Trusted networks: the networks the engine knows, with their trusted
    // flags. Optional; empty reads the host through VELNetworkInfoProvider.
    std::function<VELNetworkInfoHelper::NetInfoList()> knownNetworks;
    // Network changes: the captive-portal checks (optional; without it no
    // check is started).
    std::shared_ptr<IVELCaptivePortalDetectionFactory> captivePortal;

    bool complete() const
    {
        return settings && provisioning && events && killswitch && dnsHelper && helperTool && statusMonitor &&
               addresses && protocolFactory;
    }
};
