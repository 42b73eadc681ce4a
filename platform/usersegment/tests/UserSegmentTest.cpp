// The current user's recorded segment: one maker at a time, others attached
// to the maker's byte, a segment that goes with the last process attached
// (also one killed with SIGKILL), one nobody is attached to cleared, another
// user's segment that a record names ignored and never written, and a
// record that is no file of the user's refused.
#include "platform/usersegment/UserSegment.h"

#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using OM::UserSegment;
using Result = UserSegment::Result;

constexpr uid_t kNobody = 65534;

class UserSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Segments of the test's own IPC namespace: none it leaves behind
        // reaches the machine (ctest runs each test as a process of its own).
        if (::getuid() == 0) {
            ASSERT_EQ(::unshare(CLONE_NEWIPC), 0) << std::strerror(errno);
        }
    }

    // The id the record holds.
    int recorded() const { return std::atoi(testsupport::readFile(m_record).c_str()); }

    static bool exists(int id)
    {
        struct shmid_ds info {};
        return ::shmctl(id, IPC_STAT, &info) == 0;
    }

    testsupport::TempDir m_dir{"omvpn-segment"};
    const std::string m_record = m_dir.file("instance-record");
};

TEST_F(UserSegments, OneMakerAtATimeAndTheOthersReachItsByte)
{
    UserSegment first(m_record);
    ASSERT_EQ(first.create(), Result::Created);
    ASSERT_TRUE(first.attached());
    const int id = recorded();
    EXPECT_TRUE(exists(id));

    UserSegment second(m_record);
    EXPECT_EQ(second.create(), Result::Exists);
    EXPECT_FALSE(second.attached());
    ASSERT_TRUE(second.attach());
    *second.byte() = 7;
    EXPECT_EQ(*first.byte(), 7) << "both see one byte";

    // The segment lives while anyone is attached, and goes with the last.
    first.detach();
    UserSegment third(m_record);
    EXPECT_EQ(third.create(), Result::Exists) << "the attached one keeps it";
    second.detach();
    EXPECT_FALSE(exists(id));
    EXPECT_EQ(third.create(), Result::Created);
    EXPECT_NE(recorded(), id);
    EXPECT_EQ(*third.byte(), 0) << "a new segment starts at 0";
}

TEST_F(UserSegments, AMakerKilledWithSigkillLeavesNothing)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        UserSegment held(m_record);
        const char answer = held.create() == Result::Created ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    const int id = recorded();
    UserSegment next(m_record);
    EXPECT_EQ(next.create(), Result::Exists);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(exists(id)) << "the system removed it with its last process";
    EXPECT_EQ(next.create(), Result::Created);
}

// A segment of the user's that nobody is attached to (its maker ended before
// it could mark it for removal) is cleared, and a new one made.
TEST_F(UserSegments, ASegmentNobodyIsAttachedToIsCleared)
{
    const int stale = ::shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(stale, 0);
    ASSERT_TRUE(testsupport::writeFile(m_record, std::to_string(stale) + "\n"));
    UserSegment segment(m_record);
    EXPECT_EQ(segment.create(), Result::Created);
    EXPECT_TRUE(segment.clearedStale());
    EXPECT_FALSE(exists(stale));
    EXPECT_NE(recorded(), stale);
    UserSegment next(m_record);
    EXPECT_EQ(next.create(), Result::Exists);
    EXPECT_FALSE(next.clearedStale());
}

// A record may name an id that is another user's by now (ids are reused),
// and that segment may be open to everybody: it is neither taken for the
// user's own nor written to.
TEST_F(UserSegments, AnotherUsersSegmentIsIgnoredAndNeverWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's segment needs root";
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const int squatted = testsupport::runAsUser(kNobody, [&] {
        const int id = ::shmget(IPC_PRIVATE, 1, IPC_CREAT | 0666);
        return id >= 0 && ::write(made[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id) ? 0 : 1;
    });
    ::close(made[1]);
    ASSERT_EQ(squatted, 0);
    int foreign = -1;
    ASSERT_EQ(::read(made[0], &foreign, sizeof foreign), static_cast<ssize_t>(sizeof foreign));
    ::close(made[0]);
    // Attached by somebody, as a live holder's would be.
    void* kept = ::shmat(foreign, nullptr, 0);
    ASSERT_NE(kept, reinterpret_cast<void*>(-1));
    ASSERT_TRUE(testsupport::writeFile(m_record, std::to_string(foreign) + "\n"));

    UserSegment asker(m_record);
    EXPECT_FALSE(asker.attach()) << "no segment of the user's to reach";
    UserSegment mine(m_record);
    EXPECT_EQ(mine.create(), Result::Created);
    EXPECT_NE(recorded(), foreign);
    ASSERT_TRUE(asker.attach());
    *asker.byte() = 1;
    EXPECT_EQ(*static_cast<volatile unsigned char*>(kept), 0) << "the other user's byte was written";
    ::shmdt(kept);
    ::shmctl(foreign, IPC_RMID, nullptr);
}

TEST_F(UserSegments, ARecordThatIsNoFileOfTheUsersIsRefused)
{
    const std::string target = m_dir.file("elsewhere");
    ASSERT_TRUE(testsupport::writeFile(target, ""));
    ASSERT_EQ(::symlink(target.c_str(), m_record.c_str()), 0);
    UserSegment linked(m_record);
    EXPECT_EQ(linked.create(), Result::Failed);
    EXPECT_EQ(testsupport::readFile(target), "") << "nothing is written through a link";

    const std::string folder = m_dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    UserSegment aFolder(folder);
    EXPECT_EQ(aFolder.create(), Result::Failed);
}

} // namespace
