/*
 * Adapts a function object to the task interface: the constructor moves it in and run() calls it.
 */
#include "common/UniqueFuncTask.h"

#include <utility>

namespace VEL {

UniqueFuncTask::UniqueFuncTask(std::string name, std::function<void()> function, const void* owner,
                               bool retimeAfterWake)
    : Task(std::move(name), owner, retimeAfterWake, true), m_function(std::move(function))
{
}

void UniqueFuncTask::run() { m_function(); }

} // namespace VEL
