// Listeners: named service sockets in the run folder, endpoints that can be
// connected to more than once, and a server that survives garbage.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSocket.h"
#include "platform/xpc/tests/XpcTestSupport.h"

using namespace OM::Xpc;
using namespace std::chrono_literals;

namespace {

Interface pingInterface()
{
    Interface i("PingProtocol");
    i.method("ping:reply:", {Arg::Int}, {Arg::Int});
    return i;
}

bool servePing(const std::shared_ptr<Connection>& c)
{
    ExportedObject object(pingInterface());
    object.on("ping:reply:", [](Invocation& inv) { inv.reply({Value(static_cast<long long>(inv.args[0].asInt() + 1))}); });
    c->setExportedObject(std::move(object));
    return true;
}

class TempRoot {
public:
    TempRoot()
    {
        char tmpl[] = "/tmp/xpc-root-XXXXXX";
        path_ = mkdtemp(tmpl);
        old_ = getenv("OMVPN_ROOT") ? getenv("OMVPN_ROOT") : "";
        setenv("OMVPN_ROOT", path_.c_str(), 1);
    }
    ~TempRoot()
    {
        if (old_.empty())
            unsetenv("OMVPN_ROOT");
        else
            setenv("OMVPN_ROOT", old_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string old_;
};

int rawConnect(const Endpoint& endpoint)
{
    std::string error;
    return XpcSocket::connectAbstract(endpoint.socketName(), 2000ms, error);
}

// True when the peer closes the socket within the limit.
bool closedByPeer(int fd)
{
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[256];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

}  // namespace

TEST(XpcListener, NamedServiceLivesInTheRunFolder)
{
    TempRoot root;
    auto listener = Listener::forService("com.example.test");
    ASSERT_TRUE(listener);
    listener->setAcceptHook(servePing);
    listener->resume();
    const std::string path = root.path() + "/run/ombrix/com.example.test.sock";
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(XpcSocket::servicePublished("com.example.test"));

    auto c = Connection::toService("com.example.test");
    c->resume();
    SyncResult r = c->callSync("ping:reply:", {Value(41)}, 5s);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.values[0].asInt(), 42);
    c->invalidate();

    // A second listener may not take over a live name.
    std::string error;
    EXPECT_FALSE(Listener::forService("com.example.test", &error));
    EXPECT_FALSE(error.empty());

    listener->invalidate();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file removed with its listener";
    EXPECT_FALSE(XpcSocket::servicePublished("com.example.test"));
}

TEST(XpcListener, ServiceNamesAndPathsAreChecked)
{
    TempRoot root;
    for (const char* bad : {"", "..", "a/b", "../escape"}) {
        EXPECT_FALSE(Listener::forService(bad)) << bad;
        EXPECT_FALSE(XpcSocket::servicePublished(bad)) << bad;
        auto c = Connection::toService(bad);
        c->resume();
        EXPECT_FALSE(c->isActive()) << bad;
    }
    // A stale socket file (its listener died) is replaced...
    {
        std::string error;
        const std::string path = XpcSocket::servicePath("stale");
        int fd = XpcSocket::listenPath(path, error);
        ASSERT_GE(fd, 0) << error;
        close(fd);  // leaves the file behind, nobody listening
    }
    // A socket file counts as published even with nobody listening on it.
    EXPECT_TRUE(XpcSocket::servicePublished("stale"));
    auto stale = Listener::forService("stale");
    EXPECT_TRUE(stale);
    // ...but a regular file of that name is never removed.
    const std::string plain = XpcSocket::servicePath("plain");
    std::ofstream(plain) << "keep";
    EXPECT_FALSE(Listener::forService("plain"));
    EXPECT_TRUE(std::filesystem::exists(plain));
    EXPECT_FALSE(XpcSocket::servicePublished("plain"));
    EXPECT_FALSE(XpcSocket::servicePublished("absent"));
    // Nobody listening: the connection fails without hanging.
    auto c = Connection::toService("absent");
    c->resume();
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(c->callSync("ping:reply:", {Value(1)}, 5s).error.code, ErrorCode::Invalid);
}

TEST(XpcListener, EndpointCanBeConnectedToMoreThanOnce)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    EXPECT_TRUE(listener->endpoint().isValid());
    EXPECT_NE(listener->endpoint(), Listener::anonymous()->endpoint());
    XpcTest::Events accepted;
    listener->setAcceptHook([&](const std::shared_ptr<Connection>& c) {
        accepted.add("accepted");
        return servePing(c);
    });
    listener->resume();
    std::vector<std::shared_ptr<Connection>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connection::toEndpoint(listener->endpoint()));
        clients.back()->resume();
    }
    for (int i = 0; i < 3; ++i) {
        SyncResult r = clients[static_cast<size_t>(i)]->callSync("ping:reply:", {Value(i)}, 5s);
        ASSERT_TRUE(r.ok()) << r.error.message;
        EXPECT_EQ(r.values[0].asInt(), i + 1);
    }
    EXPECT_EQ(accepted.all().size(), 3u);
    for (auto& c : clients)
        c->invalidate();
    // After the listener is gone its endpoint leads nowhere.
    const Endpoint endpoint = listener->endpoint();
    listener.reset();
    auto late = Connection::toEndpoint(endpoint);
    late->resume();
    EXPECT_FALSE(late->isActive());
}

TEST(XpcListener, GarbageFromAPeerClosesOnlyThatConnection)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    // Shared: the last server connection ends after the test body returns.
    auto invalidated = std::make_shared<XpcTest::Events>();
    listener->setAcceptHook([invalidated](const std::shared_ptr<Connection>& c) {
        c->setInvalidationHandler([invalidated] { invalidated->add("invalidated"); });
        return servePing(c);
    });
    listener->resume();

    const uint32_t tooBig = FrameCodec::kMaxFrameSize + 1;
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"not CBOR", {0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff}},
        {"CBOR but not a message", {0, 0, 0, 1, 0x01}},
        {"frame above the limit",
         {uint8_t(tooBig >> 24), uint8_t(tooBig >> 16), uint8_t(tooBig >> 8), uint8_t(tooBig), 0xa0}},
    };
    size_t expected = 0;
    for (const Row& row : rows) {
        int fd = rawConnect(listener->endpoint());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(XpcSocket::writeAll(fd, row.bytes.data(), row.bytes.size()));
        EXPECT_TRUE(closedByPeer(fd)) << row.name;
        close(fd);
        EXPECT_TRUE(invalidated->waitFor(++expected)) << row.name;
    }
    // The listener still serves well-behaved clients.
    auto c = Connection::toEndpoint(listener->endpoint());
    c->resume();
    EXPECT_TRUE(c->callSync("ping:reply:", {Value(1)}, 5s).ok());
    c->invalidate();
}
