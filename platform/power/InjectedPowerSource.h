// InjectedPowerSource: a power source driven by its owner, for tests and for
// hosts whose sleep notices arrive another way.
#pragma once

#include "platform/power/PowerSource.h"

#include <mutex>

class InjectedPowerSource : public PowerSource {
public:
    bool start(Sink sink) override;
    void stop() override;
    // Delivers `event` to the started sink; false when not started.
    bool inject(PowerEvent event);

private:
    std::mutex m_mutex;
    Sink m_sink;
};
