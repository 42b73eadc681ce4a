/*
 * Callers put blocks into a map ordered by due time, and one worker thread sleeps until the
 * earliest is due. m_mutex guards the map and the stop flag but is released while a block runs, so
 * a block may itself call schedule. The destructor sets the flag, joins the worker and then runs
 * the leftover blocks in due order on its own thread.
 */
#include "common/DelayedRunner.h"

namespace OM {

DelayedRunner::~DelayedRunner()
{
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        left.swap(m_due);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (auto& entry : left)
        entry.second();
}

DelayedRunner::Schedule DelayedRunner::scheduleOrOwn(Schedule given, std::unique_ptr<DelayedRunner>& owner)
{
    if (given)
        return given;
    owner = std::make_unique<DelayedRunner>();
    DelayedRunner* runner = owner.get();
    // The returned function holds a bare pointer, so owner has to outlive its use.
    return [runner](std::chrono::milliseconds delay, std::function<void()> block) {
        runner->schedule(delay, std::move(block));
    };
}

void DelayedRunner::schedule(std::chrono::milliseconds delay, std::function<void()> block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop) {
        lock.unlock();
        block();
        return;
    }
    m_due.emplace(std::chrono::steady_clock::now() + delay, std::move(block));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    // The new block may be due before the one the worker is waiting for.
    m_wake.notify_all();
}

void DelayedRunner::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_due.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_due.begin();
        if (std::chrono::steady_clock::now() < first->first) {
            m_wake.wait_until(lock, first->first);
            continue;
        }
        // Taken out before unlocking, as the map can change while the block runs.
        auto block = std::move(first->second);
        m_due.erase(first);
        lock.unlock();
        block();
        lock.lock();
    }
}

} // namespace OM
