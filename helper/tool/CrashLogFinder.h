// OMCrashFinder: one scan of the crash-report folders for new reports of
// the system's own processes, each reduced to a type line and the lines that
// identify the crash.
//
// findFiles: the ".crash" files directly in each folder (regular files
// only) whose process name, the file name up to its second "_" from the end
// (my_tool_2024-05-01-101010_host.crash: "my_tool"), is a watched one and
// whose modification time is after lastScanTime.
// find: reads each found report in path order (at most 102400 bytes), skips
// one older than a report of the same process already taken, keeps the
// identifying lines and the type (the last type line: the line after
// "Application Specific Information:", or a "Termination Reason: " or
// "Exception Type: " line; "crash" without one), and drops a report whose
// lines repeat an earlier one's. It also gives the newest time among the
// found files (0 when none).
//
// Reports lie in users' folders, where their owners may put anything: a
// report is opened without following a link and must be a regular file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class OMCrashFinder {
public:
    // path -> (process name, modification time in seconds)
    using FoundFiles = std::map<std::string, std::pair<std::string, int64_t>>;
    // path -> (crash type, crash text)
    using CrashRecords = std::map<std::string, std::pair<std::string, std::string>>;

    static constexpr size_t kMaxReportBytes = 102400;

    std::vector<std::string> folders;
    std::vector<std::string> processNames;
    int64_t lastScanTime = 0;

    FoundFiles findFiles() const;
    CrashRecords find(int64_t& newestTime) const;

    // The process name of a report's file name.
    static std::string processNameOf(const std::string& fileName);
    // A report's type and its identifying lines joined with "\n"; false when
    // no line was kept.
    static bool reduce(const std::string& content, std::string& type, std::string& text);
};

// The first bytes of a report, or "" when it cannot be read.
std::string readCrashDump(const std::string& path);
