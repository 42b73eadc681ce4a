// The customization manager on an injected clock against a python3 HTTPS
// server on loopback: throttling and back-off per file key, stored files,
// the disk cache, the local names, and the JSON files it reads.
#include "gui/shell/CustomizationManager.h"

#include "gui/shell/tests/DownloadTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/WaitUntil.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace {

using downloadtest::FileServer;
using downloadtest::pumpUntil;

// The folders and the disk cache are process-wide, so the suite keeps one
// root, one PKI and one server; each test uses file keys of its own.
class CustomizationManagerTest : public ::testing::Test {
protected:
    // The order matters: the server and the pinned settings are both built from the PKI. Without
    // the CA key the three pointers stay null, which is harmless because SetUp then skips every
    // test before its body can use them.
    static void SetUpTestSuite()
    {
        downloadtest::application();
        if (!downloadtest::buildCaKeyAvailable())
            return;
        s_pki = std::make_unique<downloadtest::Pki>();
        s_server = std::make_unique<FileServer>(*s_pki, "server");
        s_settings = std::make_unique<downloadtest::PinnedSettings>(*s_pki);
    }
    // Takes things down in reverse, so the PKI goes after the server and settings made from it.
    // Resetting a pointer that was never filled does nothing.
    static void TearDownTestSuite()
    {
        s_settings.reset();
        s_server.reset();
        s_pki.reset();
    }
    void SetUp() override
    {
        if (!downloadtest::buildCaKeyAvailable())
            GTEST_SKIP() << "the build's CA came from OMVPN_CA_BUNDLE: no test server can be issued from it";
        // The manager gets a clock that reads m_now through the fixture, so a test moves time by
        // changing that member and needs no sleeping. Each test has a new manager and thus no
        // download records from earlier tests, while files and cache entries do carry over.
        m_manager = std::make_unique<CustomizationManager>(SettingsManager::initializeReadOnly(), nullptr,
                                                           [this] { return m_now; });
        m_spy = std::make_unique<QSignalSpy>(m_manager.get(), &CustomizationManager::fileDownloaded);
    }

    QString url(const std::string& path) const { return QString::fromStdString(s_server->url(path)); }
    static std::string localPath(const QString& key)
    {
        return CustomizationManager::getLocalFileName(key).toStdString();
    }
    // Waits until the key's download has ended.
    bool settle(const QString& key)
    {
        // Ends on failure as well as on success, so callers look at failureCount or stored
        // afterwards.
        return pumpUntil([&] { return !m_manager->downloadState(key).downloading; });
    }
    // Joins the first argument of each recorded signal in order of arrival, with a ";" after each:
    // signals for a.png and b.png give "a.png;b.png;". One string comparison thus checks number,
    // order and keys together.
    std::string downloadedKeys() const
    {
        std::string out;
        for (const auto& arguments : *m_spy)
            out += arguments.at(0).toString().toStdString() + ";";
        return out;
    }

    static std::unique_ptr<downloadtest::Pki> s_pki;
    static std::unique_ptr<FileServer> s_server;
    static std::unique_ptr<downloadtest::PinnedSettings> s_settings;
    // In milliseconds. It stands still unless a test changes it, so times derived from it can be
    // compared exactly.
    qint64 m_now = 1700000000000;
    // Declared before the manager, so it records from before the manager is built until after it
    // is destroyed. The spy comes last and so is destroyed before the object it watches.
    testsupport::LogRecorder m_log;
    std::unique_ptr<CustomizationManager> m_manager;
    std::unique_ptr<QSignalSpy> m_spy;
};
std::unique_ptr<downloadtest::Pki> CustomizationManagerTest::s_pki;
std::unique_ptr<FileServer> CustomizationManagerTest::s_server;
std::unique_ptr<downloadtest::PinnedSettings> CustomizationManagerTest::s_settings;

TEST_F(CustomizationManagerTest, LocalNamesKeepLettersDigitsAndTheKnownEndings)
{
    const std::string folder = SettingsManager::credentialsPath() + "/custom-data/";
    // Takes the expected digest from the openssl tool, independently of the code under test. With
    // -r the digest comes first on the line, so the first 32 characters are the hex digits.
    const auto md5 = [](const std::string& text) {
        const auto result = testsupport::run({"/usr/bin/openssl", "md5", "-r"}, text);
        return result.out.substr(0, 32);
    };
    // Letters, digits, "-" and "_" stay, and a dot survives only as part of a known ending. So
    // "de.flag.png" loses its first dot but keeps ".png", while "a/b c\n.txt" loses slash, space,
    // newline and dot, ".txt" being no known ending. A name made up of dropped characters alone
    // would come out empty, hence the digest of the key.
    const struct {
        const char* key;
        std::string name;
    } rows[] = {
        {"flag_de.png", "flag_de.png"},
        {"sites.json", "sites.json"},
        {"de.flag.png", "deflag.png"},
        {"op-7_appearance.json", "op-7_appearance.json"},
        {"shield.SVG", "shield.SVG"},
        {"png", "png"},          // too short for an ending
        {"json", "json"},
        {"a/b c\n.txt", "abctxt"},
        {"./../", md5("./../")}, // nothing left: the digest
        {"..//..", md5("..//..")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(localPath(QString::fromUtf8(row.key)), folder + row.name);
    }
    // Guards the digest rows: if openssl gave no output, the expected name would be too short to
    // mean anything.
    EXPECT_EQ(md5("./../").size(), 32u);
}

TEST_F(CustomizationManagerTest, BackOffDoublesFromAMinuteUpToTwoHours)
{
    // The wait after failure n is 60000 * 2^(n-1) ms, capped at 7200000. Failure 7 gives 3840000;
    // failure 8 would give 7680000 and is cut to the cap, and failure 9 shows that it stays there.
    const qint64 expected[] = {60000,   120000,  240000,  480000, 960000,
                               1920000, 3840000, 7200000, 7200000};
    const QString key = "flag_backoff.png";
    for (int failure = 1; failure <= 9; ++failure) {
        SCOPED_TRACE(failure);
        ASSERT_TRUE(m_manager->downloadFile(key, url("/missing")));
        ASSERT_TRUE(settle(key));
        const auto state = m_manager->downloadState(key);
        EXPECT_EQ(state.failureCount, failure);
        EXPECT_EQ(state.lastUpdate, m_now);
        EXPECT_EQ(state.nextAllowedStart - m_now, expected[failure - 1]);
        EXPECT_EQ(CustomizationManager::backOffMs(failure), expected[failure - 1]);
        // Refused a millisecond early, also through the window's retry.
        m_now += expected[failure - 1] - 1;
        // With a failure at time T and a wait of 60000, this call comes at T + 59999 and is
        // refused. The step of 1 below makes it T + 60000, where the next round's downloadFile
        // must succeed, so the end of the wait is itself an allowed moment.
        EXPECT_FALSE(m_manager->downloadFile(key, url("/missing")));
        m_manager->retryDownloads();
        EXPECT_FALSE(m_manager->downloadState(key).downloading);
        m_now += 1;
    }
    // One request per round: neither the early call nor retryDownloads got through to the server.
    EXPECT_EQ(s_server->requestCount("/missing"), 9u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(localPath(key))));
    EXPECT_EQ(m_spy->count(), 0);
}

TEST_F(CustomizationManagerTest, StoredFileIsFetchedAgainOnlyOnceRemoved)
{
    const QString key = "flag_stored.png";
    const std::string path = localPath(key);
    ASSERT_TRUE(m_manager->downloadFile(key, url("/files/stored.png")));
    ASSERT_TRUE(pumpUntil([&] { return m_spy->count() == 1; })) << m_log.text();
    EXPECT_EQ(downloadedKeys(), "flag_stored.png;");
    EXPECT_EQ(testsupport::readFile(path), "data of stored.png");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "nobody but the owner may change a stored file";
    const auto state = m_manager->downloadState(key);
    EXPECT_TRUE(state.stored);
    // While the file is stored there is no next start time at all, which is why moving the clock
    // 100 hours ahead below still leads to no second request.
    EXPECT_EQ(state.nextAllowedStart, -1);

    m_now += 100LL * 3600 * 1000;
    EXPECT_FALSE(m_manager->downloadFile(key, url("/files/stored.png")));
    m_manager->retryDownloads();
    EXPECT_EQ(s_server->requestCount("/files/stored.png"), 1u);

    ASSERT_EQ(::unlink(path.c_str()), 0);
    // No new downloadFile call is needed: the manager kept the key and its URL, finds the file
    // missing and starts the download again itself.
    m_manager->retryDownloads();
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "File flag_stored.png was removed locally, redownloading to: "))
        << m_log.text();
    ASSERT_TRUE(pumpUntil([&] { return m_spy->count() == 2; })) << m_log.text();
    EXPECT_EQ(testsupport::readFile(path), "data of stored.png");
}

// Served by nginx with "expires 1h".
TEST_F(CustomizationManagerTest, FreshCacheEntryIsUsedWithoutAskingAndWithoutRewriting)
{
    testsupport::TempDir docRoot("omvpn-dl-docs");
    ASSERT_TRUE(testsupport::writeFile(docRoot.file("icon.png"), "icon from nginx"));
    downloadtest::NginxServer nginx(*s_pki, docRoot.path());
    const QString iconUrl = QString::fromStdString(nginx.url("/icon.png"));
    const QString key = "op_icon.png";
    const std::string path = localPath(key);
    // The real time is needed here, because nginx computes the expiry from its own clock while the
    // manager compares it with the injected one.
    m_now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(m_manager->downloadFile(key, iconUrl));
    ASSERT_TRUE(pumpUntil([&] { return m_spy->count() == 1; })) << m_log.text();
    EXPECT_EQ(testsupport::readFile(path), "icon from nginx");
    // nginx logs a request once its answer is sent, so the client may have
    // it before the line is written.
    ASSERT_TRUE(testsupport::waitUntil([&] { return nginx.requestCount("/icon.png") == 1u; },
                                       std::chrono::seconds(20)));

    // A later run of the client: new records, the same disk cache, the file
    // still there (changed locally, so a rewrite would show).
    ASSERT_TRUE(testsupport::writeFile(path, "kept"));
    // A second manager has no record of the key, so it accepts the download although the file
    // exists. That leads past the stored-file check of the first manager to the disk cache.
    CustomizationManager later(SettingsManager::initializeReadOnly(), nullptr, [this] { return m_now; });
    QSignalSpy laterSpy(&later, &CustomizationManager::fileDownloaded);
    // An answer from the cache still counts as a started download and has to be waited for. It
    // ends as stored but without fileDownloaded, since the file on disk was left alone.
    ASSERT_TRUE(later.downloadFile(key, iconUrl));
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "is expired:no")) << m_log.text();
    ASSERT_TRUE(pumpUntil([&] { return !later.downloadState(key).downloading; })) << m_log.text();
    EXPECT_TRUE(later.downloadState(key).stored);
    EXPECT_EQ(laterSpy.count(), 0);
    EXPECT_EQ(testsupport::readFile(path), "kept");
    EXPECT_EQ(nginx.requestCount("/icon.png"), 1u) << "served from the cache";
    EXPECT_TRUE(m_log.contains("File from cache and file exists, ignore: ")) << m_log.text();

    // Past the entry's expiry the next run asks the server again.
    m_now += 2 * 3600 * 1000;
    // Two hours on is past the one hour nginx granted. Another new manager is used because the
    // earlier two hold the key as stored and would refuse it.
    CustomizationManager afterExpiry(SettingsManager::initializeReadOnly(), nullptr, [this] { return m_now; });
    ASSERT_TRUE(afterExpiry.downloadFile(key, iconUrl));
    // Counted over the whole test: the first run, with nothing cached yet, and this one. The run
    // in between logged "no".
    EXPECT_EQ(m_log.count("is expired:yes"), 2u) << m_log.text();
    ASSERT_TRUE(pumpUntil([&] { return afterExpiry.downloadState(key).stored; })) << m_log.text();
    // The local "kept" is overwritten this time, as the data came from the server and not from the
    // cache.
    EXPECT_EQ(testsupport::readFile(path), "icon from nginx");
}

TEST_F(CustomizationManagerTest, EmptyBodyIsAFailureEvenWithALocalFile)
{
    const QString key = "flag_empty.png";
    const std::string path = localPath(key);
    // A file left by an earlier run must neither turn the empty answer into a success nor be
    // replaced by it.
    ASSERT_TRUE(testsupport::writeFile(path, "earlier run"));
    ASSERT_TRUE(m_manager->downloadFile(key, url("/empty")));
    ASSERT_TRUE(settle(key));
    const auto state = m_manager->downloadState(key);
    EXPECT_EQ(state.failureCount, 1);
    EXPECT_EQ(state.nextAllowedStart, m_now + 60000);
    EXPECT_FALSE(state.stored);
    EXPECT_EQ(testsupport::readFile(path), "earlier run");
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Downloaded nothing from: ")) << m_log.text();
    EXPECT_EQ(m_spy->count(), 0);
}

TEST_F(CustomizationManagerTest, SecondRequestForARunningDownloadIsRefused)
{
    ASSERT_TRUE(m_manager->downloadFile("flag_twice.png", url("/files/twice.png")));
    // The key differs and the URL is the same, so it is the running URL that causes the refusal.
    EXPECT_FALSE(m_manager->downloadFile("other_key.png", url("/files/twice.png")));
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "Already downloading URL: ")) << m_log.text();
    ASSERT_TRUE(pumpUntil([&] { return m_spy->count() == 1; }));
    EXPECT_EQ(downloadedKeys(), "flag_twice.png;");
    // A refused request leaves no record behind for its key.
    EXPECT_FALSE(m_manager->downloadState("other_key.png").known);
}

TEST_F(CustomizationManagerTest, ServerOutsideThePinnedCaIsAFailureWithRetry)
{
    // Has a certificate that the pinned settings do not accept, so the download fails although the
    // server is up. The failure enters the same back-off as an HTTP error, beginning with 60000
    // ms.
    FileServer otherCa(*s_pki, "other-server");
    const QString key = "flag_untrusted.png";
    ASSERT_TRUE(m_manager->downloadFile(key, QString::fromStdString(otherCa.url("/files/x.png"))));
    ASSERT_TRUE(settle(key)) << m_log.text();
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Cannot download ")) << m_log.text();
    const auto state = m_manager->downloadState(key);
    EXPECT_EQ(state.failureCount, 1);
    EXPECT_EQ(state.nextAllowedStart, m_now + 60000);
    // A later download runs through the event loop past the aborted reply.
    ASSERT_TRUE(m_manager->downloadFile("flag_after.png", url("/files/after.png")));
    ASSERT_TRUE(pumpUntil([&] { return m_spy->count() == 1; }));
    // The aborted reply must not turn up later as the end of a download the manager does not know.
    EXPECT_FALSE(m_log.contains("Unknown url finished: ")) << m_log.text();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(localPath(key))));
}

// Writes `json` (python3's serialisation of a literal) to `path`.
void writeWithPython(const std::string& path, const std::string& literal)
{
    // The literal is pasted into Python source, so it follows Python's syntax and may use single
    // quotes, which spares escaping in C++. The path goes in as an argument and needs no quoting.
    // By default json.dumps writes "é" as an ASCII escape, so reading the name back also covers
    // decoding.
    const auto result = testsupport::run(
        {"/usr/bin/python3", "-c", "import json,sys; open(sys.argv[1],'w').write(json.dumps(" + literal + "))", path},
        std::string());
    // A fatal assertion needs a function returning void, and it leaves this helper, not the
    // calling test.
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(CustomizationManagerTest, AppearanceFileValuesAndMalformedFilesKeepThem)
{
    testsupport::TempDir dir("omvpn-dl-appearance");
    const std::string path = dir.file("appearance.json");
    // Before any appearance file is set there is already a built-in community URL.
    EXPECT_EQ(m_manager->getCommunityUrl().left(8), "https://");
    writeWithPython(path, "{'urls': {'support': 'https://help.example/op', 'operator-portal': 'https://portal.example'},"
                          " 'strings': {'printed-name': 'Opérateur'}, 'colors': {'menu-background': '#12ab34'}}");
    m_manager->setAppearanceFile(QString::fromStdString(path));
    EXPECT_EQ(m_manager->getCommunityUrl(), "https://help.example/op");
    EXPECT_EQ(m_manager->getOperatorPortalUrl(), "https://portal.example");
    EXPECT_EQ(m_manager->getPrintedName(), QString::fromUtf8("Opérateur"));
    EXPECT_EQ(m_manager->getMenuBackgroundColor(), QColor(0x12, 0xab, 0x34));

    const struct {
        const char* name;
        std::string content;
    } malformed[] = {{"not JSON", "{'urls"}, {"an array", "[1, 2]"}, {"empty", ""}};
    for (const auto& row : malformed) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(path, row.content));
        m_manager->setAppearanceFile(QString::fromStdString(path));
        EXPECT_EQ(m_manager->getOperatorPortalUrl(), "https://portal.example");
        EXPECT_EQ(m_manager->getMenuBackgroundColor(), QColor(0x12, 0xab, 0x34));
    }
    // One line per malformed row. The array is valid JSON but no object, and is reported in the
    // same way as text that cannot be parsed.
    EXPECT_EQ(m_log.count("Appearance file is not JSON!"), 3u);
    // A file that cannot be read has a warning of its own, but also keeps the earlier values.
    m_manager->setAppearanceFile(QString::fromStdString(dir.file("absent.json")));
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "Failed to read appearance file ")) << m_log.text();
    EXPECT_EQ(m_manager->getPrintedName(), QString::fromUtf8("Opérateur"));

    // A valid file replaces the whole set and is not merged into it: the portal URL and the
    // colour, absent here, are dropped.
    writeWithPython(path, "{'strings': {'printed-name': 'Second'}}");
    m_manager->setAppearanceFile(QString::fromStdString(path));
    EXPECT_EQ(m_manager->getPrintedName(), "Second");
    EXPECT_EQ(m_manager->getOperatorPortalUrl(), "");
    EXPECT_FALSE(m_manager->getMenuBackgroundColor().isValid());

    // Colours may be given by name as well as in the "#rrggbb" form used above.
    writeWithPython(path, "{'colors': {'menu-background': 'steelblue'}}");
    m_manager->setAppearanceFile(QString::fromStdString(path));
    EXPECT_EQ(m_manager->getMenuBackgroundColor(), QColor("steelblue"));
    // Setting no path clears the values, unlike a path that fails to load.
    m_manager->setAppearanceFile(QString());
    EXPECT_FALSE(m_manager->getMenuBackgroundColor().isValid());
    EXPECT_EQ(m_manager->getPrintedName(), "");
}

TEST_F(CustomizationManagerTest, SiteListIsReadFromTheLocalCopy)
{
    const QString key = "sites.json";
    // Has to be in place before the call below, which reads the local copy at once, without
    // waiting for the download it starts.
    writeWithPython(localPath(key), "{'Site A': {'icon': 'a.svg'}, 'Site B': {'name': 'no icon'}}");
    m_manager->setProtectionLogSitesInfo(key, url("/files/sites.json"));
    EXPECT_EQ(m_manager->getProtectionLogSiteIcon("Site A"), "a.svg");
    // A site without an icon and an unknown site give the same result, though Site B is still
    // included in the count of 2.
    EXPECT_EQ(m_manager->getProtectionLogSiteIcon("Site B"), "");
    EXPECT_EQ(m_manager->getProtectionLogSiteIcon("Site C"), "");
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "Sites count: 2")) << m_log.text();
    // The download started alongside; its answer replaces the local copy.
    ASSERT_TRUE(pumpUntil([&] { return m_spy->count() == 1; })) << m_log.text();
    // The server's answer is plain text, not JSON, so the next call finds a local copy it cannot
    // parse.
    EXPECT_EQ(testsupport::readFile(localPath(key)), "data of sites.json");

    // Not JSON (the download's text): the earlier list stays.
    m_manager->setProtectionLogSitesInfo(key, url("/files/sites.json"));
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "sites.json file is not JSON!")) << m_log.text();
    EXPECT_EQ(m_manager->getProtectionLogSiteIcon("Site A"), "a.svg");
}

} // namespace
