// The end-to-end harness checked with a plain openvpn client of the test PKI
// in the client namespace: it connects over UDP and over TCP 443, reaches the
// service only through the tunnel and resolves through the pushed DNS; a
// server certificate of another CA or with another name is refused. The
// harness leaves nothing behind, and sweeps what a killed run left.
#include "tests/e2e/E2eNetwork.h"
#include "tests/e2e/StaleLeftovers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using e2e::E2eGateway;
using e2e::E2eNetwork;
using e2e::ServerIdentity;
using e2e::Transport;

// Builds openvpn's inline form of a file, so the configuration carries the certificates itself:
// tag "ca" gives "<ca>", the file's text, then "</ca>". Nothing is put between the text and the
// closing tag, so the file has to end in a newline for that tag to stand on a line of its own.
std::string inlineFile(const std::string& tag, const std::string& path)
{
    return "<" + tag + ">\n" + testsupport::readFile(path) + "</" + tag + ">\n";
}

std::string namespaces()
{
    return testsupport::run({"/usr/sbin/ip", "netns", "list"}).out;
}

bool listedNamespace(const std::string& name)
{
    // "name" or "name (id: n)" per line.
    std::istringstream lines(namespaces());
    // The whole first word is compared, so "omvpn-e2esweep12-0" is not found in a line for
    // "omvpn-e2esweep12-01". On a line without a space find gives npos, and substr then takes the
    // full line.
    for (std::string line; std::getline(lines, line);)
        if (line.substr(0, line.find(' ')) == name)
            return true;
    return false;
}

// A process id that was just in use and is free now.
pid_t goneProcess()
{
    // The child leaves through _exit, which runs no exit handlers and flushes no stdio buffers
    // copied from the test process. The waitpid matters as much: until the child is reaped its id
    // still exists as a zombie, and a check of the id would find it alive.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class E2eHarnessTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // so it has to cope with members that were never set.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the harness makes network and mount namespaces";
        m_net = std::make_unique<E2eNetwork>();
        ASSERT_TRUE(m_net->start()) << m_net->error();
    }
    void TearDown() override
    {
        // The client goes before the network, since it runs in the network's namespace and writes
        // its log into the network's folder. Both resets do nothing on a null pointer.
        m_client.reset();
        m_net.reset();
    }

    // Debian's openvpn as a client of the test PKI, with the options of the
    // engine's configuration that the server must agree with; the pushed
    // DNS goes into the client's resolv.conf.
    void startClient(Transport transport)
    {
        auto& gateway = m_net->gateway();
        const bool udp = transport == Transport::Udp;
        const std::string config = m_net->folder().file("client.conf");
        // For UDP the remote line ends in the UDP port and "udp", for TCP in the TCP port and
        // "tcp-client". remote-cert-tls and verify-x509-name are the checks the refusal tests
        // depend on; script-security 2 is what lets openvpn run the up script. The script's path
        // is a macro pasted between two string literals, so it must itself expand to a literal.
        ASSERT_TRUE(testsupport::writeFile(
            config,
            std::string("client\ndev tun\nnobind\n") + "remote " + E2eGateway::kAddress + " "
                + std::to_string(udp ? E2eGateway::kUdpPort : E2eGateway::kTcpPort) + (udp ? " udp" : " tcp-client")
                + "\nremote-cert-tls server\nverify-x509-name " + E2eGateway::kName
                + " name\ncomp-lzo no\nreplay-window 512 15\nconnect-retry 1\nserver-poll-timeout 5\n"
                  "script-security 2\nup \"/bin/sh " OMTEST_E2E_PUSHED_DNS_UP "\"\nverb 3\n"
                + inlineFile("ca", gateway.pkiFile("ca.pem")) + inlineFile("cert", gateway.pkiFile("client.pem"))
                + inlineFile("key", gateway.pkiFile("client.key"))));
        ::chmod(config.c_str(), 0600);
        // This does not wait for the tunnel; a test waits for the text it expects in the client's
        // output.
        m_client = m_net->clientStart({OMTEST_E2E_OPENVPN, "--config", config}, m_net->folder().file("client.log"));
    }
    // Empty before a client was started, so failure messages can use it at any point.
    std::string clientLog() const { return m_client ? m_client->output() : std::string(); }

    // Declared before m_client, so that plain member destruction also ends the client first.
    std::unique_ptr<E2eNetwork> m_net;
    std::unique_ptr<testsupport::Child> m_client;
};

} // namespace

namespace e2e {
// Readable parameters in the test names.
void PrintTo(Transport transport, std::ostream* out)
{
    *out << (transport == Transport::Udp ? "UDP" : "TCP");
}
} // namespace e2e

namespace {

class E2eHarnessTunnelTest : public E2eHarnessTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(E2eHarnessTunnelTest, APlainClientTunnelsToTheServiceAndResolvesThroughThePushedDns)
{
    auto& gateway = m_net->gateway();
    // Before the tunnel: the gateway's name comes from the outer DNS, which
    // knows nothing of the tunnel's names, and the service cannot be
    // reached around the tunnel.
    EXPECT_EQ(m_net->clientLookup(E2eGateway::kName), std::string(E2eGateway::kAddress) + "\n");
    EXPECT_EQ(m_net->clientLookup(E2eGateway::kInsideName), "");
    // This one query is the baseline: the count must still be 1 after the lookup through the
    // tunnel.
    EXPECT_EQ(gateway.outerDnsQueries(E2eGateway::kInsideName), 1u);
    // rfind with position 0 is a prefix test: it gives 0 when the reply begins with "failed" and
    // npos otherwise.
    EXPECT_EQ(m_net->clientFetch(E2eGateway::kServiceAddress, E2eGateway::kServicePort, 1).rfind("failed", 0), 0u);
    EXPECT_GT(gateway.packets("guard"), 0);
    // The outer address that is no gateway answers outside the tunnel.
    EXPECT_EQ(m_net->clientFetch(E2eGateway::kOtherOuterAddress), std::string("hello ") + E2eNetwork::kClientAddress);

    // An ASSERT inside startClient returns from that function alone; without this wrapper the test
    // would go on without a client.
    ASSERT_NO_FATAL_FAILURE(startClient(GetParam()));
    // openvpn prints this after the up script and the routes are done, so the checks below need no
    // waiting of their own.
    ASSERT_TRUE(m_client->waitForOutput("Initialization Sequence Completed", 60s))
        << clientLog() << gateway.openVpnLog(GetParam());

    const std::string reply = m_net->clientFetch(E2eGateway::kServiceAddress);
    // The service's reply names the address it saw. The prefix is the client network of this
    // transport, so a match shows that the request came through the tunnel of the server under
    // test.
    EXPECT_EQ(reply.rfind("hello " + E2eGateway::clientNetwork(GetParam()), 0), 0u)
        << reply << "\n" << clientLog();
    EXPECT_EQ(testsupport::readFile(m_net->resolvConfPath()),
              std::string("nameserver ") + E2eGateway::kTunnelDnsAddress + "\n");
    EXPECT_EQ(m_net->clientLookup(E2eGateway::kInsideName), std::string(E2eGateway::kServiceAddress) + "\n");
    // At least one, because a resolver may repeat a question; the outer count below is exact
    // because a single extra query there would be a leak.
    EXPECT_GE(gateway.tunnelDnsQueries(E2eGateway::kInsideName), 1u);
    EXPECT_EQ(gateway.outerDnsQueries(E2eGateway::kInsideName), 1u) << "no question went around the tunnel";
    EXPECT_NE(gateway.openVpnLog(GetParam()).find("mock-client"), std::string::npos)
        << "the server saw the client certificate";
}

// The lambda gives the suffix of the test's name, where gtest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Transports, E2eHarnessTunnelTest, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const auto& info) { return info.param == Transport::Udp ? "Udp1194" : "Tcp443"; });

TEST_F(E2eHarnessTest, TheBackendServesTheGatewaysSiteOnItsOuterAddressWithACertificateForIt)
{
    auto& gateway = m_net->gateway();
    // Exit code 0 includes curl's check of the certificate and its name against the test CA.
    // Without --fail an HTTP error also exits with 0, so the body is checked below.
    const auto fetched = m_net->clientRun({"/usr/bin/curl", "--silent", "--show-error", "--max-time", "10",
                                           "--noproxy", "*", "--cacert", gateway.pkiFile("ca.pem"),
                                           gateway.backendUrl() + "/vel-prov/0/a/config"});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
    EXPECT_NE(fetched.out.find(std::string("\"dns\": \"") + E2eGateway::kName + "\""), std::string::npos)
        << fetched.out;
    EXPECT_NE(fetched.out.find(std::string("\"id\": \"") + E2eGateway::kSiteId + "\""), std::string::npos)
        << fetched.out;
}

struct Refusal {
    const char* name;
    ServerIdentity identity;
    // The text names the reason for the refusal, so a handshake that fails for another cause does
    // not pass.
    const char* clientSays;
};

// gtest finds this by the argument's namespace, so it stands beside Refusal, as the one for
// Transport stands in e2e.
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class E2eHarnessRefusalTest : public E2eHarnessTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(E2eHarnessRefusalTest, TheClientRefusesTheServerCertificate)
{
    std::string error;
    // The server takes its new identity before the client starts, so the first handshake already
    // meets the wrong certificate.
    ASSERT_TRUE(m_net->gateway().restartOpenVpn(GetParam().identity, error)) << error;
    ASSERT_NO_FATAL_FAILURE(startClient(Transport::Udp));
    ASSERT_TRUE(m_client->waitForOutput(GetParam().clientSays, 60s)) << clientLog();
    EXPECT_TRUE(m_client->waitForOutput("TLS Error: TLS handshake failed", 60s)) << clientLog();
    // Checked after the handshake has failed; earlier, the missing text could just mean that the
    // client was still busy.
    EXPECT_EQ(clientLog().find("Initialization Sequence Completed"), std::string::npos) << clientLog();
    EXPECT_EQ(testsupport::readFile(m_net->resolvConfPath()), E2eNetwork::initialResolvConf());
}

INSTANTIATE_TEST_SUITE_P(
    Identities, E2eHarnessRefusalTest,
    ::testing::Values(Refusal{"AnotherCa", ServerIdentity::OtherCa, "VERIFY ERROR: depth=0"},
                      Refusal{"AnotherName", ServerIdentity::OtherName,
                              "VERIFY X509NAME ERROR: CN=other-gw1.e2e.test, must be gw1.e2e.test"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(E2eHarnessCleanupTest, NothingOfTheNetworkRemainsAndTheHostsResolvConfIsUntouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the harness makes network and mount namespaces";
    const std::string hostResolvConf = testsupport::readFile("/etc/resolv.conf");
    // These outlive the inner block, whose end destroys the network; the checks after it need the
    // names, ids and folder.
    std::vector<std::string> names;
    std::vector<pid_t> inside;
    std::string folder;
    {
        E2eNetwork net;
        ASSERT_TRUE(net.start()) << net.error();
        names = {net.gatewayNamespace().name(), net.clientNamespace().name()};
        folder = net.folder().path();
        for (const auto& name : names) {
            ASSERT_TRUE(listedNamespace(name)) << namespaces();
            std::istringstream pids(testsupport::run({"/usr/sbin/ip", "netns", "pids", name}).out);
            for (pid_t pid; pids >> pid;)
                inside.push_back(pid);
        }
        // openvpn twice, two DNS servers, the service, the backend, and the
        // holder of the client's mounts.
        EXPECT_GE(inside.size(), 7u);
        EXPECT_EQ(net.clientRun({"/bin/cat", "/etc/resolv.conf"}).out, E2eNetwork::initialResolvConf())
            << "the client's resolv.conf is its own";
    }
    for (const auto& name : names)
        EXPECT_FALSE(listedNamespace(name)) << namespaces();
    // Signal 0 sends nothing and just looks the process up. ESRCH is required because another
    // error, such as EPERM, would mean that the process exists.
    for (const pid_t pid : inside)
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " is left";
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    EXPECT_EQ(testsupport::readFile("/etc/resolv.conf"), hostResolvConf);
}

TEST(E2eHarnessCleanupTest, LeftoversOfAKilledRunAreSweptAndThoseOfALiveOneKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces";
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(::getpid());
    // Prefixes of this test's own: the sweep of a harness starting at the
    // same time in another test process must not take these leftovers first.
    const std::string nsPrefix = "omvpn-e2esweep";
    const std::string folderPrefix = "omvpn-e2esweep-";
    // The form is prefix, process id, dash, number: for id 4711 "omvpn-e2esweep4711-0". Folders
    // have a dot and a suffix after the id instead.
    const std::string staleNs = nsPrefix + gone + "-0";
    const std::string liveNs = nsPrefix + alive + "-9999";
    const std::string tmp = std::filesystem::temp_directory_path().string();
    const std::string staleFolder = tmp + "/" + folderPrefix + gone + ".sweep";
    const std::string liveFolder = tmp + "/" + folderPrefix + alive + ".sweep";
    for (const auto& name : {staleNs, liveNs})
        ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "netns", "add", name}).exitCode, 0);
    // The inner folder makes the leftover non-empty, so removing it takes a recursive delete.
    for (const auto& folder : {staleFolder, liveFolder})
        std::filesystem::create_directories(folder + "/inner");
    testsupport::TempDir outs;
    testsupport::Child left({"/usr/sbin/ip", "netns", "exec", staleNs, "/bin/sleep", "60"}, {}, outs.file("left"));
    // ip enters the namespace before it runs sleep; sweeping sooner could miss the process that
    // the sweep is meant to end.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::run({"/usr/sbin/ip", "netns", "pids", staleNs}).out.empty(); }, 10s));

    const auto removed = e2e::sweepStaleLeftovers({nsPrefix}, folderPrefix);
    // waitExit reports death by a signal as the negative signal number, here -9.
    EXPECT_EQ(left.waitExit(10s), -SIGKILL) << "the process inside the stale namespace is ended";
    EXPECT_FALSE(listedNamespace(staleNs)) << namespaces();
    EXPECT_FALSE(std::filesystem::exists(staleFolder));
    EXPECT_TRUE(listedNamespace(liveNs)) << namespaces();
    EXPECT_TRUE(std::filesystem::exists(liveFolder));
    EXPECT_EQ(removed, (std::vector<std::string>{"namespace " + staleNs, "folder " + staleFolder}));

    // The sweep keeps the live leftovers, so the test removes them itself.
    testsupport::run({"/usr/sbin/ip", "netns", "delete", liveNs});
    std::filesystem::remove_all(liveFolder);
}

TEST(E2eHarnessCleanupTest, StaleNamesAreOnlyThoseWithTheIdOfAGoneProcess)
{
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(::getpid());
    struct Row {
        std::string name;
        bool stale;
    };
    const Row rows[] = {
        {"omvpn-e2eg" + gone + "-0", true},
        {"omvpn-e2ec" + gone + "-12", true},
        {"omvpn-e2eg" + alive + "-0", false},
        {"omvpn-e2eg" + gone, false},          // not of the harness's form
        {"omvpn-e2egx" + gone + "-0", false},
        {"omvpn-t" + gone + "-0", false},      // another harness's prefix
        {"omvpn-e2eg-0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each name is passed alone, so the size is 1 or 0. With "omvpn-e2egx4711-0" the prefix
        // "omvpn-e2eg" leaves "x4711-0", which does not start with a process id.
        EXPECT_EQ(e2e::staleNames({row.name}, {"omvpn-e2eg", "omvpn-e2ec"}).size(), row.stale ? 1u : 0u);
    }
}

} // namespace
