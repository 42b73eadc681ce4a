// VEL::FuncTask: a generic, non-unique task named "FuncTask" that calls a
// function object. runDueTasksNow(true) picks out exactly these tasks.
#pragma once

#include "common/Task.h"

#include <functional>

namespace VEL {

class FuncTask : public Task {
public:
    static constexpr const char* kName = "FuncTask";

    explicit FuncTask(std::function<void()> function, const void* owner = nullptr, bool retimeAfterWake = false);

    // An empty function object raises std::bad_function_call here.
    void run() override;

private:
    const std::function<void()> m_function;
};

} // namespace VEL
