// What only root can have made where a path names it: the top of a tree
// (closed to others, not even sticky-writable) and a file (root's alone,
// never through a link), each in folders that up to "/" are root's and
// writable by no one else (a sticky folder open to all, such as /tmp,
// passes above the one judged). Anything else is refused with a reason.
// A path is judged as the kernel resolves it, from wherever its process
// stands: through /proc/self/cwd a user leads it into a folder of theirs.
#include "platform/files/RootOnlyPath.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace OM;

constexpr uid_t kAnotherUser = 65534;

class RootOnlyPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "making files of root's and of another user's needs root";
        ::chmod(m_dir.path().c_str(), 0755);
    }
    // A folder of the test's own (root's, 0755 unless told otherwise).
    std::string folder(const std::string& relative, mode_t mode = 0755, uid_t owner = 0)
    {
        const std::string path = m_dir.makeDirs(relative);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string file(const std::string& inFolder, mode_t mode = 0644, uid_t owner = 0)
    {
        const std::string path = inFolder + "/anchor.pem";
        EXPECT_TRUE(testsupport::writeFile(path, "anchor"));
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string link(const std::string& target, const std::string& name)
    {
        const std::string path = m_dir.file(name);
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        return path;
    }
    testsupport::TempDir m_dir{"root-only-path"};
};

struct PathRow {
    const char* name;
    std::function<std::string()> path;
    bool taken;
};

TEST_F(RootOnlyPathTest, OnlyATreeRootAloneCanHaveMadeIsClosed)
{
    const PathRow rows[] = {
        {"root's, closed", [&] { return folder("prefix"); }, true},
        {"named with a trailing slash", [&] { return folder("slash") + "/"; }, true},
        {"under a sticky folder open to all",
         [&] {
             folder("sticky", 01777);
             return folder("sticky/prefix");
         },
         true},
        {"sticky and open to all itself", [&] { return folder("open-sticky", 01777); }, false},
        {"writable by its group", [&] { return folder("shared", 0775); }, false},
        {"another user's", [&] { return folder("theirs", 0755, kAnotherUser); }, false},
        {"in another user's folder",
         [&] {
             folder("home", 0755, kAnotherUser);
             return folder("home/prefix");
         },
         false},
        {"a link to root's folder", [&] { return link(folder("target"), "link"); }, false},
        {"a file", [&] { return file(folder("files")); }, false},
        {"missing", [&] { return m_dir.file("missing"); }, false},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(RootOnlyPath::closedFolder(row.path(), error), row.taken) << error;
        EXPECT_EQ(error.empty(), row.taken) << error;
    }
}

TEST_F(RootOnlyPathTest, OnlyAFileOfRootsAloneInSuchFoldersIsClosed)
{
    const PathRow rows[] = {
        {"root's, closed", [&] { return file(folder("etc")); }, true},
        {"in a sticky folder open to all", [&] { return file(folder("tmp", 01777)); }, true},
        {"writable by its group", [&] { return file(folder("group"), 0664); }, false},
        {"another user's", [&] { return file(folder("user"), 0644, kAnotherUser); }, false},
        {"in another user's folder", [&] { return file(folder("home", 0755, kAnotherUser)); }, false},
        {"in a folder others may write", [&] { return file(folder("open", 0777)); }, false},
        {"a link to root's file", [&] { return link(file(folder("target")), "link.pem"); }, false},
        {"a folder", [&] { return folder("folder"); }, false},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(RootOnlyPath::closedFile(row.path(), error), row.taken) << error;
        EXPECT_EQ(error.empty(), row.taken) << error;
    }
}

// Run from a user's folder ~/a/b/c, /proc/self/cwd/../../.. is that
// user's home to the kernel, whatever "/" the text tidies into; so is any
// path that goes through a magic link, "." or "..".
TEST_F(RootOnlyPathTest, APathIsJudgedWhereTheKernelTakesItFromAUsersFolder)
{
    const std::string home = folder("home", 0755, kAnotherUser);
    std::string place = home;
    for (const char* below : {"home/a", "home/a/b", "home/a/b/c"})
        place = folder(below, 0755, kAnotherUser);
    folder("home/etc", 0755, kAnotherUser);
    file(home + "/etc", 0644, kAnotherUser);
    ::rename((home + "/etc/anchor.pem").c_str(), (home + "/etc/passwd").c_str());
    const std::string prefix = folder("prefix");
    const std::string anchor = file(folder("prefix/etc"));
    // The test's own working folder comes back whatever the rows do.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(place.c_str()), 0);
    struct Back {
        const char* to;
        ~Back() { EXPECT_EQ(::chdir(to), 0); }
    } back{before};

    using Judge = bool (*)(const std::string&, std::string&);
    struct Row {
        const char* name;
        Judge judge;
        std::string path;
        bool taken;
    };
    const Row rows[] = {
        {"the root through the working folder", &RootOnlyPath::closedFolder, "/proc/self/cwd/../../..", false},
        {"the anchor through the working folder", &RootOnlyPath::closedFile, "/proc/self/cwd/../../../etc/passwd",
         false},
        {"a folder chain through the working folder", &RootOnlyPath::folderChain, "/proc/self/cwd/../../../..",
         false},
        {"the process's own root", &RootOnlyPath::closedFolder, "/proc/self/root" + prefix, false},
        {"\"..\" on the way to root's folder", &RootOnlyPath::closedFolder, prefix + "/etc/../../prefix", false},
        {"\".\" at the end of root's folder", &RootOnlyPath::closedFolder, prefix + "/.", false},
        {"\"..\" on the way to root's file", &RootOnlyPath::closedFile, prefix + "/../prefix/etc/anchor.pem", false},
        {"relative, up from the user's folder", &RootOnlyPath::folderChain, "../../../../prefix", false},
        {"root's folder", &RootOnlyPath::closedFolder, prefix, true},
        {"root's folder with doubled slashes", &RootOnlyPath::closedFolder, "/" + prefix + "//", true},
        {"root's file", &RootOnlyPath::closedFile, anchor, true},
        {"the root of the file system", &RootOnlyPath::folderChain, "/", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.path);
        std::string error;
        EXPECT_EQ(row.judge(row.path, error), row.taken) << error;
        EXPECT_EQ(error.empty(), row.taken) << error;
    }
}

// A folder the loader searches for a program's libraries, judged within the
// test's tree as if it were "/": only folders of root's alone all the way,
// existing or not, pass; a sticky folder open to all does not, nor a
// missing one where another may make it.
TEST_F(RootOnlyPathTest, OnlyFoldersOfRootsAloneAllTheWayAreSearched)
{
    folder("usr/lib");
    folder("opt/app/lib");
    folder("sticky/lib", 0755);
    ::chmod(m_dir.file("sticky").c_str(), 01777);
    folder("open", 0777);
    folder("group", 0775);
    folder("theirs", 0755, kAnotherUser);
    folder("opt/theirs", 0755, kAnotherUser);
    file(folder("files"));
    link(m_dir.file("opt/app"), "opt/linked");
    struct Row {
        const char* path;
        bool taken;
    };
    const Row rows[] = {
        {"/", true},
        {"/usr/lib", true},
        {"/opt/app/lib/", true},
        {"/opt/app/bin/../lib", true},
        {"/opt/./app//lib", true},
        {"/../../usr/lib", true},
        {"/opt/app/missing/lib", true},
        {"/missing/../usr/lib", true},
        {"/sticky", false},
        {"/sticky/lib", false},
        {"/sticky/missing", false},
        {"/open/missing", false},
        {"/open", false},
        {"/group", false},
        {"/theirs", false},
        {"/theirs/missing", false},
        {"/opt/theirs/../app/lib", false},
        {"/opt/linked/lib", false},
        {"/opt/linked", false},
        {"/files/anchor.pem", false},
        {"/files/anchor.pem/lib", false},
        {"lib", false},
        {"", false},
        {"$ORIGIN/lib", false},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_EQ(RootOnlyPath::searchFolder(row.path, error, m_dir.path()), row.taken) << row.path << ": " << error;
        EXPECT_EQ(error.empty(), row.taken) << row.path << ": " << error;
    }
    // Judged from the machine's own root: in a sticky folder open to all,
    // any user may make the names before root.
    std::string error;
    struct stat tmp {};
    if (::stat("/tmp", &tmp) == 0 && (tmp.st_mode & S_IWOTH)) {
        EXPECT_FALSE(RootOnlyPath::searchFolder("/tmp", error));
        EXPECT_FALSE(RootOnlyPath::searchFolder("/tmp/omvpn-no-such-folder/lib", error));
    }
    EXPECT_TRUE(RootOnlyPath::searchFolder("/", error)) << error;
}

} // namespace
