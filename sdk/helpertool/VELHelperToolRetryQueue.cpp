#include "sdk/helpertool/VELHelperToolRetryQueue.h"

VELHelperToolRetryQueue::~VELHelperToolRetryQueue()
{
    close();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_worker.joinable())
        m_worker.detach(); // closed from its own last operation: it ends right after it
}

void VELHelperToolRetryQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    stop();
}

void VELHelperToolRetryQueue::add(std::function<void()> run, std::function<void()> cancelled)
{
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed) {
            m_waiting.push_back(Operation{std::move(run), std::move(cancelled)});
            if (!m_running) {
                // The previous worker has left its loop; it is joined below.
                m_running = true;
                ended.swap(m_worker);
                m_worker = std::thread([this] { work(); });
            }
            m_changed.notify_all();
            cancelled = nullptr;
        }
    }
    if (ended.joinable())
        ended.join();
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

void VELHelperToolRetryQueue::stop()
{
    cancelAll();
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_worker.get_id())
            return;
        // The running operation ends (its pause was cut short) and so does
        // what it may have added meanwhile, which its owner has stopped.
        m_changed.wait(lock, [&] { return !m_running; });
        worker.swap(m_worker);
    }
    if (worker.joinable())
        worker.join();
}

bool VELHelperToolRetryQueue::sleepFor(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long began = m_runningEpoch;
    return !m_changed.wait_for(lock, pause, [&] { return m_epoch != began || m_closed; });
}

bool VELHelperToolRetryQueue::isCurrent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::this_thread::get_id() == m_worker.get_id();
}

void VELHelperToolRetryQueue::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_waiting.empty()) {
        Operation operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_runningEpoch = m_epoch;
        lock.unlock();
        operation.run();
        operation = Operation();
        lock.lock();
    }
    m_running = false;
    m_changed.notify_all();
}
