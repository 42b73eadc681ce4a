// What only root can have made where a path names it: the top of a tree
// (closed to others, not even sticky-writable) and a file (root's alone,
// never through a link), each in folders that up to "/" are root's and
// writable by no one else (a sticky folder open to all, such as /tmp,
// passes above the one judged). Anything else is refused with a reason.
#include "platform/files/RootOnlyPath.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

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

} // namespace
