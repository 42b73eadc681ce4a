// A task for the scheduler tests that records what happened to it (run,
// discard, destroyed) into a shared, thread-safe journal.
#pragma once

#include "common/Task.h"
#include "tests/support/Journal.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VELTest {

using testsupport::Journal;

struct TaskParams {
    std::string label;          // what the journal says about this task
    std::string name;           // the scheduler's name for it
    bool unique = false;
    bool retime = false;
    const void* owner = nullptr;
};

class RecordingTask : public VEL::Task {
public:
    RecordingTask(Journal& journal, TaskParams params, std::function<void()> work = {})
        : Task(params.name, params.owner, params.retime, params.unique),
          m_journal(journal), m_label(params.label), m_work(std::move(work))
    {
    }
    ~RecordingTask() override { m_journal.add("destroyed:" + m_label); }
    void run() override
    {
        if (m_work)
            m_work();
        m_journal.add("run:" + m_label);
    }
    void discard() override { m_journal.add("discard:" + m_label); }

private:
    Journal& m_journal;
    const std::string m_label;
    const std::function<void()> m_work;
};

inline std::unique_ptr<VEL::Task> makeTask(Journal& journal, TaskParams params, std::function<void()> work = {})
{
    return std::make_unique<RecordingTask>(journal, std::move(params), std::move(work));
}

} // namespace VELTest
