// Application entries from picked files, the remembered link paths and
// publishers in the user's settings (read back by python3's configparser),
// and the icon URLs.
#include "gui/features/VELAppIconsCache.h"
#include "gui/features/VELAppList.h"
#include "gui/features/tests/FeatureModelsSupport.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <string>

namespace {

using AppItem = VELAppList::AppItem;

// Gives each test a temporary directory that holds both the files it picks and the settings it
// writes.
class AppList : public ::testing::Test {
protected:
    void SetUp() override
    {
        featuretest::ensureApplication();
        // Must run before a QSettings object is created, because the path has no effect on
        // existing ones. Without it the tests would read and write the real settings of whoever
        // runs them.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.path()));
    }
    // QSettings puts its native format on this platform at organisation/application.conf below the
    // path set in SetUp().
    std::string settingsFile() const { return m_dir.file("Ombrix/Tavelo.conf"); }

    testsupport::TempDir m_dir{"omvpn-applist"};
};

TEST_F(AppList, OnlyAnExecutableFileMakesAnEntry)
{
    // A directory with a program's extension, to show that the name alone is not enough.
    const std::string dir = m_dir.makeDirs("Program.exe");
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("TOOL.EXE"), "x"));
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("notes.txt"), "x"));
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("Shortcut.lnk"), "x"));
    // A program as this system has them: no extension, its user may run it.
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("my-player"), "#!/bin/sh\n"));
    ASSERT_EQ(::chmod(m_dir.file("my-player").c_str(), 0755), 0);

    VELAppList list;
    // The shown name loses the .exe extension whatever its case but keeps its own letters, so
    // TOOL.EXE gives "TOOL". A name without an extension stays whole.
    const struct {
        const char* file;
        const char* name;
    } programs[] = {{"TOOL.EXE", "TOOL"}, {"my-player", "my-player"}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.file);
        const auto tool = list.getAppItemFromPath(QString::fromStdString(m_dir.file(program.file)));
        ASSERT_TRUE(tool);
        EXPECT_EQ(tool->name, program.name);
        EXPECT_EQ(tool->kind, AppItem::Traditional);
        EXPECT_TRUE(tool->isInstalled);
        // Making the entry also registers its icon under the path; a key nobody registered would
        // give an empty URL.
        EXPECT_FALSE(VELAppIconsCache::instance().getIconUrl(tool->path).isEmpty());
    }

    // Three refusals with different reasons: a directory, a plain text file, and a shortcut, which
    // is not itself a program.
    for (const std::string& path : {dir, m_dir.file("notes.txt"), m_dir.file("Shortcut.lnk")})
        EXPECT_FALSE(list.getAppItemFromPath(QString::fromStdString(path))) << path;
}

TEST_F(AppList, APickedFileIsFoundAtItsAbsolutePathWhateverItsNameHolds)
{
    const std::string dir = m_dir.makeDirs("picked files");
    // These names hold characters with a meaning in URLs: an unescaped "#" would start a fragment
    // and "?" a query. The literal "%3A" travels as "%253A" and must be decoded exactly once; a
    // second pass would turn it into ":".
    for (const char* name : {"Tool.exe", "My Tool.exe", "100% #1?.exe", "Caf\u00e9 file%3A.exe"}) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(dir) + "/" + QString::fromUtf8(name);
        ASSERT_TRUE(testsupport::writeFile(path.toStdString(), "x"));
        // The file browser hands the URL over in its encoded form.
        const QUrl picked(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        EXPECT_EQ(VELAppList::pathOfPickedFile(picked), path) << picked.toString().toStdString();
        const auto item = VELAppList().getAppItemFromPath(VELAppList::pathOfPickedFile(picked));
        ASSERT_TRUE(item);
        // For an entry made from a file, the unique id is the absolute path itself.
        EXPECT_EQ(item->uniqueId(), path);
    }
    // A URL that is not a local file has no path to offer, so the result is empty rather than the
    // path part of the URL.
    EXPECT_TRUE(VELAppList::pathOfPickedFile(QUrl("https://example.org/Tool.exe")).isEmpty());
}

TEST_F(AppList, RememberedLinksAndPublishersRoundTripThroughTheUsersSettings)
{
    VELAppList list;
    AppItem link;
    link.kind = AppItem::Link;
    link.path = "/opt/tool/tool.exe";
    link.name = "Tool";
    link.linkPath = "/home/u/Tool.lnk";
    AppItem container;
    container.kind = AppItem::Container;
    container.appId = "com.example.player";
    container.name = "Player";
    container.publisher = "Example Ltd";
    ASSERT_TRUE(list.storeToPersistentSettings(link));
    ASSERT_TRUE(list.storeToPersistentSettings(container));
    // Without a link path there is nothing to remember, so storing is refused. The path differs
    // from that of the first link, so an entry written by mistake would show up as extra lines in
    // the output below.
    AppItem noLink = link;
    noLink.path = "/other.exe";
    noLink.linkPath.clear();
    EXPECT_FALSE(list.storeToPersistentSettings(noLink));

    // A separate parser shows what is really in the file, not just what QSettings can read back
    // from its own output. optionxform=str keeps the case of the keys, interpolation=None leaves
    // "%" alone, and sorting makes the output independent of the order in the file.
    const testsupport::RunResult read = testsupport::run(
        {"/usr/bin/python3", "-c",
         "import configparser,sys\n"
         "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\nc.read(sys.argv[1])\n"
         "for s in sorted(c.sections()):\n"
         "  for k in sorted(c[s]): print(s+'|'+k+'|'+c[s][k])\n",
         settingsFile()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // QSettings writes a key's "/" (its group separator) as "\\" in the file.
    EXPECT_EQ(read.out, "bypassContainerApps|name_com.example.player|Player\n"
                        "bypassContainerApps|pub_com.example.player|Example Ltd\n"
                        "bypassLinkApps|link_\\opt\\tool\\tool.exe|/home/u/Tool.lnk\n"
                        "bypassLinkApps|name_\\opt\\tool\\tool.exe|Tool\n");

    // An SDK entry of the same path becomes a link entry with its name.
    auto fromSdk = std::make_shared<AppItem>();
    fromSdk->kind = AppItem::Traditional;
    fromSdk->path = "/opt/tool/tool.exe";
    fromSdk->name = "tool";
    // A fresh list, so that what it fills in has to come from the stored settings and not from the
    // memory of the first object.
    VELAppList other;
    ASSERT_TRUE(other.fillMissingAppInfoFromPersistentSettings(fromSdk));
    EXPECT_EQ(fromSdk->kind, AppItem::Link);
    EXPECT_EQ(fromSdk->linkPath, "/home/u/Tool.lnk");
    EXPECT_EQ(fromSdk->name, "Tool");

    // Containers have no path here and are looked up by appId, which finds the key
    // pub_com.example.player.
    auto player = std::make_shared<AppItem>();
    player->kind = AppItem::Container;
    player->appId = "com.example.player";
    ASSERT_TRUE(other.fillMissingAppInfoFromPersistentSettings(player));
    EXPECT_EQ(player->publisher, "Example Ltd");
    player->checkIfAppIsInstalled();
    EXPECT_FALSE(player->isInstalled);

    // Removal goes by the entry's path, so the item built for storing serves here as well.
    EXPECT_TRUE(other.removeFromPersistentSettings(link));
    // The copy was already turned into a link above, so its kind and link path are put back to
    // what the SDK entry had. Otherwise the old link data would still be in it when the look-up is
    // expected to fail.
    auto again = std::make_shared<AppItem>(*fromSdk);
    again->kind = AppItem::Traditional;
    again->linkPath.clear();
    EXPECT_FALSE(VELAppList().fillMissingAppInfoFromPersistentSettings(again));
}

TEST_F(AppList, AnIconKeyKeepsItsFirstUrl)
{
    // The cache is one object for the whole process and keeps entries from other tests, hence a
    // key that only this test uses.
    VELAppIconsCache& cache = VELAppIconsCache::instance();
    cache.addIconInfo("/icon/key.exe", "/icon/key.exe");
    const QString first = cache.getIconUrl("/icon/key.exe");
    // The URL carries 32 lower-case hex digits in place of the path, so no character of a path
    // needs escaping in it.
    EXPECT_TRUE(QRegularExpression("^image://appicons/[0-9a-f]{32}$").match(first).hasMatch()) << first.toStdString();
    // A second registration with another source leaves the URL as it was, so a URL already handed
    // to a view stays valid for that key.
    cache.addIconInfo("/icon/key.exe", "/elsewhere.exe");
    EXPECT_EQ(cache.getIconUrl("/icon/key.exe"), first);
    EXPECT_TRUE(cache.getIconUrl("com.example.player").isEmpty());
}

} // namespace
