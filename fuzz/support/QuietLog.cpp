// The product's log lines are still formatted in every fuzz run (their code
// reads the same outside input), but go nowhere: writing them to the console
// would cost more than the parsing they follow and bury the reports.
#include "common/Log.h"

namespace {

struct QuietLog {
    QuietLog()
    {
        OM::Log::setCallback({});
        OM::Log::setLineSink([](OM::LogLevel, const std::string&) {});
    }
};

const QuietLog quiet;

} // namespace
