// The end of a stand-in system service's main on a private test bus: takes
// the service's well-known name, prints "ready" for the test to wait on and
// serves calls until the bus goes away. `r` is the outcome of the set-up
// before it (a negative errno stops there, with a message naming `who`).
// Header-only, so the stand-ins need nothing but libsystemd.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace testsupport {

inline int serveBusName(sd_bus* bus, int r, const char* name, const char* who)
{
    if (r >= 0)
        r = sd_bus_request_name(bus, name, 0);
    if (r < 0) {
        std::fprintf(stderr, "%s: %s\n", who, std::strerror(-r));
        sd_bus_unref(bus);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0)
            break;
        if (r > 0)
            continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0)
            break;
    }
    sd_bus_unref(bus);
    return 0;
}

} // namespace testsupport
