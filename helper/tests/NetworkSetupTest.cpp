// DNS set-up and the default route for real: resolv.conf is a bind mount in
// a private mount namespace of this test process, the network is a
// namespace of the test's own, the tunnel record is what openvpn's route-up
// script writes. Nothing of the host's DNS or routes is read or changed.
#include "common/Log.h"
#include "helper/VELNetworkSetup.h"
#include "helper/VELRouteMgr.h"
#include "helper/tests/MemorySettings.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

using testsupport::NetNamespace;

namespace {

// Drives VELNetworkSetup and VELRouteMgr against a real resolv.conf mount and real links, then
// checks the file, the stored service id, the flush count and the log. The fixture first makes the
// mounts private, builds two links, binds resolv.conf and only then enters the network namespace;
// TearDown undoes this. Each test shapes its case through three inputs: the default route, the
// tunnel record and the DHCP lease file. This text is what a restore must bring back byte for
// byte, so it holds a comment and an options line besides the servers.
const std::string kOriginal = "# made by the network's own tools\nsearch example.test\nnameserver 192.0.2.53\n"
                              "nameserver 192.0.2.54\noptions ndots:2\n";

// This process gets a mount namespace of its own, with nothing shared back
// to the host, before the first bind mount.
bool privateMounts()
{
    // The static makes this happen once per process, and later tests reuse the first outcome. The
    // order matters: marking "/" private before a successful unshare would change the host's own
    // mounts. Without the private mark, a bind mount could spread back to the host where "/" is
    // shared.
    static const bool done = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

pid_t deadPid()
{
    // The child exits at once and waitpid reaps it, so not even a zombie keeps the number alive; a
    // zombie would still answer kill(pid, 0). The kernel may hand the number out again later, so
    // use it soon.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class NetworkSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network and mount namespaces";
        // An assertion here ends SetUp before any mount is made. TearDown runs after a failed or
        // skipped SetUp too, so it has to cope with a half-built fixture.
        ASSERT_TRUE(privateMounts()) << "no private mount namespace: nothing may be mounted";
        ASSERT_TRUE(m_ns.ok());
        for (const char* link : {"wan0", "wan1"})
            ASSERT_TRUE(m_ns.addLink(link));
        for (const auto& args : std::vector<std::vector<std::string>>{{"addr", "add", "10.20.0.2/24", "dev", "wan0"},
                                                                      {"addr", "add", "10.30.0.2/24", "dev", "wan1"}})
            ASSERT_TRUE(m_ns.ip(args));
        for (const char* folder : {"etc", "admin", "var", "var/lib", "var/lib/dhcp"})
            ::mkdir(m_root.file(folder).c_str(), 0755);
        // A bind mount of a file needs an existing file as its target, so an empty one is put
        // there first.
        testsupport::writeFile(m_root.file("etc/resolv.conf"), "");
        m_resolvSource = m_files.file("resolv.conf");
        testsupport::writeFile(m_resolvSource, kOriginal);
        ASSERT_EQ(::mount(m_resolvSource.c_str(), m_root.file("etc/resolv.conf").c_str(), nullptr, MS_BIND, nullptr), 0);
        m_mounted = true;

        // Entering changes the network namespace of the calling thread, and the test body then
        // runs inside it until TearDown resets this.
        m_enter = std::make_unique<NetNamespace::Enter>(m_ns);
        ASSERT_TRUE(m_enter->ok());
        m_environment.store.recordsFolder = m_root.file("admin");
        m_environment.settings = m_settings;
        m_environment.flushDnsCache = [this] { ++m_flushes; };
        OM::Log::setLevel(OM::LogTrace);
        // The sink captures this fixture, so it must be taken out before the fixture is destroyed.
        // The lock lets lines arrive from other threads while log() reads.
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += line + "\n";
        });
    }
    void TearDown() override
    {
        // The sink goes first because it writes into m_log. The unmount must come before m_root is
        // destroyed, as a mounted file cannot be deleted from its folder; MNT_DETACH lets it
        // succeed even if something still has the file open.
        OM::Log::restoreConsoleSink();
        m_enter.reset();
        if (m_mounted)
            ::umount2(m_root.file("etc/resolv.conf").c_str(), MNT_DETACH);
    }

    void defaultVia(const std::string& router, const std::string& device)
    {
        m_ns.ip({"route", "del", "default"});
        std::string err;
        ASSERT_TRUE(m_ns.ip({"route", "add", "default", "via", router, "dev", device}, &err)) << err;
    }
    // Replaces the whole record. An empty service still writes the line "Service=", which is a
    // different case from a record without that line. Servers are separated by spaces.
    void writeRecord(const std::string& device, long pid, const std::string& service, const std::string& servers)
    {
        testsupport::writeFile(m_root.file("admin/OmVpn.state"), "TunnelDevice=" + device + "\nPID=" + std::to_string(pid)
                                                                     + "\nService=" + service
                                                                     + "\nServerAddresses=" + servers + "\n");
    }
    // What resolv.conf holds, read through the mount's source: a write that
    // replaced the mount point instead of writing into it would not show.
    std::string resolvConf() const { return testsupport::readFile(m_resolvSource); }
    std::string log()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    NetNamespace m_ns;
    testsupport::TempRoot m_root;
    // Keeps the mount's source outside m_root, so the content can be checked without going through
    // the path that the code under test writes.
    testsupport::TempDir m_files;
    std::string m_resolvSource;
    bool m_mounted = false;
    std::unique_ptr<NetNamespace::Enter> m_enter;
    std::shared_ptr<MemorySettings> m_settings = std::make_shared<MemorySettings>();
    VELNetworkSetup::Environment m_environment;
    std::atomic<int> m_flushes{0};
    std::mutex m_logMutex;
    // Grows through the whole test and is not cleared between runs, so a search in log() can match
    // a line from an earlier step.
    std::string m_log;
};

// One setup object goes through three runs: apply, repeat, restore. The flush count follows as 1,
// 1, 2, because a run that leaves resolv.conf alone must not flush.
TEST_F(NetworkSetupTest, TunnelServersThenNoChangeThenTheOriginalBytes)
{
    defaultVia("10.20.0.1", "wan0");
    // The test's own pid stands for openvpn's, since it is certain to be alive while the test
    // runs.
    writeRecord("tun0", ::getpid(), "wan0", "10.8.0.1 10.8.0.2");
    VELNetworkSetup setup(m_environment);
    const auto tunnel = setup.getVpnInterfaceInfo();
    ASSERT_TRUE(tunnel) << log();
    EXPECT_EQ(tunnel->interfaceName, "tun0");
    EXPECT_EQ(tunnel->dnsServers, (std::vector<std::string>{"10.8.0.1", "10.8.0.2"}));

    ASSERT_TRUE(setup.setupNetwork(tunnel)) << log();
    const std::string written = resolvConf();
    EXPECT_NE(written.find("nameserver 10.8.0.1\nnameserver 10.8.0.2\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("192.0.2.53"), std::string::npos) << written;
    EXPECT_NE(written.find("search example.test\n"), std::string::npos) << "other lines are kept";
    EXPECT_EQ(m_flushes.load(), 1);
    EXPECT_EQ(m_settings->value("ServiceIdForDnsModification"), "wan0");

    ASSERT_TRUE(setup.setupNetwork(setup.getVpnInterfaceInfo()));
    EXPECT_NE(log().find("no change"), std::string::npos);
    EXPECT_EQ(m_flushes.load(), 1) << "no change, no flush";
    EXPECT_EQ(resolvConf(), written);

    // openvpn has gone: its record now names a dead process.
    writeRecord("tun0", deadPid(), "wan0", "10.8.0.1 10.8.0.2");
    EXPECT_FALSE(setup.getVpnInterfaceInfo());
    // With a dead pid the lookup gives null, and a set-up with null is the restore path. It must
    // also clear the stored service id, or a later run would take the DNS for still modified.
    ASSERT_TRUE(setup.setupNetwork(setup.getVpnInterfaceInfo())) << log();
    EXPECT_EQ(resolvConf(), kOriginal);
    EXPECT_EQ(m_flushes.load(), 2);
    EXPECT_EQ(m_settings->value("ServiceIdForDnsModification"), "");
}

TEST_F(NetworkSetupTest, AStoredServiceNoLongerPrimaryIsRestoredToo)
{
    defaultVia("10.20.0.1", "wan0");
    writeRecord("tun0", ::getpid(), "wan0", "10.8.0.1");
    VELNetworkSetup setup(m_environment);
    ASSERT_TRUE(setup.setupNetwork(setup.getVpnInterfaceInfo()));
    EXPECT_EQ(m_settings->value("ServiceIdForDnsModification"), "wan0");

    // The primary interface moves to wan1 while the stored id still says wan0. The restore
    // therefore has to go by the stored id, as looking only at the current primary would leave the
    // tunnel's servers in place.
    defaultVia("10.30.0.1", "wan1");
    EXPECT_EQ(VELNetworkSetup::getPrimaryInterface(), "wan1");
    ASSERT_TRUE(setup.setupNetwork(nullptr)) << log();
    EXPECT_NE(log().find("Restore DNS for stored service id:wan0"), std::string::npos) << log();
    EXPECT_EQ(resolvConf(), kOriginal);
    EXPECT_EQ(m_settings->value("ServiceIdForDnsModification"), "");
}

TEST_F(NetworkSetupTest, RecordsThatDoNotDescribeALiveTunnelCountAsAbsent)
{
    defaultVia("10.20.0.1", "wan0");
    struct Row {
        const char* name;
        std::string record;
    };
    const std::string pid = std::to_string(::getpid());
    const Row rows[] = {
        {"no record", ""},
        {"dead process", "TunnelDevice=tun0\nPID=" + std::to_string(deadPid()) + "\nService=wan0\nServerAddresses=10.8.0.1\n"},
        {"device that is no interface name", "TunnelDevice=tun0\"x\nPID=" + pid + "\nService=wan0\nServerAddresses=10.8.0.1\n"},
        {"no service", "TunnelDevice=tun0\nPID=" + pid + "\nServerAddresses=10.8.0.1\n"},
        {"service that is no interface name", "TunnelDevice=tun0\nPID=" + pid + "\nService=wan0\"x\nServerAddresses=10.8.0.1\n"},
        {"no servers", "TunnelDevice=tun0\nPID=" + pid + "\nService=wan0\n"},
        {"a server that is no address", "TunnelDevice=tun0\nPID=" + pid + "\nService=wan0\nServerAddresses=10.8.0.1 evil\n"},
    };
    VELNetworkSetup setup(m_environment);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(m_root.file("admin/OmVpn.state").c_str());
        // An empty text means no file at all, as the previous row's record has just been removed.
        if (!row.record.empty())
            testsupport::writeFile(m_root.file("admin/OmVpn.state"), row.record);
        EXPECT_FALSE(setup.getVpnInterfaceInfo());
        // Set up "for VPN" without a tunnel is a set-up without VPN: nothing changes.
        EXPECT_TRUE(setup.setupNetwork(setup.getVpnInterfaceInfo()));
        EXPECT_EQ(resolvConf(), kOriginal);
    }
    // Seven set-ups ran, and none found anything to restore, so none may flush.
    EXPECT_EQ(m_flushes.load(), 0);
}

// A tunnel that came up while no default route led out of it: the route-up
// hook recorded no service. The tunnel still runs, so its device is known
// (the engine's route watching and the kill switch go by it), and once a
// default route is back the set-up for VPN gives its primary service the
// tunnel's servers.
TEST_F(NetworkSetupTest, ATunnelRecordedWithoutAServiceStillNamesItsDevice)
{
    writeRecord("tun0", ::getpid(), "", "10.8.0.1");
    VELNetworkSetup setup(m_environment);
    const auto tunnel = setup.getVpnInterfaceInfo();
    ASSERT_TRUE(tunnel) << log();
    EXPECT_EQ(tunnel->interfaceName, "tun0");
    EXPECT_EQ(tunnel->serviceId, "");
    EXPECT_EQ(log().find("Invalid id:"), std::string::npos) << log();
    // SetUp gives the links addresses but no default route, so there is no primary interface yet.
    // The call must fail and leave the file as it was.
    EXPECT_FALSE(setup.setupNetwork(tunnel)) << "no primary service to give the servers";
    EXPECT_EQ(resolvConf(), kOriginal);

    // The record is not rewritten and still has an empty service; wan0 now comes from the default
    // route alone.
    defaultVia("10.20.0.1", "wan0");
    ASSERT_TRUE(setup.setupNetwork(setup.getVpnInterfaceInfo())) << log();
    EXPECT_NE(resolvConf().find("nameserver 10.8.0.1\n"), std::string::npos) << resolvConf();
    EXPECT_EQ(m_settings->value("ServiceIdForDnsModification"), "wan0");
}

TEST_F(NetworkSetupTest, WithoutUserServersTheLeaseGivesThemAndWithoutAnyNothingIsWritten)
{
    defaultVia("10.20.0.1", "wan0");
    const std::string bare = "search example.test\n";
    testsupport::writeFile(m_resolvSource, bare);
    VELNetworkSetup setup(m_environment);
    // The file has no nameserver line and there is no lease yet, so both sources are empty. The
    // run reports failure instead of writing a file without servers.
    EXPECT_FALSE(setup.setupNetwork(nullptr)) << "no servers to choose";
    EXPECT_EQ(resolvConf(), bare);
    EXPECT_EQ(m_flushes.load(), 0);

    testsupport::writeFile(m_root.file("var/lib/dhcp/dhclient.wan0.leases"),
                           "lease {\n  interface \"wan0\";\n  option domain-name-servers 10.0.0.9;\n}\n"
                           "lease {\n  interface \"wan0\";\n  fixed-address 10.20.0.2;\n  option routers 10.20.0.1;\n"
                           "  option domain-name-servers 10.20.0.53, 10.20.0.54;\n}\n");
    ASSERT_TRUE(setup.setupNetwork(nullptr)) << log();
    EXPECT_NE(resolvConf().find("nameserver 10.20.0.53\nnameserver 10.20.0.54\n"), std::string::npos) << resolvConf();
    EXPECT_EQ(resolvConf().find("10.0.0.9"), std::string::npos) << "the newest lease counts";
    EXPECT_EQ(m_flushes.load(), 1);
}

TEST_F(NetworkSetupTest, RouteUpScriptWritesTheRecordAndRouteDownRemovesIt)
{
    defaultVia("10.20.0.1", "wan0");
    const std::string rundown = m_root.file("admin/OmVpnRundown.txt");
    testsupport::RunOptions options;
    // openvpn hands pushed options to its scripts in such variables. Options 1, 3 and 5 end up in
    // the record in that order; 2 is not a DNS option, and 4 is dropped because text follows the
    // address.
    options.env = {{"dev", "tun0"},
                   {"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
                   {"foreign_option_2", "dhcp-option DOMAIN corp.example"},
                   {"foreign_option_3", "dhcp-option DNS fd00::53"},
                   {"foreign_option_4", "dhcp-option DNS 1.2.3.4;reboot"},
                   {"foreign_option_5", "dhcp-option DNS 10.8.0.2"}};
    // The shell runs inside the test's namespace, so the service it records is wan0, the device of
    // the default route set above. ip netns exec replaces itself with the shell, which keeps this
    // process as the parent.
    const auto up = testsupport::run({"ip", "netns", "exec", m_ns.name(), "/bin/sh", OMTEST_UP_SCRIPT, rundown, "DISABLE_SLEEP"}, options);
    ASSERT_EQ(up.exitCode, 0) << up.err;
    // openvpn's pid is the script's parent: this test process here.
    EXPECT_EQ(testsupport::readFile(m_root.file("admin/OmVpn.state")),
              "TunnelDevice=tun0\nPID=" + std::to_string(::getpid())
                  + "\nService=wan0\nServerAddresses=10.8.0.1 fd00::53 10.8.0.2\n");
    VELNetworkSetup setup(m_environment);
    // Reading the script's own output back shows that both sides agree on the format, including an
    // IPv6 server in the list.
    const auto tunnel = setup.getVpnInterfaceInfo();
    ASSERT_TRUE(tunnel) << log();
    EXPECT_EQ(tunnel->serviceId, "wan0");

    const auto down = testsupport::run({"/bin/sh", OMTEST_DOWN_SCRIPT, rundown});
    ASSERT_EQ(down.exitCode, 0) << down.err;
    struct stat info {};
    EXPECT_NE(::stat(m_root.file("admin/OmVpn.state").c_str(), &info), 0);
}

TEST_F(NetworkSetupTest, DefaultRouteThroughTheLeasesRouter)
{
    EXPECT_FALSE(VELRouteMgr::hasDefaultRoute());
    // The result has two levels: a set value holding "" means the lookup worked and found no
    // default route, which is not the same as an unset result.
    const auto none = VELRouteMgr::getDefaultIpv4Route();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");

    // Without a lease, or with one that names no router, nothing changes.
    EXPECT_FALSE(VELRouteMgr::addDefaultRouteWith("wan0"));
    testsupport::writeFile(m_root.file("var/lib/dhcp/dhclient.wan0.leases"),
                           "lease {\n  interface \"wan0\";\n  option domain-name-servers 10.20.0.53;\n}\n");
    EXPECT_FALSE(VELRouteMgr::addDefaultRouteWith("wan0"));
    EXPECT_FALSE(VELRouteMgr::hasDefaultRoute());

    testsupport::writeFile(m_root.file("var/lib/dhcp/dhclient.wan0.leases"),
                           "lease {\n  interface \"wan0\";\n  option routers 10.20.0.1;\n}\n");
    const auto router = VELRouteMgr::getRouterIpv4AddressForInterfaceNamed("wan0");
    ASSERT_TRUE(router);
    EXPECT_EQ(*router, "10.20.0.1");
    EXPECT_TRUE(VELRouteMgr::addDefaultRouteWith("wan0")) << log();
    EXPECT_TRUE(VELRouteMgr::hasDefaultRoute());
    const auto shown = m_ns.exec({"ip", "-4", "route", "show", "default"});
    // rfind with position 0 can match only at the start, so this is a prefix test; ip may print
    // further fields after the device.
    EXPECT_EQ(shown.out.rfind("default via 10.20.0.1 dev wan0", 0), 0u) << shown.out;
    // Text that merely begins with a valid address must be refused as a whole, not cut down to
    // 10.20.0.1.
    EXPECT_FALSE(VELRouteMgr::addDefaultIpv4Address("10.20.0.1; reboot"));
}

} // namespace
