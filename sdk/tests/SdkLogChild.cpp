// A process that logs through the SDK's own sink into the log folder it is
// given, then ends as asked: "killed" (an error record, then SIGKILL) or
// "exited" (a clean return from main). The log sink tests read what it left.
//
//   sdk_log_child <log folder> <log configuration> killed|exited
#include "common/VELLog.h"
#include "platform/oslog/OsLog.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogSinks.h"

#include <csignal>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[3];
    const OM::OsLogLocations locations{argv[1], argv[2], std::string(argv[1]) + "/no-syslog"};
    VELLog::Environment environment;
    environment.isInHouseClientAppName = [] { return false; };
    environment.getConfigName = [] { return std::string("sinktest"); };
    environment.getBundleId = [] { return std::string(); };
    environment.readIntegerPreference = [](const std::string&, const std::string&) { return std::optional<long long>(); };
    environment.openLog = [locations](const std::string& subsystem, const std::string& category) {
        return OM::OsLog::create(subsystem, category, locations);
    };
    VELLog::setEnvironment(environment);
    VELLog::open(L"OmVpn", L"omvpn", 4);
    if (!OmVpnLogSinks::installSdkLogSink())
        return 3;
    for (int n = 0; n < 50; ++n)
        OmVpnLog::info("OmVpnImpl", "%s child record %d", mode.c_str(), n);
    if (mode == "killed") {
        OmVpnLog::error("OmVpnImpl", "%s child error", mode.c_str());
        ::raise(SIGKILL);
    }
    return 0;
}
