// VEL::UniqueFuncTask: a named task of which the scheduler keeps at most one
// queued (see TaskScheduler::postTask). Repeating work re-posts itself as one.
#pragma once

#include "common/Task.h"

#include <functional>
#include <string>

namespace VEL {

class UniqueFuncTask : public Task {
public:
    UniqueFuncTask(std::string name, std::function<void()> function, const void* owner = nullptr,
                   bool retimeAfterWake = false);

    // An empty function object raises std::bad_function_call here.
    void run() override;

private:
    const std::function<void()> m_function;
};

} // namespace VEL
