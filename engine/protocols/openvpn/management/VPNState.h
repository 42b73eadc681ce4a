// VPNState: one parsed ">STATE:" notification of openvpn.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct VPNState {
    std::chrono::system_clock::time_point time{}; // field 0, Unix seconds
    std::string state;                            // field 1, e.g. "CONNECTED"
    std::string description;                      // field 2
    std::string localAddress;                     // field 3
    std::string remoteAddress;                    // field 4
    int64_t pid = 0;                              // the openvpn the server was told of, not from the line
};
