// A process that logs through the SDK's own sink into the log folder it is
// given, then ends as asked: "killed" (an error record, then SIGKILL),
// "exited" (a clean return from main) or "reconfigured" (the same after the
// log's configuration gained a line the log warns about, so the last write
// makes a record of its own). The log sink tests read what it left.
//
//   sdk_log_child <log folder> <log configuration> killed|exited|reconfigured
#include "common/VELLog.h"
#include "platform/oslog/OsLog.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogSinks.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[3];
    OM::OsLogLocations locations{argv[1], argv[2], std::string(argv[1]) + "/no-syslog"};
    // The configuration is looked at for every write.
    locations.checkInterval = std::chrono::milliseconds(0);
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
    OmVpnLogSinks::installSupportLogSink();
    for (int n = 0; n < 50; ++n)
        OmVpnLog::info("OmVpnImpl", "%s child record %d", mode.c_str(), n);
    if (mode == "killed") {
        OmVpnLog::error("OmVpnImpl", "%s child error", mode.c_str());
        ::raise(SIGKILL);
    }
    if (mode == "reconfigured") {
        const std::string changed = std::string(argv[2]) + ".new";
        std::ofstream(changed) << "* info\nsyslog off\nnot a rule at all\n";
        std::rename(changed.c_str(), argv[2]);
        // Still waiting at the exit, so the exit's write reads the change.
        OmVpnLog::info("OmVpnImpl", "last words");
    }
    return 0;
}
