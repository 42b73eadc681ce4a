/*
 * Wraps a function object as a Task: the constructor stores it and run calls it.
 */
#include "common/FuncTask.h"

#include <utility>

namespace VEL {

FuncTask::FuncTask(std::function<void()> function, const void* owner, bool retimeAfterWake)
    : Task(kName, owner, retimeAfterWake, false), m_function(std::move(function))
{
}

void FuncTask::run() { m_function(); }

} // namespace VEL
