// The helper's file utilities on a real temporary tree, with accounts from
// the passwd and group files of a temporary root prefix.
#include "helper/VELHelperFileUtil.h"

#include "common/Log.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace {

// Exercises writing, copying, changing owners, checking owners and removing files, judging each
// call by its result, by the state left on disk and by the log lines it produced. Names of users
// and groups resolve through account files in one temporary folder, while the files acted on lie
// in a second one. Log lines gather in a string that the fixture owns, so a test that needs the
// lines of one step alone clears it first. The ownership test works through one set of files in
// sequence, and its later steps rely on the owners set earlier.
constexpr uid_t kDaemonUid = 54340;
constexpr gid_t kDaemonGid = 54340;
constexpr gid_t kStaffGid = 54341;

class HelperFileUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(m_root.file("etc").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/root:/bin/sh\n"
                                                          "_daemon:x:54340:54340::/:/usr/sbin/nologin\n");
        testsupport::writeFile(m_root.file("etc/group"), "wheel:x:0:\n_daemon:x:54340:\nstaff:x:54341:\n");
        // The lowest level is let through so that the tests can find trace lines as well as
        // errors.
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) { m_log += line + "\n"; });
    }
    // The sink holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed; a later log line would otherwise write into a dead string.
    void TearDown() override
    {
        OM::Log::restoreConsoleSink();
    }
    std::string file(const std::string& name) { return m_dir.file(name); }
    bool logged(const std::string& text) { return m_log.find(text) != std::string::npos; }
    // Looks at a link itself, not its target. The struct starts zeroed, so for a missing path the
    // mode stays 0, which is neither a folder nor a link.
    static struct stat lstatOf(const std::string& path)
    {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info;
    }

    testsupport::TempRoot m_root;
    testsupport::TempDir m_dir;
    std::string m_log;
};

TEST_F(HelperFileUtilTest, WritesAndCopiesReportEveryFailure)
{
    // The zero byte in the middle would cut the output short if the data were handled as a C
    // string; the expected text is therefore built with an explicit length of 4.
    const std::vector<uint8_t> bytes = {'a', 0, 'b', '\n'};
    testsupport::writeFile(file("old"), "an older and longer content");
    struct Row {
        const char* name;
        std::function<bool()> act;
        bool result;
        std::string target; // its content afterwards, when the row names one
        std::string content;
    };
    // The actions run only when the loop calls them. Opening /dev/full succeeds and the failure
    // comes with the written data, possibly not before a buffer is flushed, so a result taken from
    // the open alone would be wrong.
    const Row rows[] = {
        {"bytes written exactly", [&] { return writeFile(file("new"), bytes); }, true, "new", std::string("a\0b\n", 4)},
        {"empty bytes empty the file", [&] { return writeFile(file("old"), {}); }, true, "old", ""},
        {"a full device answers false", [&] { return writeFile("/dev/full", bytes); }, false, "", ""},
        {"a missing folder answers false", [&] { return writeFile(file("none/f"), bytes); }, false, "", ""},
        {"copy replaces the whole target", [&] {
             testsupport::writeFile(file("source"), "short");
             testsupport::writeFile(file("target"), "a much longer old content");
             return copyFile(file("source"), file("target"));
         },
         true, "target", "short"},
        {"copy onto a full device answers false", [&] { return copyFile(file("source"), "/dev/full"); }, false, "", ""},
        {"copy of a folder answers false", [&] { return copyFile(m_dir.path(), file("fromfolder")); }, false, "", ""},
        {"copy of a missing source", [&] { return copyFile(file("missing"), file("t2")); }, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.act(), row.result);
        if (!row.target.empty()) {
            EXPECT_EQ(testsupport::readFile(file(row.target)), row.content);
        }
    }
    // The log is not cleared between rows, so these lines may come from any of them.
    EXPECT_TRUE(logged("unable to open source"));
    EXPECT_TRUE(logged("unable to open file for writing"));
}

TEST_F(HelperFileUtilTest, OwnershipRemovalAndTheOwnerCheck)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    testsupport::writeFile(file("target"), "t");
    ASSERT_EQ(::symlink(file("target").c_str(), file("link").c_str()), 0);
    ::mkdir(file("folder").c_str(), 0755);
    testsupport::writeFile(file("plain"), "p");

    // chown on a link changes the link, never what it points at.
    EXPECT_TRUE(chown(file("link"), "_daemon", "staff"));
    EXPECT_EQ(lstatOf(file("link")).st_uid, kDaemonUid);
    EXPECT_EQ(lstatOf(file("link")).st_gid, kStaffGid);
    EXPECT_EQ(lstatOf(file("target")).st_uid, 0u);
    EXPECT_TRUE(logged("chown: chown _daemon:staff " + file("link")));
    EXPECT_TRUE(logged("chown set with uid:54340 gid:54341"));
    // Both names are looked up before the file is touched. Here the user is unknown; in the next
    // call the user resolves and the group does not.
    EXPECT_FALSE(chown(file("target"), "nobody-here", "staff"));
    EXPECT_TRUE(logged("Failed to get uid"));
    EXPECT_FALSE(chown(file("target"), "_daemon", "no-group"));
    EXPECT_TRUE(logged("Failed to get gid"));
    // Both names resolve this time, so the failure is that of the system call: error 2, no such
    // file, logged as 0x2.
    EXPECT_FALSE(chown(file("missing"), "_daemon", "staff"));
    EXPECT_TRUE(logged("Chown failed with err 0x2 No such file or directory"));

    // The global call takes numeric ids, unlike the helper's function of the same name, and gives
    // the owner checks below a known start.
    ASSERT_EQ(::chown(file("plain").c_str(), kDaemonUid, kDaemonGid), 0);
    struct Row {
        const char* name;
        std::string path;
        const char* owner;
        const char* group;
        bool result;
        const char* logLine;
    };
    // The group is compared first and a mismatch ends the check, so with both wrong only the group
    // is logged. The owner line appears only once the group has matched.
    const Row rows[] = {
        {"owner and group match", file("plain"), "_daemon", "_daemon", true, nullptr},
        {"both wrong: the group is reported", file("plain"), "root", "wheel", false, "File Group is: _daemon"},
        {"group right, owner wrong", file("plain"), "root", "_daemon", false, "File owner is: _daemon"},
        {"a link is judged itself", file("link"), "_daemon", "staff", true, nullptr},
        {"missing path", file("missing"), "root", "wheel", false, "Unable to get attributes:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_log.clear();
        EXPECT_EQ(fileExistsWithGivenOwnerAndGroup(row.path, row.owner, row.group), row.result);
        if (row.logLine) {
            EXPECT_TRUE(logged(row.logLine)) << m_log;
        }
        // True only for a row whose expected line starts with "File owner", so the other rows also
        // prove that no owner line was logged. The null test comes first because a string cannot
        // be built from a null pointer.
        EXPECT_EQ(logged("File owner is"), row.logLine && std::string(row.logLine).rfind("File owner", 0) == 0);
    }
    // A file owned by an id without an account has no group name to compare.
    ASSERT_EQ(::chown(file("plain").c_str(), 54399, 54399), 0);
    EXPECT_FALSE(fileExistsWithGivenOwnerAndGroup(file("plain"), "_daemon", "_daemon"));
    EXPECT_TRUE(logged("File Group is nil"));

    // removeFile takes plain files only; folders and links stay.
    m_log.clear();
    EXPECT_FALSE(removeFile(file("folder")));
    EXPECT_FALSE(removeFile(file("link")));
    EXPECT_FALSE(removeFile(file("missing")));
    EXPECT_EQ(m_log, "") << "refusals are silent";
    EXPECT_TRUE(S_ISDIR(lstatOf(file("folder")).st_mode));
    EXPECT_TRUE(S_ISLNK(lstatOf(file("link")).st_mode));
    EXPECT_TRUE(removeFile(file("plain")));
    // lstat is called directly here because its return value is needed, which the fixture's
    // function does not pass on.
    struct stat gone {};
    EXPECT_NE(::lstat(file("plain").c_str(), &gone), 0);
}

} // namespace
