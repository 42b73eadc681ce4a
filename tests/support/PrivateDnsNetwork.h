// PrivateDnsNetwork: moves this process into network and mount namespaces of
// its own, with only a loopback link (up) and a private /etc/resolv.conf
// bind-mounted over the host's, naming a DNS server the object runs on
// 127.0.0.1:53 (tests/support/dns_server.py). Name resolution of the process
// then reaches that server and nothing else; the host's network and DNS are
// never touched. Needs root.
//
// The namespaces are the calling thread's: make the object before the code
// under test starts its threads, which then inherit them. The server ends
// with the object; the namespaces with the process.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef OMVPN_TEST_DNS_SERVER
#error "OMVPN_TEST_DNS_SERVER must name tests/support/dns_server.py"
#endif

namespace testsupport {

class PrivateDnsNetwork {
public:
    // `serverArgs`: the server's records and delays ("--a", "name=ip", ...).
    explicit PrivateDnsNetwork(const std::vector<std::string>& serverArgs)
    {
        if (::geteuid() != 0) {
            m_error = "needs root for network and mount namespaces";
            return;
        }
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            fail("unshare");
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("private mounts");
            return;
        }
        const std::string resolvConf = m_dir.file("resolv.conf");
        writeFile(resolvConf, "nameserver 127.0.0.1\n");
        if (::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            fail("bind resolv.conf");
            return;
        }
        m_mounted = true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0)
            ::close(fd);
        if (!up) {
            fail("loopback up");
            return;
        }
        std::vector<std::string> argv{"/usr/bin/python3", OMVPN_TEST_DNS_SERVER, "127.0.0.1", "53"};
        argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
        m_server = std::make_unique<Child>(argv, std::map<std::string, std::string>{{"PYTHONUNBUFFERED", "1"}},
                                           m_dir.file("dns.log"));
        if (!m_server->waitForLine("ready", std::chrono::seconds(20))) {
            m_error = "the DNS server did not start: " + m_server->output();
            return;
        }
        m_ok = true;
    }
    ~PrivateDnsNetwork()
    {
        m_server.reset();
        // Gone before its file goes, so that a later object of this process
        // can mount its own.
        if (m_mounted)
            ::umount2("/etc/resolv.conf", MNT_DETACH);
    }
    PrivateDnsNetwork(const PrivateDnsNetwork&) = delete;
    PrivateDnsNetwork& operator=(const PrivateDnsNetwork&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // How many questions for `name` of `type` ("A", "AAAA") reached the server.
    size_t queries(const std::string& name, const std::string& type) const
    {
        const std::string line = "query " + name + " " + type + "\n";
        const std::string out = m_server ? m_server->output() : std::string();
        size_t count = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++count;
        return count;
    }
    std::string serverLog() const { return m_server ? m_server->output() : std::string(); }

private:
    void fail(const char* step) { m_error = std::string(step) + ": " + std::strerror(errno); }

    TempDir m_dir{"omvpn-dns"};
    std::unique_ptr<Child> m_server;
    bool m_mounted = false;
    bool m_ok = false;
    std::string m_error;
};

} // namespace testsupport
