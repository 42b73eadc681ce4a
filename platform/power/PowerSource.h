// Where sleep and wake notices come from. The monitor takes any source, so
// tests inject theirs and the service uses the host's.
#pragma once

#include <functional>

enum class PowerEvent {
    WillSleep,       // "System will sleep"
    CanceledSleep,   // "System canceled going to sleep"
    PoweredOn,       // "System has powered on"
};

class PowerSource {
public:
    using Sink = std::function<void(PowerEvent)>;
    virtual ~PowerSource() = default;
    // False when the source cannot deliver anything on this host.
    virtual bool start(Sink sink) = 0;
    virtual void stop() = 0;
    // The owner has handled a WillSleep notice: the system may go to sleep
    // now. Sources whose host does not wait for anyone ignore it.
    virtual void allowPowerChange() {}
};
