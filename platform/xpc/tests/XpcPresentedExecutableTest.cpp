// A user's agent that runs as another user than root may not open a root
// client's executable, so a root client presents it: one byte carrying a
// descriptor of its program, the only thing it writes before the agent's
// hello. The agent is a real process run as another user (setpriv); the
// root clients are this test, through the connection and by hand.
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcSocket.h"
#include "tests/support/ChildProcess.h"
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

// One byte with the descriptors given, as presentExecutable sends it.
// `after` travels in the same message as the byte, so the agent finds it
// waiting as soon as it has read the byte.
bool sendWithDescriptors(int fd, uint8_t byte, const std::vector<int>& descriptors,
                         const std::vector<uint8_t>& after = {})
{
    std::vector<uint8_t> bytes{byte};
    bytes.insert(bytes.end(), after.begin(), after.end());
    iovec io{bytes.data(), bytes.size()};
    std::vector<char> control(CMSG_SPACE(descriptors.size() * sizeof(int)), 0);
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), descriptors.data(), descriptors.size() * sizeof(int));
    }
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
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

class PresentedExecutable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the client must be root and the agent another user";
        ::chmod(m_root.path().c_str(), 0755);
        const std::string session = m_root.file("run/user/" + std::to_string(kAgentUid));
        std::filesystem::create_directories(session);
        ASSERT_EQ(::chown(session.c_str(), kAgentUid, kAgentUid), 0);
        ::chmod(session.c_str(), 0700);
        m_agent = std::make_unique<testsupport::Child>(asAgentUser({OMTEST_AGENT_PEER, kName}), agentEnvironment(),
                                                       m_root.file("agent.out"));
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
    size_t admissions() const
    {
        const std::string out = m_agent->output();
        size_t n = 0;
        for (size_t at = out.find("admitted "); at != std::string::npos; at = out.find("admitted ", at + 1))
            ++n;
        return n;
    }
    // Our connection reaches the agent and is served; the agent saw `exe`.
    void expectServedAs(const std::string& exe)
    {
        auto agent = Connection::toUserService(kName, kAgentUid, Connection::Options());
        agent->resume();
        const SyncResult r = agent->callSync("ping:reply:", {Value(1)}, 10s);
        ASSERT_TRUE(r.ok()) << r.error.message << m_agent->output();
        EXPECT_EQ(r.values[0].asInt(), 2);
        agent->invalidate();
        EXPECT_NE(m_agent->output().find("admitted 0 " + exe + "\n"), std::string::npos) << m_agent->output();
    }
    static std::string fileId(const char* path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path, &info), 0);
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    static std::string ownExecutable() { return fileId("/proc/self/exe"); }

    testsupport::TempDir m_root;
    std::unique_ptr<testsupport::Child> m_agent;
};

TEST_F(PresentedExecutable, ARootClientIsKnownToTheAgentByTheProgramItPresents)
{
    expectServedAs(ownExecutable());
    // The agent's user is checked before anything is presented: a session
    // folder that leads to another user's agent gets nothing from root.
    ASSERT_EQ(::symlink(m_root.file("run/user/" + std::to_string(kAgentUid)).c_str(),
                        m_root.file("run/user/" + std::to_string(kAgentUid - 1)).c_str()),
              0);
    auto wrongUser = Connection::toUserService(kName, kAgentUid - 1, Connection::Options());
    wrongUser->resume();
    EXPECT_FALSE(wrongUser->isActive());
    EXPECT_EQ(admissions(), 1u);
}

TEST_F(PresentedExecutable, ARootClientThatPresentsNoSingleRegularFileIsRefusedUnread)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(exe, 0);
    std::vector<uint8_t> frame;
    std::string why;
    ASSERT_TRUE(FrameCodec::encode(Message{MessageKind::Call, 1, "ping:reply:", {Value(1)}, ErrorCode::None, {}},
                                   frame, why));
    struct Row {
        const char* name;
        std::function<bool(int)> act;
    };
    const Row rows[] = {
        {"presents nothing (the check's time runs out)", [](int) { return true; }},
        {"the byte without a descriptor", [](int fd) { return sendWithDescriptors(fd, XpcSocket::kPresentedExecutable, {}); }},
        {"a call in its place",
         [&](int fd) { return XpcSocket::writeAll(fd, frame.data(), frame.size()); }},
        {"a pipe", [&](int fd) { return sendWithDescriptors(fd, XpcSocket::kPresentedExecutable, {pipeFds[0]}); }},
        {"two descriptors",
         [&](int fd) { return sendWithDescriptors(fd, XpcSocket::kPresentedExecutable, {exe, exe}); }},
        {"another byte", [&](int fd) { return sendWithDescriptors(fd, 'X', {exe}); }},
        {"the executable and a call before the hello",
         [&](int fd) { return sendWithDescriptors(fd, XpcSocket::kPresentedExecutable, {exe}, frame); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = rawConnect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(row.act(fd));
        EXPECT_TRUE(closedUngreeted(fd));
        ::close(fd);
    }
    EXPECT_EQ(admissions(), 0u) << m_agent->output();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(exe);
    // The agent goes on serving a client that presents its program.
    expectServedAs(ownExecutable());
}

} // namespace

// A client of the agent's own user closes itself to that user's other
// processes before it connects, and the agent, which has no more rights
// than its user, may then not open the client's executable: the client
// presents it, as root does.
TEST_F(PresentedExecutable, AClientOfTheAgentsOwnUserIsKnownByTheProgramItPresents)
{
    testsupport::Child client(asAgentUser({OMTEST_AGENT_PEER, "--client", kName}), agentEnvironment(),
                              m_root.file("client.out"));
    EXPECT_EQ(client.waitExit(20s), 0) << client.output() << m_agent->output();
    EXPECT_TRUE(client.waitForLine("pong 2", 0ms)) << client.output();
    EXPECT_TRUE(client.waitForLine("closed yes", 0ms)) << client.output();
    EXPECT_TRUE(m_agent->waitForLine("admitted " + std::to_string(kAgentUid) + " " + fileId(OMTEST_AGENT_PEER), 0ms))
        << m_agent->output();
}
