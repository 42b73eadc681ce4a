/*
 * Takes over a held lock and a task; on destruction it unlocks, if the lock is still owned, before
 * deleting the task.
 */
#include "common/LockedForExecutionTask.h"

#include <utility>

namespace VEL {

LockedForExecutionTask::LockedForExecutionTask(std::unique_lock<std::recursive_mutex> executionLock,
                                               std::unique_ptr<Task> task)
    : m_task(std::move(task)), m_executionLock(std::move(executionLock))
{
}

LockedForExecutionTask::~LockedForExecutionTask()
{
    if (m_executionLock.owns_lock())
        m_executionLock.unlock();
    m_task.reset();
}

} // namespace VEL
