#include "platform/syslog/SysLogSocket.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A datagram socket bound at a path stands in for the syslog daemon. A send
// to a Unix datagram socket is queued at the receiver before it returns, so
// reading without waiting sees every message that was sent.
class Daemon {
public:
    explicit Daemon(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Daemon()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool bound() const { return m_bound; }
    // The next queued message, or "" when none is queued.
    std::string next()
    {
        char buffer[512];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

const std::string kPid = std::to_string(::getpid());

TEST(SysLogSocket, SendsOneDatagramAndDropsWithoutADaemon)
{
    testsupport::TempDir dir;
    OM::SysLogSocket socket;
    EXPECT_FALSE(socket.send(dir.file("missing"), 11, "tag", "dropped"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("plain"), "not a socket"));
    EXPECT_FALSE(socket.send(dir.file("plain"), 11, "tag", "dropped"));
    EXPECT_FALSE(socket.send(dir.file(std::string(200, 'x')), 11, "tag", "path longer than a socket address"));

    Daemon daemon(dir.file("log"));
    ASSERT_TRUE(daemon.bound());
    EXPECT_TRUE(socket.send(dir.file("log"), 14, "Sub", "[cat] hello"));
    EXPECT_EQ(daemon.next(), "<14>Sub[" + kPid + "]: [cat] hello");
    EXPECT_EQ(daemon.next(), "");
}

TEST(SysLogSocket, FollowsAMovedPathAndARestartedDaemon)
{
    testsupport::TempDir dir;
    OM::SysLogSocket socket;
    Daemon first(dir.file("first"));
    Daemon second(dir.file("second"));
    ASSERT_TRUE(first.bound() && second.bound());

    EXPECT_TRUE(socket.send(dir.file("first"), 13, "t", "one"));
    EXPECT_TRUE(socket.send(dir.file("second"), 13, "t", "two"));
    EXPECT_EQ(first.next(), "<13>t[" + kPid + "]: one");
    EXPECT_EQ(first.next(), "");
    EXPECT_EQ(second.next(), "<13>t[" + kPid + "]: two");

    // The daemon restarts at the same path: the message that finds the old
    // socket gone is dropped, the next one reaches the new daemon.
    {
        Daemon old(dir.file("third"));
        ASSERT_TRUE(old.bound());
        EXPECT_TRUE(socket.send(dir.file("third"), 13, "t", "before"));
        EXPECT_EQ(old.next(), "<13>t[" + kPid + "]: before");
    }
    Daemon restarted(dir.file("third"));
    ASSERT_TRUE(restarted.bound());
    EXPECT_FALSE(socket.send(dir.file("third"), 13, "t", "lost"));
    EXPECT_TRUE(socket.send(dir.file("third"), 13, "t", "after"));
    EXPECT_EQ(restarted.next(), "<13>t[" + kPid + "]: after");
}

} // namespace
