// SystemBus: the client connection to the system's message bus (D-Bus),
// which logind and NetworkManager serve.
//
// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names (unless this process
// runs set-id), or else the system bus socket below the root prefix
// (OMVPN_ROOT), so a test tree never reaches the host's bus. Every method call on a connection opened here waits at
// most the time limit given, so a bus or a service that stopped answering
// costs that much and no more.
#pragma once

#include <cstdint>
#include <string>

struct sd_bus;

namespace SystemBus {

// The address open() connects to.
std::string address();

// Opens and starts a client connection with the given method-call time
// limit (microseconds). 0, or a negative errno with `bus` left null.
int open(sd_bus** bus, uint64_t callTimeoutUsec);

} // namespace SystemBus
