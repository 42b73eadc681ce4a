// Downloads trust the customization's authorities alone, never the system's
// store: in a private mount namespace whose system store holds an unrelated
// CA, a plain request accepts that CA's server and the downloader still
// refuses it. Runs in a child process so that Qt starts inside the
// namespace; needs root.
#include "gui/shell/QtFileDownloader.h"

#include "gui/shell/tests/DownloadTestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using downloadtest::pumpUntil;

// A certificate folder that trusts `caFile` alone, in the layout the TLS
// library looks up (a subject-hash name and the bundle file).
bool makeSystemStore(const testsupport::TempDir& dir, const std::string& caFile)
{
    const auto hash = testsupport::run({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", caFile}, std::string());
    if (hash.exitCode != 0 || hash.out.size() < 8)
        return false;
    const std::string pem = testsupport::readFile(caFile);
    return testsupport::writeFile(dir.file(hash.out.substr(0, 8) + ".0"), pem)
        && testsupport::writeFile(dir.file("ca-certificates.crt"), pem);
}

// Exit codes: 0 refused as it should be; 10+ a set-up step failed; 20 the
// system store did not trust the server; 30 the downloader accepted it.
int runInChild(const downloadtest::Pki& pki, const std::string& url, const testsupport::TempDir& store)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 10;
    if (::mount(store.path().c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
        return 11;
    ::setenv("SSL_CERT_DIR", "/etc/ssl/certs", 1);
    ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
    downloadtest::application();
    downloadtest::PinnedSettings settings(pki);

    QNetworkAccessManager plain;
    QNetworkReply* reply = plain.get(QNetworkRequest(QUrl(QString::fromStdString(url))));
    if (!pumpUntil([&] { return reply->isFinished(); }))
        return 12;
    if (reply->error() != QNetworkReply::NoError || reply->readAll() != "data of system.png")
        return 20;

    QtFileDownloader downloader{QUrl(QString::fromStdString(url))};
    std::string events;
    QObject::connect(&downloader, &QtFileDownloader::downloadFailed, [&](const QUrl&) { events += "failed;"; });
    QObject::connect(&downloader, &QtFileDownloader::downloadedURL, [&](const QUrl&) {
        events += downloader.downloadedData().isEmpty() ? "empty;" : "data;";
    });
    if (!pumpUntil([&] { return events.find("failed;empty;") != std::string::npos || events.find("data;") != std::string::npos; }))
        return 13;
    return events == "failed;empty;" ? 0 : 30;
}

TEST(SystemStore, ServerTrustedOnlyByTheSystemStoreIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    if (!downloadtest::buildCaKeyAvailable())
        GTEST_SKIP() << "the build's CA came from OMVPN_CA_BUNDLE: no test server can be issued from it";
    downloadtest::Pki pki;
    downloadtest::FileServer server(pki, "other-server");
    testsupport::TempDir store("omvpn-dl-store");
    ASSERT_TRUE(makeSystemStore(store, pki.file("other-ca.pem")));
    const std::string url = server.url("/files/system.png");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(runInChild(pki, url, store));
    int status = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                       std::chrono::seconds(60)))
        << "the child did not finish";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The plain request's only: the downloader never got past the handshake.
    EXPECT_EQ(server.requestCount("/files/system.png"), 1u);
}

} // namespace
