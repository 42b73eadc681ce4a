#include "sdk/helpertool/VELHelperToolRetryQueue.h"

VELHelperToolRetryQueue::VELHelperToolRetryQueue() : m_worker([this] { work(); }) {}

VELHelperToolRetryQueue::~VELHelperToolRetryQueue()
{
    close();
}

void VELHelperToolRetryQueue::close()
{
    cancelAll();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
}

void VELHelperToolRetryQueue::add(std::function<void()> run, std::function<void()> cancelled)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_quit) {
            m_waiting.push_back(Operation{std::move(run), std::move(cancelled)});
            m_changed.notify_all();
            return;
        }
    }
    if (cancelled)
        cancelled();
}

void VELHelperToolRetryQueue::cancelAll()
{
    std::deque<Operation> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_epoch;
        dropped.swap(m_waiting);
    }
    m_changed.notify_all();
    // Outside the lock: a cancelled operation's owner may add work again.
    for (auto& operation : dropped)
        if (operation.cancelled)
            operation.cancelled();
}

bool VELHelperToolRetryQueue::sleepFor(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long began = m_runningEpoch;
    return !m_changed.wait_for(lock, pause, [&] { return m_epoch != began || m_quit; });
}

bool VELHelperToolRetryQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_worker.get_id();
}

void VELHelperToolRetryQueue::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_quit || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;
        Operation operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_runningEpoch = m_epoch;
        lock.unlock();
        operation.run();
        operation = Operation();
        lock.lock();
    }
}
