// The legacy update mechanism against a python3 HTTPS server on 127.0.0.1
// whose certificate the customization's CA (the build's, which the client
// pins) issued: the info file in both forms and when it does not come, the
// package stored into a folder made for it, and the refusals.
#include "gui/updater/LegacyUpdateHandler.h"

#include "gui/shell/tests/DownloadTestSupport.h"
#include "gui/updater/tests/UpdaterTestKit.h"
#include "tests/support/LogRecorder.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::LogRecorder;
using updatertest::SignalRecord;

// Each test gets its own server, settings, handler and signal record from SetUp, while the
// certificates in s_pki are made once and shared by the suite.
class LegacyHandler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        updatertest::application();
        // Without the CA's key s_pki stays null, and SetUp takes that as the sign to skip the test
        // before a server is started.
        if (downloadtest::buildCaKeyAvailable())
            s_pki = std::make_unique<downloadtest::Pki>();
    }
    static void TearDownTestSuite() { s_pki.reset(); }
    void SetUp() override
    {
        if (!s_pki)
            GTEST_SKIP() << "the build's CA came from OMVPN_CA_BUNDLE: no test server can be issued from it";
        m_server = std::make_unique<lumotest::UpdateServer>(lumotest::Scenario{}, s_pki->file("server.pem"),
                                                            s_pki->file("server.key"));
        ASSERT_TRUE(m_server->running());
        // base() already ends in a slash, so the folder name is appended bare. Tests that need
        // another location call useLocation again.
        useLocation(m_server->base() + "legacy");
    }
    // Settings whose update location is `url`, on a system of version 12.4.
    void useLocation(const std::string& url)
    {
        // The handler is built from the settings, so it goes first. The old settings are then
        // dropped explicitly, because a plain assignment would construct the new ones while the
        // old still lived and run the old destructor afterwards.
        m_handler.reset();
        m_settings.reset();
        m_settings = std::make_unique<updatertest::ClientSettings>(CustomizationMap{{"UpdateUrl", url}});
        m_settings->root().makeDirs("etc");
        ASSERT_TRUE(testsupport::writeFile(m_settings->root().file("etc/os-release"), "VERSION_ID=\"12.4\"\n"));
        m_handler = std::make_unique<LegacyUpdateHandler>(m_settings->settings());
        m_record = std::make_unique<SignalRecord>(m_handler.get());
    }
    void offer(const std::string& target, int status, const std::string& body)
    {
        // The answers add up in m_scenario and the whole map is sent each time, so an earlier
        // offer for another target stays valid and one for the same target is replaced.
        m_scenario[target] = lumotest::Answer{status, body, {}};
        m_server->setScenario(m_scenario);
    }

    static std::unique_ptr<downloadtest::Pki> s_pki;
    // Members are destroyed in reverse order: the record before the handler it watches, the
    // handler before its settings, and the server last.
    std::unique_ptr<lumotest::UpdateServer> m_server;
    lumotest::Scenario m_scenario;
    std::unique_ptr<updatertest::ClientSettings> m_settings;
    std::unique_ptr<LegacyUpdateHandler> m_handler;
    std::unique_ptr<SignalRecord> m_record;
};
std::unique_ptr<downloadtest::Pki> LegacyHandler::s_pki;

TEST_F(LegacyHandler, InfoFilesInBothFormsAndInfoThatDidNotCome)
{
    // An empty version marks a row without usable info. The first row is still announced as
    // available though 12.4 is below 99.0; only isOsSupported tells the difference. Rows without
    // info expect true there, as no minimum was read.
    const struct {
        const char* name;
        int status;
        std::string body;
        const char* expected;
        const char* version;
        bool osSupported;
        const char* logged;
    } rows[] = {
        {"json below the system's minimum", 200, R"({"version": "7.3.0", "min-os-version": "99.0"})",
         "active:1;active:0;available;", "7.3.0", false, "Current OS version too old:12.4.0 required:99.0.0"},
        {"json the system may take", 200, R"({"version": "7.3.0.12", "excluded-os-versions": "11.0"})",
         "active:1;active:0;available;", "7.3.0.12", true, "notifyUpdateAvailable"},
        {"one line", 200, "7.3.1\n", "active:1;active:0;available;", "7.3.1", true, "notifyUpdateAvailable"},
        {"empty", 200, "", "active:1;active:0;checkFailed:0;", "", true, "Got update info: , Length: 0"},
        {"not found", 404, "missing", "active:1;active:0;checkFailed:0;", "", true, "Failed to download update info"},
        // Received but unusable: ends like info that did not come, so the
        // automatic updater sees the check end.
        {"unparsable", 200, "<html>maintenance</html>", "active:1;active:0;checkFailed:0;", "", true,
         "Failed to download update info"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh handler and record per row keep the version, the failure state and the count of
        // finals from carrying over.
        useLocation(m_server->base() + "legacy");
        offer("/upd/legacy/TaveloUpdate.json", row.status, row.body);
        // Recorded per row, since two rows expect the same "notifyUpdateAvailable" and an earlier
        // line would satisfy the later one.
        LogRecorder log;
        ASSERT_TRUE(m_handler->checkUpdates());
        EXPECT_TRUE(m_handler->isActive());
        // Only an ending such as available or checkFailed counts as final: the three expected
        // events hold one.
        ASSERT_TRUE(m_record->waitForFinals(1)) << log.text();
        EXPECT_EQ(m_record->text(), row.expected);
        EXPECT_FALSE(m_handler->isActive());
        EXPECT_EQ(m_handler->getUpdateVersionFromDownloadedInfoFile().toStdString(), row.version);
        EXPECT_EQ(m_handler->isOsSupported(), row.osSupported);
        EXPECT_EQ(m_handler->hasUpdateCheckFailed(), std::string(row.version).empty());
        EXPECT_TRUE(log.contains(row.logged)) << log.text();
    }
}

TEST_F(LegacyHandler, TheUpdateLocationWithOrWithoutSlashAndWithoutOne)
{
    offer("/upd/legacy/TaveloUpdate.json", 200, "7.3.1");
    useLocation(m_server->base() + "legacy/");
    // The trailing slash is not doubled, and the base has no extension: the check adds .json, the
    // download .zip.
    EXPECT_EQ(m_handler->getUpdateUrlBase().toStdString(), m_server->base() + "legacy/TaveloUpdate");
    ASSERT_TRUE(m_handler->checkUpdates());
    ASSERT_TRUE(m_record->waitForFinals(1));
    EXPECT_EQ(m_record->events().back(), "available");
    EXPECT_EQ(m_server->targets().back(), "/upd/legacy/TaveloUpdate.json");

    useLocation("");
    LogRecorder log;
    EXPECT_FALSE(m_handler->checkUpdates());
    EXPECT_FALSE(m_handler->isActive());
    // Delivers anything still queued, so that a late signal would show up in the record.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_record->text(), "") << "no signal follows a check that did not start";
}

TEST_F(LegacyHandler, ThePackageIsStoredInAFolderMadeForIt)
{
    const std::string package = "PK package bytes \x01\x02";
    offer("/upd/legacy/TaveloUpdate.zip", 200, package);
    LogRecorder log;
    const QString path = m_handler->getFullUpdatePath();
    EXPECT_EQ(path.toStdString(), m_settings->updateFolder() + "/TaveloUpdate.zip");
    EXPECT_FALSE(QFile::exists(QFileInfo(path).absolutePath())) << "the folder is made by the download";

    ASSERT_TRUE(m_handler->downloadUpdate());
    // The second call returns true but starts nothing: one set of signals and a single request to
    // the server follow.
    EXPECT_TRUE(m_handler->downloadUpdate()) << "a second download while one runs";
    EXPECT_TRUE(log.contains("Already in progress"));
    ASSERT_TRUE(m_record->waitForFinals(1)) << log.text();
    EXPECT_EQ(m_record->text(), "active:1;active:0;downloaded;");
    EXPECT_TRUE(log.contains("Create update dir"));
    EXPECT_EQ(testsupport::readFile(path.toStdString()), package);
    EXPECT_EQ(m_server->targets().size(), 1u);

    // Nothing to store: a failure that counts.
    offer("/upd/legacy/TaveloUpdate.zip", 404, "missing");
    ASSERT_TRUE(m_handler->downloadUpdate());
    // The same handler and record go on, so this is the second final, after the stored package's.
    ASSERT_TRUE(m_record->waitForFinals(2)) << log.text();
    EXPECT_EQ(m_record->events().back(), "downloadFailed:1");
    EXPECT_TRUE(log.contains("Downloaded nothing."));
    // No check ran in this test, so the failed package download alone sets this.
    EXPECT_TRUE(m_handler->hasUpdateCheckFailed());

    // The package from the first download is still there after the failed second one, so the first
    // removal succeeds and the repeat finds no file.
    EXPECT_TRUE(m_handler->clearProblematicUpdate(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(m_handler->clearProblematicUpdate(path));
    EXPECT_TRUE(log.contains(OM::LogWarning, "Failed to remove " + path.toStdString()));
    // The dots of the version become underscores in the key.
    EXPECT_EQ(m_handler->getUpdateAttemptTimeKey("10.0.1").toStdString(), "UpdateAttemptTime_legacy_10_0_1");
    // Stays 0 even after the failed download.
    EXPECT_EQ(m_handler->getLastError(), 0);
}

} // namespace
