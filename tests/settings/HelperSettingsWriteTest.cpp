// The settings write across real processes: this test's read-write settings
// manager sends its changes through the engine's settings transport over a
// helper-tool client of its own, a service connection, to the real helper
// (run as root; this process meets it as the engine's service user would), which
// writes the any-user store; omvpn-settings-reader, a read-only manager in a
// third process, reads them back. Also: what a helper whose store is not
// writable, one killed mid-call, a stopped one or a listener that is not root
// does to the changes.
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/core/VELHelperToolSettingsTransport.h"
#include "platform/paths/OmPaths.h"
#include "platform/prefs/Preferences.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/RealHelper.h"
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
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kDomain = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId");
const std::string kService = OMTEST_HELPER_NAME;

// How the helper misbehaves, by real means.
enum class Fault { None, UnwritableStore, KilledMidCall };

class HelperWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root";
        ASSERT_TRUE(testsupport::prepareHelperRoot(
            m_root.path(), testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config"), OMTEST_APP_PATH, ""));
        // What the service user of this process writes for itself.
        const std::string config = m_root.makeDirs("config");
        ASSERT_EQ(::chown(config.c_str(), testsupport::kHelperTestServiceUid, testsupport::kHelperTestServiceUid), 0);
        // The client checks the helper's files, its signature and that it
        // has the client's own version before it sends anything.
        ASSERT_TRUE(testsupport::installHelperFiles(m_root.path(), kService, OMTEST_HELPER));
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting(
            {{"BundleId", kDomain},
             {"Version", testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "Version")}});
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back({level, line});
            m_logChanged.notify_all();
        });
    }
    void TearDown() override
    {
        if (::geteuid() != 0 && !m_asService)
            return;
        SettingsManager::resetForTesting(); // drops the transport
        m_client.reset();
        m_asService.reset();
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
    std::string storeFolder() const { return m_root.file("var/lib/ombrix/preferences"); }

    // A helper (as root, whatever this process acts as now) that serves
    // until the object goes; `fault` says how it misbehaves.
    std::unique_ptr<testsupport::RealHelper> startHelper(Fault fault = Fault::None)
    {
        std::optional<testsupport::EffectiveIds> root;
        if (m_asService)
            root.emplace(0, 0);
        std::vector<std::string> wrapper;
        if (fault != Fault::None) {
            ::mkdir(storeFolder().c_str(), 0755);
            wrapper = testsupport::readOnlyFolderWrapper(storeFolder());
        }
        auto helper = std::make_unique<testsupport::RealHelper>(
            OMTEST_HELPER, kService, m_root.path(),
            std::map<std::string, std::string>{{"OMVPN_ROOT", m_root.path()},
                                               {"XDG_CONFIG_HOME", m_root.file("config")},
                                               {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}},
            wrapper);
        EXPECT_TRUE(helper->start()) << helper->output() << helper->log();
        if (fault == Fault::KilledMidCall) {
            // Killed while it retries the write it cannot make.
            m_killer = std::thread([this, raw = helper.get(), before = helper->logCount("writeSettings: 1. retry")] {
                if (testsupport::waitUntil([&] { return raw->logCount("writeSettings: 1. retry") > before; }, 20s))
                    raw->kill();
            });
        }
        return helper;
    }
    // Ends a helper started with a fault (after its killer, if any).
    void endHelper(std::unique_ptr<testsupport::RealHelper>& helper)
    {
        if (m_killer.joinable())
            m_killer.join();
        helper.reset();
    }
    // From now on this process acts as the engine's service user.
    void actAsServiceUser()
    {
        m_asService.emplace(testsupport::kHelperTestServiceUid, testsupport::kHelperTestServiceUid);
        ASSERT_TRUE(m_asService->ok());
    }
    // This process's helper-tool client as the engine's: a service
    // connection, initialised as the service user (its answer is not waited
    // for: a command waits for the connection it needs).
    VELHelperToolClient& client()
    {
        if (!m_asService)
            actAsServiceUser();
        if (!m_client) {
            VELHelperToolClient::Options options;
            options.retryInterval = 200ms;
            m_client = std::make_unique<VELHelperToolClient>(options);
            m_client->init(std::string(), {}, false, [](VELHelperToolInitResponse&) {});
        }
        return *m_client;
    }
    SettingsManager* startWriter()
    {
        SettingsManager::setHelperTransport(std::make_shared<VELHelperToolSettingsTransport>(client()));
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
    std::string logText()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::string text;
        for (const auto& entry : m_log)
            text += entry.second + "\n";
        return text;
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
    testsupport::ScopedEnv m_anchor{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR};
    std::optional<testsupport::EffectiveIds> m_asService;
    std::unique_ptr<VELHelperToolClient> m_client;
    std::thread m_killer;
    std::mutex m_logMutex;
    std::condition_variable m_logChanged;
    std::vector<std::pair<OM::LogLevel, std::string>> m_log;
};

TEST_F(HelperWriteTest, ReadOnlyManagerOfAnotherProcessReadsEveryTypeTheHelperWrote)
{
    seedInitialValues({{"Gone", OM::PrefValue::string("old")}});
    auto helper = startHelper();
    SettingsManager* settings = startWriter();

    settings->setStringValue("Language", "pt_BR", true);
    settings->setIntValue("Port", -443, true);
    settings->setLongLongValue("Stamp", 5000000000LL, true);
    settings->setBoolValue("KillSwitchEnabled", true, true);
    settings->setStringListValue("RecentlyUsedSites", {"se", "fi"}, true);
    settings->setByteArrayValue("Blob", {0x00, 0xff, 0x10}, true);
    settings->remove("Gone"); // not deferred: sends everything in one command, and waits for its answer
    EXPECT_FALSE(settings->hasPendingChanges());

    const std::string read = readElsewhere({"string:Language:en", "int:Port:0", "int64:Stamp", "bool:KillSwitchEnabled:0",
                                            "list:RecentlyUsedSites", "bytes:Blob", "string:Gone:none"});
    EXPECT_EQ(read, "Language=pt_BR\nPort=-443\nStamp=5000000000\nKillSwitchEnabled=1\n"
                    "RecentlyUsedSites=se,fi\nBlob=00ff10\nGone=none\n");
}

// The RID goes through the helper like any value, but the helper's output
// and its log never show the value.
TEST_F(HelperWriteTest, RidReachesTheStoreButNeverTheHelperOutput)
{
    seedInitialValues();
    auto helper = startHelper();
    SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
        generated = false;
        return std::string("4C4C4544-0042-3510-8052-B4C04F4A4E32");
    });
    SettingsManager* settings = startWriter();
    EXPECT_FALSE(settings->hasPendingChanges());
    const std::string rid = SettingsManager::rid();
    ASSERT_EQ(rid.size(), 64u) << rid;
    EXPECT_EQ(readElsewhere({"string:RID:none"}), "RID=" + rid + "\n");
    EXPECT_EQ(helper->output().find(rid), std::string::npos) << helper->output();
    EXPECT_EQ(helper->log().find(rid), std::string::npos);
}

TEST_F(HelperWriteTest, InitialValuesOfAFreshStoreReachTheOtherProcess)
{
    auto helper = startHelper();
    SettingsManager* settings = startWriter();
    EXPECT_FALSE(settings->hasPendingChanges());
    EXPECT_EQ(readElsewhere({"bool:BrowsingProtection:0", "int:TrackingProtectionHttpsMode:9"}),
              "BrowsingProtection=1\nTrackingProtectionHttpsMode=0\n");
}

TEST_F(HelperWriteTest, WrongTypedValueGivesTheDefaultAndAWarning)
{
    seedInitialValues();
    auto helper = startHelper();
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

struct FaultCase {
    const char* name;
    Fault fault;
};

// A helper that cannot write its store (it answers false) or is killed
// mid-call: the write fails within the helper's retries (no ten-second
// wait), the change stays pending, and the next helper that answers
// receives it together with the next change.
class FailingHelperTest : public HelperWriteTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailingHelperTest, ChangeStaysPendingUntilAHelperConfirmsIt)
{
    seedInitialValues();
    SettingsManager* settings = nullptr;
    {
        auto failing = startHelper(GetParam().fault);
        settings = startWriter();
        const auto start = std::chrono::steady_clock::now();
        settings->setIntValue("Port", 1194);
        // Short of the ten-second time limit for a helper that never answers,
        // with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
        EXPECT_TRUE(settings->hasPendingChanges());
        EXPECT_TRUE(waitForLog(OM::LogWarning, "Failed to sync"));
        EXPECT_EQ(settings->getIntValue("Port", 0), 1194); // this process shows it already
        if (GetParam().fault == Fault::KilledMidCall)
            EXPECT_TRUE(testsupport::waitUntil([&] { return !failing->running(); }, 5s));
        else
            EXPECT_GE(failing->logCount("writeSettings: Failed to synchronize"), 1u) << failing->log();
        endHelper(failing);
    }
    EXPECT_EQ(readElsewhere({"int:Port:0"}), "Port=0\n");
    // The client tries to reconnect to the helper it lost. Those tries end
    // before the next helper starts: starting one takes this process's
    // effective ids to root for a moment, and a try made then would be
    // served as root's connection rather than the service's.
    EXPECT_TRUE(waitForLog(OM::LogWarning, "Failed to reconnect", 20s)) << logText();

    auto good = startHelper();
    settings->setStringValue("Language", "fi");
    EXPECT_FALSE(settings->hasPendingChanges()) << logText();
    EXPECT_EQ(readElsewhere({"int:Port:0", "string:Language:en"}), "Port=1194\nLanguage=fi\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingHelperTest,
                         ::testing::Values(FaultCase{"UnwritableStore", Fault::UnwritableStore},
                                           FaultCase{"KilledMidCall", Fault::KilledMidCall}),
                         testsupport::NameOfRow());

TEST_F(HelperWriteTest, StoppedHelperTimesOutAfterTenSecondsAndTheChangeIsKept)
{
    seedInitialValues();
    SettingsManager* settings = nullptr;
    {
        auto silent = startHelper();
        settings = startWriter();
        ASSERT_TRUE(silent->silence());
        const auto start = std::chrono::steady_clock::now();
        settings->setIntValue("Port", 1194);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, 10s);
        EXPECT_LT(waited, 13s);
        EXPECT_TRUE(waitForLog(OM::LogWarning, "wait timeout."));
        EXPECT_TRUE(settings->hasPendingChanges());
        EXPECT_EQ(readElsewhere({"int:Port:0"}), "Port=0\n");
        silent->kill();
    }
    // The stopped helper is gone: its call fails now, after the wait ended.
    EXPECT_TRUE(waitForLog(OM::LogWarning, "wait timeout. ignore callback"));

    auto good = startHelper();
    settings->setBoolValue("KillSwitchEnabled", true);
    EXPECT_FALSE(settings->hasPendingChanges());
    EXPECT_EQ(readElsewhere({"int:Port:0", "bool:KillSwitchEnabled:0"}), "Port=1194\nKillSwitchEnabled=1\n");
}

// The settings go to whoever listens on the helper's name: a listener that
// is not root gets nothing, not a single byte.
TEST_F(HelperWriteTest, ListenerNotRunByRootReceivesNoByte)
{
    const std::string run = OmPaths::runFolder();
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", run}).exitCode, 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    const std::string socket = run + "/" + kService + ".sock";
    const char* listen = R"(
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(4)
server.settimeout(3.0)
print("ready", flush=True)
total = 0
try:
    while True:
        peer, _ = server.accept()
        peer.settimeout(1.0)
        try:
            while True:
                data = peer.recv(65536)
                if not data:
                    break
                total += len(data)
        except socket.timeout:
            pass
except socket.timeout:
    pass
print("received", total, flush=True)
)";
    testsupport::Child impostor({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "/usr/bin/python3", "-c", listen, socket},
                                {}, m_root.file("impostor.out"));
    ASSERT_TRUE(impostor.waitForLine("ready")) << impostor.output();

    VELHelperToolSettingsTransport transport(client());
    std::atomic<int> replies{0};
    std::atomic<int> successes{0};
    EXPECT_TRUE(transport.writeSettings({{"Port", OM::PrefValue::integer(1)}}, {}, [&](bool success) {
        successes += success;
        ++replies;
    }));
    EXPECT_EQ(impostor.waitExit(10s), 0) << impostor.output();
    EXPECT_TRUE(impostor.waitForLine("received 0")) << impostor.output();
    EXPECT_TRUE(testsupport::waitUntil([&] { return replies.load() > 0; }, 10s));
    EXPECT_EQ(replies.load(), 1);
    EXPECT_EQ(successes.load(), 0);
}

// Straight at the transport: every command gets exactly one answer, and it
// is the helper's own answer or false.
TEST_F(HelperWriteTest, TransportRepliesExactlyOnce)
{
    struct Row {
        const char* name;
        Fault fault;
        bool expected;
    };
    const Row rows[] = {{"serving", Fault::None, true},
                        {"unwritable store", Fault::UnwritableStore, false},
                        {"killed mid-call", Fault::KilledMidCall, false}};
    actAsServiceUser();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto helper = startHelper(row.fault);
        VELHelperToolSettingsTransport transport(client());
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> answers;
        ASSERT_TRUE(transport.writeSettings({{"Port", OM::PrefValue::integer(1)}}, {"Gone"}, [&](bool success) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(success);
            changed.notify_all();
        }));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !answers.empty(); }));
        // Room for a second answer to show up if one were sent.
        changed.wait_for(lock, 300ms, [&] { return answers.size() > 1; });
        EXPECT_EQ(answers, std::vector<bool>{row.expected});
        lock.unlock();
        endHelper(helper);
    }
}

} // namespace
