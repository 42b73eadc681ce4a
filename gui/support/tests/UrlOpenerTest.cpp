// The client's one opener of links: what each source may name (a link a
// file or a server names is a web page or web link, the client's own may
// have any scheme), the refusal's log line, the links Qt is asked to open
// reaching it, and, whatever the scheme, the desktop's opener (xdg-open,
// here a recording one first in PATH) started for the link.
#include "gui/support/VELUrlOpener.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDesktopServices>

#include <chrono>
#include <string>

namespace {

using Source = VELUrlOpener::Source;
using testsupport::LogRecorder;
using namespace std::chrono_literals;

// Every link handed on, in place of the desktop's opener.
class OpenedLinks {
public:
    OpenedLinks()
    {
        m_before = VELUrlOpener::setLauncherForTesting([this](const QUrl& url) {
            urls << url;
            return true;
        });
    }
    ~OpenedLinks() { VELUrlOpener::setLauncherForTesting(std::move(m_before)); }
    QList<QUrl> urls;

private:
    VELUrlOpener::Launcher m_before;
};

TEST(UrlOpener, EachSourceOpensOnlyTheLinksItMayName)
{
    const struct {
        const char* link;
        Source source;
        bool opened;
    } rows[] = {
        // The client's own: any scheme, its files too.
        {"https://go.ombrix.example/loc/no-nav/taveloprivacy/global", Source::Client, true},
        {"file:///opt/ombrix/Tavelo.app/Contents/DebugConfigs/tavelo-debug-logs.mobileconfig", Source::Client, true},
        {"x-any:scheme", Source::Client, true},
        // The operator's appearance file and the update's download page:
        // https web pages.
        {"https://support.operator.example/help", Source::OperatorFile, true},
        {"http://support.operator.example/help", Source::OperatorFile, false},
        {"x-any:support", Source::OperatorFile, false},
        {"file:///etc/passwd", Source::OperatorFile, false},
        {"https:relative", Source::OperatorFile, false},
        {"https://127.0.0.1:8445/download", Source::UpdateDownloadPage, true},
        {"mailto:updates@operator.example", Source::UpdateDownloadPage, false},
        // A backend message, the captive portal's page, a dialog's text:
        // web links, plain HTTP too.
        {"http://news.example/motd", Source::BackendMessage, true},
        {"https://news.example/motd", Source::BackendMessage, true},
        {"ssh://news.example", Source::BackendMessage, false},
        {"http://captive.apple.com/hotspot-detect.html", Source::CaptivePortal, true},
        {"smb://portal.example/share", Source::CaptivePortal, false},
        {"https://community.example/help", Source::Other, true},
        {"file:///home/user/.bashrc", Source::Other, false},
        // Without a scheme xdg-open would take it for a file name; an
        // invalid one is no link.
        {"--help", Source::Client, false},
        {"relative/path", Source::Client, false},
        {"http://exa mple.com/", Source::Client, false},
        {"", Source::Other, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        OpenedLinks opened;
        LogRecorder log;
        const QUrl url(QString::fromLatin1(row.link));
        EXPECT_EQ(VELUrlOpener::open(url, row.source), row.opened);
        EXPECT_EQ(opened.urls, row.opened ? QList<QUrl>{url} : QList<QUrl>{});
        // A refusal says so, with what the link should have been.
        EXPECT_EQ(log.contains(OM::LogWarning, "openUrl: Not opened: "), !row.opened) << log.text();
        EXPECT_EQ(VELUrlOpener::refusal(url, row.source).isEmpty(), row.opened);
    }
    LogRecorder log;
    VELUrlOpener::open(QUrl(QStringLiteral("x-any:support")), Source::OperatorFile);
    EXPECT_TRUE(log.contains("Not opened: a link of the operator's appearance file must be an https web page, not a "
                             "\"x-any\" link"))
        << log.text();
}

// Whatever asks Qt to open a link of the usual schemes (code of Qt's own)
// reaches the opener, with the rules of a link of unknown origin.
TEST(UrlOpener, LinksQtIsAskedToOpenReachTheOpener)
{
    int argc = 1;
    char name[] = "url_opener_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    VELUrlOpener::install();
    OpenedLinks opened;
    LogRecorder log;
    QDesktopServices::openUrl(QUrl(QStringLiteral("https://community.example/help")));
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://news.example/")));
    QDesktopServices::openUrl(QUrl(QStringLiteral("file:///etc/passwd")));
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:someone@example.com")));
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://community.example/help")),
                                        QUrl(QStringLiteral("http://news.example/"))}));
    EXPECT_EQ(log.count("Not opened: "), 2u) << log.text();
}

// Without a test's launcher, a link of any scheme starts the desktop's
// opener, the first xdg-open of PATH, with the link as its one argument.
TEST(UrlOpener, TheDesktopsOpenerRunsForALinkOfAnyScheme)
{
    testsupport::TempDir dir("omvpn-url-opener");
    dir.makeDirs("bin");
    const std::string record = dir.file("opened");
    ASSERT_TRUE(testsupport::writeFile(dir.file("bin/xdg-open"), "#!/bin/sh\necho \"$*\" >> " + record + "\n"));
    ASSERT_EQ(::chmod(dir.file("bin/xdg-open").c_str(), 0755), 0);
    testsupport::ScopedEnv path("PATH", dir.file("bin") + ":/usr/bin:/bin");
    const char* const links[] = {"x-any:one", "file:///tmp/two%20words", "https://three.example/"};
    std::string expected;
    for (const char* link : links) {
        EXPECT_TRUE(VELUrlOpener::open(QUrl(QString::fromLatin1(link)), Source::Client)) << link;
        expected += std::string(link) + "\n";
        // One at a time: each appends its line when it runs.
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readFile(record) == expected; }, 30s))
            << testsupport::readFile(record);
    }
}

} // namespace
