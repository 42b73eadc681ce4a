// The helper tool's crash-report scan at its no-argument start, as a real
// process in a temporary root prefix: reports written by python3 with chosen
// modification times in the system's report folder and in users' homes, the
// analytics service replaced by a recording stand-in. What each start sends
// (exactly), what it logs and what it stores.
#include "HelperProcessFixture.h"

#include "tests/support/PreferencesSeed.h"
#include "tests/support/RecordingAnalyticsService.h"

#include <ctime>
#include <filesystem>
#include <set>

namespace helpertest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRuntimeDir = "/run/user/0";
constexpr int64_t kDay = 86400;

struct Report {
    std::string path; // below the prefix
    std::string content;
    int64_t age;      // seconds before now
};

class HelperToolCrashLogTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        m_now = static_cast<int64_t>(std::time(nullptr));
        // The stand-in is the console user's agent, which the tool (root)
        // looks up: root has the console here.
        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", kRuntimeDir, 1);
        fs::create_directories(m_root.file("run/systemd/seats"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("run/systemd/seats/seat0"), "ACTIVE_UID=0\n"));
        m_service = std::make_unique<testsupport::RecordingAnalyticsService>(
            "omvpn-upstream." + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config"));
        ASSERT_TRUE(m_service->ok()) << m_service->error();
    }
    void TearDown() override
    {
        HelperProcessFixture::TearDown();
        m_service.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("OMVPN_ROOT");
    }

    std::string preferencesFolder() const { return m_root.file("var/lib/ombrix/preferences"); }
    std::string domain() const { return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId"); }
    void seed(const std::string& key, const std::string& type, const nlohmann::json& value)
    {
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(preferencesFolder(), domain(), key, type, value));
    }
    nlohmann::json stored(const std::string& key) const
    {
        const auto all = nlohmann::json::parse(testsupport::readFile(preferencesFolder() + "/" + domain() + ".json"),
                                               nullptr, false);
        return all.is_object() && all.contains(key) ? all[key]["value"] : nlohmann::json();
    }

    // python3 writes every report and sets its modification time.
    void writeReports(const std::vector<Report>& reports)
    {
        nlohmann::json list = nlohmann::json::array();
        for (const Report& report : reports)
            list.push_back({m_root.file(report.path), report.content, m_now - report.age});
        const auto written = testsupport::run(
            {"/usr/bin/python3", "-c",
             "import json,os,sys\n"
             "for path, content, when in json.loads(sys.stdin.read()):\n"
             "    os.makedirs(os.path.dirname(path), exist_ok=True)\n"
             "    with open(path, 'w') as f: f.write(content)\n"
             "    os.utime(path, (when, when))\n"},
            list.dump());
        ASSERT_EQ(written.exitCode, 0) << written.err;
    }

    // A start without arguments that hands over to the framework once the
    // scan is done: the helper is then listening.
    void startAndWaitForHandOver()
    {
        startHelper();
        ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
    }

    int64_t m_now = 0;
    std::unique_ptr<testsupport::RecordingAnalyticsService> m_service;
};

const std::string kSystemFolder = "var/crash/";
const std::string kAliceFolder = "home/alice/Library/Logs/DiagnosticReports/";

TEST_F(HelperToolCrashLogTest, TheFirstScanOnAMachineSendsNothingAndRecordsTheNewestTime)
{
    writeReports({{kSystemFolder + "Tavelo_2026-01-01-000001_host.crash", "Process: Tavelo\n", 3 * kDay},
                  {kSystemFolder + "omvpn-service_2026-01-01-000002_host.crash", "Process: omvpn-service\n", 2 * kDay},
                  {kSystemFolder + "omvpn-upstream_2026-01-01-000003_host.crash", "Process: omvpn-upstream\n", kDay}});
    startAndWaitForHandOver();

    EXPECT_TRUE(logged("scanCrashLogsAndSend: Ignored crash log: " + m_root.file(kSystemFolder)
                       + "Tavelo_2026-01-01-000001_host.crash"));
    EXPECT_TRUE(logged("Ignored crash log: " + m_root.file(kSystemFolder) + "omvpn-service_2026-01-01-000002_host.crash"));
    EXPECT_FALSE(logged("omvpn-upstream_2026-01-01-000003_host.crash"));
    EXPECT_TRUE(logged("scanCrashLogsAndSend: maximum crash logs sent"));
    EXPECT_TRUE(logged("found 3 crash logs"));
    EXPECT_FALSE(logged("Connecting to XPC service"));
    EXPECT_EQ(stored("LastCrashLogScanTime"), m_now - kDay);
    EXPECT_EQ(stored("IsCrashGatheringEnabled"), true);
    EXPECT_EQ(m_service->connections(), 0u);
}

TEST_F(HelperToolCrashLogTest, AStartWithinADayOfTheNewestReportSeenDoesNotScan)
{
    seed("LastCrashLogScanTime", "integer64", m_now - 6 * 3600);
    writeReports({{kSystemFolder + "Tavelo_2026-01-01-000001_host.crash", "Process: Tavelo\n", 60}});
    startAndWaitForHandOver();

    EXPECT_TRUE(logged("checkCrashLogs: Skipping crash log scan, too early. Last crash 6.0"));
    EXPECT_TRUE(logged(" hours ago"));
    EXPECT_FALSE(logged("crash logs"));
    EXPECT_EQ(stored("LastCrashLogScanTime"), m_now - 6 * 3600);
    EXPECT_EQ(m_service->connections(), 0u);
}

TEST_F(HelperToolCrashLogTest, GatheringSwitchedOffScansNothing)
{
    seed("IsCrashGatheringEnabled", "boolean", false);
    // The line is a trace record.
    seed("LogLevel", "integer", 6);
    writeReports({{kSystemFolder + "Tavelo_2026-01-01-000001_host.crash", "Process: Tavelo\n", kDay}});
    startAndWaitForHandOver();

    EXPECT_TRUE(logged("checkCrashLogs: not enabled"));
    EXPECT_FALSE(logged("crash logs"));
    EXPECT_TRUE(stored("LastCrashLogScanTime").is_null());
}

// A later scan: the two first records in path order go to the service as
// crash events, with their types and texts as the rules make them; names,
// folders, duplicates, older and empty reports are left out.
TEST_F(HelperToolCrashLogTest, ALaterScanSendsTheFirstTwoRecordsWithTheirTypes)
{
    seed("LastCrashLogScanTime", "integer64", m_now - 3 * kDay);
    const std::string longType(600, 't');
    const std::string longPath = "Path: /opt/" + std::string(6000, 'p');
    // The line after "Application Specific Information:" is the type.
    const std::string first = "Process: Tavelo [42]\nCode Type: X86-64\nException Type: EXC_BAD_ACCESS\n"
                              "Application Specific Information:\n" + longType + "\nmore detail\n\n"
                              "Thread 0 Crashed:: Dispatch queue\n0 libdyld 0x1 start\n\nThread 1:\n1 other 0x2\n";
    // An empty line right after the header ends the section: the
    // "Exception Type: " line stays the type.
    const std::string second = "Exception Type: EXC_CRASH (SIGABRT)\nApplication Specific Information:\n\n"
                               "not identifying\n" + longPath + "\n";
    writeReports({
        {kAliceFolder + "Tavelo_2026-01-01-000001_host.crash", first, 2 * kDay},
        // The same lines again: a duplicate.
        {kAliceFolder + "Tavelo_2026-01-01-000002_host.crash", first, 2 * kDay},
        // Nothing identifying: no record.
        {kAliceFolder + "Tavelo_2026-01-01-000003_host.crash", "just text\n", 2 * kDay},
        // Process names up to the second "_" from the end: "omvpn-service_x"
        // and "my_tool" are not watched.
        {kAliceFolder + "omvpn-service_x_2026-01-01-000004_host.crash", "Process: x\n", 2 * kDay},
        {kAliceFolder + "my_tool_2024-05-01-101010_host.crash", "Process: my_tool\n", 2 * kDay},
        {kAliceFolder + "omvpn-service_2026-01-01-000005_host.txt", "Process: not a report\n", 2 * kDay},
        // Seen by an earlier scan.
        {kAliceFolder + "omvpn-upstream_2026-01-01-000006_host.crash", "Process: old\n", 4 * kDay},
        // Folders of homes whose names begin with "_" are not searched.
        {"home/_hidden/Library/Logs/DiagnosticReports/omvpn-service_2026-01-01-000007_host.crash", "Process: h\n",
         kDay},
        {kSystemFolder + "omvpn-service_2026-01-01-000008_host.crash", second, kDay},
        // A third record: beyond the budget.
        {kSystemFolder + "omvpn-upstream_2026-01-01-000009_host.crash", "Process: omvpn-upstream\n", kDay / 2},
        // Later in path order but older than a report of the same process.
        {kSystemFolder + "omvpn-upstream_2026-01-01-000010_host.crash", "Process: older\n", kDay},
    });
    // A link and a pipe with report names are no reports.
    fs::create_symlink(m_root.file("etc/shadow"), m_root.file(kSystemFolder + "Tavelo_2026-01-01-000011_host.crash"));
    ASSERT_EQ(::mkfifo(m_root.file(kSystemFolder + "Tavelo_2026-01-01-000012_host.crash").c_str(), 0644), 0);
    startAndWaitForHandOver();

    // Each event comes on its own connection: their order of arrival is open.
    ASSERT_TRUE(m_service->waitForCalls(2, 10s)) << log();
    std::set<nlohmann::json> events;
    for (const auto& call : m_service->calls()) {
        EXPECT_EQ(call.selector, "trackCrashEvent:stacktrace:");
        events.insert(call.args);
    }
    const std::set<nlohmann::json> expected = {
        nlohmann::json::array({longType.substr(0, 512),
                               "Process: Tavelo [42]\nException Type: EXC_BAD_ACCESS\n"
                               "Application Specific Information:\n" + longType + "\nmore detail\n"
                               "Thread 0 Crashed:: Dispatch queue\n0 libdyld 0x1 start"}),
        nlohmann::json::array({"Exception Type: EXC_CRASH (SIGABRT)",
                               ("Exception Type: EXC_CRASH (SIGABRT)\nApplication Specific Information:\n" + longPath)
                                   .substr(0, 5120)})};
    EXPECT_EQ(m_service->calls().size(), 2u) << log();
    EXPECT_EQ(events, expected);
    EXPECT_EQ(m_service->connections(), 2u);

    EXPECT_TRUE(logged("find: ignored duplicate crash log"));
    EXPECT_TRUE(logged("find: ignored older crash log omvpn-upstream"));
    EXPECT_TRUE(logged("found 3 crash logs"));
    EXPECT_TRUE(logged("Found crash log: " + m_root.file(kAliceFolder) + "Tavelo_2026-01-01-000001_host.crash"));
    EXPECT_TRUE(logged("Found crash log: " + m_root.file(kSystemFolder) + "omvpn-service_2026-01-01-000008_host.crash"));
    EXPECT_TRUE(logged("maximum crash logs sent"));
    EXPECT_FALSE(logged("_hidden"));
    EXPECT_FALSE(logged("000011"));
    EXPECT_EQ(stored("LastCrashLogScanTime"), m_now - kDay / 2);
    EXPECT_EQ(stored("IsCrashGatheringEnabled"), true);
}

} // namespace
} // namespace helpertest
