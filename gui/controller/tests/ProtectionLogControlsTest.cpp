// The protection-log controls against the contract window: what enabling
// presses first, the period check on an injected clock, the export opened
// through the desktop's URL handler, and which site icons are published
// and fetched.
#include "gui/controller/tests/ControllerFixture.h"
#include "gui/support/tests/UrlCatcher.h"
#include "gui/shell/CustomizationManager.h"

#include <QDir>
#include <QUrl>

namespace controllertest {
namespace {

using guisupporttest::UrlCatcher;

// Adds a request counter to the shared fixture. The tests call the controller directly or raise
// the window's signals through m_root, then read the outcome from what was recorded: calls made on
// the window, requests captured and lines logged.
class ProtectionLogControls : public ControllerFixture {
protected:
    // Counts the requests that contain the text, each once at most, however often it occurs
    // inside. The match is on the raw JSON, which has no space after a colon, so a pattern must be
    // written the same way.
    int requestsWith(const std::string& text) const
    {
        int n = 0;
        for (const std::string& r : m_requests.all())
            n += r.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(ProtectionLogControls, EnablingPressesTrackingThenBrowsingFirstAndDisablingDropsAPendingEnable)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    // Both protections start off, so that each needs a press; the clear() below drops earlier
    // calls and leaves only the presses of this enableProtectionLog().
    window()->setProperty("pTrackingProtectionEnabled", false);
    window()->setProperty("pBrowsingProtectionEnabled", false);
    m_root->clear();
    m_gui->enableProtectionLog();
    QStringList pressed;
    for (const auto& call : m_root->callsOf("buttonClicked"))
        pressed << call.arguments.value(0).toString();
    EXPECT_EQ(pressed, QStringList({"tracking", "browsing"}));
    EXPECT_TRUE(eventually([&] { return requestsWith(R"("enabled":true)") == 1; })) << m_log.text();

    // With browsing already on, only tracking is pressed.
    window()->setProperty("pBrowsingProtectionEnabled", true);
    m_root->clear();
    m_gui->enableProtectionLog();
    EXPECT_EQ(m_root->callsOf("buttonClicked").size(), 1u);

    // The SDK has no VPN on here: enabling waits for the connection.
    ASSERT_TRUE(m_root->raise("changeProtectionLogState(bool)", {true}));
    EXPECT_TRUE(m_log.contains("Enable protection log after VPN gets connected")) << m_log.text();
    ASSERT_TRUE(m_root->raise("changeProtectionLogState(bool)", {false}));
    EXPECT_TRUE(eventually([&] { return requestsWith(R"("enabled":false)") == 1; })) << m_log.text();
}

// The config gives its times in seconds and the clock gives milliseconds, so the rows pin the
// rounding as well as the bounds. 1000000 becomes 1000, which has reached logEnd, and tells;
// 2000999 becomes 2000, which is neither before logExp nor past it, and does nothing; 2001000
// becomes 2001 and clears.
TEST_F(ProtectionLogControls, ThePeriodCheckClearsAfterExpiryAndTellsOfTheEndBetween)
{
    seed("ProtLogUserId", "string", "user-1");
    seed("ProtLogConfig", "string", R"({"enabled":"on","logEnd":1000,"logExp":2000})");
    ASSERT_NO_FATAL_FAILURE(startBound());
    struct Row {
        const char* name;
        qint64 nowMs;
        bool clears;
        bool tells;
    };
    const std::vector<Row> rows = {
        {"before the end", 999999, false, false},
        {"now equal to logEnd", 1000000, false, true},
        {"between end and expiry", 1999999, false, true},
        {"now equal to logExp (milliseconds dropped)", 2000999, false, false},
        {"after expiry", 2001000, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the record, so that the counts below belong to this row and not to startup or an
        // earlier row.
        m_requests.take();
        m_gui->setProtectionLogClock([&row] { return row.nowMs; });
        m_gui->handleProtectionLogFinishedIfNeeded();
        // A row that expects a request can wait for its arrival. A row that expects none has
        // nothing to wait for, so settle() gives a wrong request time to show up.
        if (row.clears || row.tells)
            ASSERT_TRUE(eventually([&] { return !m_requests.all().empty(); }));
        else
            settle();
        EXPECT_EQ(requestsWith("clear_expired_protection_log"), row.clears ? 1 : 0);
        EXPECT_EQ(requestsWith("protectionLogNotificationShown"), row.tells ? 1 : 0);
    }
}

TEST_F(ProtectionLogControls, AnEnabledValueOfOtherCaseNeverTellsOfTheEnd)
{
    seed("ProtLogUserId", "string", "user-1");
    seed("ProtLogConfig", "string", R"({"enabled":"On","logEnd":1000,"logExp":2000})");
    ASSERT_NO_FATAL_FAILURE(startBound());
    // 1500 seconds lies between logEnd and logExp, where the value "on" would tell, so the capital
    // letter alone accounts for the silence.
    m_gui->setProtectionLogClock([] { return qint64(1500000); });
    m_gui->handleProtectionLogFinishedIfNeeded();
    settle();
    EXPECT_EQ(requestsWith("protectionLogNotificationShown"), 0);
}

TEST_F(ProtectionLogControls, TheExportGoesToTheDocumentsFolderAndOpensAsAFileUrl)
{
    const std::string home = m_prefix.file("home with space");
    const QString documents = QString::fromStdString(home) + "/Documents";
    ASSERT_TRUE(QDir().mkpath(documents));
    // Both variables are replaced, since Qt looks in the config folder for a user-dirs.dirs that
    // could place Documents elsewhere. The space in the path makes the URL check below cover the
    // encoding of the file name.
    testsupport::ScopedEnv homeEnv("HOME", home);
    testsupport::ScopedEnv dirsEnv("XDG_CONFIG_HOME", home + "/.config");
    ASSERT_NO_FATAL_FAILURE(startBound());
    window()->setProperty("pProtectionLogDataExportable", QStringLiteral("site,trackers\nexample.org,3 \u00e9\n"));
    UrlCatcher catcher(QStringLiteral("file"));

    m_gui->exportProtectionGraph();

    const QString path = documents + "/SnoopsightExportedData.txt";
    EXPECT_EQ(QString::fromStdString(testsupport::readFile(path.toStdString())),
              QStringLiteral("site,trackers\nexample.org,3 \u00e9\n"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.first().toLocalFile(), path) << catcher.urls.first().toString().toStdString();
    EXPECT_TRUE(m_log.contains("protection_log_exported")) << m_log.text();
}

TEST_F(ProtectionLogControls, OnlyPlainIconNamesArePublishedOrFetched)
{
    // start() is used instead of startBound() because sites.json and the icons must be on disk
    // before the window is bound and the sites are read.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(testsupport::writeFile(CustomizationManager::getLocalFileName("sites.json").toStdString(),
                                       R"({"a.example":{"icon":"a.svg"},"b.example":{"icon":"..%2fevil.svg"},)"
                                       R"("c.example":{"name":"C"},"d.example":{"icon":"d.svg"}})"));
    ASSERT_TRUE(testsupport::writeFile(CustomizationManager::getLocalFileName("a.svg").toStdString(), "<svg/>"));
    // This file exists under its literal name, so b.example can lack a path only because the name
    // was refused, not because the icon is missing.
    ASSERT_TRUE(testsupport::writeFile(CustomizationManager::getLocalFileName("..%2fevil.svg").toStdString(), "<svg/>"));
    ASSERT_TRUE(m_gui->init(false));
    m_gui->setWindow(nullptr, window(), false, &m_activation);
    ASSERT_TRUE(QMetaObject::invokeMethod(m_gui.get(), "initializeProtectionLogSitesInfo"));

    const QVariantMap sites = rootProperty("pProtectionLogSitesInfo").toMap();
    ASSERT_EQ(sites.size(), 4) << m_log.text();
    EXPECT_EQ(sites.value("a.example").toMap().value("iconFullPath").toString(),
              CustomizationManager::getLocalFileName("a.svg"));
    EXPECT_FALSE(sites.value("b.example").toMap().contains("iconFullPath"));
    EXPECT_FALSE(sites.value("c.example").toMap().contains("iconFullPath"));
    EXPECT_FALSE(sites.value("d.example").toMap().contains("iconFullPath")) << "not downloaded yet";

    // d.example has an acceptable name but no file, so asking for its image leads to a fetch; the
    // same request for b.example must end at the name check.
    ASSERT_TRUE(m_root->raise("protectionLogSiteImageRequested(QString)", {QStringLiteral("d.example")}));
    ASSERT_TRUE(m_root->raise("protectionLogSiteImageRequested(QString)", {QStringLiteral("b.example")}));
    EXPECT_TRUE(m_log.contains("/vel-data/0/protectionlog/sites/0/svg/d.svg")) << m_log.text();
    EXPECT_TRUE(m_log.contains("Ignoring icon name:..%2fevil.svg")) << m_log.text();
    EXPECT_FALSE(m_log.contains("svg/..")) << m_log.text();
}

} // namespace
} // namespace controllertest
