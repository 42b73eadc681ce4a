#include "sdk/OmVpnLogSinks.h"

#include "common/Log.h"
#include "common/VELLog.h"
#include "sdk/OmVpnLog.h"

#include <cstring>
#include <mutex>
#include <string>

namespace OmVpnLogSinks {

bool installSdkLogSink()
{
    if (OmVpnLog::hasLogger())
        return false;
    OmVpnLog::setLogger([](int level, const char* component, const char* text) {
        const auto logLevel = static_cast<OM::LogLevel>(level);
        // Component and text are joined, never used as a format: a '%' in
        // a record stays as it is. The write keeps only the levels the log
        // keeps; asking first would check the log's configuration twice.
        std::string line;
        const size_t componentLength = std::strlen(component);
        const size_t textLength = std::strlen(text);
        line.reserve(componentLength + textLength + 2);
        line.append(component, componentLength).append(": ").append(text, textLength);
        VELLog::write(logLevel, line);
    });
    return true;
}

void installSupportLogSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OM::Log::setLineSink([](OM::LogLevel level, const std::string& line) {
            VELLog::printf(level, "%s", line.c_str());
        });
    });
}

} // namespace OmVpnLogSinks
