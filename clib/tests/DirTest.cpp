// Directory listings and file status: links to directories count as
// directories, dangling links do not, a missing directory is not logged, and
// misuse is reported.
#include "clib/tests/LogCapture.h"
#include "om/omdir.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using clibtest::LogCapture;
using testsupport::TempDir;

class ClibDirListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
        ASSERT_TRUE(testsupport::writeFile(dir.file("file"), "x"));
        // Link targets are relative and so resolve from the folder that holds the link. No entry
        // called missing is made, which leaves dangling without a target.
        ASSERT_EQ(::symlink("sub", dir.file("tosub").c_str()), 0);
        ASSERT_EQ(::symlink("file", dir.file("tofile").c_str()), 0);
        ASSERT_EQ(::symlink("missing", dir.file("dangling").c_str()), 0);
    }

    // Every entry's name with its directory answer.
    static std::map<std::string, int> list(om_dir* omdir)
    {
        std::map<std::string, int> entries;
        int step;
        // 0 means that there is a current entry, which the name and directory questions then refer
        // to, so both are asked before the next step.
        while ((step = om_dir_next(omdir)) == 0) {
            const char* name = om_dir_fetch_name(omdir);
            EXPECT_NE(name, nullptr);
            // EXPECT_NE does not end the loop body, and a std::string key must not be built from
            // null.
            if (name)
                entries[name] = om_dir_is_directory(omdir);
        }
        EXPECT_EQ(step, -1) << "the end of the listing";
        return entries;
    }

    // A map compares without regard to the order in which the system lists the entries.
    const std::map<std::string, int> expected{{".", 1},     {"..", 1},     {"sub", 1},     {"file", 0},
                                              {"tosub", 1}, {"tofile", 0}, {"dangling", 0}};
    TempDir dir;
};

TEST_F(ClibDirListing, TellsDirectoriesAndLinksToThemFromEverythingElse)
{
    LogCapture log;
    om_dir* omdir = om_dir_open(dir.path().c_str());
    ASSERT_NE(omdir, nullptr);
    EXPECT_EQ(list(omdir), expected);
    om_dir_destroy(omdir);
    EXPECT_TRUE(log.records().empty()) << log.all();
}

TEST_F(ClibDirListing, WithoutAPathListsTheWorkingDirectoryByBareNames)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    om_dir* omdir = om_dir_open(nullptr);
    ASSERT_NE(omdir, nullptr);
    // The answers are gathered before changing back, because bare names resolve from the working
    // directory.
    const auto entries = list(omdir);
    om_dir_destroy(omdir);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(entries, expected);
}

TEST_F(ClibDirListing, AMissingDirectoryIsNotLoggedAFileIs)
{
    LogCapture log;
    EXPECT_EQ(om_dir_open(dir.file("missing").c_str()), nullptr);
    EXPECT_TRUE(log.records().empty()) << log.all();
    // Error 20 is ENOTDIR on Linux: the path exists but is no folder. That gets a level 7 record,
    // whereas a missing path gives null and no record.
    EXPECT_EQ(om_dir_open(dir.file("file").c_str()), nullptr);
    EXPECT_EQ(log.levelOf("unable to open directory '" + dir.file("file") + "', error 20"), 7) << log.all();
}

TEST_F(ClibDirListing, AskingBeforeAStepOrAfterTheEndIsMisuse)
{
    om_dir* omdir = om_dir_open(dir.path().c_str());
    ASSERT_NE(omdir, nullptr);
    // The loop at the end of the first round uses up the listing, which puts the second round
    // after the end. Each round has its own capture, so a record from the first cannot satisfy the
    // second.
    for (const char* when : {"before the first step", "after the end"}) {
        SCOPED_TRACE(when);
        LogCapture log;
        EXPECT_EQ(om_dir_fetch_name(omdir), nullptr);
        EXPECT_EQ(om_dir_is_directory(omdir), -1);
        EXPECT_EQ(log.levelOf("om_dir_next() has not been successfully called"), 6) << log.all();
        while (om_dir_next(omdir) == 0) {
        }
    }
    om_dir_destroy(omdir);
}

TEST_F(ClibDirListing, AnEntryRemovedBeforeItsStatusIsReadFails)
{
    om_dir* omdir = om_dir_open(dir.path().c_str());
    ASSERT_NE(omdir, nullptr);
    const char* name = nullptr;
    // Stops without another step, so that the wanted entry is still the current one when its
    // status is asked for.
    while (om_dir_next(omdir) == 0) {
        name = om_dir_fetch_name(omdir);
        if (std::string(name) == "file")
            break;
    }
    ASSERT_STREQ(name, "file");
    // The status is looked up only when asked for, not during the step, so removing the file now
    // makes that question fail.
    ASSERT_EQ(::unlink(dir.file("file").c_str()), 0);
    LogCapture log;
    EXPECT_EQ(om_dir_is_directory(omdir), -1);
    EXPECT_EQ(log.levelOf("unable to stat '" + dir.file("file") + "'"), 7) << log.all();
    EXPECT_EQ(log.levelOf("calling stat() has failed"), 6);
    om_dir_destroy(omdir);
}

TEST_F(ClibDirListing, StatusDoesNotFollowAFinalLinkButCountsALinkToADirectory)
{
    om_statinfo* omstat = om_stat_create();
    ASSERT_NE(omstat, nullptr);
    EXPECT_EQ(om_stat_is_directory(omstat), -1) << "not yet valid";
    // The rows share one omstat, so their order matters: missing comes after successful rows and
    // must turn the answer to -1 instead of keeping the 0 of dangling.
    struct Row {
        const char* name;
        int result;
        int isDirectory;
    } rows[] = {{"sub", 0, 1}, {"tosub", 0, 1}, {"file", 0, 0}, {"dangling", 0, 0}, {"missing", -1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(om_stat_lstat(omstat, dir.file(row.name).c_str()), row.result);
        EXPECT_EQ(om_stat_is_directory(omstat), row.isDirectory);
    }
    EXPECT_EQ(om_dir_separator(), '/');
    om_stat_destroy(omstat);
}

} // namespace
