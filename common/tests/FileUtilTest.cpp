// Folder trees and permission bits on a real temporary tree, with the lines
// each helper logs.
#include "common/VELFileUtil.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) { m_log += line + "\n"; });
    }
    void TearDown() override { OM::Log::restoreConsoleSink(); }

    bool exists(const std::string& path)
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    testsupport::TempDir m_dir;
    std::string m_log;
};

TEST_F(FileUtilTest, TreesAreMadeAndRemovedWithoutFollowingLinks)
{
    const std::string outside = m_dir.file("outside");
    ASSERT_TRUE(testsupport::writeFile(outside, "keep"));
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::function<bool()> act;
        bool result;
        std::function<bool()> after;
        const char* logged;
    };
    const std::string tree = m_dir.file("a");
    const Row rows[] = {
        {"mktree makes every parent", [] {}, [&] { return mktree(tree + "/b/c"); }, true,
         [&] { return exists(tree + "/b/c"); }, "mktree: Creating"},
        {"mktree on an existing folder", [] {}, [&] { return mktree(tree + "/b"); }, true,
         [&] { return exists(tree + "/b/c"); }, "mktree: Creating"},
        {"mktree with a file in the way", [&] { testsupport::writeFile(tree + "/file", "x"); },
         [&] { return mktree(tree + "/file/d"); }, false, [&] { return !exists(tree + "/file/d"); },
         "Failed to create directory '"},
        {"rmtree of a link removes the link alone",
         [&] { ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0); },
         [&] { return rmtree(tree + "/link"); }, true,
         [&] { return !exists(tree + "/link") && testsupport::readFile(outside) == "keep"; }, "rmtree: Deleting"},
        {"rmtree of a tree leaves what its links point at",
         [&] { ASSERT_EQ(::symlink(m_dir.path().c_str(), (tree + "/b/c/up").c_str()), 0); },
         [&] { return rmtree(tree); }, true,
         [&] { return !exists(tree) && testsupport::readFile(outside) == "keep"; }, "rmtree: Deleting"},
        {"rmtree of nothing", [] {}, [&] { return rmtree(tree); }, true, [] { return true; }, "rmtree: Deleting"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_log.clear();
        row.prepare();
        EXPECT_EQ(row.act(), row.result);
        EXPECT_TRUE(row.after());
        EXPECT_NE(m_log.find(row.logged), std::string::npos) << m_log;
    }
}

TEST_F(FileUtilTest, ChmodSetsTheBitsAndLogsTheModeInOctal)
{
    const std::string file = m_dir.file("f");
    ASSERT_TRUE(testsupport::writeFile(file, ""));
    EXPECT_TRUE(chmod(file, 493));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_NE(m_log.find("chmod: chmod 755 " + file), std::string::npos) << m_log;

    EXPECT_FALSE(chmod(m_dir.file("missing"), 0700));
    EXPECT_NE(m_log.find("chmod failed with err 0x2 No such file or directory"), std::string::npos) << m_log;
}

TEST_F(FileUtilTest, ReadFileGivesTheBytesAndLogsOnlyAMissingFile)
{
    const std::string binary("a\0b\xff\n", 5);
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("binary"), binary));
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("empty"), ""));
    struct Row {
        const char* name;
        std::string path;
        std::string content;
        const char* logged; // null: nothing is logged
    } rows[] = {
        {"binary content", m_dir.file("binary"), binary, nullptr},
        {"empty file", m_dir.file("empty"), "", nullptr},
        {"missing file", m_dir.file("missing"), "", "readFile: File not found or not readable:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_log.clear();
        const std::vector<uint8_t> bytes = readFile(row.path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.content);
        if (row.logged) {
            EXPECT_NE(m_log.find(std::string(row.logged) + row.path), std::string::npos) << m_log;
        } else {
            EXPECT_EQ(m_log, "");
        }
    }
}

TEST_F(FileUtilTest, FileTypesTellLinksFromTheirTargets)
{
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("file"), "x"));
    ASSERT_EQ(::mkdir(m_dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(m_dir.file("file").c_str(), m_dir.file("fileLink").c_str()), 0);
    ASSERT_EQ(::symlink(m_dir.file("missing").c_str(), m_dir.file("dangling").c_str()), 0);
    struct Row {
        const char* name;
        bool regular;
        bool link;
    } rows[] = {
        {"file", true, false}, {"folder", false, false}, {"fileLink", false, true},
        {"dangling", false, false}, {"missing", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isRegularFile(m_dir.file(row.name)), row.regular);
        EXPECT_EQ(isSymbolicLink(m_dir.file(row.name)), row.link);
    }
}

} // namespace
