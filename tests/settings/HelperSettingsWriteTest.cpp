// The settings write across real processes: this test's read-write settings
// manager sends its changes over the call layer to omvpn-fake-helper, which
// writes the any-user store; omvpn-settings-reader, a read-only manager in a
// third process, reads them back. Also: what a helper that answers false,
// exits mid-call, never answers or is not root does to the changes.
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELHelperToolSettingsXpcTransport.h"
#include "platform/paths/OmPaths.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kDomain = "com.example.helper-write-test";
const std::string kService = "com.example.helper-write-test.helper";

// The fake helper as a child process, ended however the test ends.
class HelperProcess {
public:
    explicit HelperProcess(std::vector<std::string> extra = {}, std::vector<std::string> prefix = {})
        : m_child(command(std::move(extra), std::move(prefix)), {}, m_dir.file("helper.out"))
    {
    }

    // Waits until the helper printed a line equal to `line`, or with
    // `partial` one that contains it (bounded).
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit = 10s, bool partial = false) const
    {
        return partial ? m_child.waitForOutput(line, limit) : m_child.waitForLine(line, limit);
    }
    // Stops the helper and returns all it printed.
    std::string wholeOutput()
    {
        m_child.kill(SIGKILL);
        return m_child.output();
    }
    // Exit status once the process has ended by itself (bounded); -1 otherwise.
    int waitForExit(std::chrono::milliseconds limit = 10s) { return m_child.waitExit(limit); }

private:
    static std::vector<std::string> command(std::vector<std::string> extra, std::vector<std::string> prefix)
    {
        std::vector<std::string> args = std::move(prefix);
        args.insert(args.end(), {OMTEST_FAKE_HELPER, "--service", kService, "--domain", kDomain, "--lifetime", "150"});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    testsupport::TempDir m_dir{"helper-write"};
    testsupport::Child m_child;
};

class HelperWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting({{"BundleId", kDomain}});
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back({level, line});
            m_logChanged.notify_all();
        });
    }
    void TearDown() override
    {
        SettingsManager::resetForTesting(); // drops the transport and its connection
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }

    // The store as an earlier run left it: the initial values are there, so
    // initialization sends nothing and each test controls every write.
    void seedInitialValues(const OM::Preferences::ValueMap& extra = {})
    {
        OM::Preferences::ValueMap values{{"BrowsingProtection", OM::PrefValue::boolean(true)},
                                         {"TrackingProtection", OM::PrefValue::boolean(true)},
                                         {"BrowsingProtectionHttpsMode", OM::PrefValue::integer(0)},
                                         {"TrackingProtectionHttpsMode", OM::PrefValue::integer(0)}};
        values.insert(extra.begin(), extra.end());
        OM::Preferences::setMultiple(values, {}, kDomain, OM::PrefScope::AnyUser);
        ASSERT_TRUE(OM::Preferences::synchronize(kDomain, OM::PrefScope::AnyUser));
        OM::Preferences::resetProcessState();
    }
    SettingsManager* startWriter()
    {
        SettingsManager::setHelperTransport(std::make_shared<VELHelperToolSettingsXpcTransport>(kService));
        return SettingsManager::initialize();
    }
    // What the read-only manager of another process reads.
    std::string readElsewhere(const std::vector<std::string>& queries)
    {
        std::vector<std::string> argv{OMTEST_SETTINGS_READER, kDomain};
        argv.insert(argv.end(), queries.begin(), queries.end());
        testsupport::RunOptions options;
        options.timeout = 20s;
        const auto result = testsupport::run(argv, options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
    bool waitForLog(OM::LogLevel level, const std::string& text, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> lock(m_logMutex);
        return m_logChanged.wait_for(lock, limit, [&] {
            for (const auto& [l, line] : m_log)
                if (l == level && line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

    testsupport::TempRoot m_root{"helper-write-root", testsupport::TempRoot::UserConfig::Inside};
    std::mutex m_logMutex;
    std::condition_variable m_logChanged;
    std::vector<std::pair<OM::LogLevel, std::string>> m_log;
};

TEST_F(HelperWriteTest, ReadOnlyManagerOfAnotherProcessReadsEveryTypeTheHelperWrote)
{
    seedInitialValues({{"Gone", OM::PrefValue::string("old")}});
    HelperProcess helper;
    ASSERT_TRUE(helper.waitForLine("ready"));
    SettingsManager* settings = startWriter();

    settings->setStringValue("Language", "pt_BR", true);
    settings->setIntValue("Port", -443, true);
    settings->setLongLongValue("Stamp", 5000000000LL, true);
    settings->setBoolValue("KillSwitchEnabled", true, true);
    settings->setStringListValue("RecentlyUsedSites", {"se", "fi"}, true);
    settings->setByteArrayValue("Blob", {0x00, 0xff, 0x10}, true);
    settings->remove("Gone"); // not deferred: sends everything in one command
    ASSERT_TRUE(helper.waitForLine("call 1"));
    EXPECT_FALSE(settings->hasPendingChanges());

    const std::string read = readElsewhere({"string:Language:en", "int:Port:0", "int64:Stamp", "bool:KillSwitchEnabled:0",
                                            "list:RecentlyUsedSites", "bytes:Blob", "string:Gone:none"});
    EXPECT_EQ(read, "Language=pt_BR\nPort=-443\nStamp=5000000000\nKillSwitchEnabled=1\n"
                    "RecentlyUsedSites=se,fi\nBlob=00ff10\nGone=none\n");
}

// The RID goes through the helper like any value, but the helper's output,
// its trace of every write included, names the key and never the value.
TEST_F(HelperWriteTest, RidReachesTheStoreButNeverTheHelperOutput)
{
    seedInitialValues();
    HelperProcess helper({"--log-level", "6", "--print-writes"});
    ASSERT_TRUE(helper.waitForLine("ready"));
    SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
        generated = false;
        return std::string("4C4C4544-0042-3510-8052-B4C04F4A4E32");
    });
    SettingsManager* settings = startWriter();
    ASSERT_TRUE(helper.waitForLine("call 1"));
    EXPECT_FALSE(settings->hasPendingChanges());
    const std::string rid = SettingsManager::rid();
    ASSERT_EQ(rid.size(), 64u) << rid;
    EXPECT_EQ(readElsewhere({"string:RID:none"}), "RID=" + rid + "\n");

    // The trace line is there, so its missing value is not just a quiet log.
    ASSERT_TRUE(helper.waitForLine("writeSettings: write:1 keys (RID) remove:", 10s, true));
    const std::string output = helper.wholeOutput();
    EXPECT_NE(output.find("write RID"), std::string::npos) << output;
    EXPECT_EQ(output.find(rid), std::string::npos) << output;
}

TEST_F(HelperWriteTest, InitialValuesOfAFreshStoreReachTheOtherProcess)
{
    HelperProcess helper;
    ASSERT_TRUE(helper.waitForLine("ready"));
    SettingsManager* settings = startWriter();
    EXPECT_FALSE(settings->hasPendingChanges());
    EXPECT_EQ(readElsewhere({"bool:BrowsingProtection:0", "int:TrackingProtectionHttpsMode:9"}),
              "BrowsingProtection=1\nTrackingProtectionHttpsMode=0\n");
}

TEST_F(HelperWriteTest, WrongTypedValueGivesTheDefaultAndAWarning)
{
    seedInitialValues();
    HelperProcess helper;
    ASSERT_TRUE(helper.waitForLine("ready"));
    SettingsManager* settings = startWriter();
    settings->setStringValue("Port", "443", true);
    settings->setIntValue("Language", 7, true);
    settings->setBoolValue("RecentlyUsedSites", true);
    ASSERT_FALSE(settings->hasPendingChanges());

    struct Row {
        const char* query;
        const char* expected;
        const char* warning;
    };
    const Row rows[] = {
        {"int:Port:42", "Port=42", "key 'Port' has invalid type string expected integer"},
        {"string:Language:en", "Language=en", "key 'Language' has invalid type integer expected string"},
        {"list:RecentlyUsedSites", "RecentlyUsedSites=", "key 'RecentlyUsedSites' has invalid type boolean"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const std::string read = readElsewhere({row.query});
        EXPECT_EQ(read.substr(0, read.find('\n')), row.expected);
        EXPECT_NE(read.find(row.warning), std::string::npos) << read;
    }
}

// A helper that answers false or goes away mid-call: the write fails at once
// (no ten-second wait), the change stays pending, and the next helper that
// answers receives it together with the next change.
class FailingHelperTest : public HelperWriteTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingHelperTest, ChangeStaysPendingUntilAHelperConfirmsIt)
{
    seedInitialValues();
    SettingsManager* settings = nullptr;
    {
        HelperProcess failing({GetParam()});
        ASSERT_TRUE(failing.waitForLine("ready"));
        settings = startWriter();
        const auto start = std::chrono::steady_clock::now();
        settings->setIntValue("Port", 1194);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(failing.waitForLine("call 1"));
        EXPECT_TRUE(settings->hasPendingChanges());
        EXPECT_TRUE(waitForLog(OM::LogWarning, "Failed to sync"));
        EXPECT_EQ(settings->getIntValue("Port", 0), 1194); // this process shows it already
        if (std::string(GetParam()) == "--exit-mid-call") {
            EXPECT_EQ(failing.waitForExit(), 3);
        }
    }
    EXPECT_EQ(readElsewhere({"int:Port:0"}), "Port=0\n");

    HelperProcess good;
    ASSERT_TRUE(good.waitForLine("ready"));
    settings->setStringValue("Language", "fi");
    EXPECT_FALSE(settings->hasPendingChanges());
    EXPECT_EQ(readElsewhere({"int:Port:0", "string:Language:en"}), "Port=1194\nLanguage=fi\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, FailingHelperTest, ::testing::Values("--answer-false", "--exit-mid-call"),
                         testsupport::NameOfText());

TEST_F(HelperWriteTest, HelperThatNeverAnswersTimesOutAfterTenSecondsAndTheChangeIsKept)
{
    seedInitialValues();
    SettingsManager* settings = nullptr;
    {
        HelperProcess silent({"--never-answer"});
        ASSERT_TRUE(silent.waitForLine("ready"));
        settings = startWriter();
        const auto start = std::chrono::steady_clock::now();
        settings->setIntValue("Port", 1194);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, 10s);
        EXPECT_LT(waited, 13s);
        EXPECT_TRUE(waitForLog(OM::LogWarning, "wait timeout."));
        EXPECT_TRUE(settings->hasPendingChanges());
        EXPECT_EQ(readElsewhere({"int:Port:0"}), "Port=0\n");
    }
    // The silent helper is gone: its call fails now, after the wait ended.
    EXPECT_TRUE(waitForLog(OM::LogWarning, "wait timeout. ignore callback"));

    HelperProcess good;
    ASSERT_TRUE(good.waitForLine("ready"));
    settings->setBoolValue("KillSwitchEnabled", true);
    EXPECT_FALSE(settings->hasPendingChanges());
    EXPECT_EQ(readElsewhere({"int:Port:0", "bool:KillSwitchEnabled:0"}), "Port=1194\nKillSwitchEnabled=1\n");
}

// The settings go to whoever listens on the helper's name: a listener that
// is not root gets nothing, not even the call.
TEST_F(HelperWriteTest, HelperNotRunByRootReceivesNothing)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start the helper as another user";
    const std::string run = OmPaths::runFolder();
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", run}).exitCode, 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(m_root.path().c_str(), 0755), 0);
    HelperProcess impostor({}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(impostor.waitForLine("ready"));

    VELHelperToolSettingsXpcTransport transport(kService);
    std::atomic<int> replies{0};
    EXPECT_FALSE(transport.writeSettings({{"Port", OM::PrefValue::integer(1)}}, {}, [&](bool) { ++replies; }));
    EXPECT_FALSE(impostor.waitForLine("call 1", 500ms));
    EXPECT_EQ(replies.load(), 0);
}

// Straight at the transport: every command gets exactly one answer, and it
// is the helper's own answer or false.
TEST_F(HelperWriteTest, TransportRepliesExactlyOnce)
{
    struct Row {
        const char* mode;
        bool expected;
    };
    const Row rows[] = {{"", true}, {"--answer-false", false}, {"--exit-mid-call", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        HelperProcess helper(*row.mode ? std::vector<std::string>{row.mode} : std::vector<std::string>{});
        ASSERT_TRUE(helper.waitForLine("ready"));
        VELHelperToolSettingsXpcTransport transport(kService);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> answers;
        ASSERT_TRUE(transport.writeSettings({{"Port", OM::PrefValue::integer(1)}}, {"Gone"}, [&](bool success) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(success);
            changed.notify_all();
        }));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !answers.empty(); }));
        // Room for a second answer to show up if one were sent.
        changed.wait_for(lock, 300ms, [&] { return answers.size() > 1; });
        EXPECT_EQ(answers, std::vector<bool>{row.expected});
    }
}

} // namespace
