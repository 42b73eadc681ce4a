/*
 * Forwards sleep and wake notices from a power source to one callback, through the caller's post
 * function or directly on the source's thread. start() builds a Delivery record that the monitor
 * holds; the sink given to the source refers to it weakly, while posted items share ownership.
 * stop() clears the record's active flag, which items still queued check before they call back.
 */
#include "platform/power/PowerMonitor.h"

#include "common/Log.h"
#include "platform/power/LogindPowerSource.h"

struct PowerMonitor::Delivery {
    std::atomic<bool> active{true};
    Callback callback;
    Post post;
    std::weak_ptr<PowerSource> source;
};

std::shared_ptr<PowerSource> PowerMonitor::defaultSource()
{
    return std::make_shared<LogindPowerSource>();
}

const char* PowerMonitor::eventText(PowerEvent event)
{
    switch (event) {
    case PowerEvent::WillSleep: return "System will sleep";
    case PowerEvent::CanceledSleep: return "System canceled going to sleep";
    case PowerEvent::PoweredOn: return "System has powered on";
    }
    return "";
}

PowerMonitor::PowerMonitor(std::shared_ptr<PowerSource> source) : m_source(std::move(source)) {}

PowerMonitor::~PowerMonitor()
{
    stop();
}

bool PowerMonitor::start(Callback callback, Post post)
{
    stop();
    auto delivery = std::make_shared<Delivery>();
    delivery->callback = std::move(callback);
    delivery->post = std::move(post);
    delivery->source = m_source;
    m_delivery = delivery;
    // Only a weak reference goes into the sink, so a source that still holds the sink does not
    // keep the record alive once stop() drops it.
    std::weak_ptr<Delivery> weak = delivery;
    return m_source && m_source->start([weak](PowerEvent event) {
        auto target = weak.lock();
        if (!target || !target->active)
            return;
        OM::Log(OM::LogInfo, "omvpnPowerCallback") << PowerMonitor::eventText(event);
        auto run = [target, event] {
            if (!target->active)
                return; // stop() released the source and whatever it held
            if (target->callback)
                target->callback(event);
            // active is read again because the callback itself may have called stop(); the source
            // is then already stopped and gets no allowPowerChange().
            if (event == PowerEvent::WillSleep && target->active)
                if (auto source = target->source.lock())
                    source->allowPowerChange();
        };
        if (target->post)
            target->post(run);
        else
            run();
    });
}

void PowerMonitor::stop()
{
    if (!m_delivery)
        return;
    m_delivery->active = false;
    if (m_source)
        m_source->stop();
    m_delivery.reset();
}
