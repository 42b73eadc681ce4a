// VEL::LockedForExecutionTask: a task taken out of the scheduler's queue
// together with the held execution lock. While it exists nobody else can run
// tasks or cancel by owner; destroying it releases the lock first and only
// then destroys the task, so a task destructor that posts or cancels work
// never runs under the execution lock of the task that just finished.
#pragma once

#include "common/Task.h"

#include <memory>
#include <mutex>

namespace VEL {

class LockedForExecutionTask {
public:
    LockedForExecutionTask(std::unique_lock<std::recursive_mutex> executionLock, std::unique_ptr<Task> task);
    LockedForExecutionTask(const LockedForExecutionTask&) = delete;
    LockedForExecutionTask& operator=(const LockedForExecutionTask&) = delete;
    ~LockedForExecutionTask();

    Task& task() { return *m_task; }

private:
    std::unique_ptr<Task> m_task;
    std::unique_lock<std::recursive_mutex> m_executionLock;
};

} // namespace VEL
