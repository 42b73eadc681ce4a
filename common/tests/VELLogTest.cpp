/*
 * Runs the logger against a system log below a temporary root and reads back the files it writes.
 * The fixture answers the logger's questions about product, configuration and preferences from its
 * own fields, so a test changes a field or the log configuration and calls setup to see the
 * effect. Records then pass the level filter into the log file, to a listener and, for fatal and
 * error levels, to a telemetry sink. The logger is shared by the whole process, which is why each
 * test has to end with its state put back.
 */
#include "common/VELLog.h"
#include "platform/oslog/OsLog.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The text of an entry line, behind "[category] ".
std::vector<std::string> entryTexts(const std::string& path)
{
    std::vector<std::string> texts;
    for (const auto& line : readLines(path)) {
        const size_t start = line.find("] ");
        texts.push_back(start == std::string::npos ? line : line.substr(start + 2));
    }
    return texts;
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void setTimeZone(const char* zone)
{
    if (zone)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
    // Without tzset() some time functions, such as localtime_r, may go on using the previous zone.
    tzset();
}

// Each test gets its own root for the system log, customization answers and
// preference values of its own, and the logger's start-up state back at the end.
class VELLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tmp.makeDirs("etc/ombrix");
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        // Copied because the pointer from getenv can become invalid once a test calls setenv;
        // m_hadTz keeps unset apart from empty.
        m_oldTz = tz ? tz : "";
        locations = {m_root + "/var/log/ombrix", m_root + "/etc/ombrix/oslog.conf", m_root + "/dev/log"};
        // The configuration changes between entries here.
        locations.checkInterval = std::chrono::milliseconds(0);
        VELLog::Environment environment;
        environment.isInHouseClientAppName = [this]() { return appName.find("omvel") != std::string::npos; };
        environment.getConfigName = [this]() { return config; };
        environment.getBundleId = []() { return std::string("com.ombrix.test"); };
        // Only this key in this domain has an answer. A query for another one gets no value, which
        // then shows as the default level 4.
        environment.readIntegerPreference = [this](const std::string& key, const std::string& domain) {
            std::optional<long long> value;
            if (domain == "com.ombrix.test" && key == "LogLevel")
                value = logLevelPreference;
            return value;
        };
        environment.openLog = [this](const std::string& subsystem, const std::string& category) {
            return OM::OsLog::create(subsystem, category, locations);
        };
        VELLog::setEnvironment(environment);
    }
    // Closing comes first, while the environment that opened the log is still in place. That
    // environment then has to be replaced, because its functions hold a pointer to this fixture
    // and would outlive it.
    void TearDown() override
    {
        VELLog::close();
        VELLog::setListener({});
        VELLog::setTaggedListener({});
        VELLog::setTelemetrySink({});
        VELLog::setEnvironment({});
        OM::Log::setCallback({});
        OM::Log::setFilter({});
        OM::Log::setLevel(5);
        OM::Log::restoreConsoleSink();
        setTimeZone(m_hadTz ? m_oldTz.c_str() : nullptr);
    }
    // Written beside the target and renamed over it, so the logger does not read half a
    // configuration. The temporary stream is closed at the end of its statement, before the
    // rename.
    void writeLogConfig(const std::string& text) const
    {
        const std::string temp = locations.configPath + ".new";
        std::ofstream(temp) << text;
        fs::rename(temp, locations.configPath);
    }
    std::string logFile(const std::string& subsystem) const { return locations.logDir + "/" + subsystem + ".log"; }
    std::string engineLog() const { return logFile("OmVpn." + config); }
    void setupEngine() { VELLog::setup(L"OmVpn", L"service", true, L""); }

    OM::OsLogLocations locations;
    std::string appName = "app";
    std::string config = "production";
    std::optional<long long> logLevelPreference;

protected:
    // Must stay declared before m_root, which is initialised from its path; members are
    // initialised in declaration order.
    testsupport::TempDir m_tmp{"vellogtest"};
    const std::string m_root = m_tmp.path();

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

// An application name containing omvel gives the bare subsystem; other names get the configuration
// value appended, as in OmVpn.beta.
TEST_F(VELLogTest, SubsystemFromProductAndCustomization)
{
    struct Row {
        const char* name;
        std::string appName, config, subsystem;
    };
    const std::vector<Row> rows = {
        {"in-house build", "Tavelo-omvel-mac", "production", "OmVpn"},
        {"embedding product", "app", "production", "OmVpn.production"},
        {"no config value", "app", "unknown", "OmVpn.unknown"},
        {"marker is case-sensitive", "OMVEL", "beta", "OmVpn.beta"},
    };
    for (const auto& row : rows) {
        appName = row.appName;
        config = row.config;
        setupEngine();
        EXPECT_EQ(VELLog::subsystem(), row.subsystem) << row.name;
        EXPECT_EQ(VELLog::category(), "service") << row.name;
        const auto lines = readLines(logFile(row.subsystem));
        ASSERT_FALSE(lines.empty()) << row.name;
        EXPECT_NE(lines[0].find("[service] ***  LOGGING STARTED  ***"), std::string::npos) << row.name;
    }
}

TEST_F(VELLogTest, HeaderCarriesTheZonesOffsetFromUtc)
{
    // Zones without daylight saving, so the expectation holds on any date.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"UTC", "(UTC+0:00)"},
        {"Etc/GMT-2", "(UTC+2:00)"},
        {"Asia/Kolkata", "(UTC+5:30)"},
        {"Asia/Kathmandu", "(UTC+5:45)"},
        {"Etc/GMT+5", "(UTC-5:00)"},
        {"Pacific/Marquesas", "(UTC-9:30)"},
    };
    // Etc zones carry the POSIX sign, so Etc/GMT-2 lies two hours ahead of UTC. The zones with 30
    // or 45 minutes check that the minutes are not lost.
    for (const auto& [zone, expected] : rows) {
        setTimeZone(zone);
        setupEngine();
        const auto texts = entryTexts(engineLog());
        // Setup ends with two entries, the header and the LogLevel line, so the header is second
        // from the end. The entries of earlier zones stand before it in the same file.
        EXPECT_EQ(texts.at(texts.size() - 2), std::string("***  LOGGING STARTED  *** ") + expected) << zone;
    }
}

TEST_F(VELLogTest, LogLevelPreferenceIsClampedIntoTheHeader)
{
    struct Row {
        std::optional<long long> preference;
        int configured;
    };
    // Without a preference the level is 4; otherwise it is held between 1 and 6. The last value
    // would become 0 if cut to 32 bits, and so 1 after clamping; expecting 6 shows that the clamp
    // sees the full value.
    const std::vector<Row> rows = {{std::nullopt, 4}, {0, 1}, {-3, 1}, {1, 1}, {5, 5}, {6, 6}, {9, 6}, {1LL << 40, 6}};
    for (const auto& row : rows) {
        logLevelPreference = row.preference;
        setupEngine();
        EXPECT_EQ(VELLog::configuredLevel(), row.configured);
        // The first number is 4 in every row; only the config part follows the preference.
        EXPECT_EQ(entryTexts(engineLog()).back(), "LogLevel=4, config:" + std::to_string(row.configured));
    }
}

// The preference as the settings store keeps it, read through the real
// preferences module below the test's root.
TEST_F(VELLogTest, LogLevelComesFromTheSettingsDomainInThePreferencesStore)
{
    const testsupport::ScopedEnv root("OMVPN_ROOT", m_root);
    OM::Preferences::resetProcessState();
    VELLog::Environment environment;
    environment.getBundleId = []() { return std::string("com.ombrix.test"); };
    environment.openLog = [this](const std::string& subsystem, const std::string& category) {
        return OM::OsLog::create(subsystem, category, locations);
    };
    VELLog::setEnvironment(environment);

    struct Row {
        const char* name;
        std::optional<OM::PrefValue> value;
        int configured;
    };
    const std::vector<Row> rows = {
        {"unset", std::nullopt, 4},
        {"integer", OM::PrefValue::integer(6), 6},
        {"64-bit integer clamped", OM::PrefValue::integer64(-7), 1},
        {"wrong type", OM::PrefValue::string("6"), 4},
    };
    for (const auto& row : rows) {
        if (row.value)
            OM::Preferences::setValue("LogLevel", *row.value, "com.ombrix.test", OM::PrefScope::AnyUser);
        else
            OM::Preferences::removeValue("LogLevel", "com.ombrix.test", OM::PrefScope::AnyUser);
        ASSERT_TRUE(OM::Preferences::synchronize("com.ombrix.test", OM::PrefScope::AnyUser)) << row.name;
        setupEngine();
        EXPECT_EQ(VELLog::configuredLevel(), row.configured) << row.name;
    }
    OM::Preferences::resetProcessState();
}

TEST_F(VELLogTest, ActiveLevelFollowsWhatTheSystemLogKeeps)
{
    struct Row {
        const char* name;
        const char* logConfig;
        std::optional<long long> preference;
        int active;
    };
    // The level follows what the log keeps: 2, 4 or 5 for default, info and debug. A LogLevel of 6
    // raises it to 6 even under * default, and a rule for another subsystem changes nothing.
    const std::vector<Row> rows = {
        {"only fault and error", "* default", std::nullopt, 2},
        {"info kept", "* info", std::nullopt, 4},
        {"debug kept", "* debug", std::nullopt, 5},
        {"trace asked for", "* default", 6, 6},
        {"other subsystem raised", "* default\nOther debug", std::nullopt, 2},
    };
    for (const auto& row : rows) {
        writeLogConfig(row.logConfig);
        logLevelPreference = row.preference;
        setupEngine();
        EXPECT_EQ(OM::Log::level(), row.active) << row.name;
    }
}

TEST_F(VELLogTest, RecordsReachTheLogByLevelAndConfiguration)
{
    writeLogConfig("* info");
    setupEngine();
    // The percent signs must arrive unchanged, which shows that the message text is not taken as a
    // format string.
    OMLOG(OM::LogFatal) << "fatal 100%s";
    OMLOG(OM::LogInfo) << "info %d";
    OMLOG(OM::LogDebug) << "debug dropped";
    OMLOG(OM::LogTrace) << "trace dropped";
    // There is no new setup here: the changed file alone lets debug entries through. Trace stays
    // out because no LogLevel of 6 is set.
    writeLogConfig("* debug");
    OMLOG(OM::LogDebug) << "debug kept";
    OMLOG(OM::LogTrace) << "trace still dropped";
    writeLogConfig("* default");
    OMLOG(OM::LogInfo) << "info dropped";

    const auto lines = readLines(engineLog());
    const std::string function = "TestBody: ";
    std::vector<std::string> records;
    for (const auto& line : lines) {
        const size_t at = line.find(function);
        // Drops the first three space-separated fields, leaving the line from the level name on.
        // Entries of the logger itself lack the function name and are passed over.
        if (at != std::string::npos)
            records.push_back(line.substr(line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1));
    }
    EXPECT_EQ(records, (std::vector<std::string>{"Fault [service] TestBody: fatal 100%s",
                                                 "Info [service] TestBody: info %d",
                                                 "Debug [service] TestBody: debug kept"}));
}

TEST_F(VELLogTest, TraceNeedsLogLevelSixAndDebugEntries)
{
    writeLogConfig("* debug");
    logLevelPreference = 6;
    setupEngine();
    OMLOG(OM::LogTrace) << "trace kept";
    // The LogLevel is still 6; trace now stops because the log no longer keeps debug entries.
    writeLogConfig("* info");
    OMLOG(OM::LogTrace) << "trace without debug entries";
    const auto texts = entryTexts(engineLog());
    EXPECT_TRUE(contains(texts, "TestBody: trace kept"));
    EXPECT_FALSE(contains(texts, "TestBody: trace without debug entries"));
}

TEST_F(VELLogTest, ForwardsFatalAndErrorRecordsToTelemetry)
{
    struct Forwarded {
        std::string tag, line;
        bool fatal;
    };
    for (bool forwarding : {true, false}) {
        std::vector<Forwarded> forwarded;
        VELLog::setTelemetrySink([&](const std::string& tag, const std::string& line, bool fatal) {
            forwarded.push_back({tag, line, fatal});
            // The telemetry client logs while it forwards; its own lines
            // (levels 3 and 5) must not come back to it.
            OMLOG(OM::LogWarning) << "telemetry listener not ready";
            OMLOG(OM::LogDebug) << "sent";
        });
        writeLogConfig("* debug");
        VELLog::setup(L"OmVpn", L"service", forwarding);
        for (int level = 1; level <= 6; ++level)
            OMLOG(level) << "level " << level;
        if (!forwarding) {
            EXPECT_TRUE(forwarded.empty());
            continue;
        }
        // Two of the six levels qualify. The sink logs twice per call, so a higher count would
        // mean that its own lines came back to it.
        ASSERT_EQ(forwarded.size(), 2u);
        EXPECT_EQ(forwarded[0].line, "TestBody: level 1");
        EXPECT_TRUE(forwarded[0].fatal);
        EXPECT_EQ(forwarded[1].line, "TestBody: level 2");
        EXPECT_FALSE(forwarded[1].fatal);
        EXPECT_EQ(forwarded[0].tag, "");
        // The sink's lines are not forwarded but still reach the log; a lambda logs under the name
        // operator().
        EXPECT_TRUE(contains(entryTexts(engineLog()), "operator(): telemetry listener not ready"));
    }
}

TEST_F(VELLogTest, ListenerSeesEmittedRecordsAndTaggedListenerTakesPrecedence)
{
    std::vector<std::pair<int, std::string>> plain;
    std::vector<std::string> tagged;
    VELLog::setCallback([&](OM::LogLevel level, const std::string& line) { plain.push_back({level, line}); });
    writeLogConfig("* info");
    setupEngine();
    OMLOG(OM::LogInfo) << "one";
    OMLOG(OM::LogDebug) << "filtered";
    VELLog::setTaggedListener([&](OM::LogLevel, const std::string&, const std::string& line) { tagged.push_back(line); });
    OMLOG(OM::LogError) << "two";
    VELLog::setTaggedListener({});
    VELLog::setCallback({});
    OMLOG(OM::LogError) << "three";
    // The listener was set before setup, yet the header entries are not among its records. Record
    // two went to the tagged listener alone, and three came after both were cleared.
    EXPECT_EQ(plain, (std::vector<std::pair<int, std::string>>{{4, "TestBody: one"}}));
    EXPECT_EQ(tagged, std::vector<std::string>{"TestBody: two"});
}

TEST_F(VELLogTest, SecondSetupClosesTheFirstLog)
{
    setupEngine();
    config = "beta";
    VELLog::setup(L"OmVpn", L"service-cmd", false);
    const auto first = entryTexts(logFile("OmVpn.production"));
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[first.size() - 2], "Log closed!");
    EXPECT_EQ(first.back(), "***********");
    EXPECT_EQ(VELLog::category(), "service-cmd");
    // Setup writes two entries and close two more, so the count goes from 2 to 4 and then stays
    // there.
    EXPECT_EQ(entryTexts(logFile("OmVpn.beta")).size(), 2u);
    VELLog::close();
    VELLog::close(); // nothing open: nothing more written
    EXPECT_EQ(entryTexts(logFile("OmVpn.beta")).size(), 4u);
    VELLog::write(OM::LogFatal, "after close");
    EXPECT_EQ(entryTexts(logFile("OmVpn.beta")).size(), 4u);
}

TEST_F(VELLogTest, ThreadsLogWholeLinesWhileListenerAndTelemetryRun)
{
    std::atomic<int> heard{0};
    std::atomic<int> forwarded{0};
    VELLog::setListener([&](OM::LogLevel, const std::string&) { ++heard; });
    VELLog::setTelemetrySink([&](const std::string&, const std::string&, bool) {
        ++forwarded;
        OMLOG(OM::LogWarning) << "forwarding";
    });
    setupEngine();
    constexpr int threads = 4;
    constexpr int perThread = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t]() {
            for (int i = 0; i < perThread; ++i)
                OMLOG(i % 2 ? OM::LogInfo : OM::LogError) << "thread " << t << " record " << i;
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Records with an even number are errors: 50 for each thread, 200 in all.
    EXPECT_EQ(forwarded.load(), threads * perThread / 2);
    // Each forwarded record makes the sink log one warning, which the listener hears as well: 400
    // + 200 = 600.
    EXPECT_EQ(heard.load(), threads * perThread + forwarded.load());
    int records = 0;
    // A match at position 0 means the entry starts with the text, so a record broken up or mixed
    // into another line would be missing from the count of 400.
    for (const auto& text : entryTexts(engineLog()))
        records += text.rfind("operator(): thread ", 0) == 0;
    EXPECT_EQ(records, threads * perThread);
}

} // namespace
