// A file handed over into another user's folder as that user: it arrives
// whole and the user's own, what is under the name stays when asked to, and
// a copy that the user stops (the hand-over then gives up at its time limit)
// or kills halfway leaves no partial file in the folder.
#include "platform/process/FileHandOver.h"

#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uid_t kUser = 65534; // nobody

std::vector<std::string> entriesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// A child of this process running as `uid` (the hand-over's copier), or 0.
pid_t childRunningAs(uid_t uid)
{
    std::vector<pid_t> found;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::istringstream status(testsupport::readFile("/proc/" + std::to_string(pid) + "/status"));
            pid_t parent = -1;
            long owner = -1;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("PPid:", 0) == 0)
                    parent = static_cast<pid_t>(std::atol(line.c_str() + 5));
                else if (line.rfind("Uid:", 0) == 0)
                    owner = std::atol(line.c_str() + 4);
            }
            if (parent == ::getpid() && owner == static_cast<long>(uid))
                found.push_back(pid);
        }
        ::closedir(proc);
    }
    return found.size() == 1 ? found.front() : 0;
}

// Holds every read of a file until the test lets them go (a permission
// event of fanotify, which the kernel waits on before the read): a reader
// held there is surely in the middle of its work when the test acts,
// however busy the machine. Closing the gate lets every held read go on.
class ReadGate {
public:
    explicit ReadGate(const std::string& path)
        : m_group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC))
    {
        if (m_group >= 0 && ::fanotify_mark(m_group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0)
            open();
    }
    ~ReadGate() { open(); }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    bool closed() const { return m_group >= 0; }
    // True once a read waits at the gate (within `limit`).
    bool waitForRead(std::chrono::milliseconds limit)
    {
        pollfd ready{m_group, POLLIN, 0};
        fanotify_event_metadata event{};
        if (m_group < 0 || ::poll(&ready, 1, static_cast<int>(limit.count())) != 1
            || ::read(m_group, &event, sizeof event) < static_cast<ssize_t>(sizeof event))
            return false;
        m_held = event.fd;
        return true;
    }
    void open()
    {
        if (m_held >= 0) {
            const fanotify_response allow{m_held, FAN_ALLOW};
            // Should the answer fail, closing the group below allows the read.
            const ssize_t answered = ::write(m_group, &allow, sizeof allow);
            (void)answered;
            ::close(m_held);
            m_held = -1;
        }
        if (m_group >= 0)
            ::close(m_group);
        m_group = -1;
    }

private:
    int m_group;
    int m_held = -1;
};

class FileHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "handing a file over to another user needs root";
        // The user reaches its folder, which is its own.
        ::chmod(m_dir.path().c_str(), 0755);
        m_folder = m_dir.makeDirs("documents");
        ASSERT_EQ(::chown(m_folder.c_str(), kUser, kUser), 0);
        ::chmod(m_folder.c_str(), 0700);
    }

    // A source of `size` bytes (sparse beyond the text), opened for reading.
    int source(const std::string& text, off_t size)
    {
        const std::string path = m_dir.file("source");
        EXPECT_TRUE(testsupport::writeFile(path, text));
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return reopenSource();
    }
    // The source opened anew: a read gate sees only reads through a
    // descriptor opened after it was set.
    int reopenSource()
    {
        if (m_source >= 0)
            ::close(m_source);
        m_source = ::open(m_dir.file("source").c_str(), O_RDONLY | O_CLOEXEC);
        return m_source;
    }

    void TearDown() override
    {
        if (m_source >= 0)
            ::close(m_source);
    }

    testsupport::TempDir m_dir{"omvpn-handover"};
    std::string m_folder;
    int m_source = -1;
};

TEST_F(FileHandOver, TheFileArrivesWholeAndTheUsersOwn)
{
    const int fd = source("support data", 12);
    for (const auto existing : {OM::ExistingFile::Keep, OM::ExistingFile::Replace}) {
        ::unlink((m_folder + "/Info.zip").c_str());
        ASSERT_EQ(OM::handOverFileAs(kUser, kUser, fd, m_folder, "Info.zip", 0600, existing), 0);
        struct stat info {};
        ASSERT_EQ(::lstat((m_folder + "/Info.zip").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(testsupport::readFile(m_folder + "/Info.zip"), "support data");
        EXPECT_EQ(entriesIn(m_folder), std::vector<std::string>{"Info.zip"}) << "no copy is left beside it";
    }
    // Kept: what is there stays, and so does nothing else.
    ASSERT_TRUE(testsupport::writeFile(m_folder + "/Info.zip", "the user's"));
    EXPECT_EQ(OM::handOverFileAs(kUser, kUser, fd, m_folder, "Info.zip", 0600, OM::ExistingFile::Keep), EEXIST);
    EXPECT_EQ(testsupport::readFile(m_folder + "/Info.zip"), "the user's");
    EXPECT_EQ(entriesIn(m_folder), std::vector<std::string>{"Info.zip"});
    // Replaced: the new file takes the name.
    EXPECT_EQ(OM::handOverFileAs(kUser, kUser, fd, m_folder, "Info.zip", 0600, OM::ExistingFile::Replace), 0);
    EXPECT_EQ(testsupport::readFile(m_folder + "/Info.zip"), "support data");
}

// The user stops the copying child (the hand-over waits out its time limit,
// short here) or kills it, while it copies: the hand-over fails and the
// half-written copy is gone from the folder.
TEST_F(FileHandOver, ACopyTheUserStopsOrKillsLeavesNoPartialFile)
{
    const struct {
        const char* name;
        int signal;
        int result;
        std::chrono::seconds limit;
    } rows[] = {
        {"stopped", SIGSTOP, ETIMEDOUT, 1s},
        // The kill, not the time limit, ends this one.
        {"killed", SIGKILL, EINTR, 60s},
    };
    source("", off_t{256} << 20);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The copier's first read waits until the user has acted, so the
        // signal meets a copy under way (its file made, nothing copied).
        ReadGate gate(m_dir.file("source"));
        ASSERT_TRUE(gate.closed()) << "no read gate: " << std::strerror(errno);
        const int fd = reopenSource();
        auto handOver = std::async(std::launch::async, [&] {
            return OM::handOverFileAs(kUser, kUser, fd, m_folder, "TaveloSupportInfo.zip", 0600,
                                      OM::ExistingFile::Replace, row.limit);
        });
        pid_t copier = 0;
        ASSERT_TRUE(testsupport::waitUntil([&] { return (copier = childRunningAs(kUser)) != 0; }, 20s, 1ms));
        ASSERT_TRUE(gate.waitForRead(20s)) << "the copier never read its source";
        EXPECT_EQ(entriesIn(m_folder).size(), 1u) << "the copy is not there while it is made";
        ASSERT_EQ(testsupport::runAsUser(kUser, [&] { return ::kill(copier, row.signal) == 0 ? 0 : errno; }), 0);
        gate.open();
        ASSERT_EQ(handOver.wait_for(90s), std::future_status::ready);
        EXPECT_EQ(handOver.get(), row.result);
        EXPECT_EQ(entriesIn(m_folder), std::vector<std::string>{}) << "a partial copy is left";
    }
}

} // namespace
