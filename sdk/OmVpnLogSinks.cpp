#include "sdk/OmVpnLogSinks.h"

#include "common/Log.h"
#include "common/VELLog.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogWriter.h"

#include <mutex>
#include <string>

namespace OmVpnLogSinks {

bool installSdkLogSink()
{
    if (OmVpnLog::hasLogger())
        return false;
    // Component and text are joined, never used as a format: a '%' in a
    // record stays as it is. The writer batches the lines, and writes an
    // error or fatal line (with all before it) before the call returns.
    OmVpnLog::setLogger([](int level, const char* component, const char* text) {
        OmVpnLogWriter::instance().add(level, component, text);
    });
    return true;
}

void flushSdkLog()
{
    OmVpnLogWriter::instance().flush();
}

void installSupportLogSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Through the same writer as the SDK's records, so the two kinds
        // keep their order in the log. Trace lines only when the log's
        // configured level asks for them, as VELLog::write would.
        OM::Log::setLineSink([](OM::LogLevel level, const std::string& line) {
            if (level == OM::LogTrace && VELLog::configuredLevel() != OM::LogTrace)
                return;
            OmVpnLogWriter::instance().add(level, nullptr, line.c_str());
        });
    });
}

} // namespace OmVpnLogSinks
