// The file downloader against python3 HTTPS servers on loopback, with the
// client's custom authorities set to a test CA made by the openssl tool:
// what the pinned CA accepts, what it refuses, and which answers count as
// no file.
#include "gui/shell/QtFileDownloader.h"
#include "gui/support/VELNetworkAccess.h"

#include "gui/shell/tests/DownloadTestSupport.h"
#include "tests/support/LogRecorder.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using downloadtest::FileServer;
using downloadtest::pumpUntil;

// What one downloader reported, in order.
struct Outcome {
    // The lambdas hold this object's address, so an Outcome must not be copied or moved while its
    // downloader can still emit. The tests declare it after the downloader and before pumping
    // events, so no signal is missed.
    explicit Outcome(QtFileDownloader* downloader)
    {
        QObject::connect(downloader, &QtFileDownloader::downloadFailed, [this](const QUrl&) { events += "failed;"; });
        QObject::connect(downloader, &QtFileDownloader::downloadedURL, [this, downloader](const QUrl& url) {
            events += "downloaded;";
            // The bytes are copied while the signal is being handled. Events are appended, not
            // overwritten, so a signal that came twice would show up as a longer string.
            data = downloader->downloadedData().toStdString();
            finishedUrl = url.toString().toStdString();
        });
    }
    std::string events;
    std::string data;
    std::string finishedUrl;
};

// Runs the downloader and the shared network manager over real TLS connections to local servers.
// The certificates and the main server are made once for the suite, while each test gets fresh
// pinned settings and its own log recorder. A typical test builds a downloader, attaches an
// Outcome, pumps the event loop until a signal arrives, then compares the events, the bytes and
// what the server saw. The settings have to be in place before a downloader is built.
class QtFileDownloaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        downloadtest::application();
        // Both pointers stay null in this case. SetUp() checks the same condition and skips, so no
        // test body gets to dereference them.
        if (!downloadtest::buildCaKeyAvailable())
            return;
        s_pki = std::make_unique<downloadtest::Pki>();
        s_server = std::make_unique<FileServer>(*s_pki, "server");
    }
    static void TearDownTestSuite()
    {
        // The server was built from the Pki object, so it goes first.
        s_server.reset();
        s_pki.reset();
    }
    void SetUp() override
    {
        if (!downloadtest::buildCaKeyAvailable())
            GTEST_SKIP() << "the build's CA came from OMVPN_CA_BUNDLE: no test server can be issued from it";
        m_settings = std::make_unique<downloadtest::PinnedSettings>(*s_pki);
        m_settings->root().makeDirs("etc");
        ASSERT_TRUE(testsupport::writeFile(m_settings->root().file("etc/os-release"), "VERSION_ID=\"12.4\"\n"));
    }

    static std::unique_ptr<downloadtest::Pki> s_pki;
    static std::unique_ptr<FileServer> s_server;
    std::unique_ptr<downloadtest::PinnedSettings> m_settings;
    testsupport::LogRecorder m_log;
};
std::unique_ptr<downloadtest::Pki> QtFileDownloaderTest::s_pki;
std::unique_ptr<FileServer> QtFileDownloaderTest::s_server;

TEST_F(QtFileDownloaderTest, FetchesFromTheServerOfThePinnedCaWithTheClientsHeaders)
{
    const std::string url = s_server->url("/files/flag.png");
    QtFileDownloader downloader{QUrl(QString::fromStdString(url))};
    Outcome outcome(&downloader);
    // The test makes no start call; building the downloader is enough, and the result arrives
    // through the event loop. Waiting for any event lets a failure end the wait at once and show
    // in the next check.
    ASSERT_TRUE(pumpUntil([&] { return !outcome.events.empty(); })) << m_log.text();
    EXPECT_EQ(outcome.events, "downloaded;");
    EXPECT_EQ(outcome.data, "data of flag.png");
    EXPECT_EQ(outcome.finishedUrl, url);
    const std::string requests = s_server->requests();
    EXPECT_NE(requests.find("\"agent\": \"Tavelo/3.1.0.7 OmVpn/3.1.0.7 OS-Version/12.4.0.0\""), std::string::npos)
        << requests;
    EXPECT_NE(requests.find("\"language\": \"de-DE;q=1.0, en;q=0.5\""), std::string::npos) << requests;
}

// Every way a download ends without the file: the data is empty.
TEST_F(QtFileDownloaderTest, AnswersThatAreNotTheFileGiveEmptyData)
{
    // Its certificate comes from the second test CA, which the client does not pin, so the
    // handshake is refused.
    FileServer otherCa(*s_pki, "other-server");
    // The client is fixed to TLS 1.2, so the two sides share no version and the connection fails
    // without a certificate error. That is why its row expects no failed event.
    FileServer tls13Only(*s_pki, "server", true);
    const struct {
        const char* name;
        std::string url;
        const char* events;
    } rows[] = {
        // The TLS error is reported first; the aborted reply then finishes.
        // The unrelated CA is the one a client handed the engine.
        {"server of the client's CA", otherCa.url("/files/a.png"), "failed;downloaded;"},
        {"server that offers only TLS 1.3", tls13Only.url("/files/b.png"), "downloaded;"},
        {"404", s_server->url("/missing"), "downloaded;"},
        {"302 with a page, not followed", s_server->url("/moved"), "downloaded;"},
        {"empty body", s_server->url("/empty"), "downloaded;"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QtFileDownloader downloader{QUrl(QString::fromStdString(row.url))};
        Outcome outcome(&downloader);
        // Waits for the downloaded event in particular: the first row reports failed before it,
        // and stopping there would miss the second signal.
        ASSERT_TRUE(pumpUntil([&] { return outcome.events.find("downloaded;") != std::string::npos; }))
            << m_log.text();
        EXPECT_EQ(outcome.events, row.events);
        EXPECT_EQ(outcome.data, "");
    }
    EXPECT_EQ(s_server->requestCount("/files/target.png"), 0u) << "the redirect is not followed";
    // An HTTP request is sent only after the TLS handshake, so a refused certificate leaves this
    // server's record empty.
    EXPECT_EQ(otherCa.requests(), "") << "no request reaches a server the pinned CA does not vouch for";
    EXPECT_TRUE(m_log.contains(OM::LogError, ": sslErrors ")) << m_log.text();
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "Network error:")) << m_log.text();
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "HTTP status:302")) << m_log.text();
}

TEST_F(QtFileDownloaderTest, DownloadersOnTheSharedManagerEachGetTheirOwnResult)
{
    QtFileDownloader first{QUrl(QString::fromStdString(s_server->url("/files/one.svg")))};
    QtFileDownloader second{QUrl(QString::fromStdString(s_server->url("/files/two.svg")))};
    // With no provider passed, both use the one shared manager. The two files have different
    // contents, so a reply delivered to the wrong downloader would show in the data.
    EXPECT_EQ(first.getNetworkAccessManager(), second.getNetworkAccessManager());
    Outcome firstOutcome(&first);
    Outcome secondOutcome(&second);
    ASSERT_TRUE(pumpUntil([&] { return !firstOutcome.events.empty() && !secondOutcome.events.empty(); }));
    EXPECT_EQ(firstOutcome.events, "downloaded;");
    EXPECT_EQ(secondOutcome.events, "downloaded;");
    EXPECT_EQ(firstOutcome.data, "data of one.svg");
    EXPECT_EQ(secondOutcome.data, "data of two.svg");
}

// A provider of its own: a separate manager and a short transfer time-out.
class ShortTimeoutProvider : public INetworkAccessManagerProvider {
public:
    QNetworkAccessManager* getNetworkAccessManager() override { return m_manager.get(); }
    // The hook runs after the downloader has set its own time-out and TLS version, which the
    // checks rely on, and what it changes applies to the transfer: the 500 ms replace the default.
    void prepareRequest(QNetworkRequest& request) override
    {
        EXPECT_EQ(request.transferTimeout(), QtFileDownloader::kTransferTimeoutMs) << "every transfer is bounded";
        EXPECT_EQ(request.sslConfiguration().protocol(), QSsl::TlsV1_2);
        request.setTransferTimeout(500);
    }

private:
    std::unique_ptr<QNetworkAccessManager> m_manager{createNetworkAccessManager(nullptr)};
};

TEST_F(QtFileDownloaderTest, StallingServerEndsAsAFailedDownload)
{
    // Declared before the downloader, which receives only a raw pointer, so the provider and its
    // manager outlive it.
    ShortTimeoutProvider provider;
    QtFileDownloader downloader{QUrl(QString::fromStdString(s_server->url("/stall"))), nullptr, &provider};
    Outcome outcome(&downloader);
    // The ten seconds only limit the wait; the transfer itself should give up after about half a
    // second.
    ASSERT_TRUE(pumpUntil([&] { return !outcome.events.empty(); }, std::chrono::seconds(10)));
    // A time-out is reported like a missing file: the downloaded event with empty data and no
    // failed event.
    EXPECT_EQ(outcome.events, "downloaded;");
    EXPECT_EQ(outcome.data, "");
    EXPECT_EQ(s_server->requestCount("/stall"), 1u);
}

// The build's authorities replace the platform's, and nothing a client
// handed the engine (two CAs, or no certificate at all) changes them.
TEST_F(QtFileDownloaderTest, BuildsAuthoritiesReplaceThePlatformsOnes)
{
    const QList<QSslCertificate> build =
        QSslCertificate::fromData(QByteArray::fromStdString(testsupport::readFile(s_pki->file("ca.pem"))));
    // The list is later compared as a whole, so the file must hold exactly the one build
    // certificate.
    ASSERT_EQ(build.size(), 1);
    const std::string twoCas = testsupport::readFile(s_pki->file("ca.pem"))
        + testsupport::readFile(s_pki->file("other-ca.pem"));
    for (const std::string& handed : {twoCas, std::string("no certificate here\n")}) {
        // Storing has to succeed even for text without a certificate; otherwise the second round
        // would not test whether such input affects the configuration.
        ASSERT_TRUE(SettingsManager::initialize()->storeBackendCasFromClient(handed));
        // Starting from Qt's default configuration means that authorities merely added to the
        // existing ones, instead of replacing them, would fail the comparison below.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        ASSERT_TRUE(configureSSLConfig(config));
        EXPECT_EQ(config.protocol(), QSsl::TlsV1_2);
        EXPECT_EQ(config.peerVerifyMode(), QSslSocket::VerifyPeer);
        EXPECT_EQ(config.caCertificates(), build);
    }
    EXPECT_FALSE(m_log.contains(OM::LogFatal, "Failed to import ca")) << m_log.text();
}

TEST_F(QtFileDownloaderTest, SharedManagerIsMadeOnce)
{
    // The shared manager lives as long as the process: its parent here is
    // the application.
    ASSERT_TRUE(initNetworkAccessManager(&downloadtest::application()));
    QNetworkAccessManager* first = networkAccessManager();
    ASSERT_NE(first, nullptr);
    // A repeated call succeeds and keeps the existing manager, even with a different parent.
    ASSERT_TRUE(initNetworkAccessManager(nullptr));
    EXPECT_EQ(networkAccessManager(), first);
    // The line is logged when the manager is set up, so a single entry after two calls shows that
    // the second did not repeat the work.
    EXPECT_EQ(m_log.count("Supports SSL: "), 1u) << m_log.text();
    EXPECT_TRUE(m_log.contains(OM::LogInfo, "Supports SSL: yes")) << m_log.text();
}

} // namespace
