// The route look-up against `ip route get` inside a namespace of the test's
// own, and the fail-closed answers of the interface check.
#include "platform/route/RouteLookup.h"
#include "tests/netns/NetNamespace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>

using testsupport::NetNamespace;

namespace {

// Gives each test a network namespace with known routes, so the expected devices do not depend on
// the host's own routing. A test that needs other routes calls makeNamespace() again and changes
// the new namespace.
class RouteLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so the body never sees the null
        // ns.
        if (!NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        makeNamespace();
    }

    // A fresh namespace with two links, an IPv4 default route via a0 and an
    // IPv6 default route via a1.
    void makeNamespace()
    {
        // Drops the old namespace before the new one is built; the assignment alone would
        // construct the second while the first still existed.
        ns.reset();
        ns = std::make_unique<NetNamespace>();
        ASSERT_TRUE(ns->ok());
        ASSERT_TRUE(ns->addLink("a0"));
        ASSERT_TRUE(ns->addLink("a1"));
        for (auto args : std::vector<std::vector<std::string>>{
                 {"addr", "add", "10.1.0.1/24", "dev", "a0"},
                 {"addr", "add", "10.2.0.1/24", "dev", "a1"},
                 {"-6", "addr", "add", "fd00:2::1/64", "dev", "a1", "nodad"},
                 {"route", "add", "default", "via", "10.1.0.254", "dev", "a0"},
                 {"route", "add", "192.0.2.0/24", "via", "10.2.0.254", "dev", "a1"},
                 {"-6", "route", "add", "default", "via", "fd00:2::fe", "dev", "a1"}}) {
            std::string err;
            ASSERT_TRUE(ns->ip(args, &err)) << err;
        }
    }

    // The device `ip route get` names, or "" when it finds no route.
    std::string ipRouteGet(const std::string& destination)
    {
        auto r = ns->exec({"ip", "route", "get", destination});
        std::smatch match;
        if (r.exitCode != 0 || !std::regex_search(r.out, match, std::regex(" dev (\\S+)")))
            return {};
        return match[1];
    }

    std::unique_ptr<NetNamespace> ns;
};

TEST_F(RouteLookupTest, AgreesWithIpRouteGet)
{
    struct Row { const char* name; const char* destination; bool ipv6; const char* expectedDevice; };
    const Row rows[] = {
        {"on-link a0", "10.1.0.7", false, "a0"},
        {"on-link a1", "10.2.0.9", false, "a1"},
        {"static route via a1", "192.0.2.5", false, "a1"},
        {"default route", "198.51.100.1", false, "a0"},
        {"own address", "10.2.0.1", false, "lo"},
        {"loopback", "127.0.0.1", false, "lo"},
        {"v6 on-link", "fd00:2::5", true, "a1"},
        {"v6 default", "2001:db8::1", true, "a1"},
    };
    NetNamespace::Enter inside(*ns);
    ASSERT_TRUE(inside.ok());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string fromIp = ipRouteGet(row.destination);
        // Holds the reference itself to a fixed device first, so that a failing `ip` command
        // cannot agree with a failing look-up.
        ASSERT_EQ(fromIp, row.expectedDevice);
        RouteLookup::Result result = RouteLookup::lookup(row.destination, row.ipv6);
        ASSERT_TRUE(result.ok) << "errno " << result.error;
        EXPECT_EQ(result.interfaceName, fromIp);
        EXPECT_TRUE(RouteLookup::isRouteToInterface(row.destination, fromIp, row.ipv6));
        // The fixture creates no tun9, so this shows that a good answer naming another interface
        // is refused.
        EXPECT_FALSE(RouteLookup::isRouteToInterface(row.destination, "tun9", row.ipv6));
    }
}

TEST_F(RouteLookupTest, FailsClosedWhenTheCheckCannotBeAnswered)
{
    struct Row { const char* name; const char* destination; bool ipv6; };
    const Row rows[] = {
        {"not an address", "not-an-ip", false},
        {"v4 text asked as v6", "198.51.100.1", true},
        {"v6 text asked as v4", "fd00:2::5", false},
    };
    NetNamespace::Enter inside(*ns);
    ASSERT_TRUE(inside.ok());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RouteLookup::Result result = RouteLookup::lookup(row.destination, row.ipv6);
        EXPECT_FALSE(result.ok);
        // Separates "could not ask" from "the kernel has no way out"; with noRoute set, the
        // interface check would have to answer true.
        EXPECT_FALSE(result.noRoute);
        EXPECT_NE(result.error, 0);
        // The empty name is tried because Result::interfaceName is empty by default: comparing
        // names without looking at ok first would find them equal.
        for (const char* device : {"a0", "a1", "lo", ""})
            EXPECT_FALSE(RouteLookup::isRouteToInterface(row.destination, device, row.ipv6)) << device;
    }
    // An empty destination switches the check off; that is not an error.
    EXPECT_TRUE(RouteLookup::isRouteToInterface("", "a0", false));
}

// The kernel saying that nothing leaves for the host is an answer: no
// traffic can leak that way, so the check passes for any interface.
TEST_F(RouteLookupTest, NoWayOutCountsAsNotLeaking)
{
    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> setup; // `ip` commands before the look-up
        const char* destination;
        bool ipv6;
        int expectedError;
    };
    // The unreachable, prohibit and blackhole routes are more specific than the default route,
    // which stays in place, so they decide the answer. A blackhole gives EINVAL, the same errno as
    // a bad address text, so only noRoute tells these two apart.
    const Row rows[] = {
        {"v6 without a default route", {{"-6", "route", "del", "default"}}, "2001:db8::1", true, ENETUNREACH},
        {"v4 without a default route", {{"route", "del", "default"}}, "198.51.100.1", false, ENETUNREACH},
        {"v4 unreachable route", {{"route", "add", "unreachable", "198.51.100.0/24"}}, "198.51.100.1", false,
         EHOSTUNREACH},
        {"v4 prohibit route", {{"route", "add", "prohibit", "198.51.100.0/24"}}, "198.51.100.1", false, EACCES},
        {"v4 blackhole route", {{"route", "add", "blackhole", "198.51.100.0/24"}}, "198.51.100.1", false, EINVAL},
        {"v6 unreachable route", {{"-6", "route", "add", "unreachable", "2001:db8::/32"}}, "2001:db8::1", true,
         EHOSTUNREACH},
        {"v6 prohibit route", {{"-6", "route", "add", "prohibit", "2001:db8::/32"}}, "2001:db8::1", true, EACCES},
        {"v6 blackhole route", {{"-6", "route", "add", "blackhole", "2001:db8::/32"}}, "2001:db8::1", true, EINVAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeNamespace();
        // A failed ASSERT inside makeNamespace() returns from that function only, so the test has
        // to stop itself here.
        ASSERT_FALSE(HasFatalFailure());
        for (const auto& args : row.setup) {
            std::string err;
            ASSERT_TRUE(ns->ip(args, &err)) << err;
        }
        // Declared inside the loop body, so it is destroyed before the next row's makeNamespace()
        // replaces the namespace it refers to.
        NetNamespace::Enter inside(*ns);
        ASSERT_TRUE(inside.ok());
        ASSERT_EQ(ipRouteGet(row.destination), "") << "ip route get finds no way out either";
        RouteLookup::Result result = RouteLookup::lookup(row.destination, row.ipv6);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.noRoute);
        EXPECT_EQ(result.error, row.expectedError) << std::strerror(result.error);
        for (const char* device : {"a0", "a1", "lo"})
            EXPECT_TRUE(RouteLookup::isRouteToInterface(row.destination, device, row.ipv6)) << device;
    }
}

} // namespace
