// IVELNetworkAddressSource: the host's current IP addresses.
#pragma once

#include "engine/protocols/VELIpAddressInfo.h"

#include <functional>
#include <vector>

class IVELNetworkAddressSource {
public:
    virtual ~IVELNetworkAddressSource() = default;
    virtual std::vector<VELIpAddressInfo> getCurrentIpAddresses() = 0;

    // Post-start: starts watching the host's address lists; `onChange` runs
    // once per change, on the engine's main thread (it must only read atomic
    // state and queue tasks). A source that cannot watch answers false.
    virtual bool startWatching(std::function<void()> onChange)
    {
        (void)onChange;
        return false;
    }
    // Agent stop: ends the watching; once it returns `onChange` runs no
    // more. Bounded, and safe when not watching.
    virtual void stopWatching() {}
};
