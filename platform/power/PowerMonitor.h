// PowerMonitor: hands the sleep and wake notices of its source to one
// callback, on the caller's queue (the main thread's, for the engine) or,
// without one, on the source's thread. After stop() returns no further
// notice is posted. Once the callback has returned from a WillSleep notice
// the monitor tells the source that the system may sleep.
//
// defaultSource() is the host's: logind's notices on the system bus. Where
// there is no system bus it logs that sleep notices are not available and
// delivers none; the service then runs without sleep handling, as on a host
// that never sleeps.
#pragma once

#include "platform/power/PowerSource.h"

#include <atomic>
#include <memory>

class PowerMonitor {
public:
    using Callback = std::function<void(PowerEvent)>;
    using Post = std::function<void(std::function<void()>)>;

    explicit PowerMonitor(std::shared_ptr<PowerSource> source = defaultSource());
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    bool start(Callback callback, Post post = nullptr);
    void stop();

    static std::shared_ptr<PowerSource> defaultSource();
    static const char* eventText(PowerEvent event);

private:
    struct Delivery;
    std::shared_ptr<PowerSource> m_source;
    std::shared_ptr<Delivery> m_delivery;
};
