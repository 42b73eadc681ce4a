// The SDK's log set-up sinks: its own records reach the unified log as
// "<component>: <text>" at their level, only when the log keeps that level;
// a client's own sink is kept; the support library's records reach the
// same log as their finished lines. The lines are written in batches: in
// order, with the thread that logged them, and none lost to an error record
// followed by a kill or to a clean exit.
#include "common/Log.h"
#include "common/VELLog.h"
#include "platform/oslog/OsLog.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogSinks.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

class OmVpnLogSinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.makeDirs("etc/ombrix");
        m_locations = {m_dir.file("var/log/ombrix"), m_dir.file("etc/ombrix/oslog.conf"), m_dir.file("dev/log")};
        // The configuration changes between entries here.
        m_locations.checkInterval = std::chrono::milliseconds(0);
        // Info kept, debug not: the level decides.
        std::ofstream(m_locations.configPath) << "* info\nsyslog off\n";
        VELLog::Environment environment;
        environment.isInHouseClientAppName = [] { return false; };
        environment.getConfigName = [] { return std::string("sinktest"); };
        environment.getBundleId = [] { return std::string(); };
        environment.readIntegerPreference = [](const std::string&, const std::string&) {
            return std::optional<long long>();
        };
        environment.openLog = [this](const std::string& subsystem, const std::string& category) {
            return OM::OsLog::create(subsystem, category, m_locations);
        };
        VELLog::setEnvironment(environment);
        VELLog::open(L"OmVpn", L"omvpn", 4);
        OmVpnLog::setLogger({});
    }
    void TearDown() override
    {
        // Records still gathered belong to this test's log.
        OmVpnLogSinks::flushSdkLog();
        OmVpnLog::setLogger({});
        VELLog::close();
        VELLog::setEnvironment({});
        OM::Log::restoreConsoleSink();
    }
    std::string unifiedLog() const
    {
        std::ifstream file(m_locations.logDir + "/OmVpn.sinktest.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool inLog(const std::string& text) const { return unifiedLog().find(text) != std::string::npos; }

    testsupport::TempDir m_dir{"sdklogsinks"};
    OM::OsLogLocations m_locations;
};

TEST_F(OmVpnLogSinksTest, SdkRecordsGoToTheUnifiedLogAtTheirLevel)
{
    ASSERT_TRUE(OmVpnLogSinks::installSdkLogSink());
    ASSERT_TRUE(OmVpnLog::hasLogger());
    OmVpnLog::error("OmVpnImpl", "failed %d", 7);
    // The text is an argument, not a format: its '%' stays.
    OmVpnLog::info("OmVpnServiceEventListener", "%s", "100% %s done");
    OmVpnLog::debug("OmVpnImpl", "a debug record %d", 1);
    OmVpnLogSinks::flushSdkLog();
    EXPECT_TRUE(inLog("OmVpnImpl: failed 7")) << unifiedLog();
    EXPECT_TRUE(inLog("OmVpnServiceEventListener: 100% %s done")) << unifiedLog();
    EXPECT_FALSE(inLog("a debug record")) << unifiedLog();

    std::ofstream(m_locations.configPath + ".new") << "* debug\nsyslog off\n";
    std::rename((m_locations.configPath + ".new").c_str(), m_locations.configPath.c_str());
    OmVpnLog::debug("OmVpnImpl", "a debug record %d", 2);
    OmVpnLogSinks::flushSdkLog();
    EXPECT_TRUE(inLog("OmVpnImpl: a debug record 2")) << unifiedLog();
}

TEST_F(OmVpnLogSinksTest, AClientsOwnSinkIsKept)
{
    std::vector<std::string> seen;
    OmVpnLog::setLogger([&seen](int, const char* component, const char* text) {
        seen.push_back(std::string(component) + "|" + text);
    });
    EXPECT_FALSE(OmVpnLogSinks::installSdkLogSink());
    OmVpnLog::warning("OmVpnImpl", "to the client");
    EXPECT_EQ(seen, std::vector<std::string>{"OmVpnImpl|to the client"});
    EXPECT_FALSE(inLog("to the client")) << unifiedLog();
}

TEST_F(OmVpnLogSinksTest, SupportLibraryRecordsGoToTheUnifiedLog)
{
    OmVpnLogSinks::installSupportLogSink();
    OM::Log(OM::LogWarning, "someFunction") << "support record";
    // Written by the writer thread within its delay, without a flush.
    EXPECT_TRUE(testsupport::waitUntil([&] { return inLog("] someFunction: support record\n"); }, 10s))
        << unifiedLog();
}

// The fields of a line: "<date> <time>.<us>+0000 <pid>:<tid> <type> [<category>] <text>".
struct LogLine {
    std::string time;
    long threadId = 0;
    std::string text;
};

std::vector<LogLine> logLines(const std::string& log, const std::string& marker)
{
    std::vector<LogLine> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        LogLine parsed;
        parsed.time = line.substr(0, 26);
        const size_t colon = line.find(':', 32);
        parsed.threadId = std::atol(line.c_str() + colon + 1);
        parsed.text = line.substr(at);
        lines.push_back(parsed);
    }
    return lines;
}

// Records of many threads arrive without a flush, each line whole, with the
// thread that logged it, in each thread's order, and with times that never
// go back in the file.
TEST_F(OmVpnLogSinksTest, RecordsOfManyThreadsArriveWholeInOrderWithTheirThread)
{
    ASSERT_TRUE(OmVpnLogSinks::installSdkLogSink());
    constexpr int threads = 4;
    constexpr int perThread = 400;
    std::vector<long> threadIds(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &threadIds] {
            threadIds[static_cast<size_t>(t)] = static_cast<long>(::gettid());
            for (int n = 0; n < perThread; ++n)
                OmVpnLog::info("OmVpnImpl", "worker %d record %d of a line long enough to fill batches", t, n);
        });
    }
    for (auto& worker : workers)
        worker.join();
    std::vector<LogLine> lines;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return (lines = logLines(unifiedLog(), "OmVpnImpl: worker ")).size() >= threads * perThread; }, 20s))
        << lines.size();
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(lines[i].text.c_str(), "OmVpnImpl: worker %d record %d", &t, &n), 2) << lines[i].text;
        ASSERT_TRUE(t >= 0 && t < threads) << lines[i].text;
        EXPECT_EQ(lines[i].text, "OmVpnImpl: worker " + std::to_string(t) + " record " + std::to_string(n)
                                     + " of a line long enough to fill batches");
        EXPECT_EQ(n, next[static_cast<size_t>(t)]++) << lines[i].text;
        EXPECT_EQ(lines[i].threadId, threadIds[static_cast<size_t>(t)]) << lines[i].text;
        if (i > 0) {
            EXPECT_LE(lines[i - 1].time, lines[i].time);
        }
    }
}

// A process logs info records through the SDK's sink and then ends: killed
// right after an error record, or by a clean exit. Either way every record
// is in the file.
TEST_F(OmVpnLogSinksTest, RecordsBeforeAnErrorOrACleanExitSurviveTheProcess)
{
    struct Row {
        const char* mode;
        int exitCode;
    };
    // "reconfigured": the last write, at the exit, makes a record of its
    // own (the log warns about the new configuration), which is written too.
    const Row rows[] = {{"killed", -SIGKILL}, {"exited", 0}, {"reconfigured", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string mode = row.mode;
        testsupport::RunOptions options;
        options.timeout = 20s;
        const testsupport::RunResult result
            = testsupport::run({OMTEST_SDK_LOG_CHILD, m_locations.logDir, m_locations.configPath, mode}, options);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
        const std::vector<LogLine> lines = logLines(unifiedLog(), "OmVpnImpl: " + mode + " child ");
        const bool killed = row.exitCode != 0;
        ASSERT_EQ(lines.size(), killed ? 51u : 50u) << unifiedLog();
        for (int n = 0; n < 50; ++n)
            EXPECT_EQ(lines[static_cast<size_t>(n)].text, "OmVpnImpl: " + mode + " child record " + std::to_string(n));
        if (killed) {
            EXPECT_EQ(lines.back().text, "OmVpnImpl: killed child error");
        }
        if (mode == "reconfigured") {
            EXPECT_NE(unifiedLog().find("Ignoring log configuration line 3"), std::string::npos) << unifiedLog();
        }
    }
}

} // namespace
