// VEL::Task: one unit of work for the task scheduler.
//
// A task carries the facts the scheduler needs to queue, find and cancel it:
// its name (lookup, cancellation, the at-most-once rule), its owner (so an
// object can cancel everything it queued before it goes away) and two flags.
// The owner is an opaque identity only; the task never dereferences it.
#pragma once

#include <string>

namespace VEL {

class Task {
public:
    Task(std::string name, const void* owner, bool retimeAfterWake, bool uniqueByName);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    virtual ~Task();

    // The work. Runs on the scheduler's work-loop thread (or the caller of
    // runDueTasksNow); it must handle its own errors.
    virtual void run() = 0;
    // Called instead of run when the work loop ends with draining and the
    // task is still queued: the chance to answer a waiter with "cancelled".
    virtual void discard();

    const std::string& name() const { return m_name; }
    const void* owner() const { return m_owner; }
    bool retimeAfterWake() const { return m_retimeAfterWake; }
    bool uniqueByName() const { return m_uniqueByName; }

private:
    const std::string m_name;
    const void* const m_owner;
    const bool m_retimeAfterWake;
    const bool m_uniqueByName;
};

} // namespace VEL
