// VELKillswitchHandler: when the helper's packet-filter block is on, and what
// passes it.
//
// The agent tells it about VPN state changes, the kill-switch setting, the
// trusted networks, lowered protection and health checks; the OpenVPN
// configuration writes the gateway addresses the block lets through. Each
// decision ends in one helper call, enableKillSwitch. The handler keeps no
// flag of its own for "blocking": where it matters it asks the helper
// (isKillSwitchEnabled, false when the helper does not answer).
//
// Owned by the agent and used on its scheduler thread only; every helper
// call blocks that thread for at most the client's command limit.
#pragma once

#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/killswitch/VELTrustedNetworkCheck.h"

#include <memory>
#include <string>
#include <vector>

class IVELServiceStateProvider;
class SettingsManager;
class VELAllowedAddresses;
class VELHelperToolClient;

class VELKillswitchHandler : public IVELKillswitchHandler {
public:
    // Talks to the process's helper-tool client.
    VELKillswitchHandler(SettingsManager& settings, std::shared_ptr<VELAllowedAddresses> allowedAddresses);
    // `knownNetworks` empty: the host's networks.
    VELKillswitchHandler(SettingsManager& settings, std::shared_ptr<VELAllowedAddresses> allowedAddresses,
                         VELHelperToolClient& helper, VELTrustedNetworkCheck::KnownNetworks knownNetworks = {});
    ~VELKillswitchHandler() override;
    VELKillswitchHandler(const VELKillswitchHandler&) = delete;
    VELKillswitchHandler& operator=(const VELKillswitchHandler&) = delete;

    // The agent's state queries; until attached the VPN counts as off and
    // nothing is blocked or unblocked.
    void attach(IVELServiceStateProvider& stateProvider);

    void startBlockingIfNeeded(bool dnsBypass) override;
    void removeBlockIfNotNeeded() override;
    void handleConnectedStateBlocking(bool force) override;
    bool setLoweredProtectionEnabled(bool enabled) override;
    bool isLoweredProtectionEnabled() const override { return m_loweredProtection; }
    void setInitialBlocking(bool initial) override { m_isInitial = initial; }
    bool hasAllowedAddresses() const override;
    bool isBlocking() const override { return isPfActive(); }

    bool isConnectedToTrustedNetwork() const;
    // The list the OpenVPN configuration replaces and the block lets through.
    const std::shared_ptr<VELAllowedAddresses>& allowedAddresses() const { return m_allowedAddresses; }

private:
    void startBlocking();
    void stopBlocking();
    bool killSwitchSetting() const;
    bool isPfActive() const;
    bool isIkev2InUse() const;
    bool currentProtocolAllowsDnsBypass() const;

    SettingsManager& m_settings;
    const std::shared_ptr<VELAllowedAddresses> m_allowedAddresses;
    VELHelperToolClient& m_helper;
    const VELTrustedNetworkCheck m_trustedNetworks;
    IVELServiceStateProvider* m_state = nullptr;
    bool m_isInitial = false;
    bool m_loweredProtection = false;
    bool m_dnsBypass = false;
};
