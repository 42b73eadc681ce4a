// VELNetworkInfoProvider: a short-lived reader of the host's networks and
// addresses. Each use opens its own dynamic-store handle and reads the
// trusted networks afresh, so providers on different threads never share
// state.
//
// Its collaborators are seams: the store (by default platform/sysconfig's
// DynamicStore), the Wi-Fi client (by default platform/wifi's, which asks
// NetworkManager on the system bus) and the "TrustedNetworks" bytes (by
// default from the read-only settings facade).
#pragma once

#include "ipc/VELNetworkInfoHelper.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

class VELNetworkInfoProvider {
public:
    // Reads one key of a store handle opened with the given name; null when
    // the key is absent.
    using StoreReader = std::function<nlohmann::json(const std::string& key)>;
    using StoreOpener = std::function<StoreReader(const std::string& name)>;
    // The current Wi-Fi network, as far as the host knows it.
    struct WifiState {
        bool haveClient = false;
        bool haveInterface = false;
        bool haveSsid = false;
        std::string interfaceName;
        std::string ssid; // as the host holds it: bytes, used only when they are text
    };
    using WifiReader = std::function<WifiState()>;
    using TrustedBlobReader = std::function<std::vector<uint8_t>()>;

    struct Seams {
        StoreOpener openStore;
        WifiReader wifi;
        TrustedBlobReader trustedBlob;
    };

    VELNetworkInfoProvider();
    explicit VELNetworkInfoProvider(Seams seams);
    ~VELNetworkInfoProvider();

    // Present networks in service order, then trusted networks not present.
    VELNetworkInfoHelper::NetInfoList fillNetworks();

    // The host's addresses in service order (IPv4 before IPv6 within a
    // service), leaving out the addresses of `tunnelInterfaceName` (the
    // current protocol's own interface, "" for none).
    VELNetworkInfoHelper::AddressList getCurrentIpAddresses(const std::string& tunnelInterfaceName);

    static Seams defaultSeams();

private:
    Seams m_seams;
};
