/*
 * Throttles the crash-report scan and forwards a few of its results as analytics events.
 * `checkCrashLogs` loads the stored time into the finder, gives it the folders to search, and
 * passes finder and records to `scanCrashLogsAndSend`. That function overwrites the stored time
 * before it sends, so the finder's own copy is what still tells a first scan from a later one.
 */
#include "helper/tool/CheckCrashLogs.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELSettingsEntries.h"
#include "common/VELWalkTree.h"
#include "gui/support/VELAnalyticsClient.h"
#include "platform/paths/CrashReportFolders.h"
#include "platform/paths/OmPaths.h"
#include "platform/xpc/XpcConnection.h"
#include "upstream/protocol/VELAnalyticsProtocol.h"

#include <ctime>

namespace {

constexpr int64_t kScanInterval = 86400;
constexpr int kMaxSentReports = 2;
constexpr size_t kMaxTypeLength = 512;
constexpr size_t kMaxTextLength = 5120;

std::vector<std::string> reportFolders()
{
    std::vector<std::string> folders = {OmCrashReportFolders::systemFolder()};
    VELUtils::walkTree(OmPaths::homesFolder(), false, true, false, false, [&](const VELUtils::WalkTreeCallbackArgs& entry) {
        // With no "/" in the path, `rfind` gives `npos` and adding 1 wraps to 0, so the whole path
        // is taken as the name.
        const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
        if (!name.empty() && name[0] != '_')
            folders.push_back(OmCrashReportFolders::userFolder(entry.path));
        return true;
    });
    return folders;
}

} // namespace

void checkCrashLogs()
{
    const std::shared_ptr<VELSettingsDelegate> settings = getSettingsDelegate();
    OMCrashFinder finder;
    finder.processNames = {"Tavelo", "omvpn-service", "omvpn-upstream", getHelperToolName()};
    finder.lastScanTime = getSetting(*settings, VELSettingsEntries::kLastCrashLogScanTime);
    // The stored time is a report's modification time, not the moment of a scan. An age of 86399
    // seconds still skips and 86400 scans; a stored 0 makes the age the whole time since the
    // epoch, which passes.
    const int64_t age = static_cast<int64_t>(std::time(nullptr)) - finder.lastScanTime;
    if (age < kScanInterval) {
        OM::Log(OM::LogDebug, "checkCrashLogs")
            << "Skipping crash log scan, too early. Last crash " << std::to_string(age / 60.0 / 60.0) << " hours ago";
        return;
    }
    settings->setBool(VELSettingsEntries::kIsCrashGatheringEnabled.key, false);
    settings->synchronize();

    finder.folders = reportFolders();
    int64_t newestTime = 0;
    const OMCrashFinder::CrashRecords records = finder.find(newestTime);
    scanCrashLogsAndSend(finder, records, newestTime);

    settings->setBool(VELSettingsEntries::kIsCrashGatheringEnabled.key, true);
    settings->synchronize();
}

void scanCrashLogsAndSend(const OMCrashFinder& finder, const OMCrashFinder::CrashRecords& records, int64_t newestTime)
{
    // `newestTime` can be set while `records` is empty, when the files found gave nothing to keep.
    // The stored time then stays as it was, and a later scan looks at those files again.
    if (records.empty() || newestTime == 0)
        return;
    const std::shared_ptr<VELSettingsDelegate> settings = getSettingsDelegate();
    // Stored before anything is sent, so reports beyond the budget or not delivered are not picked
    // up again by a later scan.
    settings->setInt64(VELSettingsEntries::kLastCrashLogScanTime.key, newestTime);
    settings->synchronize();
    OM::Log(OM::LogDebug, "scanCrashLogsAndSend") << "found " << static_cast<unsigned long long>(records.size())
                                                  << " crash logs";
    int sent = 0;
    for (const auto& [path, record] : records) {
        // The test uses the count before the increment: the first two records see 0 and 1, the
        // third sees 2 and ends the loop.
        if (sent++ == kMaxSentReports) {
            OM::Log(OM::LogInfo, "scanCrashLogsAndSend") << "maximum crash logs sent";
            break;
        }
        if (finder.lastScanTime == 0) {
            OM::Log(OM::LogWarning, "scanCrashLogsAndSend") << "Ignored crash log: " << path;
            continue;
        }
        OM::Log(OM::LogWarning, "scanCrashLogsAndSend") << "Found crash log: " << path;
        const std::string type = record.first.substr(0, kMaxTypeLength);
        const std::string text = record.second.substr(0, kMaxTextLength);
        // Without a connection this report is dropped and the loop goes on to the next.
        if (auto proxy = VELAnalyticsClient::instance().connect())
            proxy->send(VELAnalyticsProtocol::kTrackCrashEvent, {type, text});
    }
}
