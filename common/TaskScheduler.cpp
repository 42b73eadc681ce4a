#include "common/TaskScheduler.h"

#include "common/FuncTask.h"
#include "common/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace VEL {
namespace {

// With an empty queue the loop waits for a post or a stop; it still wakes at
// this interval so no single wait is unbounded.
constexpr std::chrono::seconds kIdleWaitSlice{1};

// About a century in milliseconds: keeps now + delay within int64 for any
// delay a caller can pass.
constexpr int64_t kMaxDelayMs = 100LL * 366 * 24 * 3600 * 1000;

int64_t clampDelay(int64_t delayMs) { return std::clamp(delayMs, -kMaxDelayMs, kMaxDelayMs); }

bool earlier(int64_t dueA, uint64_t seqA, int64_t dueB, uint64_t seqB)
{
    return dueA != dueB ? dueA < dueB : seqA < seqB;
}

} // namespace

TaskScheduler::TaskScheduler(std::shared_ptr<TaskSchedulerClock> clock)
    : m_clock(clock ? std::move(clock) : TaskSchedulerClock::system())
{
    std::random_device device;
    m_random.seed(device());
}

TaskScheduler::~TaskScheduler()
{
    Queue leftover;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        leftover.swap(m_queue);
    }
    // Destroyed outside the lock: a task destructor may still call back.
}

int64_t TaskScheduler::postTask(std::unique_ptr<Task> task, int64_t delayMs, int64_t jitterMs)
{
    return scheduleTask(std::move(task), delayMs, false, jitterMs);
}

int64_t TaskScheduler::postTaskReplacing(std::unique_ptr<Task> task, int64_t delayMs, int64_t jitterMs)
{
    return scheduleTask(std::move(task), delayMs, true, jitterMs);
}

int64_t TaskScheduler::now() const { return m_clock->nowMicros(); }

void TaskScheduler::insertLocked(Entry entry)
{
    // After every task due no later than this one: equal due times keep
    // their posting order.
    auto it = m_queue.end();
    while (it != m_queue.begin()) {
        auto previous = std::prev(it);
        if (previous->due <= entry.due)
            break;
        it = previous;
    }
    m_queue.insert(it, std::move(entry));
}

int64_t TaskScheduler::scheduleTask(std::unique_ptr<Task> task, int64_t delayMs, bool replacing, int64_t jitterMs)
{
    if (!task) {
        OMLOG(OM::LogError) << "refusing a null task";
        return 0;
    }
    std::unique_ptr<Task> replaced; // destroyed after the queue lock is released
    int64_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        int64_t delay = clampDelay(delayMs);
        if (jitterMs > 0) {
            std::uniform_int_distribution<int64_t> draw(0, std::min(jitterMs, kMaxDelayMs));
            delay = clampDelay(delay + draw(m_random));
        }
        const int64_t due = now() + delay * 1000;
        result = due;

        bool queueIt = true;
        if (task->uniqueByName()) {
            auto found = std::find_if(m_queue.begin(), m_queue.end(),
                                      [&](const Entry& e) { return e.task->name() == task->name(); });
            if (found != m_queue.end()) {
                if (!replacing && due >= found->due) {
                    queueIt = false;
                    result = found->due;
                } else {
                    replaced = std::move(found->task);
                    m_queue.erase(found);
                }
            }
        }
        if (queueIt)
            insertLocked(Entry{due, m_nextSequence++, std::move(task)});
        m_changed = true;
    }
    m_wakeUp.notify_one();
    return result;
}

bool TaskScheduler::hasTask(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const Entry& e) { return e.task->name() == name; });
}

int TaskScheduler::removeTasks(const std::function<bool(const Task&)>& matches, int maximum)
{
    Queue removed;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (maximum > 0 && static_cast<int>(removed.size()) >= maximum)
                break;
            auto next = std::next(it);
            if (matches(*it->task))
                removed.splice(removed.end(), m_queue, it);
            it = next;
        }
        if (!removed.empty())
            m_changed = true;
    }
    if (!removed.empty())
        m_wakeUp.notify_one();
    return static_cast<int>(removed.size());
}

int TaskScheduler::cancelTasks(const std::string& name, int maximum)
{
    return removeTasks([&](const Task& task) { return task.name() == name; }, maximum);
}

int TaskScheduler::cancelTasksOfOwner(const void* owner)
{
    if (!owner)
        return 0;
    // A task of this owner running on another thread finishes first; on the
    // work-loop thread itself the lock is re-entered.
    std::lock_guard<std::recursive_mutex> execution(m_executionMutex);
    return removeTasks([&](const Task& task) { return task.owner() == owner; }, 0);
}

void TaskScheduler::Recalculate(int64_t marginMs)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        const int64_t current = now();
        const int64_t margin = clampDelay(marginMs) * 1000;
        bool moved = false;
        for (Entry& entry : m_queue) {
            if (!entry.task->retimeAfterWake() || entry.due - current >= margin)
                continue;
            const int64_t newDue = current + margin;
            OMLOG(OM::LogTrace) << "Rescheduled task:" << entry.task->name() << ", old time:" << entry.due
                                << ", new time:" << newDue;
            entry.due = newDue;
            moved = true;
        }
        // A moved task must not stay at the head blocking tasks that are due
        // before it: restore due-time order, equal due times in posting order.
        if (moved)
            m_queue.sort([](const Entry& a, const Entry& b) { return earlier(a.due, a.sequence, b.due, b.sequence); });
        m_changed = true;
    }
    m_wakeUp.notify_one();
}

std::unique_ptr<LockedForExecutionTask> TaskScheduler::takeNextTask()
{
    std::unique_lock<std::recursive_mutex> execution(m_executionMutex, std::defer_lock);
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;) {
        m_changed = false;
        if (m_queue.empty()) {
            if (execution.owns_lock())
                execution.unlock();
            while (!m_stopRequested && !m_changed)
                m_wakeUp.wait_for(lock, kIdleWaitSlice);
            if (m_stopRequested)
                return nullptr;
            continue;
        }

        bool headDue = false;
        for (;;) {
            if (m_stopRequested)
                return nullptr;
            if (m_changed)
                break; // what we looked at may be gone: never read it after a wait
            if (now() >= m_queue.front().due) {
                headDue = true;
                break;
            }
            // Nobody may be kept from cancelling while we only wait.
            if (execution.owns_lock())
                execution.unlock();
            m_clock->waitUntil(m_wakeUp, lock, m_queue.front().due);
        }
        if (!headDue)
            continue;

        if (!execution.owns_lock()) {
            // Execution lock before queue lock: never wait for the execution
            // lock while holding the queue lock. The queue may change while
            // neither is held, so look again once both are.
            lock.unlock();
            execution.lock();
            lock.lock();
            continue;
        }

        std::unique_ptr<Task> task = std::move(m_queue.front().task);
        m_queue.pop_front();
        return std::make_unique<LockedForExecutionTask>(std::move(execution), std::move(task));
    }
}

void TaskScheduler::runGuarded(Task& task)
{
    try {
        task.run();
    } catch (const std::exception& e) {
        OMLOG(OM::LogError) << "task " << task.name() << " raised an error: " << e.what();
    } catch (...) {
        OMLOG(OM::LogError) << "task " << task.name() << " raised an unknown error";
    }
}

void TaskScheduler::discardGuarded(Task& task)
{
    try {
        task.discard();
    } catch (const std::exception& e) {
        OMLOG(OM::LogError) << "task " << task.name() << " raised an error: " << e.what();
    } catch (...) {
        OMLOG(OM::LogError) << "task " << task.name() << " raised an unknown error";
    }
}

void TaskScheduler::workLoop()
{
    while (std::unique_ptr<LockedForExecutionTask> locked = takeNextTask()) {
        runGuarded(locked->task());
        locked.reset(); // releases the execution lock, then destroys the task
    }

    Queue drained;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_drainOnStop)
            drained.swap(m_queue);
    }
    for (Entry& entry : drained)
        discardGuarded(*entry.task);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopRequested = false;
        m_drainOnStop = false;
        m_changed = true;
    }
    drained.clear();
}

void TaskScheduler::stop(bool drain)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopRequested = true;
        m_drainOnStop = drain;
    }
    m_wakeUp.notify_one();
}

bool TaskScheduler::runDueTasksNow(bool onlyGeneric)
{
    std::lock_guard<std::recursive_mutex> execution(m_executionMutex);
    Queue taken;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        const int64_t current = now();
        for (auto it = m_queue.begin(); it != m_queue.end() && it->due <= current;) {
            auto next = std::next(it);
            if (!onlyGeneric || it->task->name() == FuncTask::kName)
                taken.splice(taken.end(), m_queue, it);
            it = next;
        }
        if (!taken.empty())
            m_changed = true;
    }
    if (taken.empty())
        return false;
    m_wakeUp.notify_one();
    for (Entry& entry : taken)
        runGuarded(*entry.task);
    taken.clear();
    return true;
}

} // namespace VEL
