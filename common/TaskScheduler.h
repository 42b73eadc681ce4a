// VEL::TaskScheduler: runs named tasks one at a time on one thread, each at or
// after its due time.
//
// Contract:
// - Any thread may post, look up or cancel tasks; workLoop and takeNextTask
//   belong to the one work-loop thread.
// - Due times are wall-clock microseconds since the epoch (`now`); delays are
//   milliseconds. The queue is kept in due-time order, and tasks with equal
//   due times run in the order they were posted — also after Recalculate
//   moved some of them.
// - A task of `uniqueByName` is kept at most once: posting it while one of
//   that name is queued keeps the earlier of the two (or always the new one
//   with postTaskReplacing).
// - Lock order: the execution lock before the queue lock, always. The
//   execution lock is held while a task runs, so cancelTasksOfOwner and
//   runDueTasksNow never overlap a task running on another thread. The queue
//   lock is never held while a task runs or is destroyed, so tasks (and their
//   destructors) may post and cancel freely.
// - A task that lets an error escape `run` is logged and the loop carries on;
//   one faulty task must not take the engine's only work thread down.
#pragma once

#include "common/LockedForExecutionTask.h"
#include "common/Task.h"
#include "common/TaskSchedulerClock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace VEL {

class TaskScheduler {
public:
    // The clock is the seam for tests; production uses the system wall clock.
    explicit TaskScheduler(std::shared_ptr<TaskSchedulerClock> clock = TaskSchedulerClock::system());
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;
    // Destroys queued tasks unrun, without `discard`. The work loop must have
    // ended before.
    virtual ~TaskScheduler();

    // Queues `task` due after `delayMs` plus a random 0..`jitterMs` ms and
    // returns its due time. A refused unique duplicate is destroyed and the
    // due time of the queued one is returned. A null task is refused (0).
    virtual int64_t postTask(std::unique_ptr<Task> task, int64_t delayMs = 0, int64_t jitterMs = 0);
    // As postTask, but a unique task always replaces the first queued one of
    // its name, whether that one is due earlier or later.
    virtual int64_t postTaskReplacing(std::unique_ptr<Task> task, int64_t delayMs = 0, int64_t jitterMs = 0);
    virtual bool hasTask(const std::string& name) const;
    // Removes queued tasks of that name from the head on, at most `maximum`
    // of them (0: all), and destroys them unrun. Returns the count.
    virtual int cancelTasks(const std::string& name, int maximum = 0);
    // Removes every queued task of `owner` (none for null) after a task that
    // is running on another thread has finished. Returns the count.
    virtual int cancelTasksOfOwner(const void* owner);
    // Moves every `retimeAfterWake` task due within `marginMs` to `marginMs`
    // from now (after a wake from sleep, work that was due during the sleep
    // gets a grace period instead of running all at once).
    virtual void Recalculate(int64_t marginMs);
    // Runs due tasks until `stop`; afterwards the scheduler can loop again.
    virtual void workLoop();
    // Ends the work loop after the running task. With `drain`, queued tasks
    // are taken out and `discard`ed; without, they stay queued.
    virtual void stop(bool drain);
    // Runs the tasks that are due (only those named "FuncTask" when
    // `onlyGeneric`) on the calling thread. Returns whether any ran.
    virtual bool runDueTasksNow(bool onlyGeneric);
    // Wall-clock microseconds since the epoch, from the scheduler's clock.
    virtual int64_t now() const;

protected:
    virtual int64_t scheduleTask(std::unique_ptr<Task> task, int64_t delayMs, bool replacing, int64_t jitterMs);
    // Blocks until the head is due and returns it with the execution lock
    // held; returns null when the loop must end.
    virtual std::unique_ptr<LockedForExecutionTask> takeNextTask();

private:
    struct Entry {
        int64_t due;
        uint64_t sequence; // posting order, breaks ties between equal due times
        std::unique_ptr<Task> task;
    };
    using Queue = std::list<Entry>;

    void insertLocked(Entry entry);
    // Takes every queued task that `matches` (at most `maximum` when above 0)
    // out of the queue and returns how many; the removed tasks are destroyed
    // after the queue lock is released.
    int removeTasks(const std::function<bool(const Task&)>& matches, int maximum);
    static void runGuarded(Task& task);
    static void discardGuarded(Task& task);

    const std::shared_ptr<TaskSchedulerClock> m_clock;
    mutable std::mutex m_queueMutex;
    std::recursive_mutex m_executionMutex;
    std::condition_variable m_wakeUp;
    Queue m_queue;
    uint64_t m_nextSequence = 0;
    bool m_stopRequested = false;
    bool m_drainOnStop = false;
    bool m_changed = false;
    std::mt19937 m_random;
};

} // namespace VEL
