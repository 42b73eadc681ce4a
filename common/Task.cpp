/*
 * Stores the facts a task keeps unchanged for life.
 */
#include "common/Task.h"

#include <utility>

namespace VEL {

Task::Task(std::string name, const void* owner, bool retimeAfterWake, bool uniqueByName)
    : m_name(std::move(name)), m_owner(owner), m_retimeAfterWake(retimeAfterWake), m_uniqueByName(uniqueByName)
{
}

Task::~Task() = default;

// Empty rather than pure, so tasks nobody waits on need no override.
void Task::discard() {}

} // namespace VEL
