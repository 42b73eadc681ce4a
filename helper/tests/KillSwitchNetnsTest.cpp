// The kill switch for real: its rules loaded into nftables inside a client
// namespace joined by veth links to a peer namespace with listeners, probed
// with real connections as root and as the service user; and the enable and
// disable command's bookkeeping of rules, tokens and the stored setting.
// Both namespaces are the test's own and go with it.
#include "common/Log.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"
#include "helper/tests/MemorySettings.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <mutex>

using namespace std::chrono_literals;
using testsupport::NetNamespace;

namespace {

constexpr const char* kUser = "_omvpn_x";
// Must equal the number in the passwd line SetUp writes: the kill switch is given the user by
// name, while the prober switches to this number.
constexpr uid_t kUserId = 54321;
// The one address most tests allow. kOther sits on the same link and subnet, so a difference
// between the two can only come from the rules.
constexpr const char* kGateway = "10.9.0.1";
constexpr const char* kOther = "10.9.0.2";
// Lies in the subnet of tun0, so the connected route sends its traffic out of that interface.
constexpr const char* kTunnelPeer = "10.10.0.1";

// Answers on every port a probe uses: TCP with a line, UDP with an echo.
// Every socket is bound before "ready": a probe never meets a port whose
// thread has not got that far yet.
const char* kListeners = R"(
import socket, threading, sys
def tcp(s):
    while True:
        c, _ = s.accept(); c.sendall(b"ok"); c.close()
def udp(s):
    while True:
        data, peer = s.recvfrom(100); s.sendto(data, peer)
for p in (53, 80, 443, 8080):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", p)); s.listen(16)
    threading.Thread(target=tcp, args=(s,), daemon=True).start()
# One socket per address, so each reply leaves from the address asked.
for a in sys.argv[1:]:
    for p in (53, 67, 547, 8080):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((a, p))
        threading.Thread(target=udp, args=(s,), daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
)";

// Tries every "proto:host:port[:source port]" argument at once; prints
// "<arg> ok|blocked" (a source port the prober may not bind counts as
// blocked). A dropped probe waits out its time-out, so it is short, but long
// enough that a loaded machine's slow answer is not taken for a block.
const char* kProbe = R"(
import socket, sys, threading
def probe(target):
    proto, host, port, *source = target.split(":")
    try:
        if proto == "tcp":
            s = socket.create_connection((host, int(port)), timeout=3.0)
            ok = s.recv(2) == b"ok"
        else:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(3.0)
            if source:
                s.bind(("0.0.0.0", int(source[0])))
            s.sendto(b"hi", (host, int(port))); ok = s.recv(10) == b"hi"
    except OSError:
        ok = False
    results[target] = "ok" if ok else "blocked"
results = {}
threads = [threading.Thread(target=probe, args=(t,)) for t in sys.argv[1:]]
[t.start() for t in threads]; [t.join() for t in threads]
for target, verdict in results.items():
    print(target, verdict)
)";

// The test enters the client namespace itself, so rules the product loads land there and not on
// the host. Probes and nft listings run as separate processes in the same namespace, and the
// listeners run in the peer.
class KillSwitchNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(m_client.ok() && m_peer.ok());
        ::mkdir(m_root.file("etc").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/passwd"), std::string("root:x:0:0::/root:/bin/sh\n") + kUser
                                                              + ":x:54321:54321::/:/usr/sbin/nologin\n");
        // Both links are plain veth pairs; "tun0" is a tunnel by name only. Each pair is made in
        // the client and its far end then moved to the peer.
        for (const auto& link : {std::make_pair("eth0", "peer0"), std::make_pair("tun0", "ptun0")}) {
            std::string err;
            ASSERT_TRUE(m_client.ip({"link", "add", link.first, "type", "veth", "peer", "name", link.second}, &err)) << err;
            ASSERT_TRUE(m_client.ip({"link", "set", link.second, "netns", m_peer.name()}, &err)) << err;
        }
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"addr", "add", "10.9.0.10/24", "dev", "eth0"}, {"addr", "add", "10.10.0.10/24", "dev", "tun0"},
                 {"link", "set", "eth0", "up"}, {"link", "set", "tun0", "up"}, {"link", "set", "lo", "up"}})
            ASSERT_TRUE(m_client.ip(args));
        // Done after the move, since an interface loses its addresses when it changes namespace.
        // The /24 prefixes give connected routes on both sides, so no default route is needed.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"addr", "add", std::string(kGateway) + "/24", "dev", "peer0"},
                 {"addr", "add", std::string(kOther) + "/24", "dev", "peer0"},
                 {"addr", "add", std::string(kTunnelPeer) + "/24", "dev", "ptun0"},
                 {"link", "set", "peer0", "up"}, {"link", "set", "ptun0", "up"}, {"link", "set", "lo", "up"}})
            ASSERT_TRUE(m_peer.ip(args));
        // Stays in force for as long as m_enter lives, so what the test body calls directly also
        // runs inside the client namespace.
        m_enter = std::make_unique<NetNamespace::Enter>(m_client);
        ASSERT_TRUE(m_enter->ok());

        // Fixed answers stand in for the system's, so the rules depend on the names and addresses
        // of this test and not on the host.
        m_environment.serviceUserName = [] { return std::string(kUser); };
        m_environment.primaryInterface = [] { return std::string("eth0"); };
        m_environment.interfaces = [](std::vector<VELInterfaceEntry>&) { return true; };
        // Keeps the rules file inside the temporary root. The "admin" directory is not made here,
        // and a refused command is expected to leave no file in it.
        m_environment.rulesFile = [this] { return m_root.file("admin/pfctl.conf"); };
        m_killSwitch = std::make_unique<VELKillSwitchConfiguration>(m_environment);

        // Some tests look for a message and others print the log on failure, so the level is
        // lowered to take in trace lines.
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) {
            // A line may be logged from another thread while the test reads the text through
            // log().
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += line + "\n";
        });
    }
    void TearDown() override
    {
        // The sink refers to this fixture and must be gone before the fixture is. TearDown also
        // runs after a skipped SetUp, when no sink was set.
        OM::Log::restoreConsoleSink();
    }

    // Takes the kill switch as a parameter so that a second instance can work on the same
    // settings, as a restarted helper would.
    VELKillSwitchCommandContext context(VELKillSwitchConfiguration& killSwitch)
    {
        VELKillSwitchCommandContext c;
        c.killSwitch = &killSwitch;
        c.settings = &m_settings;
        c.setupNetwork = [this] {
            // Counts the calls and reports success, so tests can tell whether a command got as far
            // as the network set-up.
            ++m_setupCalls;
            return true;
        };
        c.vpnInterfaceInfo = [] {
            auto info = std::make_shared<VELNetworkInterfaceInfo>();
            // This name reaches the rules file, where one test looks for "vpn = tun0".
            info->interfaceName = "tun0";
            return info;
        };
        return c;
    }
    bool enable(std::vector<std::string> addresses, bool bypass = false, bool lowered = false)
    {
        VELKillSwitchRequest request;
        request.enable = true;
        request.allowedAddresses = std::move(addresses);
        request.allowDnsBypass = bypass;
        request.isLoweredProtection = lowered;
        return runEnableKillSwitch(context(*m_killSwitch), request);
    }
    // Sends a request left at its defaults, which is the disable command.
    bool disable(VELKillSwitchConfiguration& killSwitch)
    {
        VELKillSwitchRequest request;
        return runEnableKillSwitch(context(killSwitch), request);
    }

    std::string nft(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", m_client.name(), "nft"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = testsupport::run(argv);
        // Listing a table that does not exist makes nft exit with an error, so "failed" is how the
        // tests recognise an absent table.
        return result.exitCode == 0 ? result.out : "failed";
    }
    // -a adds the handles to the listing. A table that is deleted and loaded again gets new ones,
    // so equal text means the table was left alone.
    std::string ourTable() { return nft({"-a", "list", "table", "inet", "omvpn_killswitch"}); }
    std::string log()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    // Each target's outcome, probed from the client as `uid`.
    std::map<std::string, std::string> probe(uid_t uid, const std::vector<std::string>& targets)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", m_client.name()};
        // Root needs no switch. For another user setpriv sets both ids and drops the extra groups,
        // after which the process can no longer bind ports below 1024 such as 68.
        if (uid != 0)
            argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid), "--clear-groups", "--"});
        // One process tries all targets in parallel, so a run with many dropped probes takes about
        // one time-out instead of one for each.
        argv.insert(argv.end(), {"/usr/bin/python3", "-c", kProbe});
        argv.insert(argv.end(), targets.begin(), targets.end());
        const auto result = testsupport::run(argv);
        std::map<std::string, std::string> outcome;
        std::istringstream lines(result.out);
        // Reads pairs of words. The prober prints a target just as it was given, so the caller
        // finds the result under the same string.
        for (std::string target, verdict; lines >> target >> verdict;)
            outcome[target] = verdict;
        return outcome;
    }
    void startListeners()
    {
        // TCP listens on all addresses, but UDP needs each address as an argument, so an address a
        // probe uses over UDP has to be listed here.
        m_listeners = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_peer.name(), "/usr/bin/python3", "-c", kListeners,
                                     kGateway, kOther, kTunnelPeer},
            std::map<std::string, std::string>{}, m_root.file("listeners.out"));
        // Without this wait a probe could be refused by a port that is not bound yet and be
        // counted as blocked.
        ASSERT_TRUE(m_listeners->waitForOutput("ready", 30s)) << m_listeners->output();
    }

    NetNamespace m_client, m_peer;
    testsupport::TempRoot m_root;
    // Declared after the namespaces and therefore destroyed before them: the test leaves the
    // client namespace before it goes away. The listener process, declared last, is let go first
    // of all.
    std::unique_ptr<NetNamespace::Enter> m_enter;
    // Kept as a member so that tests can build further instances from it, or from a copy with one
    // setting changed.
    VELKillSwitchConfiguration::Environment m_environment;
    std::unique_ptr<VELKillSwitchConfiguration> m_killSwitch;
    // Outlives any single kill switch object; the token stored here is what a new instance has to
    // go on.
    MemorySettings m_settings;
    int m_setupCalls = 0;
    std::mutex m_logMutex;
    std::string m_log;
    std::unique_ptr<testsupport::Child> m_listeners;
};

std::string tcp(const std::string& host, int port)
{
    return "tcp:" + host + ":" + std::to_string(port);
}
std::string udp(const std::string& host, int port, int sourcePort = 0)
{
    return "udp:" + host + ":" + std::to_string(port) + (sourcePort ? ":" + std::to_string(sourcePort) : "");
}

TEST_F(KillSwitchNetnsTest, RealPacketsPassOnlyWhereTheRulesAllow)
{
    startListeners();
    struct Expectation {
        std::string target;
        // Root stands for all users but the service user, and is also the one able to bind the
        // DHCP client ports.
        const char* asRoot;
        const char* asService;
    };
    struct Mode {
        const char* name;
        bool bypass, lowered;
        std::vector<Expectation> expectations;
    };
    // Holds in each of the three modes. Port 8080 on kOther stays blocked even with lowered
    // protection, which opens certain ports and not the whole address.
    const std::vector<Expectation> always = {
        {tcp(kGateway, 8080), "ok", "ok"},         // the allowed gateway
        {udp(kGateway, 8080), "ok", "ok"},
        {tcp(kOther, 8080), "blocked", "blocked"}, // any other address of the peer
        // DHCP and DHCPv6 from their client ports, which only a privileged
        // process can bind; the replies through conntrack. From any other
        // port they would be a way out around the tunnel for every user.
        {udp(kOther, 67, 68), "ok", "blocked"},
        {udp(kOther, 67), "blocked", "blocked"},
        {udp(kOther, 547, 546), "ok", "blocked"},
        {udp(kOther, 547), "blocked", "blocked"},
        {tcp(kTunnelPeer, 8080), "ok", "ok"},      // anything out of tun0
        {udp(kTunnelPeer, 53), "ok", "ok"},
    };
    // The service user gets through on 53, 80 and 443 in each mode that probes them. For root the
    // plain mode opens none of these, the bypass only port 53, and lowered protection the web
    // ports as well.
    const Mode modes[] = {
        {"service user only", false, false,
         {{udp(kOther, 53), "blocked", "ok"}, {tcp(kOther, 53), "blocked", "ok"},
          {tcp(kOther, 80), "blocked", "ok"}, {tcp(kOther, 443), "blocked", "ok"}}},
        {"dns bypass", true, false,
         {{udp(kOther, 53), "ok", "ok"}, {tcp(kOther, 53), "ok", "ok"}, {tcp(kOther, 80), "blocked", "ok"}}},
        {"lowered protection", false, true,
         {{udp(kOther, 53), "ok", "ok"}, {tcp(kOther, 80), "ok", "ok"}, {tcp(kOther, 443), "ok", "ok"}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        // Each mode is enabled over the one before without a disable between, so the new rules
        // must fully replace the old: root's port 53 opens in the second mode after being closed
        // in the first.
        ASSERT_TRUE(enable({kGateway}, mode.bypass, mode.lowered)) << log();
        std::vector<Expectation> all = always;
        all.insert(all.end(), mode.expectations.begin(), mode.expectations.end());
        std::vector<std::string> targets;
        for (const Expectation& e : all)
            targets.push_back(e.target);
        const auto asRoot = probe(0, targets);
        const auto asService = probe(kUserId, targets);
        for (const Expectation& e : all) {
            // A prober that broke down yields no entry for the target; this reports it as
            // "missing" instead of throwing from at().
            EXPECT_EQ(asRoot.count(e.target) ? asRoot.at(e.target) : "missing", e.asRoot) << "root " << e.target;
            EXPECT_EQ(asService.count(e.target) ? asService.at(e.target) : "missing", e.asService)
                << "service user " << e.target;
        }
    }
    ASSERT_TRUE(disable(*m_killSwitch)) << log();
    // Both targets were blocked for root in the first mode. That they answer now shows the rules
    // did the blocking, not the links or the listeners.
    const auto after = probe(0, {tcp(kOther, 8080), udp(kOther, 53)});
    EXPECT_EQ(after.at(tcp(kOther, 8080)), "ok");
    EXPECT_EQ(after.at(udp(kOther, 53)), "ok");
}

TEST_F(KillSwitchNetnsTest, ForeignTableUntouchedAndDisableLeavesNothingOfOurs)
{
    // The foreign table hooks output as ours must, and holds a drop rule with a counter. Nothing
    // here sends to port 9999, so the counter stays put and listings can be compared as text.
    const auto made = testsupport::run({"ip", "netns", "exec", m_client.name(), "nft", "-f", "-"},
                                       "table inet foreign {\n\tchain out {\n\t\ttype filter hook output priority 5; "
                                       "policy accept;\n\t\tudp dport 9999 counter drop\n\t}\n}\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string before = nft({"list", "ruleset"});
    const std::string foreign = nft({"list", "table", "inet", "foreign"});
    // Without this check two failed listings would compare equal and the test would pass for
    // nothing.
    ASSERT_NE(foreign, "failed");
    ASSERT_TRUE(enable({kGateway}));
    EXPECT_EQ(nft({"list", "table", "inet", "foreign"}), foreign);
    // A different address forces a reload, so replacing our rules is covered as well as loading
    // them for the first time.
    ASSERT_TRUE(enable({kOther}));
    EXPECT_EQ(nft({"list", "table", "inet", "foreign"}), foreign);
    ASSERT_TRUE(disable(*m_killSwitch));
    // Compares the complete ruleset, so a leftover of ours outside our own table would show up
    // too.
    EXPECT_EQ(nft({"list", "ruleset"}), before);
    EXPECT_EQ(ourTable(), "failed") << "no table of ours is left";
    EXPECT_EQ(m_settings.value(kPacketFilterEnabledTokenKey), "");
}

TEST_F(KillSwitchNetnsTest, SameEnableTwiceLoadsNothing)
{
    ASSERT_TRUE(enable({kGateway, kOther}));
    const std::string token = m_settings.value(kPacketFilterEnabledTokenKey);
    ASSERT_FALSE(token.empty());
    // The settings and the running object must hold the same token, since either may be the source
    // for the release later.
    EXPECT_EQ(token, m_killSwitch->enableToken());
    EXPECT_EQ(m_setupCalls, 1) << "the network is set up first";
    const std::string table = ourTable();
    struct stat before {};
    ASSERT_EQ(::stat(m_root.file("admin/pfctl.conf").c_str(), &before), 0);

    // The same two addresses in another order and with a repeat: the request has to be compared as
    // a set, so this counts as no change.
    ASSERT_TRUE(enable({kOther, kGateway, kGateway}));
    EXPECT_NE(log().find("killswitch config already correct"), std::string::npos);
    EXPECT_EQ(ourTable(), table) << "the table (with its handle) was not made again";
    struct stat after {};
    ASSERT_EQ(::stat(m_root.file("admin/pfctl.conf").c_str(), &after), 0);
    // Both parts of the time are compared, so even a rewrite within the same second is noticed.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(m_settings.value(kPacketFilterEnabledTokenKey), token);
}

TEST_F(KillSwitchNetnsTest, EmptyAddressListKeepsTheEarlierAddresses)
{
    ASSERT_TRUE(enable({kGateway}));
    // An empty list means "keep what is there", not "allow none". The DNS flag changes in the same
    // call, so the rules are made anew and must carry the old address over.
    ASSERT_TRUE(enable({}, true, false));
    const std::string rules = testsupport::readFile(m_root.file("admin/pfctl.conf"));
    EXPECT_NE(rules.find("to \"10.9.0.1\""), std::string::npos) << rules;
    EXPECT_NE(rules.find("# allow dns\n"), std::string::npos) << rules;
    EXPECT_NE(rules.find("vpn = tun0"), std::string::npos) << rules;
    EXPECT_EQ(rules.back(), '\n');
    // The file and the loaded table word the address differently, so each is searched for its own
    // form.
    EXPECT_NE(ourTable().find("ip daddr 10.9.0.1"), std::string::npos);
}

TEST_F(KillSwitchNetnsTest, AFreshInstanceReleasesTheStoredToken)
{
    ASSERT_TRUE(enable({kGateway}));
    ASSERT_FALSE(m_settings.value(kPacketFilterEnabledTokenKey).empty());
    // What a restarted helper has: no token of its own, the stored one.
    VELKillSwitchConfiguration restarted(m_environment);
    // Confirms that the new instance knows of no token, so the disable below can succeed only
    // through the one in the settings.
    EXPECT_FALSE(restarted.isEnabled());
    ASSERT_TRUE(disable(restarted)) << log();
    EXPECT_EQ(ourTable(), "failed");
    EXPECT_EQ(m_settings.value(kPacketFilterEnabledTokenKey), "");
    // Saving is needed once after the enable and once after the disable; more often does no harm.
    EXPECT_GE(m_settings.synchronized(), 2);
}

TEST_F(KillSwitchNetnsTest, AFailedReleaseKeepsTheTokenAndAnswersFalse)
{
    ASSERT_TRUE(enable({kGateway}));
    const std::string token = m_settings.value(kPacketFilterEnabledTokenKey);
    VELKillSwitchConfiguration::Environment broken = m_environment;
    // The only change from the working environment: the program does not exist, so the release
    // cannot run at all.
    broken.nftProgram = m_root.file("no-such-nft");
    VELKillSwitchConfiguration restarted(broken);
    EXPECT_FALSE(disable(restarted));
    EXPECT_EQ(m_settings.value(kPacketFilterEnabledTokenKey), token) << "the token is not lost";
    // ourTable() uses the real nft, not the broken path, so it still sees the rules that are
    // loaded.
    EXPECT_NE(ourTable(), "failed") << "the rules are still in force";
    // The next try, when it can run, releases it.
    VELKillSwitchConfiguration working(m_environment);
    // Works only because the failed attempt left the token in the settings: this instance has none
    // of its own either.
    EXPECT_TRUE(disable(working));
    EXPECT_EQ(m_settings.value(kPacketFilterEnabledTokenKey), "");
}

TEST_F(KillSwitchNetnsTest, AnAddressThatIsNotOneRefusesTheCommand)
{
    // Taken into the rules text as it stands, the first string would close the quoted address and
    // begin a line of its own, and the second would add a port condition. The third is a host
    // name, which is not accepted in place of an address.
    for (const std::string& bad : {std::string("10.9.0.2\"\npass out all"), std::string("10.9.0.2 port 1"),
                                   std::string("gateway.example")}) {
        SCOPED_TRACE(bad);
        // One valid address stands beside the bad one; the whole command is refused, not just the
        // entry.
        EXPECT_FALSE(enable({kGateway, bad}));
        EXPECT_EQ(ourTable(), "failed");
        // A successful enable sets up the network first, so a count of 0 means the addresses are
        // checked before even that step. No table, file or token may be left either.
        EXPECT_EQ(m_setupCalls, 0);
        struct stat info {};
        EXPECT_NE(::stat(m_root.file("admin/pfctl.conf").c_str(), &info), 0) << "no rules file was written";
        EXPECT_EQ(m_settings.value(kPacketFilterEnabledTokenKey), "");
    }
}

} // namespace
