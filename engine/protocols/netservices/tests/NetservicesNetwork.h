// The network the resolver and captive-portal tests run on: the whole test
// process moves, once, into network and mount namespaces of its own (only
// loopback, up), with private /etc/resolv.conf and /etc/hosts bound over the
// host's. c-ares and libcurl therefore ask the test's DNS server on
// 127.0.0.1:53, and every probe goes to an address inside that namespace.
// Needs root; without it the tests skip.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace netservicestest {

inline std::string scriptPath(const std::string& name)
{
    return std::string(OMVPN_NETSERVICES_TEST_DIR) + "/" + name;
}

// Set up by the environment below; "" when the process is in its namespaces.
inline std::string& networkError()
{
    static std::string error = "not set up";
    return error;
}

class PrivateNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (geteuid() != 0) {
            networkError() = "needs root";
            return;
        }
        networkError() = enter();
    }

private:
    std::string enter()
    {
        // Before any thread exists: a mount namespace can only be entered by
        // a single-threaded process.
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("private mounts: ") + std::strerror(errno);
        const std::string resolv = m_dir.file("resolv.conf");
        const std::string hosts = m_dir.file("hosts");
        if (!testsupport::writeFile(resolv, "nameserver 127.0.0.1\n") ||
            !testsupport::writeFile(hosts, "127.0.0.1 localhost\n::1 localhost\n"))
            return "cannot write resolver files";
        if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind resolv.conf: ") + std::strerror(errno);
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind hosts: ") + std::strerror(errno);
        const auto up = testsupport::run({"/usr/sbin/ip", "link", "set", "lo", "up"});
        if (up.exitCode != 0)
            return "loopback up: " + up.err;
        // Probes go straight to the namespace's servers, never to a proxy
        // the environment may name.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        return std::string();
    }

    testsupport::TempDir m_dir;
};

// One environment for the whole test program, whichever files include this.
[[maybe_unused]] inline ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

// Skips the test where the private network could not be made.
#define NETSERVICES_REQUIRE_PRIVATE_NETWORK()                                                                          \
    do {                                                                                                               \
        if (netservicestest::networkError() == "needs root")                                                          \
            GTEST_SKIP() << "needs root for a private network namespace";                                             \
        ASSERT_EQ(netservicestest::networkError(), "") << "the private network could not be made";                   \
    } while (0)

// The test's DNS server on 127.0.0.1:53, with its arguments
// (netservices_dns_stub.py: --a NAME=IPV4, --aaaa NAME=IPV6, --silent,
// --silent-name NAME).
inline std::unique_ptr<testsupport::Child> startDns(const testsupport::TempDir& dir,
                                                    const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", scriptPath("netservices_dns_stub.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    // A file of its own per start, so an earlier server's "ready" is never
    // taken for this one's.
    static int started = 0;
    const std::string out = dir.file("dns-" + std::to_string(++started) + ".out");
    auto child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{}, out);
    if (!child->waitForLine("ready"))
        return nullptr;
    return child;
}

// The number of lines of `text` that contain `part`.
inline size_t countLines(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace netservicestest
