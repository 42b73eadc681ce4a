// checkCrashLogs: the helper tool's once-a-start look for new crash reports
// of the system's own processes ("Tavelo", "omvpn-service", "omvpn-upstream"
// and the helper tool's own name), in the system's report folder and in the
// report folder of every home whose name does not begin with "_".
//
// At most one scan a day, counted from the newest report the last
// productive scan saw ("LastCrashLogScanTime"). The first productive scan on
// a machine only records that time; later ones send at most two reports, in
// path order, to the analytics service as crash events (type cut to 512
// characters, text to 5120). "IsCrashGatheringEnabled" is cleared while the
// scan runs, so a scan that kills the tool is not repeated by later starts.
// The caller decides whether gathering is allowed at all.
#pragma once

#include "helper/tool/CrashLogFinder.h"

#include <cstdint>

void checkCrashLogs();

// Stores the newest time and sends the records within the budget.
void scanCrashLogsAndSend(const OMCrashFinder& finder, const OMCrashFinder::CrashRecords& records,
                          int64_t newestTime);
