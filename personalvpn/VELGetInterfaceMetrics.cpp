/*
 * Looks up one interface by name in a freshly read list and hands its byte counters to a C caller,
 * turning failures into return codes.
 */
#include "personalvpn/VELGetInterfaceMetrics.h"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "platform/netstats/NetStats.h"

extern "C" int VELGetInterfaceMetrics(const char* name, uint64_t* sent, uint64_t* received, int* error)
{
    try {
        std::vector<OM::InterfaceCounters> interfaces;
        const int listError = OM::NetStats::listInterfaces(interfaces);
        if (listError != 0) {
            if (error)
                *error = listError;
            return -1;
        }
        // The comparison below needs a real string, so a null name ends here as success, with both
        // counters untouched.
        if (!name)
            return 0;
        for (const auto& entry : interfaces) {
            if (entry.name != name)
                continue;
            if (sent)
                *sent = entry.txBytes;
            if (received)
                *received = entry.rxBytes;
            break;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = ENOMEM;
        return 12;
    }
}
