// The automatic updater on an injected clock, with scripted update
// mechanisms, real update zips (signed with the openssl CLI by a test update
// authority, zipped by zip), the real package checks, and its dialogs
// answered through the dialogs' test hook.
#include "gui/updater/tests/AutoUpdaterKit.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/updater/AutoUpdater.h"
#include "gui/updater/UpdatePackageChecker.h"
#include "gui/updater/tests/UpdaterTestKit.h"
#include "platform/paths/OmPaths.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/RuntimeFolder.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QSettings>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>

namespace updatertest {
namespace {

namespace fs = std::filesystem;

// Given to the settings as the expected identifier and put into the signer certificate; one
// refused package carries it in the wrong field.
constexpr const char* kIdentifier = "TEAMID42";
constexpr const char* kRunning = "3.1.0.7";
constexpr const char* kNewer = "3.2.0.0";
// Seconds, not milliseconds: the manual clock starts here, and the stored installation times are
// compared with it.
constexpr qint64 kStart = 1700000000;
// What the injected random source returns on every call, so a randomised delay can be checked to
// the millisecond.
constexpr int kRandom = 12345;

// Made on first use and shared by every test in the process, since Qt allows one application
// object at a time. The platform variable has to be set before the QApplication is constructed,
// which reads it then. argc and argv are static because Qt goes on referring to them for as long
// as the application lives.
QApplication& widgetsApplication()
{
    static int argc = 1;
    static char name[] = "gui_updater_auto_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::ensureRuntimeFolder();
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        // The English texts, as the product shows them.
        auto translator = std::make_shared<TaveloTranslator>();
        setProcessTranslator(translator);
        TaveloTranslator::setCurrentLanguage(QStringLiteral("en"));
        translator->loadTaveloTranslation();
        // Qt does not take ownership here, so the translator has to outlive this lambda by way of
        // the process translator set above.
        QCoreApplication::installTranslator(translator.get());
        return made;
    }();
    return *app;
}

// Looks only at lines from index `from` on. The recorder spans the whole test, so a row of a table
// would otherwise find a message that an earlier row logged.
bool loggedSince(const testsupport::LogRecorder& log, const std::string& text, size_t from)
{
    const std::vector<std::string> lines = log.lines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return true;
    return false;
}

// Runs a few short rounds of the event loop, so that an event posted while another is handled
// still gets its turn. Meant for checks that nothing happened, where there is no condition to wait
// for; pumpUntil serves the others.
void pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Builds an updater whose clock, random source and update mechanisms belong to the test. A test
// sets up the scripts, the settings cache and the dialog answers, calls start(), and then reads
// the script counters, m_owner and the log. The updater keeps pointers into this fixture, so it
// must be gone before the members it uses.
class AutoUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        widgetsApplication();
        // This state and the settings cache belong to the process, not to an updater, so an
        // earlier test's failures or stored values would otherwise decide this one.
        AutoUpdater::resetProcessStateForTesting();
        VELSettingsCache::instance().clear();
        m_settings = std::make_unique<ClientSettings>(CustomizationMap{{"Version", kRunning},
                                                                       {"UpdatePkgAppleId", kIdentifier},
                                                                       {"UpdateDownloadUrl", "https://downloads.example/tavelo"},
                                                                       {"HelperToolName", "omvpn-service-helper"}});
        fs::create_directories(m_settings->root().file("pki"));
        fs::create_directories(m_settings->root().file("etc/ombrix"));
    }
    void TearDown() override
    {
        // First, because the updater was given a raw pointer to the settings that are released
        // below.
        m_updater.reset();
        VELSettingsCache::instance().clear();
        m_settings.reset();
    }

    // The test's update authority, its anchor where the checks look for it.
    void makeAuthority()
    {
        // root issues inter and inter issues signer, but only root is copied to the anchor. A
        // package signed by signer therefore has to name inter in its chain. An ASSERT leaves only
        // this function, which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(m_pki.ca("root", OMVPN_UPDATE_ISSUER_OU));
        ASSERT_TRUE(m_pki.issue("inter", "root", OMVPN_UPDATE_ISSUER_OU, "ca"));
        ASSERT_TRUE(m_pki.issue("signer", "inter", "Signing Team", "leaf", kIdentifier));
        fs::copy_file(m_pki.pem("root"), m_settings->root().file("etc/ombrix/update-anchor.pem"),
                      fs::copy_options::overwrite_existing);
        fs::create_directories(m_settings->root().file("payload/opt/ombrix"));
        ASSERT_TRUE(testsupport::writeFile(m_settings->root().file("payload/opt/ombrix/new.txt"), "new\n"));
    }
    // Each name gets a folder of its own, because the file must be called TaveloUpdate.pkg in
    // every package. Uses EXPECT rather than ASSERT, as a function that returns a value cannot use
    // ASSERT.
    std::string package(const std::string& name, const std::string& signer, const std::vector<std::string>& chain)
    {
        const std::string folder = m_settings->root().file("pkgs/" + name);
        fs::create_directories(folder);
        const std::string path = folder + "/TaveloUpdate.pkg";
        EXPECT_TRUE(m_pki.package(path, m_settings->root().file("payload"), signer, chain));
        return path;
    }
    // A zip of `files` as they are named (links stored as links).
    std::string zip(const std::string& name, const std::vector<std::string>& files)
    {
        const std::string path = m_settings->root().file("zips/" + name + ".zip");
        fs::create_directories(fs::path(path).parent_path());
        // -j drops the folders, so a package lies at the top of the archive. Two files with the
        // same base name would collide, so they need different names.
        std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-j", "-y", path};
        argv.insert(argv.end(), files.begin(), files.end());
        EXPECT_EQ(testsupport::run(argv).exitCode, 0);
        return path;
    }
    std::string goodZip() { return zip("good", {package("good", "signer", {"inter"})}); }

    // Builds the updater on the current clock and scripts. The handlers get the scripts by
    // address, so a test may still change m_lumo2 or m_legacy afterwards. A second call would
    // construct the new updater before the old one is destroyed; tests that loop over rows reset
    // m_updater first.
    void start(std::shared_ptr<QSettings> store = nullptr)
    {
        AutoUpdater::Seams seams;
        seams.clock = m_clock;
        seams.random = [] { return kRandom; };
        seams.handlers = [this](int mechanism, SettingsManager*, bool) -> std::unique_ptr<IUpdateHandler> {
            // Noted when the updater asks for a handler, so a test can prove which mechanisms were
            // built, in which order and how often.
            m_made.push_back(mechanism);
            if (mechanism == AutoUpdater::MechanismLumo2)
                return std::make_unique<ScriptedHandler>(QStringLiteral("lumo2"), &m_lumo2);
            return std::make_unique<ScriptedHandler>(QStringLiteral("legacy"), &m_legacy);
        };
        seams.resultStore = std::move(store);
        m_updater = std::make_unique<AutoUpdater>(std::make_unique<RecordingOwner>(&m_owner), m_settings->settings(),
                                                  std::move(seams));
    }
    void seedBool(const char* key, bool value)
    {
        VELSettingsCache::instance().store(key, std::make_shared<VELSettingsCache::CacheItemBool>(value));
    }
    void seedString(const char* key, const std::string& value)
    {
        VELSettingsCache::instance().store(key, std::make_shared<VELSettingsCache::CacheItemString>(value));
    }

    testsupport::LogRecorder m_log;
    std::unique_ptr<ClientSettings> m_settings;
    // A placeholder without a folder: the root folder is known only after SetUp, so
    // AutoUpdaterPackageTest assigns the usable one.
    updatetest::UpdatePki m_pki{OMTEST_UPDATE_PKI, ""};
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(kStart);
    ScriptedHandler::Script m_lumo2;
    ScriptedHandler::Script m_legacy;
    std::vector<int> m_made;
    OwnerRecord m_owner;
    // Declared last and so destroyed first, before the scripts and the owner record it points to.
    std::unique_ptr<AutoUpdater> m_updater;
};

// The PKI writes into the root prefix of each test.
class AutoUpdaterPackageTest : public AutoUpdaterTest {
protected:
    void SetUp() override
    {
        // The base has to run first, since it creates m_settings and the pki folder that the next
        // line uses.
        AutoUpdaterTest::SetUp();
        m_pki = updatetest::UpdatePki(OMTEST_UPDATE_PKI, m_settings->root().file("pki"));
        ASSERT_NO_FATAL_FAILURE(makeAuthority());
    }
};

TEST_F(AutoUpdaterTest, AutomaticChecksComeAfterTheFirstDelayAndThenDaily)
{
    // Only the ordinary installation adds the random delay to its first check; the preinstalled
    // one waits a fixed time.
    const struct {
        const char* name;
        bool oem;
        qint64 first;
    } rows[] = {
        {"an ordinary installation", false, AutoUpdater::kFirstCheckMs + kRandom},
        {"a preinstalled one", true, AutoUpdater::kFirstCheckOemMs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AutoUpdater::resetProcessStateForTesting();
        m_lumo2 = {};
        // A new clock also leaves behind the timers of the previous row, so pending() shows only
        // those of the updater started below.
        m_clock = std::make_shared<ManualClock>(kStart);
        seedBool("OEMInstallationDetected", row.oem);
        // Without this the preinstalled row would fire its timer but postpone the check.
        seedBool("OEMWelcomeShown", true);
        start();
        EXPECT_EQ(m_clock->pending(), (std::vector<qint64>{row.first}));
        // One millisecond short of the delay and then the last one: this pins the exact moment,
        // not just that a check comes at some time.
        m_clock->advance(row.first - 1);
        EXPECT_EQ(m_lumo2.checks, 0);
        m_clock->advance(1);
        EXPECT_EQ(m_lumo2.checks, 1);
        // Re-armed at once, a day plus the same random delay on.
        EXPECT_EQ(m_clock->pending(), (std::vector<qint64>{AutoUpdater::kDailyMs + kRandom}));
        m_clock->advance(AutoUpdater::kDailyMs + kRandom);
        EXPECT_EQ(m_lumo2.checks, 2);
        m_updater.reset();
    }
}

TEST_F(AutoUpdaterTest, AnAutomaticCheckWithinADayIsSkippedButAUserCheckIsNot)
{
    start();
    m_clock->advance(AutoUpdater::kFirstCheckMs + kRandom);
    ASSERT_EQ(m_lumo2.checks, 1);
    // Exactly a day after the check, which must still be skipped: the limit is more than 86,400
    // seconds. The re-armed timer is due 12,345 ms later than this, so it does not fire and the
    // count depends only on the direct calls.
    m_clock->advance(86400 * 1000);
    m_updater->checkUpdatesAutomatically();
    EXPECT_EQ(m_lumo2.checks, 1) << "86,400 s after the last automatic check";
    EXPECT_TRUE(m_log.contains("Ignore update check - time is not right yet. Seconds since last check:86400"))
        << m_log.text();
    m_updater->checkUpdatesFromUI();
    EXPECT_EQ(m_lumo2.checks, 2);
    // Now 86,401 seconds after the last automatic check but only one second after the user's. Had
    // the user's check moved the automatic time, the next call would be skipped.
    m_clock->advance(1000);
    m_updater->checkUpdatesAutomatically();
    EXPECT_EQ(m_lumo2.checks, 3) << "the user's check did not move the automatic time";
}

TEST_F(AutoUpdaterTest, APreinstalledProductWaitsForItsUserBeforeCheckingAutomatically)
{
    seedBool("OEMInstallationDetected", true);
    start();
    // The timer does fire here; it is the check that is held back, as the log line shows.
    m_clock->advance(AutoUpdater::kFirstCheckOemMs);
    EXPECT_EQ(m_lumo2.checks, 0);
    EXPECT_TRUE(m_log.contains("Postpone updates in OEM mode - wait for user to start using product"));
    EXPECT_EQ(m_clock->pending().size(), 1u) << "still re-armed";
    m_updater->checkUpdatesFromUI();
    EXPECT_EQ(m_lumo2.checks, 1) << "a user's check still runs";
    seedBool("OEMWelcomeShown", true);
    // The timer that was re-armed while postponed now finds the welcome shown and checks. The
    // user's check in between does not hold it back.
    m_clock->advance(AutoUpdater::kDailyMs + kRandom);
    EXPECT_EQ(m_lumo2.checks, 2);
}

// Ten fatal failures end Lumo2, ten more the legacy mechanism; then only the
// download page is left, and a failed mechanism stays off.
TEST_F(AutoUpdaterTest, FailuresMoveFromLumo2ToLegacyToTheDownloadPage)
{
    UrlCatcher pages(QStringLiteral("https"));
    DialogAnswers dialogs;
    // The two mechanisms fail in different ways: Lumo2 accepts the check and then signals a fatal
    // failure, while legacy refuses to start one. Both have to count towards the limit of ten.
    m_lumo2.failCheck = true;
    m_legacy.acceptCheck = false;
    start();
    for (int i = 0; i < 10; ++i) {
        m_updater->checkUpdatesFromUI();
        pump();
    }
    EXPECT_EQ(m_lumo2.checks, 10);
    EXPECT_EQ(m_updater->mechanism(), AutoUpdater::MechanismLegacy);
    EXPECT_EQ(m_updater->lumo2EnabledState(), AutoUpdater::StateDisabledAfterFailures);
    EXPECT_TRUE(m_updater->currentVersion().isEmpty());
    // Enabling a mechanism from outside must not revive one that was switched off by its failures.
    m_updater->setLumo2UpdatesEnabledState(AutoUpdater::StateEnabled);
    EXPECT_EQ(m_updater->lumo2EnabledState(), AutoUpdater::StateDisabledAfterFailures);
    EXPECT_TRUE(m_log.contains("State not changed as mechanism is disabled due failure"));

    for (int i = 0; i < 10; ++i)
        m_updater->checkUpdatesFromUI();
    EXPECT_EQ(m_legacy.checks, 10);
    EXPECT_EQ(m_updater->mechanism(), AutoUpdater::MechanismUnavailable);
    EXPECT_EQ(m_updater->handler(), nullptr);
    EXPECT_TRUE(m_log.contains("All automatic mechanism have failed, next attempt is manual update"));
    m_updater->setLegacyUpdatesEnabledState(AutoUpdater::StateEnabled);
    EXPECT_EQ(m_updater->legacyEnabledState(), AutoUpdater::StateDisabledAfterFailures);

    // Only a stored version that is newer is offered, for a manual download.
    seedString("CurrentlyDownloadedUpdateVersion", kRunning);
    // With no mechanism left the stored version alone decides. It equals the running one here, so
    // no question may appear; the newer one stored next brings it up.
    m_updater->checkUpdatesFromUI();
    pump();
    EXPECT_TRUE(dialogs.shown().empty());
    seedString("CurrentlyDownloadedUpdateVersion", kNewer);
    dialogs.answer("Install");
    m_updater->checkUpdatesFromUI();
    ASSERT_TRUE(pumpUntil([&] { return !pages.urls.isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].buttons.contains(QStringLiteral("Read more")))
        << dialogs.shown()[0].buttons.join(QLatin1Char('|')).toStdString();
    // The address comes from UpdateDownloadUrl in the customization that SetUp passes in.
    EXPECT_EQ(pages.urls, (QList<QUrl>{QUrl(QStringLiteral("https://downloads.example/tavelo"))}));
    // One handler for each mechanism, Lumo2 first. Running out of mechanisms asks for no further
    // handler.
    EXPECT_EQ(m_made, (std::vector<int>{AutoUpdater::MechanismLumo2, AutoUpdater::MechanismLegacy}));
    EXPECT_TRUE(m_owner.installs.empty());

    // Attempts 3, 6 and 9 are errors; the others warnings.
    size_t errors = 0;
    std::istringstream lines(m_log.textWithLevels());
    // textWithLevels starts each line with the numeric level and a space, so the level is tested
    // as a prefix. Ten failures give three errors (3, 6 and 9), and two mechanisms make six.
    const std::string error = std::to_string(static_cast<int>(OM::LogError)) + " ";
    for (std::string line; std::getline(lines, line);)
        errors += line.rfind(error, 0) == 0 && line.find("setUpdateAttemptCounter, fail count:") != std::string::npos;
    EXPECT_EQ(errors, 6u);
}

// A server version needs four components: "3.2.0" is refused although 3.2 is above 3.1. Components
// are compared from the left and the first difference decides, so "4.x.0.0" is newer by its major
// number alone. In "3.x.0.9" the majors tie and the x does not count as above 1.
TEST_F(AutoUpdaterTest, TheVersionRules)
{
    start();
    const struct {
        const char* version;
        bool newer;
    } rows[] = {
        {"3.1.0.8", true}, {"3.10.0.0", true}, {"3.9.0.0", true}, {"3.1.0.7", false}, {"3.1.0.6", false},
        {"3.2.0", false},  {"", false},        {"4.x.0.0", true},  {"3.x.0.9", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(m_updater->isUpdateVersionFromServerNewerThanCurrent(QString::fromLatin1(row.version)), row.newer)
            << row.version;
    EXPECT_TRUE(m_log.contains("Wrong version format! My version: 3.1.0.7 version from server: 3.2.0"));
}

// A checked update reaches the user's question; "Install" hands the
// extracted installer over and records the hand-over for the result check.
TEST_F(AutoUpdaterPackageTest, AVerifiedUpdateIsHandedOverAfterTheUserSaysInstall)
{
    DialogAnswers dialogs;
    m_lumo2.version = QString::fromLatin1(kNewer);
    m_lumo2.zipPath = QString::fromStdString(goodZip());
    const std::string storePath = m_settings->root().file("user.ini");
    auto store = std::make_shared<QSettings>(QString::fromStdString(storePath), QSettings::IniFormat);
    start(store);
    // Queued before the check, because a dialog that finds no answer waiting is closed.
    dialogs.answer("Install");
    m_updater->checkUpdatesFromUI();
    // The package is really unzipped and its signature checked, so the test waits for the
    // hand-over itself, with a generous limit.
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.installs.empty(); }, std::chrono::seconds(60))) << m_log.text();
    // The engine gets the installer from the extraction folder, not the downloaded zip.
    const QString installer = AutoUpdater::getUpdateExtractionDir() + QStringLiteral("/TaveloUpdate.pkg");
    EXPECT_EQ(m_owner.installs[0], std::make_pair(installer, QString::fromLatin1(kNewer)));
    EXPECT_EQ(m_settings->settings()->getStringValueOrEmpty("CurrentlyDownloadedUpdateVersion"), kNewer);
    EXPECT_EQ(m_settings->settings()->getIntValue("UpdateAttempts_lumo2_3_2_0_0", 0), 1) << "the hand-over counts";
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].informative.contains(QString::fromLatin1(kNewer)));
    // The installation id is the SHA-256 of the extracted installer. sha256sum prints 64 hex
    // digits and then the file name, hence the cut.
    const auto digest = testsupport::run({"/usr/bin/sha256sum", installer.toStdString()});
    EXPECT_EQ(store->value("LatestInstallId").toString().toStdString(), digest.out.substr(0, 64));
    EXPECT_EQ(store->value("LatestInstallationStartTime").toLongLong(), m_clock->nowSeconds());
    struct stat info {};
    ASSERT_EQ(::stat(AutoUpdater::getUpdateExtractionDir().toUtf8().constData(), &info), 0);
    // The folder holds the installer that will be run, so group and others get no access to it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A package an earlier process downloaded, which this process's check finds
// on disk without a new announcement: "Update now" hands it over under its
// version, and the attempt counts for that version.
TEST_F(AutoUpdaterPackageTest, UpdateNowHandsOverTheDownloadedVersion)
{
    DialogAnswers dialogs;
    m_lumo2.version = QString::fromLatin1(kNewer);
    m_lumo2.zipPath = QString::fromStdString(goodZip());
    // The check succeeds but emits no updateAvailable, so the version can come only from the
    // downloaded update's own information.
    m_lumo2.announce = false;
    start();
    m_updater->checkUpdatesFromUI();
    pump();
    // What shows the window's "Update now".
    ASSERT_TRUE(m_updater->isNewerUpdateAvailable() && m_updater->isUpdateInstallable()) << m_log.text();
    dialogs.answer("Install");
    m_updater->installLatestAvailableUpdate();
    ASSERT_TRUE(pumpUntil([&] { return !m_owner.installs.empty(); }, std::chrono::seconds(60))) << m_log.text();
    EXPECT_EQ(m_owner.installs[0].second, QString::fromLatin1(kNewer));
    EXPECT_EQ(m_settings->settings()->getIntValue("UpdateAttempts_lumo2_3_2_0_0", 0), 1) << m_log.text();
}

// None of these reaches the engine.
TEST_F(AutoUpdaterPackageTest, RefusedUpdatesAreNeverHandedOver)
{
    // Has the same organisational unit as the real authority but is not copied to the anchor. Its
    // signer carries the right identifier too, so the refusal rests on the anchor alone.
    ASSERT_TRUE(m_pki.ca("otherRoot", OMVPN_UPDATE_ISSUER_OU));
    ASSERT_TRUE(m_pki.issue("otherSigner", "otherRoot", "Signing Team", "leaf", kIdentifier));
    // Issued by the trusted chain, with the identifier as the certificate's name but not in the
    // field where signer has it.
    ASSERT_TRUE(m_pki.issue(kIdentifier, "inter", "Signing Team", "leaf"));
    const std::string good = package("plain", "signer", {"inter"});
    const std::string second = m_settings->root().file("pkgs/Second.pkg");
    // A copy of a valid package, so its number is the only thing wrong with that zip. The
    // different name keeps it from colliding with the first when the zip drops the folders.
    fs::copy_file(good, second);
    const std::string linkFolder = m_settings->root().file("pkgs/link");
    fs::create_directories(linkFolder);
    // The link has the expected name and leads to a valid package, so only its being a link can
    // cause the refusal.
    fs::create_symlink(good, linkFolder + "/TaveloUpdate.pkg");

    // Each row has one thing wrong and the rest in order. `logged` is the line that shows the
    // refusal came from the intended check; a null `dialog` means the user must not be bothered at
    // all.
    const struct {
        const char* name;
        std::string zip;
        const char* version;
        bool osSupported;
        const char* logged;
        const char* dialog; // the one dialog shown, or none
    } rows[] = {
        {"signed under another authority", zip("other", {package("other", "otherSigner", {})}), kNewer, true,
         "Installer signature is not trusted", "Update cannot be installed"},
        {"the identifier only in a CN", zip("cn", {package("cn", kIdentifier, {"inter"})}), kNewer, true,
         "Installer signature is not valid. 'TEAMID42' not found", "Update cannot be installed"},
        {"a second package in the zip", zip("two", {good, second}), kNewer, true,
         "Unable to find installer from update package", nullptr},
        {"a link named like the installer", zip("link", {linkFolder + "/TaveloUpdate.pkg"}), kNewer, true,
         "Not valid file:", nullptr},
        {"an excluded system", zip("os", {package("os", "signer", {"inter"})}), kNewer, false, "Current OS version too old",
         "is not supported by the update"},
        {"a version that is not newer", zip("old", {package("old", "signer", {"inter"})}), kRunning, true,
         "Already up-to-date, available update is:3.1.0.7", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AutoUpdater::resetProcessStateForTesting();
        VELSettingsCache::instance().clear();
        m_lumo2 = {};
        m_lumo2.version = QString::fromLatin1(row.version);
        m_lumo2.zipPath = QString::fromStdString(row.zip);
        m_lumo2.osSupported = row.osSupported;
        DialogAnswers dialogs;
        // Agrees to whatever is asked. If the updater wrongly offered the update, it would be
        // handed over and the row would fail; an unanswered dialog would hide that.
        dialogs.answer("Install");
        m_owner = {};
        const size_t from = m_log.lines().size();
        start();
        m_updater->checkUpdatesFromUI();
        ASSERT_TRUE(pumpUntil([&] { return loggedSince(m_log, row.logged, from); }, std::chrono::seconds(60)))
            << m_log.text();
        // The log line may come before a dialog or a hand-over, so pending events get a chance to
        // run before the checks that nothing was handed over.
        pump();
        EXPECT_TRUE(m_owner.installs.empty());
        if (row.dialog) {
            ASSERT_FALSE(dialogs.shown().empty());
            // The expected words may stand in the main or in the informative text, depending on
            // the dialog.
            const auto& last = dialogs.shown().back();
            EXPECT_TRUE(last.text.contains(QString::fromLatin1(row.dialog)) ||
                        last.informative.contains(QString::fromLatin1(row.dialog)))
                << last.text.toStdString();
            EXPECT_FALSE(last.text.contains(QStringLiteral("<b>")));
        } else {
            EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown()[0].text.toStdString();
        }
        m_updater.reset();
    }
}

// "Not now" quits only after the backend demanded an upgrade; "Read more"
// opens the help page and ends the question without asking again.
TEST_F(AutoUpdaterTest, TheQuestionsOtherAnswers)
{
    seedString("CurrentlyDownloadedUpdateVersion", kNewer);
    const struct {
        const char* name;
        const char* answer;
        bool required;
        int quits;
        const char* opened;
    } rows[] = {
        {"not now", "Not now", false, 0, nullptr},
        {"not now, upgrade required", "Not now", true, 1, nullptr},
        {"read more", "Read more", false, 0, AutoUpdater::kUpgradeHelpUrl},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UrlCatcher pages(QStringLiteral("https"));
        DialogAnswers dialogs;
        dialogs.answer(row.answer);
        m_owner = {};
        start();
        if (row.required)
            m_updater->setUpgradeRequired();
        m_lumo2.version = QString::fromLatin1(kNewer);
        // Only a stored download is left: the question offers the page.
        m_updater->setLumo2UpdatesEnabledState(AutoUpdater::StateDisabledByBackend);
        m_updater->setLegacyUpdatesEnabledState(AutoUpdater::StateDisabledByBackend);
        m_updater->checkUpdatesFromUI();
        ASSERT_TRUE(pumpUntil([&] { return !dialogs.shown().empty(); }, std::chrono::seconds(20)));
        pump();
        // Exactly one, so no answer brings the question up again, not even "Read more", which
        // leaves it undecided.
        EXPECT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(m_owner.quits, row.quits);
        EXPECT_TRUE(m_owner.installs.empty());
        EXPECT_EQ(pages.urls.size(), row.opened ? 1 : 0);
        if (row.opened && !pages.urls.isEmpty()) {
            EXPECT_EQ(pages.urls[0], QUrl(QString::fromLatin1(row.opened)));
        }
        m_updater.reset();
    }
}

// The result the helper wrote for the last hand-over, read ten seconds
// after start and consumed once: 0 is success (the tray message), anything
// else the generic failure dialog.
TEST_F(AutoUpdaterTest, TheLastInstallationResultIsReportedOnce)
{
    // Ties the two stores together: the user's store names the last installation by this id, and
    // the result lies in the settings cache under keys that end in it.
    const std::string id = "ab12";
    const struct {
        const char* name;
        int code;
        bool withTime;
        std::vector<int> tray;
        size_t dialogs;
    } rows[] = {
        {"success", 0, true, {11}, 0},
        {"installer failed", 1, true, {}, 1},
        {"no time written", 0, false, {11}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VELSettingsCache::instance().clear();
        VELSettingsCache::instance().store("inst_res_" + id, std::make_shared<VELSettingsCache::CacheItemInt>(row.code));
        // Fifty seconds after the start recorded below. The row without a time shows that a result
        // is reported even so.
        if (row.withTime)
            VELSettingsCache::instance().store("inst_time_" + id,
                                               std::make_shared<VELSettingsCache::CacheItemInt>(kStart - 50));
        auto store = std::make_shared<QSettings>(QString::fromStdString(m_settings->root().file("r.ini")),
                                                 QSettings::IniFormat);
        store->setValue("LatestInstallId", QString::fromStdString(id));
        store->setValue("LatestInstallationStartTime", static_cast<uint>(kStart - 100));
        DialogAnswers dialogs;
        m_owner = {};
        start(store);
        // One millisecond before the delay ends nothing may be reported; the next one brings the
        // result.
        m_clock->advance(InstallationResultHandler::kCheckDelayMs - 1);
        EXPECT_TRUE(m_owner.trayTypes.empty());
        m_clock->advance(1);
        EXPECT_EQ(m_owner.trayTypes, row.tray);
        EXPECT_EQ(dialogs.shown().size(), row.dialogs);
        // Both keys go whether the installation succeeded or failed, so the next start has nothing
        // to report again.
        EXPECT_FALSE(store->contains("LatestInstallId"));
        EXPECT_FALSE(store->contains("LatestInstallationStartTime"));
        m_updater.reset();
    }
    // Without a result the keys stay for the next start.
    VELSettingsCache::instance().clear();
    // The same file as in the rows, which have used up its keys, so they are written anew. The
    // cache is now empty: a result that is not there yet must not use them up.
    auto store = std::make_shared<QSettings>(QString::fromStdString(m_settings->root().file("r.ini")),
                                             QSettings::IniFormat);
    store->setValue("LatestInstallId", QString::fromStdString(id));
    store->setValue("LatestInstallationStartTime", static_cast<uint>(kStart - 100));
    m_owner = {};
    start(store);
    m_clock->advance(InstallationResultHandler::kCheckDelayMs);
    EXPECT_TRUE(m_owner.trayTypes.empty());
    EXPECT_TRUE(store->contains("LatestInstallId"));
}

// After a failed installation: the recovery runs the helper tool through the
// elevation tool with an argument vector, only for the running version.
TEST_F(AutoUpdaterPackageTest, RecoveryReinstallsOnlyTheRunningVersion)
{
    const std::string zipPath = goodZip();
    // Leaves the extraction folder as a finished update would. The recovery is a static call that
    // works from this folder, so no updater is started in this test.
    ASSERT_FALSE(UpdatePackageChecker().extract(zipPath, AutoUpdater::getUpdateExtractionDir().toStdString()).empty());
    const std::string record = m_settings->root().file("pkexec.args");
    const std::string fake = m_settings->root().file("pkexec");
    // Stands in for the elevation tool and writes each argument on a line of its own, so the
    // record shows where one argument ends and the next begins.
    ASSERT_TRUE(testsupport::writeFile(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                                 "'\nexit 0\n"));
    ::chmod(fake.c_str(), 0755);
    AutoUpdater::setRecoveryElevationToolForTesting(fake);
    const struct {
        const char* name;
        const char* version;
        bool started;
    } rows[] = {
        {"another version", "3.1.0.6", false},
        {"not a version", "x", false},
        {"the running version", kRunning, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DialogAnswers dialogs;
        dialogs.answer("Install");
        // Removed before each row, so a record found afterwards was written by this row's call.
        fs::remove(record);
        EXPECT_EQ(AutoUpdater::tryInstallLastDownloadedUpdate(QString::fromLatin1(row.version)), row.started);
        // No dialog for a wrong version: the version is checked before the user is asked.
        EXPECT_EQ(dialogs.shown().size(), row.started ? 1u : 0u);
        // Nothing is pumped or awaited before this, so the tool has to have finished by the time
        // the call returns.
        EXPECT_EQ(fs::exists(record), row.started);
    }
    const std::string installer = AutoUpdater::getUpdateExtractionDir().toStdString() + "/TaveloUpdate.pkg";
    // Reads the record of the last row, the only one that starts the tool, so that row has to stay
    // last. Expected are the helper's path, the option and the installer's path, each as one
    // argument.
    EXPECT_EQ(testsupport::readFile(record),
              OmPaths::join(OmPaths::privilegedHelperToolsFolder(), "omvpn-service-helper") + "\n--apply-update\n" +
                  installer + "\n");
    // The override is process-wide and would reach later tests. Between setting it and here only
    // EXPECT is used, since a failed ASSERT would return without restoring it.
    AutoUpdater::setRecoveryElevationToolForTesting({});
}

} // namespace
} // namespace updatertest

#include "AutoUpdaterTest.moc"
