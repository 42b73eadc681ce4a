// The product's log lines are still formatted in every fuzz run (their code
// reads the same outside input), but go nowhere: writing them to the console
// would cost more than the parsing they follow and bury the reports.
#include "common/Log.h"

// The C libraries' log, present where a target links them: its default
// record writes to standard error.
struct om_log;
extern "C" void om_log_stderr_disable(om_log* omlog) __attribute__((weak));
extern "C" void om_log_stdout_disable(om_log* omlog) __attribute__((weak));

namespace {

struct QuietLog {
    QuietLog()
    {
        OM::Log::setCallback({});
        OM::Log::setLineSink([](OM::LogLevel, const std::string&) {});
        if (om_log_stderr_disable)
            om_log_stderr_disable(nullptr);
        if (om_log_stdout_disable)
            om_log_stdout_disable(nullptr);
    }
};

const QuietLog quiet;

} // namespace
