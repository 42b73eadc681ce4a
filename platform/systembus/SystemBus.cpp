#include "platform/systembus/SystemBus.h"

#include "platform/paths/OmPaths.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace SystemBus {

std::string address()
{
    // A set-id program of ours (the GUI holds the product's group) takes
    // no address from its user, as libdbus and sd-bus do not: an address
    // may name a transport that starts a program ("unixexec:"), which would
    // run with that group.
    const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address && *address)
        return address;
    return "unix:path=" + OmPaths::underRoot("/run/dbus/system_bus_socket");
}

int open(sd_bus** bus, uint64_t callTimeoutUsec)
{
    *bus = nullptr;
    sd_bus* made = nullptr;
    const std::string where = address();
    int r = sd_bus_new(&made);
    if (r >= 0)
        r = sd_bus_set_address(made, where.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(made, 1);
    if (r >= 0)
        r = sd_bus_set_method_call_timeout(made, callTimeoutUsec);
    if (r >= 0)
        r = sd_bus_start(made);
    if (r < 0) {
        sd_bus_flush_close_unref(made);
        return r;
    }
    *bus = made;
    return 0;
}

} // namespace SystemBus
