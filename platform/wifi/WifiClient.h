// WifiClient: the host's current Wi-Fi network, as NetworkManager knows it,
// read over the system bus (platform/systembus).
//
// The default Wi-Fi interface is the Wi-Fi device of the first active
// Wi-Fi connection, or the first Wi-Fi device when none is active; the
// network's name is the SSID of the access point that connection uses.
// Each step that finds nothing says so in the result:
// - haveClient: NetworkManager answers on the system bus (it is never
//   started just to be asked);
// - haveInterface: it manages at least one Wi-Fi device;
// - haveSsid: that device is on an access point with a non-empty SSID,
//   given as NetworkManager holds it: bytes, not necessarily text.
// Every bus call waits at most kCallTimeoutUsec; a read never fails as a
// whole. Any thread; each read uses a connection of its own.
#pragma once

#include <cstdint>
#include <string>

struct WifiStatus {
    bool haveClient = false;
    bool haveInterface = false;
    bool haveSsid = false;
    std::string interfaceName;
    std::string ssid;
};

class WifiClient {
public:
    static constexpr uint64_t kCallTimeoutUsec = 2 * 1000 * 1000;

    static WifiStatus current();
};
