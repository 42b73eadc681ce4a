/*
 * Runs the servers of one network namespace and reports what reached them. start() goes in order:
 * certificates, addresses and firewall table, then the DNS servers, the service and the mock
 * backend, and last the two openvpn processes. Each program runs as a child inside the namespace,
 * and its captured output serves twice: a line in it tells that the server is up, and later the
 * query counts and logs are read from it. The firewall counters give a second view, of the packets
 * that came in on the outer link. The outer DNS and openvpn can be restarted on their own while
 * everything else keeps running.
 */
#include "tests/e2e/E2eGateway.h"

#include "tests/support/Subprocess.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <sys/stat.h>

#if !defined(OMTEST_E2E_MAKE_PKI) || !defined(OMTEST_E2E_DNS_SERVER) || !defined(OMTEST_E2E_MOCK_BACKEND) \
    || !defined(OMTEST_E2E_GATEWAY_SERVICE)
#error "the harness needs the paths of its scripts"
#endif

namespace e2e {

namespace {

using namespace std::chrono_literals;

// Used both to load the table and to list it again in packets(), so the counters are looked up
// under the name they were made with.
const char* kGuardTable = "omvpn_e2e_gateway";

// The closing tag follows the file's text directly, so the file has to end in a newline for the
// tag to stand on its own line.
std::string inlineFile(const std::string& tag, const std::string& path)
{
    return "<" + tag + ">\n" + testsupport::readFile(path) + "</" + tag + ">\n";
}

// Gives a base name only: serverConfig() adds ".pem" for the certificate and ".key" for its key,
// so the two stay a pair.
std::string certificateOf(ServerIdentity identity)
{
    switch (identity) {
    case ServerIdentity::Trusted:
        return "gateway";
    case ServerIdentity::OtherCa:
        return "gateway-other-ca";
    case ServerIdentity::OtherName:
        return "gateway-other-name";
    }
    // Reached only by a value outside the enumerators; it also gives every path of the function a
    // result.
    return "gateway";
}

} // namespace

std::string E2eGateway::clientNetwork(Transport transport)
{
    return transport == Transport::Udp ? "10.8.0." : "10.8.1.";
}

// The namespace is kept by reference and must outlive this object. m_pki is built from the member
// m_folder, not from the moved parameter, which relies on m_folder being declared before it.
E2eGateway::E2eGateway(const testsupport::NetNamespace& ns, std::string folder, std::string gatewayLink)
    : m_ns(ns), m_folder(std::move(folder)), m_pki(m_folder + "/pki"), m_link(std::move(gatewayLink))
{
}

E2eGateway::~E2eGateway()
{
    // Before the namespace goes: the object that owns it outlives this one.
    stopOpenVpn();
    m_backend.reset();
    m_service.reset();
    m_tunnelDns.reset();
    m_otherOuterDns.reset();
    m_outerDns.reset();
}

// Returns without waiting until the program serves; callers wait for a line of its output. Python
// would hold back lines written to something other than a terminal, so PYTHONUNBUFFERED makes
// "ready" and "PORT" show up at once.
std::unique_ptr<testsupport::Child> E2eGateway::startInside(const std::vector<std::string>& argv,
                                                            const std::string& out) const
{
    std::vector<std::string> full{"/usr/sbin/ip", "netns", "exec", m_ns.name()};
    full.insert(full.end(), argv.begin(), argv.end());
    return std::make_unique<testsupport::Child>(full, std::map<std::string, std::string>{{"PYTHONUNBUFFERED", "1"}},
                                                m_folder + "/" + out);
}

bool E2eGateway::addressesAndGuard(std::string& error)
{
    const std::vector<std::vector<std::string>> steps = {
        {"addr", "add", std::string(kAddress) + "/24", "dev", m_link},
        {"addr", "add", std::string(kOtherOuterAddress) + "/24", "dev", m_link},
        {"addr", "add", std::string(kServiceAddress) + "/32", "dev", kServiceLink},
    };
    // The link has to exist before the last step can put the service address on it.
    if (!m_ns.addLink(kServiceLink)) {
        error = std::string("gateway: no link ") + kServiceLink;
        return false;
    }
    for (const auto& step : steps)
        if (!m_ns.ip(step, &error)) {
            // The reason that ip() left in `error` is kept at the end, as in "gateway: ip addr add
            // svc0: <reason>".
            error = "gateway: ip " + step[0] + " " + step[1] + " " + step.back() + ": " + error;
            return false;
        }
    // The tunnel side answers only what came through the tunnel: without the
    // drop, the client would reach it over the outer link as well, and a
    // test could not tell a tunnelled answer from one that went around.
    const std::string rules = std::string("table inet ") + kGuardTable + " {\n"
                              "  chain input {\n"
                              "    type filter hook input priority 0; policy accept;\n"
                              "    iifname \"" + m_link + "\" ip daddr 10.8.0.0/16 counter drop comment \"guard\"\n"
                              "    iifname \"" + m_link + "\" udp dport " + std::to_string(kUdpPort)
                              + " counter accept comment \"openvpn\"\n"
                              "    iifname \"" + m_link + "\" tcp dport " + std::to_string(kTcpPort)
                              + " counter accept comment \"openvpn\"\n"
                              "    iifname \"" + m_link + "\" counter comment \"outside\"\n"
                              // The part of it that no kill switch lets out for
                              // every program: neither the gateway's address nor DNS.
                              "    iifname \"" + m_link + "\" ip daddr != " + kAddress
                              + " th dport != 53 counter comment \"other\"\n"
                              "  }\n"
                              "}\n";
    // The order of the rules decides the counts. A drop or accept ends the chain, so guarded and
    // openvpn packets never reach "outside". That rule has no verdict, so a packet goes on and may
    // count under "other" too. IPv6 packets cannot, since "ip daddr" matches IPv4 only.
    const auto loaded = m_ns.exec({"/usr/sbin/nft", "-f", "-"}, rules);
    if (loaded.exitCode != 0) {
        error = "gateway: nft: " + loaded.err;
        return false;
    }
    return true;
}

// Meaningful only after start() has read the backend's port; until then the port is 0.
std::string E2eGateway::backendUrl() const
{
    return "https://" + std::string(kAddress) + ":" + std::to_string(m_backendPort);
}

// Writes into the backend's state directory, which start() creates first. The ports come from the
// same constants as the openvpn configurations, so the listed site and the servers agree.
bool E2eGateway::scriptBackend(std::string& error) const
{
    // Every member a site must have, so that the engine accepts the list.
    const std::string site = std::string("{\"id\": \"") + kSiteId + "\", \"name\": \"End to end\", \"rev-id\": \"1\", "
                             "\"dns\": \"" + kName + "\", \"continent\": \"EU\", \"country\": \"AA\", "
                             "\"latitude\": 60.0, \"longitude\": 25.0, \"group\": \"group-1\", "
                             "\"display-name-short\": \"E2E\", \"display-name-long\": \"End to end\", "
                             "\"display-name-line1\": \"End\", \"display-name-line2\": \"to end\", "
                             "\"vset\": {\"v2\": [{\"proto\": \"udp\", \"port\": " + std::to_string(kUdpPort)
                             + "}, {\"proto\": \"tcp\", \"port\": " + std::to_string(kTcpPort) + "}]}}";
    // The group listed here carries the "group-1" that the site refers to; change both together.
    const std::string script = "{\"routes\": {\"/vel-prov/0/a/config\": {\"json\": {\"motd\": {}, \"config\": {}, "
                               "\"sites\": [" + site + "], \"groups\": [{\"group\": \"group-1\", "
                               "\"display-name\": \"Group One\"}]}}}}\n";
    if (!testsupport::writeFile(backendStateDir() + "/script.json", script)) {
        error = "gateway: cannot script the backend";
        return false;
    }
    return true;
}

bool E2eGateway::start(std::string& error)
{
    testsupport::RunOptions pkiOptions;
    // The certificate path alone decides: if it is empty, the script gets neither variable, even
    // when a key path was set.
    if (!m_backendCaCert.empty())
        pkiOptions.env = {{"CA_CERT", m_backendCaCert}, {"CA_KEY", m_backendCaKey}};
    const auto made = testsupport::run({"/bin/sh", OMTEST_E2E_MAKE_PKI, m_pki, kName, kAddress}, pkiOptions);
    if (made.exitCode != 0) {
        error = "gateway PKI: " + made.err;
        return false;
    }
    // Must come before the servers, which bind to these addresses.
    if (!addressesAndGuard(error))
        return false;

    startOuterDns({kAddress});
    m_tunnelDns = startInside({"/usr/bin/python3", OMTEST_E2E_DNS_SERVER, kTunnelDnsAddress, "53", "--a",
                               std::string(kInsideName) + "=" + kServiceAddress},
                              "tunnel-dns.out");
    m_service = startInside({"/usr/bin/python3", OMTEST_E2E_GATEWAY_SERVICE, std::to_string(kServicePort),
                             kServiceAddress, kOtherOuterAddress},
                            "service.out");
    ::mkdir(backendStateDir().c_str(), 0755);
    if (!scriptBackend(error))
        return false;
    // Port 0 lets the system choose a free port, which the backend reports in its first output
    // line.
    m_backend = startInside({"/usr/bin/python3", OMTEST_E2E_MOCK_BACKEND, "--bind", kAddress, "--port", "0",
                             "--state-dir", backendStateDir(), "--pki", m_pki, "--optional-client-cert"},
                            "backend.out");
    // All of these were started before the first wait, so they come up side by side; each wait has
    // its own limit of 20 seconds.
    for (const auto& [name, server] : {std::pair<const char*, testsupport::Child*>{"outer DNS", m_outerDns.get()},
                                       {"outer DNS on the other address", m_otherOuterDns.get()},
                                       {"tunnel DNS", m_tunnelDns.get()},
                                       {"service", m_service.get()}})
        if (!server->waitForLine("ready", 20s)) {
            error = std::string("gateway: the ") + name + " did not start: " + server->output();
            return false;
        }
    // Waiting for the newline makes sure the number is complete. From "PORT 45123\n", skipping the
    // five characters of "PORT " leaves 45123.
    if (!m_backend->waitForOutput("\n", 20s) || m_backend->output().rfind("PORT ", 0) != 0) {
        error = "gateway: the mock backend did not start: " + m_backend->output();
        return false;
    }
    m_backendPort = std::atoi(m_backend->output().c_str() + 5);
    return restartOpenVpn(ServerIdentity::Trusted, error);
}

// Only starts the servers; both callers wait for "ready" themselves. With an empty list the
// servers get no address for the gateway's name.
void E2eGateway::startOuterDns(const std::vector<std::string>& gatewayAddresses)
{
    // Questions counted so far stay counted: a restarted server's output
    // starts afresh.
    for (const auto* server : {m_outerDns.get(), m_otherOuterDns.get()})
        if (server)
            m_earlierOuterDnsOutput += server->output();
    // Both old servers go first, as the new ones bind the same addresses and port 53.
    m_outerDns.reset();
    m_otherOuterDns.reset();
    for (const char* address : {kAddress, kOtherOuterAddress}) {
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_E2E_DNS_SERVER, address, "53"};
        for (const std::string& answer : gatewayAddresses)
            argv.insert(argv.end(), {"--a", std::string(kName) + "=" + answer});
        // Compared as strings, because comparing the char pointers would compare locations and not
        // text.
        auto& server = address == std::string(kAddress) ? m_outerDns : m_otherOuterDns;
        // The number gives each start its own output file: outer-dns-1.out and
        // other-outer-dns-2.out at first, then 3 and 4 after a restart.
        server = startInside(argv, std::string(address == std::string(kAddress) ? "outer-dns" : "other-outer-dns")
                                       + "-" + std::to_string(++m_outerDnsStarts) + ".out");
    }
}

bool E2eGateway::answerGatewayName(const std::vector<std::string>& addresses, std::string& error)
{
    startOuterDns(addresses);
    for (const auto* server : {m_outerDns.get(), m_otherOuterDns.get()})
        if (!server->waitForLine("ready", 20s)) {
            error = "gateway: the outer DNS did not start again: " + server->output();
            return false;
        }
    return true;
}

// The certificate and key are placed inline, so the result holds a private key. "duplicate-cn"
// lets a client connect again with the same certificate without its earlier session being thrown
// out, for instance after its openvpn was killed.
std::string E2eGateway::serverConfig(Transport transport, ServerIdentity identity) const
{
    const bool udp = transport == Transport::Udp;
    const std::string certificate = certificateOf(identity);
    // Clients are checked against the CA that issues the engine's client
    // certificates; the options are those of the client's configuration
    // that both ends must share (the compression framing stub).
    return std::string("server ") + clientNetwork(transport) + "0 255.255.255.0\n"
           "topology subnet\n"
           "dev tun\n"
           "proto " + (udp ? "udp" : "tcp-server") + "\n"
           "local " + kAddress + "\n"
           "port " + std::to_string(udp ? kUdpPort : kTcpPort) + "\n"
           "dh none\n"
           "keepalive 2 10\n"
           "duplicate-cn\n"
           "comp-lzo no\n"
           "push \"redirect-gateway def1\"\n"
           "push \"dhcp-option DNS " + kTunnelDnsAddress + "\"\n"
           "verb 3\n"
           + inlineFile("ca", pkiFile("client-ca.pem")) + inlineFile("cert", pkiFile(certificate + ".pem"))
           + inlineFile("key", pkiFile(certificate + ".key"));
}

bool E2eGateway::startOpenVpn(Transport transport, ServerIdentity identity, std::string& error)
{
    const std::string name = transport == Transport::Udp ? "openvpn-udp" : "openvpn-tcp";
    const std::string config = m_folder + "/" + name + ".conf";
    // Readable by the owner only, because of the key inside.
    if (!testsupport::writeFile(config, serverConfig(transport, identity)) || ::chmod(config.c_str(), 0600) != 0) {
        error = "gateway: cannot write " + config;
        return false;
    }
    auto& server = transport == Transport::Udp ? m_udp : m_tcp;
    // The new process starts before the assignment lets go of an old one, so a running server must
    // be stopped beforehand or its port is still taken; restartOpenVpn() does that.
    server = startInside({"/usr/sbin/openvpn", "--config", config}, name + ".log");
    if (!server->waitForOutput("Initialization Sequence Completed", 30s)) {
        error = "gateway: " + name + " did not start: " + server->output();
        return false;
    }
    return true;
}

bool E2eGateway::restartOpenVpn(ServerIdentity identity, std::string& error)
{
    stopOpenVpn();
    // A UDP failure leaves TCP unstarted, and `error` names the first server that failed.
    return startOpenVpn(Transport::Udp, identity, error) && startOpenVpn(Transport::Tcp, identity, error);
}

void E2eGateway::stopOpenVpn()
{
    for (auto* server : {&m_udp, &m_tcp})
        if (*server) {
            (*server)->stop(5s);
            // An empty pointer marks the server as stopped: a second call skips it, and
            // openVpnLog() returns an empty text from then on, so read the log before stopping.
            server->reset();
        }
}

std::string E2eGateway::openVpnLog(Transport transport) const
{
    const auto& server = transport == Transport::Udp ? m_udp : m_tcp;
    return server ? server->output() : std::string();
}

size_t E2eGateway::count(const std::string& text, const std::string& line)
{
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

size_t E2eGateway::queries(const testsupport::Child* server, const std::string& name, const std::string& type)
{
    // The newline closes the match, so a question for "A" does not also count one for "AAAA". A
    // server that was not started counts as 0.
    return count(server ? server->output() : std::string(), "query " + name + " " + type + "\n");
}

size_t E2eGateway::tunnelDnsQueries(const std::string& name, const std::string& type) const
{
    return queries(m_tunnelDns.get(), name, type);
}

size_t E2eGateway::outerDnsQueries(const std::string& name, const std::string& type) const
{
    // Adding the output of replaced servers keeps the count from falling back when the outer DNS
    // is restarted.
    return queries(m_outerDns.get(), name, type) + queries(m_otherOuterDns.get(), name, type)
        + count(m_earlierOuterDnsOutput, "query " + name + " " + type + "\n");
}

// Gives -1 when the table cannot be listed, and 0 for a kind that no rule carries. The counters
// run on from start(), so compare two readings to judge a single step.
long long E2eGateway::packets(const std::string& kind) const
{
    const auto listed = m_ns.exec({"/usr/sbin/nft", "list", "table", "inet", kGuardTable});
    if (listed.exitCode != 0)
        return -1;
    // Rules with the same comment are added up: 3 packets on the UDP rule and 2 on the TCP rule
    // make 5 for "openvpn". The ".*" skips a verdict such as "accept" and cannot run past the end
    // of the line into another rule.
    static const std::regex rule("counter packets ([0-9]+) bytes [0-9]+.* comment \"([a-z]+)\"");
    long long total = 0;
    for (auto it = std::sregex_iterator(listed.out.begin(), listed.out.end(), rule); it != std::sregex_iterator(); ++it)
        if ((*it)[2] == kind)
            total += std::stoll((*it)[1]);
    return total;
}

} // namespace e2e
