// The session bus a set-group-ID program of ours connects to: only a local
// socket of the user's, named by DBUS_SESSION_BUS_ADDRESS or found in the
// user's runtime folder; never a transport that starts a program or leaves
// the machine, another user's socket or one nobody listens on.
#include "platform/session/SessionBusAddress.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// A listening socket of this process at a path or an abstract name.
class Listener {
public:
    // Failures are only recorded in m_ok, since a constructor cannot use ASSERT; the fixture's
    // SetUp asserts ok().
    Listener(const std::string& name, bool abstract)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name starts with a NUL byte: the zeroed address already has it at index 0,
        // so the name is copied from index 1.
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, name.data(), name.size());
        // For an abstract name each byte within the length counts, trailing zeros included, so the
        // length ends exactly at the name. With "ab" it is the offset of sun_path plus 1 plus 2.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
        // Nobody calls accept: the kernel completes a connection to a listening socket from its
        // backlog, which is enough for a client to connect.
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 8) == 0;
    }
    // Closing does not unlink a path socket; its file stays in the folder until the folder itself
    // goes.
    ~Listener() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Makes a second close, such as the destructor's after an explicit one, do nothing.
        m_fd = -1;
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// The members depend on their order of declaration: the folders exist before the listeners bind in
// them, and m_abstractName is built before m_abstract uses it. The listeners are closed in reverse
// order, before their folders go.
class SessionBusAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mode is set outright, because a runtime folder that others may write in is refused
        // and the rows would then fail for the wrong reason.
        ASSERT_EQ(::chmod(m_runtime.path().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(m_empty.path().c_str(), 0700), 0);
        ASSERT_TRUE(m_bus.ok());
        ASSERT_TRUE(m_spaced.ok());
        ASSERT_TRUE(m_abstract.ok());
        // A socket file nobody listens on any more.
        Listener gone(m_other.file("stale"), false);
        // The listener closes when SetUp returns while its file remains, which gives the "nobody
        // listens" row a real socket that refuses connections.
        ASSERT_TRUE(gone.ok());
    }
    std::string bus() const { return m_runtime.file("bus"); }

    testsupport::TempDir m_runtime{"omvpn-runtime"};
    // The space and the comma are deliberate: a comma separates keys in a bus address, so a path
    // through this folder only works when escaping is handled.
    testsupport::TempDir m_other{"omvpn-other bus,dir"};
    testsupport::TempDir m_empty{"omvpn-empty-runtime"};
    Listener m_bus{m_runtime.file("bus"), false};
    Listener m_spaced{m_other.file("bus"), false};
    // Abstract names are shared across the network namespace rather than kept in a folder, so the
    // pid keeps test runs side by side from colliding.
    const std::string m_abstractName = "omvpn-session-bus-test-" + std::to_string(::getpid());
    Listener m_abstract{m_abstractName, true};
};

TEST_F(SessionBusAddress, OnlyALocalSocketOfTheUsersIsTaken)
{
    const uid_t me = ::geteuid();
    const std::string spaced = m_other.file("bus");
    // The folder's name written in the address syntax.
    std::string spacedEscaped;
    // Turns "bus,dir" into "bus%2cdir" and leaves everything but spaces and commas as it is.
    for (char c : spaced)
        spacedEscaped += c == ' ' ? std::string("%20") : c == ',' ? std::string("%2c") : std::string(1, c);
    struct Row {
        const char* name;
        uid_t user;
        std::string named; // "-": unset
        std::string runtime;
        std::string expected;
    };
    // The expected address carries only the socket: a guid is dropped, and entries ahead of the
    // first local one are passed over. A named address that is unusable does not fall back to the
    // runtime folder, as "autolaunch" shows with a good folder at hand, whereas an unset or empty
    // one does. The rows with me + 4242 ask on behalf of a uid that owns none of the sockets.
    const Row rows[] = {
        {"path", me, "unix:path=" + bus(), "", "unix:path=" + bus()},
        {"path with its guid", me, "unix:path=" + bus() + ",guid=0123abcd", "", "unix:path=" + bus()},
        {"escaped path", me, "unix:path=" + spacedEscaped, "", "unix:path=" + spacedEscaped},
        {"abstract", me, "unix:abstract=" + m_abstractName, "", "unix:abstract=" + m_abstractName},
        {"first local entry", me, "unixexec:path=/bin/sh;tcp:host=127.0.0.1,port=9;unix:path=" + bus(), "",
         "unix:path=" + bus()},
        {"program", me, "unixexec:path=/bin/sh,argv1=-c", "", ""},
        {"network", me, "tcp:host=127.0.0.1,port=9", "", ""},
        {"autolaunch", me, "autolaunch:", m_runtime.path(), ""},
        {"a server's folder", me, "unix:tmpdir=/tmp", "", ""},
        {"relative path", me, "unix:path=bus", "", ""},
        {"two sockets", me, "unix:path=" + bus() + ",abstract=" + m_abstractName, "", ""},
        {"broken escape", me, "unix:path=/tmp/%2", "", ""},
        {"nobody listens", me, "unix:path=" + m_other.file("stale"), "", ""},
        {"no such socket", me, "unix:path=" + m_other.file("none"), "", ""},
        {"another user's socket", me + 4242, "unix:path=" + bus(), "", ""},
        {"another user's listener", me + 4242, "unix:abstract=" + m_abstractName, "", ""},
        {"runtime folder", me, "-", m_runtime.path(), "unix:path=" + bus()},
        {"empty address", me, "", m_runtime.path(), "unix:path=" + bus()},
        {"relative runtime folder", me, "-", "runtime", ""},
        {"another user's runtime folder", me + 4242, "-", m_runtime.path(), ""},
        {"runtime folder without a bus", me, "-", m_empty.path(), ""},
        {"nothing", me, "-", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        // "-" becomes a null pointer and "" stays an empty string, so a variable that is unset and
        // one that is set but empty are tried separately. An empty runtime always means null.
        const std::string found = OM::userSessionBusAddress(row.user, row.named == "-" ? nullptr : row.named.c_str(),
                                                            row.runtime.empty() ? nullptr : row.runtime.c_str(), why);
        EXPECT_EQ(found, row.expected) << why;
        // A reason is given exactly when no address is: a found address must leave why empty.
        EXPECT_EQ(why.empty(), !row.expected.empty()) << why;
    }
}

TEST_F(SessionBusAddress, ARuntimeFolderOthersMayWriteIsRefused)
{
    std::string why;
    // The folder still belongs to the user and its socket still listens, so the mode alone is what
    // causes the refusal.
    ASSERT_EQ(::chmod(m_runtime.path().c_str(), 0777), 0);
    EXPECT_EQ(OM::userSessionBusAddress(::geteuid(), nullptr, m_runtime.path().c_str(), why), "");
    EXPECT_NE(why.find("private"), std::string::npos) << why;
    // Named directly, the socket itself is still the user's.
    EXPECT_EQ(OM::userSessionBusAddress(::geteuid(), ("unix:path=" + bus()).c_str(), nullptr, why),
              "unix:path=" + bus());
    // A socket file that belongs to someone else is refused even when this
    // user's process listens on it.
    if (::geteuid() != 0)
        return;
    // Giving a file to another uid generally takes root, hence the return above for other users. A
    // gid of -1 leaves the group unchanged, so only the owner differs from the address accepted
    // just before.
    ASSERT_EQ(::chown(bus().c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(OM::userSessionBusAddress(::geteuid(), ("unix:path=" + bus()).c_str(), nullptr, why), "");
}

} // namespace
