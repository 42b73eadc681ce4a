// NetStats: the byte counters of the network interfaces, as the kernel keeps
// them under /sys/class/net/<interface>/statistics (64-bit counters).
//
// Interfaces are found by listing the folder, never by building a path from
// a caller's name, so a name such as "../x" can only fail to match. The
// listing shows the interfaces of the network namespace that sysfs was
// mounted for (`ip netns exec` mounts the namespace's own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OM {

struct InterfaceCounters {
    std::string name;
    uint64_t txBytes = 0;  // sent (output)
    uint64_t rxBytes = 0;  // received (input)
};

class NetStats {
public:
    static constexpr const char* kDefaultFolder = "/sys/class/net";

    // Every listed interface whose two counters could be read. 0, or the
    // errno why the folder itself cannot be listed.
    static int listInterfaces(std::vector<InterfaceCounters>& out, const std::string& folder = kDefaultFolder);
};

}  // namespace OM
