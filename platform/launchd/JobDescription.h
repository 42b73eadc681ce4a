// The texts with which the supervisor describes its jobs: the table of
// "list", the one job of "list <label>" and the fuller view of "print".
//
// "list <label>" writes a dictionary of "key" = value; lines. Its "PID"
// line is there only while the job's process runs, so a reader can tell a
// loaded job from a running one by that line alone.
#pragma once

#include "platform/launchd/LaunchJob.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace OM {

struct JobSummary {
    const LaunchJob* definition = nullptr;
    pid_t pid = 0; // 0: not running
    std::optional<int> lastExit;
};

struct JobDetails {
    JobSummary summary;
    std::string domain;
    std::string plistPath;
    bool stopping = false;
    bool waiting = false; // a start is due (kept alive, or a watch path changed)
    bool enabled = true;
};

std::string describeJobTable(const std::vector<JobSummary>& jobs);
std::string describeJobListing(const JobSummary& job);
std::string describeJobDetails(const JobDetails& job);

} // namespace OM
