// A user's agent run as another user than root may look into none of the
// peers it serves: not into root's processes, nor into a set-group-ID
// program its own user runs. Such a peer proves itself by the group the
// kernel recorded when it connected, like every other, and nothing it says
// of itself counts: a descriptor of a program it presents is refused with
// it. The agent is a real process run as another user (setpriv), with the
// group rule the analytics agent has; its clients are this test (root, with
// and without the group as its effective group) and the agent's own program
// run by its user, plain and installed set-group-ID.
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/RealHelper.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

using namespace OM::Xpc;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kAgentUid = 65534;
constexpr const char* kName = "com.example.agent";
constexpr const char* kGroup = "example_clients";

// One byte carrying a descriptor of our executable, and `after` in the same
// message: what a client that presented its program used to send before
// the hello.
bool presentExecutable(int fd, const std::vector<uint8_t>& after = {})
{
    const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> bytes{'E'};
    bytes.insert(bytes.end(), after.begin(), after.end());
    iovec io{bytes.data(), bytes.size()};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &exe, sizeof(int));
    const bool sent = ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::close(exe);
    return sent;
}

// True when the agent closes the socket without ever greeting it (with a
// reset when it closed on bytes it left unread).
bool closedUngreeted(int fd)
{
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    return false;
}

class PeerGroupAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the clients must be root and the agent another user";
        ::chmod(m_root.path().c_str(), 0755);
        std::filesystem::create_directories(m_root.file("etc"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/group"),
                                           "root:x:0:\n" + std::string(kGroup) + ":x:"
                                               + std::to_string(testsupport::kTestClientGid) + ":\nnogroup:x:65534:\n"));
        const std::string session = m_root.file("run/user/" + std::to_string(kAgentUid));
        std::filesystem::create_directories(session);
        ASSERT_EQ(::chown(session.c_str(), kAgentUid, kAgentUid), 0);
        ::chmod(session.c_str(), 0700);
        m_agent = std::make_unique<testsupport::Child>(asAgentUser({OMTEST_AGENT_PEER, kName, kGroup}),
                                                       agentEnvironment(), m_root.file("agent.out"));
        ASSERT_TRUE(m_agent->waitForOutput("listening")) << m_agent->output();
        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("OMVPN_ROOT"); }

    static std::vector<std::string> asAgentUser(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(kAgentUid),
                                   "--regid=" + std::to_string(kAgentUid), "--clear-groups", "--"});
        return argv;
    }
    std::map<std::string, std::string> agentEnvironment() const
    {
        return {{"OMVPN_ROOT", m_root.path()}, {"XDG_RUNTIME_DIR", "/run/user/" + std::to_string(kAgentUid)}};
    }

    int rawConnect() const
    {
        std::string error;
        const int fd = XpcSocket::connectPath(XpcSocket::userServicePath(kName, kAgentUid), 5000ms, error);
        EXPECT_GE(fd, 0) << error;
        return fd;
    }
    size_t count(const std::string& text) const
    {
        const std::string out = m_agent->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    // Whether a call of ours on a connection of our own is served.
    bool served()
    {
        auto agent = Connection::toUserService(kName, kAgentUid, Connection::Options());
        agent->resume();
        const SyncResult r = agent->callSync("ping:reply:", {Value(1)}, 10s);
        agent->invalidate();
        return r.ok() && r.values.size() == 1 && r.values[0].asInt() == 2;
    }

    testsupport::TempDir m_root;
    std::unique_ptr<testsupport::Child> m_agent;
};

TEST_F(PeerGroupAgent, RootIsServedByItsGroupAndNeverByBeingRoot)
{
    EXPECT_FALSE(served());
    EXPECT_FALSE(served());
    {
        testsupport::EffectiveIds group(0, testsupport::kTestClientGid);
        ASSERT_TRUE(group.ok());
        EXPECT_TRUE(served()) << m_agent->output();
    }
    // The agent could not look into root's process: it knows it by its
    // group alone.
    EXPECT_EQ(count("admitted 0 none group\n"), 1u) << m_agent->output();
    EXPECT_EQ(count("admitted "), 1u) << m_agent->output();
    // Root without the group, refused twice, is one peer: logged once.
    EXPECT_EQ(count("uid 0 gid 0: it does not run as the group " + std::string(kGroup)), 1u) << m_agent->output();
}

TEST_F(PeerGroupAgent, AProgramAPeerPresentsCountsForNothing)
{
    std::vector<uint8_t> frame;
    std::string why;
    ASSERT_TRUE(FrameCodec::encode(Message{MessageKind::Call, 1, "ping:reply:", {Value(1)}, ErrorCode::None, {}},
                                   frame, why));
    struct Row {
        const char* name;
        bool withGroup;
        std::vector<uint8_t> after;
    };
    const Row rows[] = {
        {"root presents its program", false, {}},
        {"root presents its program and calls", false, frame},
        {"root with the group presents its program", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The agent looks at the connection only once all was sent.
        ASSERT_TRUE(m_agent->stopAll());
        std::unique_ptr<testsupport::EffectiveIds> group;
        if (row.withGroup)
            group = std::make_unique<testsupport::EffectiveIds>(0, testsupport::kTestClientGid);
        const int fd = rawConnect();
        group.reset();
        const bool sent = fd >= 0 && presentExecutable(fd, row.after);
        m_agent->signal(SIGCONT);
        ASSERT_TRUE(sent);
        EXPECT_TRUE(closedUngreeted(fd));
        ::close(fd);
    }
    EXPECT_EQ(count("admitted "), 0u) << m_agent->output();
    EXPECT_NE(m_agent->output().find("it wrote before it was admitted"), std::string::npos) << m_agent->output();
}

// The agent's own user runs the agent's program as a client: refused as
// it is, served once installed set-group-ID (closed to its user by the
// kernel, so the agent knows it by its group alone).
TEST_F(PeerGroupAgent, AClientOfTheAgentsOwnUserIsServedOnlyRunSetGroupId)
{
    const std::string setGid = testsupport::setGidCopy(OMTEST_AGENT_PEER);
    ASSERT_FALSE(setGid.empty());
    struct Row {
        const char* name;
        std::string program;
        bool served;
    };
    const Row rows[] = {
        {"as built", OMTEST_AGENT_PEER, false},
        {"installed set-group-ID", setGid, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::Child client(asAgentUser({row.program, "--client", kName}), agentEnvironment(),
                                  m_root.file("client.out"));
        EXPECT_EQ(client.waitExit(20s), row.served ? 0 : 1) << client.output() << m_agent->output();
        EXPECT_EQ(client.waitForLine("pong 2", 0ms), row.served) << client.output();
        EXPECT_TRUE(client.waitForLine("closed yes", 0ms)) << client.output();
    }
    EXPECT_EQ(count("admitted " + std::to_string(kAgentUid) + " none group\n"), 1u) << m_agent->output();
    EXPECT_EQ(count("admitted "), 1u) << m_agent->output();
}

} // namespace
