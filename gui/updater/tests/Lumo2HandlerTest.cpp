// The Lumo2 update mechanism end to end in this process: the client's
// settings in a temporary root prefix, the update server on 127.0.0.1 over
// TLS offering a whole signed update, the trusted signer's ACL entry in the
// test bundle's Resources. A check refreshes, downloads, verifies, reads the
// info file and only then removes older downloads before it signals; a
// download that no longer verifies is repaired on a task thread while the
// GUI thread runs on; the handler deleted in the middle of a check waits for
// it and reports nothing more.
#include "gui/updater/Lumo2UpdateHandler.h"

#include "gui/updater/AutoUpdater.h"

#include "gui/updater/tests/UpdaterTestKit.h"
#include "common/Log.h"
#include "common/VELCustomization.h"
#include "gui/shell/SingleInstanceChecker.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/update-fixture/UpdateFixture.h"

#include "om/omerror.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::LogRecorder;
using updatertest::SignalRecord;

// Where the first of `texts` appears in the log, each after the one before;
// empty when all do.
std::string missingInOrder(const LogRecorder& log, const std::vector<std::string>& texts)
{
    const std::vector<std::string> lines = log.lines();
    size_t at = 0;
    for (const std::string& text : texts) {
        while (at < lines.size() && lines[at].find(text) == std::string::npos)
            ++at;
        if (at == lines.size())
            return text;
        ++at;
    }
    return std::string();
}

class Lumo2Handler : public ::testing::Test {
protected:
    void SetUp() override { updatertest::application(); }

    // The server offering `update`, and settings that name it.
    void serve(const updatetest::MadeUpdate& update)
    {
        // One service at a time: each names its CA in the environment.
        m_service.reset();
        m_service = std::make_unique<updatetest::UpdateService>(updatetest::offer(update));
        ASSERT_TRUE(m_service->running());
        const std::string url = m_service->url();
        m_settings = std::make_unique<updatertest::ClientSettings>(CustomizationMap{
            {"Lumo2UpdateDownloadUrl", url},
            {"Lumo2UpdateChannelName", "stable"},
            {"UserAgentPrefix", "Tavelo"},
            {"ProvisionHost", "localhost"}});
    }
    std::unique_ptr<Lumo2UpdateHandler> makeHandler(bool httpsDisabled = false)
    {
        return std::make_unique<Lumo2UpdateHandler>(m_settings->settings(), httpsDisabled);
    }
    updatetest::MadeUpdate make(const char* caseName)
    {
        return updatetest::makeUpdate(m_work.path(), OMTEST_UPDATE_ROOT_KEY, caseName);
    }
    std::string downloaded(const std::string& name) const
    {
        return m_settings->updateFolder() + "/stable/1/" + name;
    }

    testsupport::TempDir m_store{"omvpn-kora2-store"};
    testsupport::ScopedEnv m_global{"KORA_GLOBAL", m_store.path()};
    testsupport::TempDir m_work{"omvpn-lumo2-handler"};
    std::unique_ptr<updatetest::UpdateService> m_service;
    std::unique_ptr<updatertest::ClientSettings> m_settings;
};

TEST_F(Lumo2Handler, ACheckEndsWithAVerifiedUpdateAndItsVersion)
{
    const updatetest::MadeUpdate update = make("valid");
    serve(update);
    LogRecorder log;
    auto handler = makeHandler();
    SignalRecord record(handler.get());
    EXPECT_EQ(handler->getFullUpdatePath().toStdString(), "") << "nothing downloaded yet";

    ASSERT_TRUE(handler->checkUpdates());
    EXPECT_TRUE(handler->isActive());
    EXPECT_TRUE(handler->checkUpdates()) << "a second check while one runs";
    EXPECT_TRUE(log.contains("Already in active state"));
    ASSERT_TRUE(record.waitForFinals(1)) << log.text();
    EXPECT_EQ(record.text(), "active:1;active:0;available;");
    EXPECT_FALSE(handler->isActive());
    EXPECT_FALSE(handler->hasUpdateCheckFailed());
    EXPECT_EQ(handler->getUpdateVersionFromDownloadedInfoFile().toStdString(), "7.2.1");
    EXPECT_EQ(handler->getFullUpdatePath().toStdString(), downloaded("TaveloUpdate.zip"));
    EXPECT_TRUE(handler->isOsSupported());
    EXPECT_EQ(handler->getLastError(), 0);

    EXPECT_EQ(missingInOrder(log, {"Got global lock", "Check for updates", "refresh res:0", "LUMO2 refresh succeeded",
                                   " lumo version num:0", "download res:0", "Download succeeded",
                                   "Check KORA2 signature in path:" + m_settings->updateFolder() + "/stable/1",
                                   "KORA2 verification succeeded", "Cleanup succeeded", "releaseGlobalAccessLock",
                                   "notifyUpdateCheckSucceeded"}),
              "")
        << log.text();
    // The refresh (of no channel yet), the channel's updates list, then the
    // version's header, options and archive.
    const std::vector<std::string> targets = m_service->targets();
    EXPECT_EQ(targets, (std::vector<std::string>{"/upd/u;t=-", "/upd/u;t=stable", "/upd/h;t=stable;v=1;c=ck1",
                                                 "/upd/o;t=stable;v=1;c=ck1", "/upd/f/arch-stable-1"}));

    // Nothing newer: the download is already there and verified again.
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(2)) << log.text();
    EXPECT_EQ(record.text(), "active:1;active:0;available;active:1;active:0;available;");
    EXPECT_TRUE(log.contains("Latest version already downloaded"));
    EXPECT_EQ(log.count("KORA2 verification succeeded"), 2u);
    const std::vector<std::string> again = m_service->targets();
    EXPECT_EQ(std::vector<std::string>(again.begin() + static_cast<long>(targets.size()), again.end()),
              (std::vector<std::string>{"/upd/u;t=stable", "/upd/h;t=stable;v=1;c=ck1"}))
        << "the updates list and the header are asked again, the archive is not";

    // The package is in place: the download step only confirms it.
    EXPECT_TRUE(handler->downloadUpdate());
    ASSERT_TRUE(record.waitForFinals(3));
    EXPECT_EQ(record.events().back(), "downloaded");
    EXPECT_FALSE(handler->clearProblematicUpdate(handler->getFullUpdatePath()));
    EXPECT_TRUE(QFile::exists(handler->getFullUpdatePath())) << "the mechanism deletes nothing on request";
    EXPECT_EQ(handler->getUpdateAttemptsKey("1.2.3").toStdString(), "UpdateAttempts_lumo2_1_2_3");
}

// Every way a downloaded update fails its checks ends the check with a
// fatal failure and its own log line, and drops the version.
TEST_F(Lumo2Handler, UpdatesThatFailTheirChecksEndTheCheckFatally)
{
    const struct {
        const char* caseName;
        const char* logged;
    } rows[] = {
        {"untrusted", "KORA2 verification failed!"},
        {"expired", "KORA2 verification failed!"},
        {"future", "KORA2 verification failed!"},
        {"noinfo", "No ini file"},
    };
    const auto made = updatetest::makeUpdates(m_work.path(), OMTEST_UPDATE_ROOT_KEY,
                                              {"untrusted", "expired", "future", "noinfo"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caseName);
        serve(made.at(row.caseName));
        LogRecorder log;
        auto handler = makeHandler();
        SignalRecord record(handler.get());
        ASSERT_TRUE(handler->checkUpdates());
        ASSERT_TRUE(record.waitForFinals(1)) << log.text();
        EXPECT_EQ(record.text(), "active:1;active:0;checkFailed:1;");
        EXPECT_TRUE(log.contains(row.logged)) << log.text();
        EXPECT_TRUE(handler->hasUpdateCheckFailed());
        EXPECT_FALSE(handler->isActive());
        EXPECT_FALSE(AutoUpdater::isServerOutOfReachError(handler->getLastError()))
            << "the server answered: " << handler->getLastError();
        // Nothing of the refused version stays on offer or on the disk.
        EXPECT_TRUE(handler->getUpdateVersionFromDownloadedInfoFile().isEmpty());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(m_settings->updateFolder() + "/stable/1")));
        handler.reset();
        m_settings.reset();
        m_service.reset();
    }
}

// An update server whose port refuses the connection: the check fails with
// the transport's refused code, which tells a server out of reach (not one
// that could not be trusted).
TEST_F(Lumo2Handler, AServerThatRefusesTheConnectionIsOutOfReach)
{
    serve(make("valid"));
    testsupport::RefusingLoopbackPort closed;
    m_settings.reset();
    m_settings = std::make_unique<updatertest::ClientSettings>(CustomizationMap{
        {"Lumo2UpdateDownloadUrl", "https://127.0.0.1:" + std::to_string(closed.port()) + "/upd/"},
        {"Lumo2UpdateChannelName", "stable"},
        {"UserAgentPrefix", "Tavelo"},
        {"ProvisionHost", "localhost"}});
    LogRecorder log;
    auto handler = makeHandler();
    SignalRecord record(handler.get());
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(1)) << log.text();
    EXPECT_TRUE(handler->hasUpdateCheckFailed());
    EXPECT_EQ(handler->getLastError(), OM_ERROR_CONNECTION_REFUSED) << log.text();
    EXPECT_TRUE(AutoUpdater::isServerOutOfReachError(handler->getLastError()));
    EXPECT_TRUE(m_service->targets().empty());
}

// Another process asks for the machine-wide lock at the moment the manifest
// check starts and once it has passed (before the info file is read): the
// lock is still this check's both times.
TEST_F(Lumo2Handler, TheUpdateLockIsHeldThroughTheManifestCheck)
{
    serve(make("valid"));
    struct Probe {
        std::mutex mutex;
        std::vector<std::string> answers;
    };
    auto probe = std::make_shared<Probe>();
    thread_local bool probing = false;
    OM::Log::setLevel(OM::LogTrace);
    OM::Log::setLineSink([probe](OM::LogLevel, const std::string& line) {
        if (probing)
            return;
        const bool starts = line.find("Verifying KORA2 manifest in:") != std::string::npos;
        const bool passed = line.find("KORA2 verification succeeded") != std::string::npos;
        if (!starts && !passed)
            return;
        probing = true;
        // A checker of its own, as another process would hold.
        const bool taken = SingleAccessForAllUsersChecker().anotherUserHasAccess();
        probing = false;
        std::lock_guard<std::mutex> guard(probe->mutex);
        probe->answers.push_back(std::string(starts ? "start:" : "passed:") + (taken ? "held" : "free"));
    });
    auto handler = makeHandler();
    SignalRecord record(handler.get());
    ASSERT_TRUE(handler->checkUpdates());
    const bool ended = record.waitForFinals(1);
    OM::Log::restoreConsoleSink();
    ASSERT_TRUE(ended);
    EXPECT_EQ(record.events().back(), "available");
    std::lock_guard<std::mutex> guard(probe->mutex);
    EXPECT_EQ(probe->answers, (std::vector<std::string>{"start:held", "passed:held"}));
    EXPECT_FALSE(SingleAccessForAllUsersChecker().anotherUserHasAccess()) << "released once the check ended";
}

// A check that finds the machine-wide lock held (a checker of its own
// stands for the other process) is tried again within minutes on the
// updater's clock, again while the lock stays held, and the first try after
// the lock went checks; the download step is tried again likewise. A check
// started meanwhile makes a pending try moot.
TEST_F(Lumo2Handler, AHeldLockIsTriedAgainWithinMinutes)
{
    serve(make("valid"));
    LogRecorder log;
    auto clock = std::make_shared<updatertest::ManualClock>(1700000000);
    auto handler = std::make_unique<Lumo2UpdateHandler>(m_settings->settings(), false, clock);
    SignalRecord record(handler.get());
    auto other = std::make_unique<SingleAccessForAllUsersChecker>();
    ASSERT_FALSE(other->anotherUserHasAccess());

    ASSERT_TRUE(handler->checkUpdates());
    EXPECT_EQ(log.count("Other instance is using lumo2"), 1u) << log.text();
    ASSERT_EQ(clock->pending().size(), 1u) << "no try is due";
    EXPECT_LE(clock->pending().front(), 5 * 60 * 1000) << "the next try is not within minutes";
    clock->advance(clock->pending().front());
    EXPECT_EQ(log.count("Other instance is using lumo2"), 2u) << log.text();
    ASSERT_EQ(clock->pending().size(), 1u) << "still held: another try is due";
    EXPECT_TRUE(m_service->targets().empty()) << "the server was asked while the lock was held";

    other.reset();
    clock->advance(clock->pending().front());
    ASSERT_TRUE(record.waitForFinals(1)) << log.text();
    EXPECT_EQ(record.events().back(), "available");
    EXPECT_TRUE(clock->pending().empty());

    // The download step while another holds the lock; the lock is free
    // again once the step confirmed the package.
    other = std::make_unique<SingleAccessForAllUsersChecker>();
    ASSERT_FALSE(other->anotherUserHasAccess());
    EXPECT_TRUE(handler->downloadUpdate());
    ASSERT_EQ(clock->pending().size(), 1u);
    other.reset();
    clock->advance(clock->pending().front());
    ASSERT_TRUE(record.waitForFinals(2)) << log.text();
    EXPECT_EQ(record.events().back(), "downloaded");
    EXPECT_FALSE(SingleAccessForAllUsersChecker().anotherUserHasAccess()) << "the download step kept the lock";

    // A try that falls due after a check of the user's own does nothing.
    other = std::make_unique<SingleAccessForAllUsersChecker>();
    ASSERT_FALSE(other->anotherUserHasAccess());
    EXPECT_TRUE(handler->checkUpdates());
    ASSERT_EQ(clock->pending().size(), 1u);
    other.reset();
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(3)) << log.text();
    const size_t requests = m_service->targets().size();
    clock->advance(clock->pending().front());
    EXPECT_FALSE(handler->isActive());
    EXPECT_EQ(m_service->targets().size(), requests) << "the moot try checked again";
}

// A download changed after it was verified: the next check fails, the
// queued repair fetches the file again by its digest on a task thread (the
// GUI thread gets the failure while the repair still waits for the server),
// and the check after it passes.
TEST_F(Lumo2Handler, AChangedDownloadIsRepairedOffTheGuiThread)
{
    const updatetest::MadeUpdate update = make("valid");
    serve(update);
    LogRecorder log;
    auto handler = makeHandler();
    SignalRecord record(handler.get());
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(1));
    ASSERT_EQ(record.events().back(), "available");

    ASSERT_TRUE(testsupport::writeFile(downloaded("TaveloUpdate.zip"), "not the package"));
    lumotest::Scenario slowRepair = updatetest::offer(update);
    const std::string byDigest = "/upd/f/" + update.digests.at("TaveloUpdate.zip");
    slowRepair[byDigest].delay = 3;
    m_service->server().setScenario(slowRepair);
    bool repairedBeforeTheFailureArrived = true;
    record.onEvent([&](const std::string& event) {
        if (event == "checkFailed:1")
            repairedBeforeTheFailureArrived = log.contains("Repair succeeded:");
    });
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(2)) << log.text();
    EXPECT_EQ(record.events().back(), "checkFailed:1");
    EXPECT_TRUE(log.contains(OM::LogError, "KORA2 verification failed!"));
    EXPECT_FALSE(repairedBeforeTheFailureArrived) << "the repair held the GUI thread";

    ASSERT_TRUE(updatertest::pumpUntil([&] { return log.contains("Repair succeeded:yes"); })) << log.text();
    // The transport's own lines are the application's log's, at their level.
    EXPECT_TRUE(log.contains(OM::LogError, "lumo2: The digest of '" + downloaded("TaveloUpdate.zip") + "' did not match"))
        << log.text();
    EXPECT_TRUE(log.contains(OM::LogInfo, "lumo2: attempting to repair 1 files")) << log.text();
    const std::vector<std::string> targets = m_service->targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), byDigest), targets.end());
    EXPECT_EQ(testsupport::readFile(downloaded("TaveloUpdate.zip")),
              testsupport::readFile(update.folder() + "/TaveloUpdate.zip"));

    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(3)) << log.text();
    EXPECT_EQ(record.events().back(), "available");
}

// The confirming download step and the empty-path cases: no download folder
// means nothing verified and no info.
TEST_F(Lumo2Handler, WithoutADownloadThereIsNothingToConfirmOrVerify)
{
    serve(make("valid"));
    LogRecorder log;
    auto handler = makeHandler();
    SignalRecord record(handler.get());
    EXPECT_TRUE(handler->downloadUpdate());
    ASSERT_TRUE(record.waitForFinals(1));
    EXPECT_EQ(record.text(), "downloadFailed:1;");
    EXPECT_TRUE(log.contains("Update download has failed"));
    EXPECT_EQ(handler->getUpdateVersionFromDownloadedInfoFile().toStdString(), "");

    // A download reported without a folder: the check fails as unverified.
    handler->onUpdateDownloaded();
    ASSERT_TRUE(record.waitForFinals(2));
    EXPECT_EQ(record.events().back(), "checkFailed:1");
    EXPECT_TRUE(log.contains(OM::LogError, "KORA2 verification failed!")) << log.text();
    EXPECT_FALSE(log.contains("No ini file"));
}

// The back end's flag turns TLS off unless the setting overrides it.
TEST_F(Lumo2Handler, TheSettingOverridesTheBackEndsPlainSchemeFlag)
{
    const updatetest::MadeUpdate update = make("valid");
    serve(update);
    {
        LogRecorder log;
        auto handler = makeHandler(true);
        EXPECT_TRUE(log.contains(OM::LogWarning, "HTTPS disabled via backend config"));
        EXPECT_TRUE(log.contains("server url:http://127.0.0.1:")) << log.text();
        EXPECT_FALSE(log.contains("Using system CA store"));
    }
    m_settings.reset();
    const std::string python = R"(
import json, os, sys
path = sys.argv[1]
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, "w") as f:
    json.dump({"OverrideLumo2HttpsDisabled": {"type": "boolean", "value": False}}, f)
)";
    serve(update);
    const std::string store = OM::Preferences::domainPath(getBundleId(), OM::PrefScope::AnyUser);
    const testsupport::RunResult written = testsupport::run({"/usr/bin/python3", "-c", python, store});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    LogRecorder log;
    auto handler = makeHandler(true);
    EXPECT_TRUE(log.contains(OM::LogWarning, "HTTPS disable overriden via settings, is disabled:no")) << log.text();
    EXPECT_TRUE(log.contains("server url:https://127.0.0.1:")) << log.text();
    SignalRecord record(handler.get());
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_TRUE(record.waitForFinals(1)) << log.text();
    EXPECT_EQ(record.events().back(), "available") << log.text();
}

// A newer version that fails its manifest check is dropped, and the older
// verified download is the update on offer again; there is nothing to
// repair. A newer version that passes replaces the older one.
TEST_F(Lumo2Handler, AnOlderDownloadStaysUntilANewerOnePassedItsChecks)
{
    const updatetest::MadeUpdate first = make("valid");
    const auto second = updatetest::makeUpdates(m_work.file("v2"), OMTEST_UPDATE_ROOT_KEY, {"untrusted", "valid"}, 2,
                                                "7.3.0");
    for (const char* secondCase : {"untrusted", "valid"}) {
        SCOPED_TRACE(secondCase);
        const bool refused = std::string(secondCase) == "untrusted";
        serve(first);
        LogRecorder log;
        auto handler = makeHandler();
        SignalRecord record(handler.get());
        ASSERT_TRUE(handler->checkUpdates());
        ASSERT_TRUE(record.waitForFinals(1)) << log.text();
        ASSERT_EQ(record.events().back(), "available");

        m_service->server().setScenario(updatetest::offer(second.at(secondCase), "stable", 1, first.cookie));
        ASSERT_TRUE(handler->checkUpdates());
        ASSERT_TRUE(record.waitForFinals(2)) << log.text();
        const std::string older = m_settings->updateFolder() + "/stable/1/TaveloUpdate.zip";
        const std::string newer = m_settings->updateFolder() + "/stable/2/TaveloUpdate.zip";
        EXPECT_EQ(QFile::exists(QString::fromStdString(newer)), !refused);
        if (refused) {
            EXPECT_EQ(record.events().back(), "checkFailed:1");
            EXPECT_TRUE(testsupport::readFile(older) == testsupport::readFile(first.folder() + "/TaveloUpdate.zip"))
                << "the older verified download stays";
            EXPECT_EQ(handler->getFullUpdatePath().toStdString(), older);
            EXPECT_EQ(handler->getUpdateVersionFromDownloadedInfoFile().toStdString(), "7.2.1");
            EXPECT_EQ(log.count("Cleanup succeeded"), 1u) << "only the first check's: " << log.text();
            EXPECT_TRUE(log.contains("Dropped the new version, local version now:1")) << log.text();
            EXPECT_FALSE(log.contains("Detected broken downloaded content")) << log.text();
        } else {
            EXPECT_EQ(record.events().back(), "available");
            EXPECT_EQ(handler->getUpdateVersionFromDownloadedInfoFile().toStdString(), "7.3.0");
            EXPECT_FALSE(QFile::exists(QString::fromStdString(older))) << "the older download goes";
        }
        handler.reset();
        m_settings.reset();
        m_service.reset();
    }
}

// The window deletes its handler as it quits, also while a check verifies
// the manifest of a large update on a task thread that goes on to use the
// facade and the handler's members afterwards: the deletion closes the
// facade first and waits for that task, which reports nothing more.
TEST_F(Lumo2Handler, DeletingTheHandlerDuringTheManifestCheckWaitsForItAndHearsNothingMore)
{
    updatetest::UpdateTarget large;
    large.bulkFiles = 3000;
    serve(updatetest::makeUpdate(m_work.path(), OMTEST_UPDATE_ROOT_KEY, "valid", 1, "7.2.1", large));
    LogRecorder log;
    auto handler = makeHandler();
    SignalRecord record(handler.get());
    // The check's task, about to verify, goes on once the deletion has begun
    // (its first step aborts the transport).
    std::promise<void> verifying;
    std::future<void> verifyingStarted = verifying.get_future();
    std::atomic<bool> announced{false};
    log.onLine([&](const std::string& line) {
        if (line.find("Verifying KORA2 manifest in:") == std::string::npos || announced.exchange(true))
            return;
        verifying.set_value();
        EXPECT_TRUE(log.waitFor("abort: Abort operation", 60s));
    });
    ASSERT_TRUE(handler->checkUpdates());
    ASSERT_EQ(verifyingStarted.wait_for(120s), std::future_status::ready) << log.text();

    handler.reset();
    log.onLine(nullptr);
    EXPECT_TRUE(log.contains("KORA2 verification succeeded")) << "the deletion waited for the check: " << log.text();
    EXPECT_FALSE(log.contains("notifyUpdateCheckSucceeded")) << log.text();
    EXPECT_FALSE(log.contains("Cleanup succeeded")) << log.text();
    // Whatever the handler emitted before its deletion has arrived now.
    QCoreApplication::processEvents();
    EXPECT_EQ(record.text(), "active:1;");
}

} // namespace
