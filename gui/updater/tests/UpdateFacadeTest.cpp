// The update facade against the update server (TLS on 127.0.0.1) and real
// signed updates: what its tasks report, the manifest check of update
// folders signed in every way the tests' update maker knows, the crypto
// module left as the check found it, and a destruction that waits for the
// started tasks without letting them report or touch the transport.
#include "gui/updater/IVELUpdateObserver.h"
#include "gui/updater/VELUpdateHandler.h"
#include "gui/updater/VELUpdateHandlerConfig.h"

#include "clib/omclm/frame/clmModule.h"
#include "omclm/omclm_module.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::LogRecorder;

const char kTag[] = "omc services publisher software tavelo";

// What the facade reported, in order.
class RecordingObserver : public IVELUpdateObserver {
public:
    void onUpdateAvailable(int32_t version) override { add("available:" + std::to_string(version)); }
    void onUpdateDownloaded() override { add("downloaded"); }
    void onUpdateCheckFailed() override { add("checkFailed"); }
    void onUpdateDownloadFailed() override { add("downloadFailed"); }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    bool waitFor(size_t count) const
    {
        return testsupport::waitUntil([&] { return events().size() >= count; }, 60s);
    }

private:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

VELUpdateHandlerConfig configFor(const std::string& data, const std::string& url)
{
    VELUpdateHandlerConfig config(data, "", url, "stable");
    config.setKora2ManifestFileName("tavelo-mac.mf");
    config.setKora2AuthTag(kTag);
    config.setKora2AclDir(OMTEST_ACL_DIR);
    config.setUserAgent("Tavelo/7.0.0.1");
    return config;
}

class UpdateFacade : public ::testing::Test {
protected:
    // The machine's global store of the manifest library stays out of it.
    testsupport::TempDir m_store{"omvpn-kora2-store"};
    testsupport::ScopedEnv m_global{"KORA_GLOBAL", m_store.path()};
    testsupport::TempDir m_work{"omvpn-facade"};
};

TEST_F(UpdateFacade, ChecksAndDownloadsReportTheChannelsDownloadedVersion)
{
    const updatetest::MadeUpdate update = updatetest::makeUpdate(m_work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    updatetest::UpdateService service(updatetest::offer(update));
    ASSERT_TRUE(service.running());
    RecordingObserver observer;
    VELUpdateHandler facade(configFor(m_work.file("data"), service.url()), &observer);
    ASSERT_TRUE(facade.initialize());
    ASSERT_TRUE(facade.initialize());

    // Two checks in a row: the second waits for the first; both report the
    // downloaded version, 0 while nothing is downloaded.
    EXPECT_TRUE(facade.checkUpdates());
    EXPECT_TRUE(facade.checkUpdates());
    ASSERT_TRUE(observer.waitFor(2));
    EXPECT_TRUE(facade.downloadUpdate());
    ASSERT_TRUE(observer.waitFor(3));
    EXPECT_TRUE(facade.checkUpdates());
    ASSERT_TRUE(observer.waitFor(4));
    EXPECT_EQ(observer.events(), (std::vector<std::string>{"available:0", "available:0", "downloaded", "available:1"}));

    const std::string folder = facade.getFullUpdatePath();
    EXPECT_EQ(folder, m_work.file("data") + "/stable/1");
    EXPECT_TRUE(facade.verifyKora2Signature(folder));
    EXPECT_TRUE(facade.clearOldUpdates());
    EXPECT_EQ(facade.getLastError(), 0);
}

// Every update folder the maker signs, checked by the facade: only the one
// signed by a trusted signer whose certificate is valid now passes.
TEST_F(UpdateFacade, ManifestCheckOfSignedUpdateFolders)
{
    const struct {
        const char* name;
        const char* caseName;
        bool verified;
        const char* logged;
    } rows[] = {
        {"trusted signer", "valid", true, "KORA2 verification succeeded"},
        {"without the info file, still signed", "noinfo", true, "KORA2 verification succeeded"},
        {"signer no ACL entry trusts", "untrusted", false, "KORA2 verification failed, res:"},
        // Backdated into the certificate's lifetime: judged at the time of
        // the check, the certificate has expired.
        {"signing certificate expired, signed backdated", "expired", false, "KORA2 verification failed, res:"},
        {"time of signing in the future", "future", false, "KORA2 verification failed, res:"},
    };
    const auto made = updatetest::makeUpdates(m_work.path(), OMTEST_UPDATE_ROOT_KEY,
                                              {"valid", "noinfo", "untrusted", "expired", "future"});
    VELUpdateHandler facade(configFor(m_work.file("data"), "https://127.0.0.1:1/upd/"), nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogRecorder log;
        EXPECT_EQ(facade.verifyKora2Signature(made.at(row.caseName).folder()), row.verified) << log.text();
        EXPECT_TRUE(log.contains(row.logged)) << log.text();
        EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED) << "the check cleans up its module";
    }

    // A file the manifest does not list, a changed file, no folder at all.
    const std::string folder = made.at("valid").folder();
    ASSERT_TRUE(testsupport::writeFile(folder + "/.unlisted", "x"));
    EXPECT_FALSE(facade.verifyKora2Signature(folder));
    ASSERT_EQ(::unlink((folder + "/.unlisted").c_str()), 0);
    ASSERT_TRUE(facade.verifyKora2Signature(folder));
    ASSERT_TRUE(testsupport::writeFile(folder + "/TaveloUpdate.json", "{\"version\": \"99.0\"}"));
    LogRecorder log;
    EXPECT_FALSE(facade.verifyKora2Signature(folder));
    EXPECT_TRUE(log.contains(OM::LogError, "KORA2 verification failed, res:")) << log.text();
    EXPECT_FALSE(facade.verifyKora2Signature(""));
    EXPECT_FALSE(facade.verifyKora2Signature(m_work.file("missing")));
}

// A module that another user of the process started is used and left
// running; one in its error state is refused and left for its owner.
TEST_F(UpdateFacade, ManifestCheckLeavesTheCryptoModuleAsItFoundIt)
{
    const updatetest::MadeUpdate update = updatetest::makeUpdate(m_work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    VELUpdateHandler facade(configFor(m_work.file("data"), "https://127.0.0.1:1/upd/"), nullptr);

    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    EXPECT_TRUE(facade.verifyKora2Signature(update.folder()));
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_OPERATIONAL);

    clmSetFatalError(2, nullptr);
    LogRecorder log;
    EXPECT_FALSE(facade.verifyKora2Signature(update.folder()));
    EXPECT_TRUE(log.contains(OM::LogError, "omclm_InitializeModule failed:1009")) << log.text();
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_ERROR);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
    EXPECT_TRUE(facade.verifyKora2Signature(update.folder())) << "a fresh module serves again";
}

// A check stuck in the server's delayed answer and a download waiting for
// the lock behind it: destruction aborts the one, keeps the other from
// starting, waits for both and reports nothing.
TEST_F(UpdateFacade, DestructionWaitsForStartedTasksThatReportNothing)
{
    lumotest::Scenario scenario = {{"/upd/u;t=-", {200, R"({"updates": []})", {}, 60}}};
    updatetest::UpdateService service(scenario);
    ASSERT_TRUE(service.running());
    RecordingObserver observer;
    LogRecorder log;
    auto facade = std::make_unique<VELUpdateHandler>(configFor(m_work.file("data"), service.url()), &observer);
    ASSERT_TRUE(facade->initialize());
    ASSERT_TRUE(facade->checkUpdates());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.targets().empty(); }, 30s)) << log.text();
    ASSERT_TRUE(facade->downloadUpdate());
    ASSERT_TRUE(log.waitFor("Downloading updates"));

    const auto started = std::chrono::steady_clock::now();
    facade.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the server's answer was waited for";
    EXPECT_EQ(observer.events(), std::vector<std::string>{}) << log.text();
    EXPECT_EQ(log.count("download res:"), 0u) << "the download reached the transport";
}

} // namespace
