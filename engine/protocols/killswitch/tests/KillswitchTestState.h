// What the kill-switch tests put around the handler: the agent's state as a
// plain record with its current protocol, settings applied in this process
// (as the helper would write them), and the host's networks as a list the
// test sets.
#pragma once

#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELHelperSettingsWriter.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/protocols/killswitch/VELTrustedNetworkCheck.h"
#include "ipc/VELNetworkInfoHelper.h"
#include "platform/prefs/Preferences.h"

#include <memory>
#include <string>
#include <vector>

namespace killswitchtest {

// Only the type matters to the policy.
class TypedProtocol : public IVELVpnProtocolBase {
public:
    explicit TypedProtocol(int type) : m_type(type) {}
    bool initialize() override { return true; }
    int getProtocolId() const override { return m_type == kTypeIkev2 ? 100 : 300; }
    int getProtocolType() const override { return m_type; }
    bool connectVpn(const VELSiteConfigPriv&, const std::string&) override { return false; }
    bool disconnectVpn() override { return false; }
    bool restartVpn() override { return false; }
    bool canStartVpn() override { return false; }
    void handleIpAddressChanged() override {}
    bool handleRouteLost() override { return false; }
    std::string getInterfaceIdentifier() override { return {}; }
    void releaseAllResources() override {}
    bool removeConfiguration() override { return false; }
    void ensureFullyDisconnected() override {}
    bool isDriverInstallationNeeded() override { return false; }
    void handleAddedGateway(unsigned long) override {}
    void handleRemovedGateway() override {}
    int routingProblemDetectionDelayInMsecs() override { return 0; }
    bool isDnsBypassAllowed() override { return m_type == kTypeIkev2; }
    bool isDnsRestoreNeeded() override { return m_type != kTypeIkev2; }
    int getMaxAutoRetries() override { return 0; }
    void handleSleepStateChange(bool) override {}
    void handleConnectedStatePeriodicOperations() override {}
    bool getVpnAddressDetails(std::string&, std::string&) override { return false; }
    int getProtocolStatus(VELProtocolStatus&) override { return 0; }
    int saveProtocolConfiguration(const VELSiteConfigPriv&, const std::string&) override { return 0; }
    void handleTelemetryListenerUpdated() override {}

private:
    const int m_type;
};

enum class Vpn { Off, Connecting, Connected, Error };

class AgentState : public IVELServiceStateProvider {
public:
    Vpn vpn = Vpn::Off;
    bool shuttingDown = false;
    bool manuallyTurnedOff = false;
    TypedProtocol openVpn{IVELVpnProtocolBase::kTypeOpenVpnUdp};
    TypedProtocol ikev2{IVELVpnProtocolBase::kTypeIkev2};
    bool ikev2Current = false;

    bool isVpnNotStarted() const override { return false; }
    bool isVpnConnected() const override { return vpn == Vpn::Connected; }
    bool isVpnConnecting() const override { return vpn == Vpn::Connecting; }
    bool isVpnConnectingOrConnected() const override { return isVpnConnected() || isVpnConnecting(); }
    bool isVpnOff() const override { return vpn == Vpn::Off; }
    bool isShuttingDown() const override { return shuttingDown; }
    bool isManuallyTurnedOff() const override { return manuallyTurnedOff; }
    bool isAgentFlagSet() const override { return false; }
    IVELVpnProtocolBase& currentVpnProtocol() override
    {
        return ikev2Current ? static_cast<IVELVpnProtocolBase&>(ikev2) : openVpn;
    }
    bool isVpnOperationsAllowed(const IVELVpnProtocolBase&) override { return true; }
    bool isDelayedConnecting() const override { return false; }
    bool isInSleepState() const override { return false; }
    int64_t timeSinceResumeMs() const override { return -1; }
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override { return {}; }
};

// Writes the settings straight into this process's store.
class LocalSettingsWriter : public IVELHelperToolSettingsTransport {
public:
    explicit LocalSettingsWriter(std::string domain) : m_domain(std::move(domain)) {}
    bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& removeKeys,
                       Reply reply) override
    {
        OM::Preferences::setMultiple(values, removeKeys, m_domain, OM::PrefScope::AnyUser);
        reply(OM::Preferences::synchronize(m_domain, OM::PrefScope::AnyUser));
        return true;
    }

private:
    const std::string m_domain;
};

// The host's networks as the test sets them; each is trusted when the
// record names it, as the host's reader marks them.
struct HostNetworks {
    VELNetworkInfoHelper::NetInfoList present;

    std::shared_ptr<VELNetworkInfoHelper::NetInfo> add(const std::string& name, bool connected)
    {
        auto network = std::make_shared<VELNetworkInfoHelper::NetInfo>();
        network->signature = "sig-" + name;
        network->adapter = "wlan" + std::to_string(present.size());
        network->displayName = name;
        network->networkType = 0;
        network->connected = connected;
        present.push_back(network);
        return network;
    }
    VELTrustedNetworkCheck::KnownNetworks reader()
    {
        return [this](const std::vector<uint8_t>& record) {
            const auto trusted = VELNetworkInfoHelper::deserializeTrustedNetworks(record.data(), record.data() + record.size());
            VELNetworkInfoHelper::NetInfoList result;
            for (const auto& network : present) {
                auto copy = std::make_shared<VELNetworkInfoHelper::NetInfo>(*network);
                copy->trusted = false;
                for (const auto& stored : trusted)
                    copy->trusted = copy->trusted || stored->matchesUniqueId(copy->getId());
                result.push_back(copy);
            }
            return result;
        };
    }
};

// The read-write settings of this process over the store under OMVPN_ROOT,
// for the object's lifetime; `customization` adds to the bundle id.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::string& domain, CustomizationMap customization = {})
    {
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        customization["BundleId"] = domain;
        installCustomizationMapForTesting(customization);
        SettingsManager::setHelperTransport(std::make_shared<LocalSettingsWriter>(domain));
        m_settings = SettingsManager::initialize();
    }
    ~ScopedSettings()
    {
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;
    SettingsManager* get() const { return m_settings; }

private:
    SettingsManager* m_settings = nullptr;
};

// Stores `networks` as the user's trusted networks.
inline void trust(SettingsManager& settings, const VELNetworkInfoHelper::NetInfoList& networks)
{
    settings.setByteArrayValue("TrustedNetworks", VELNetworkInfoHelper::serializeTrustedNetworks(networks));
}

} // namespace killswitchtest
