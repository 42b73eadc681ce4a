// A path opened once: links, FIFOs, devices, folders, sockets and files past
// the bound are refused at once (a FIFO without a writer included), and what
// was opened is what is read and copied, whatever the path becomes later.
#include "platform/files/RegularFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

namespace {

using OM::RegularFile;
using Refusal = OM::RegularFile::Refusal;
using testsupport::TempDir;

// Small, so that passing it costs one cheap file; the messages expected below spell the number out
// ("larger than 1024 bytes", "grew past 1024 bytes") and have to change with it.
constexpr uint64_t kBound = 1024;

class RegularFileTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string path = m_dir.file(name);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, so it does not
        // compile in a function that returns one.
        EXPECT_TRUE(testsupport::writeFile(path, content));
        return path;
    }
    TempDir m_dir{"regular-file"};
};

// Opens `path` on a thread of its own: an open that waits (on a FIFO) is
// released by a writer after the bound and counts as a failure.
RegularFile openBounded(const std::string& path, bool& waited)
{
    std::promise<RegularFile> opened;
    // Taken before the thread starts, so the wait below has something to wait on however fast the
    // open ends.
    auto result = opened.get_future();
    std::thread opener([&] { opened.set_value(RegularFile::open(path, kBound)); });
    // An open that returns at once makes the future ready long before the five seconds are over;
    // only one that hangs costs the whole wait.
    waited = result.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (waited) {
        // The opener stuck on a FIFO counts as its reader, so this open succeeds and lets it go.
        // With O_NONBLOCK it fails instead of hanging the test when there is no reader.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    // The thread uses the promise, the path and this stack frame by reference, so it has to end
    // before the function returns. Were a blocked opener not released above, this would wait
    // forever.
    opener.join();
    return result.get();
}

TEST_F(RegularFileTest, OnlyARegularFileWithinTheBoundOpens)
{
    const std::string plain = file("plain", "content");
    const std::string link = m_dir.file("link");
    ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
    const std::string fifo = m_dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_dir.makeDirs("folder");
    const std::string large = file("large", "");
    // Grown to 1025 bytes without writing any: one byte past the bound, while "full" below has
    // exactly 1024 and has to pass.
    ASSERT_EQ(::truncate(large.c_str(), kBound + 1), 0);
    const std::string full = file("full", std::string(kBound, 'x'));
    const std::string socketPath = m_dir.file("socket");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // It is bind that makes the socket's entry in the folder; no listen is needed for a path to
    // open. Opening such an entry fails in the kernel itself, which is why its row expects "cannot
    // open" together with NotRegular.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Row {
        const char* name;
        std::string path;
        Refusal refusal;
        std::string error;
    };
    // The error column holds only the beginning of the message. "Below a file" asks for a name
    // under a regular file, which the kernel reports as "not a directory" rather than "no such
    // file"; both have to count as Missing.
    const Row rows[] = {
        {"a regular file", plain, Refusal::None, ""},
        {"a file of exactly the bound", full, Refusal::None, ""},
        {"a link to a regular file", link, Refusal::Link, "a symbolic link"},
        {"a FIFO nobody writes to", fifo, Refusal::NotRegular, "a FIFO"},
        {"/dev/zero", "/dev/zero", Refusal::NotRegular, "a device"},
        {"a folder", folder, Refusal::NotRegular, "a folder"},
        {"a socket", socketPath, Refusal::NotRegular, "cannot open"},
        {"a file past the bound", large, Refusal::TooLarge, "larger than 1024 bytes"},
        {"nothing", m_dir.file("missing"), Refusal::Missing, "cannot open"},
        {"below a file", plain + "/x", Refusal::Missing, "cannot open"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool waited = false;
        const RegularFile opened = openBounded(row.path, waited);
        EXPECT_FALSE(waited) << "the open waited";
        EXPECT_EQ(opened.refusal(), row.refusal) << opened.error();
        EXPECT_EQ(opened.ok(), row.refusal == Refusal::None);
        // rfind from position 0 can match only at the start, so this is a prefix test: what
        // follows the expected words is left open.
        EXPECT_EQ(opened.error().rfind(row.error, 0), 0u) << opened.error();
        if (opened.ok()) {
            // Reads block again as usual once the file is known.
            EXPECT_EQ(::fcntl(opened.fd(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(opened.fd(), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    ::close(listening);
}

TEST_F(RegularFileTest, WhatWasOpenedIsReadWhateverThePathBecomes)
{
    const std::string path = file("package", "the opened bytes");
    const RegularFile opened = RegularFile::open(path, kBound);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The path is swapped for a link to an endless device after the open.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // Anything that went back to the path from here on would meet the link, and behind it a device
    // that never ends, instead of the 16 bytes opened.
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    // The second pass shows that a read starts at the beginning of the file each time and not
    // where the one before it stopped; the copy below relies on the same.
    for (int pass = 0; pass < 2; ++pass) {
        std::string bytes;
        std::string error;
        ASSERT_TRUE(opened.readAll(bytes, error)) << error;
        EXPECT_EQ(bytes, "the opened bytes") << "pass " << pass;
    }
    const std::string copy = m_dir.file("copy");
    std::string error;
    ASSERT_TRUE(opened.copyTo(copy, 0640, error)) << error;
    EXPECT_EQ(testsupport::readFile(copy), "the opened bytes");
    struct stat info {};
    // lstat, not stat: a link left at the copy's place would show as a link here instead of being
    // followed to a regular file.
    ASSERT_EQ(::lstat(copy.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The copy's
    // mode is narrowed by it: with a mask of 077, 0640 becomes 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0640u & ~mask) << std::oct << info.st_mode;
    EXPECT_EQ(opened.size(), 16u);
}

TEST_F(RegularFileTest, AFileThatGrowsPastTheBoundIsNeitherReadNorCopied)
{
    const std::string path = file("growing", "small");
    const RegularFile opened = RegularFile::open(path, kBound);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The file was 5 bytes when it was opened and passed the bound; now it has 1025. The open
    // descriptor has to see the new content, so the write must go into the same file and not
    // replace it.
    ASSERT_TRUE(testsupport::writeFile(path, std::string(kBound + 1, 'y')));
    std::string bytes;
    std::string error;
    EXPECT_FALSE(opened.readAll(bytes, error));
    EXPECT_EQ(error, "grew past 1024 bytes");
    const std::string copy = m_dir.file("copy");
    EXPECT_FALSE(opened.copyTo(copy, 0600, error));
    EXPECT_EQ(error, "grew past 1024 bytes");
    // access fails when nothing is there: a copy given up midway has to take its own file away
    // again.
    EXPECT_NE(::access(copy.c_str(), F_OK), 0) << "a partial copy stays behind";
}

// A copy limited to the size the file had when it was judged: a file that
// grew since is refused, with no copy left; one that did not is copied
// whole. readAt reads a piece and nothing beyond the file.
TEST_F(RegularFileTest, ACopyOfTheJudgedSizeRefusesAFileThatGrewSince)
{
    const std::string path = file("judged", "0123456789");
    const RegularFile opened = RegularFile::open(path, kBound);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::string bytes;
    std::string error;
    // Offset 2, length 4: the bytes at positions 2 to 5.
    ASSERT_TRUE(opened.readAt(2, 4, bytes, error)) << error;
    EXPECT_EQ(bytes, "2345");
    // From offset 8 only two of the ten bytes are left; a piece that cannot be had whole is
    // refused, not returned short.
    EXPECT_FALSE(opened.readAt(8, 4, bytes, error));
    const std::string whole = m_dir.file("whole");
    ASSERT_TRUE(opened.copyTo(whole, 0600, opened.size(), error)) << error;
    EXPECT_EQ(testsupport::readFile(whole), "0123456789");

    // 19 bytes, still far below the bound of 1024, so only the limit of 10 handed to copyTo can
    // refuse it.
    ASSERT_TRUE(testsupport::writeFile(path, "0123456789 and more"));
    const std::string grown = m_dir.file("grown");
    // size() still gives the 10 bytes found at the open, not the present length, as the message
    // expected next shows.
    EXPECT_FALSE(opened.copyTo(grown, 0600, opened.size(), error));
    EXPECT_EQ(error, "grew past 10 bytes");
    EXPECT_NE(::access(grown.c_str(), F_OK), 0) << "a partial copy stays behind";
}

TEST_F(RegularFileTest, ACopyNeverReplacesOrFollowsWhatIsAtItsPlace)
{
    const RegularFile opened = RegularFile::open(file("source", "source"), kBound);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::string victim = file("victim", "keep");
    const std::string existing = file("existing", "keep");
    const std::string link = m_dir.file("link");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // Two ways for the place to be taken: by a file, and by a link whose target a careless create
    // would open and overwrite.
    for (const std::string& target : {existing, link}) {
        SCOPED_TRACE(target);
        std::string error;
        EXPECT_FALSE(opened.copyTo(target, 0600, error));
        EXPECT_EQ(error.rfind("cannot create the copy", 0), 0u) << error;
    }
    // Unchanged content shows that the copy did not write through the link before failing.
    EXPECT_EQ(testsupport::readFile(victim), "keep");
    EXPECT_EQ(testsupport::readFile(existing), "keep");
}

} // namespace

namespace {

// Root opening on a user's behalf: the user's uid and primary group alone
// decide, root's groups and capabilities are left behind, and the calling
// thread stays root.
TEST_F(RegularFileTest, OpenedAsAUserItReachesWhatThatUserMayOpenAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking a user's rights needs root";
    // Plain numbers: chown and a change of rights need no account of that name on the machine.
    constexpr uid_t kUser = 54331;
    constexpr gid_t kGroup = 54331;
    constexpr uid_t kOther = 54332;
    // The user has to be able to search the test's folder; otherwise the rows expected to open
    // would be refused on the way, whatever the file's own mode.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const std::string closed = m_dir.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    const std::string secret = file("closed/secret", "root's");
    const std::string open = m_dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    const auto owned = [&](const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
        const std::string path = file("open/" + name, name);
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string mine = owned("mine", kUser, kGroup, 0600);
    // Root's file, so the user reaches it by the group's read bit alone: it opens only if the
    // primary group is taken along with the uid.
    const std::string ours = owned("ours", 0, kGroup, 0640);
    // Differs from the one above only in its group. It would open if root's group 0 were still
    // held while the user's rights apply.
    const std::string roots = owned("roots-group", 0, 0, 0640);
    const std::string theirs = owned("theirs", kOther, kOther, 0600);
    // Not even its owner may read it, but root's capabilities pass over mode bits; a refusal shows
    // they were not in force.
    const std::string unreadable = owned("no-read-bit", kUser, kGroup, 0000);
    struct Row {
        const char* name;
        std::string path;
        uid_t uid;
        gid_t gid;
        Refusal refusal;
    };
    // Missing is expected only where the user may search the folder; in root's closed folder the
    // answer is Unreadable.
    const Row rows[] = {
        {"a file in root's closed folder", secret, kUser, kGroup, Refusal::Unreadable},
        {"the same as root", secret, 0, 0, Refusal::None},
        {"the user's own file", mine, kUser, kGroup, Refusal::None},
        {"a file of the user's primary group", ours, kUser, kGroup, Refusal::None},
        {"a file of root's group", roots, kUser, kGroup, Refusal::Unreadable},
        {"another user's file", theirs, kUser, kGroup, Refusal::Unreadable},
        {"the user's file without a read bit", unreadable, kUser, kGroup, Refusal::Unreadable},
        {"nothing, in a folder the user may search", m_dir.file("open/missing"), kUser, kGroup, Refusal::Missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegularFile opened = RegularFile::openAs(row.path, kBound, row.uid, row.gid);
        EXPECT_EQ(opened.refusal(), row.refusal) << opened.error();
        EXPECT_EQ(opened.ok(), row.refusal == Refusal::None) << opened.error();
    }
    // The caller kept root's rights.
    EXPECT_TRUE(RegularFile::open(secret, kBound).ok());
    // Mode 0000 opens only with the capability to pass over mode bits, so this shows that the
    // thread still has its capabilities and not just uid 0.
    EXPECT_TRUE(RegularFile::open(unreadable, kBound).ok());
}

} // namespace
