// VELNetworkSetup: points the DNS of the primary network service at the
// tunnel's servers while a tunnel runs, and gives the service back its own
// servers (the user's, else the network's) when it has gone.
//
// The tunnel is the record "State:/Network/OmVpn" that openvpn's route-up
// script publishes (device, openvpn's pid, the primary service, the tunnel's
// servers) and its route-pre-down script removes; a record whose process has
// ended counts as absent, as does one whose device is not an interface name
// or whose servers are not all addresses. The service whose DNS was changed
// is kept in the helper setting "ServiceIdForDnsModification" until it has
// been restored.
//
// setupNetwork calls are serialised: the engine's connection and the
// helper's task queue both call them, and one run reads, decides and writes
// the same resolv.conf and setting. The DNS cache is flushed only after a
// change.
#pragma once

#include "platform/sysconfig/DynamicStore.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VELSettingsDelegate;

struct VELNetworkInterfaceInfo {
    std::string name;
    std::string serviceId;
    std::string interfaceName;
    std::vector<std::string> dnsServers;
};

class VELNetworkSetup {
public:
    struct Environment {
        DynamicStore::Options store;
        std::shared_ptr<VELSettingsDelegate> settings;
        std::function<void()> flushDnsCache;
    };
    // The helper's: records in the support folder's "admin" folder, the
    // process-wide settings, resolvectl's cache flush.
    static Environment hostEnvironment();

    explicit VELNetworkSetup(Environment environment);

    // The host's primary interface, or "".
    static std::string getPrimaryInterface();

    std::shared_ptr<VELNetworkInterfaceInfo> getVpnInterfaceInfo() const;
    std::shared_ptr<VELNetworkInterfaceInfo> getInterfaceInfo(const std::string& serviceId) const;
    std::shared_ptr<std::vector<std::string>> readPersistentDNSInfoForService(const std::string& serviceId) const;
    bool setDnsForService(const std::string& serviceId, bool& changed,
                          const std::shared_ptr<VELNetworkInterfaceInfo>& tunnel);
    bool setupNetwork(const std::shared_ptr<VELNetworkInterfaceInfo>& tunnel);

private:
    Environment m_environment;
    std::mutex m_setupMutex;
};
