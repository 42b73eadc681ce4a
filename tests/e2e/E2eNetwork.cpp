/*
 * Builds a private two-namespace network for an end-to-end test and runs client programs inside
 * it. The constructor settles the folders and the root prefix; start() then joins the namespaces,
 * sets up the client's mounts and brings up the gateway, stopping at the first step that fails. A
 * long-lived holder process keeps the client's mount namespace, and its pid is what
 * clientWrapper() enters. The fetch, query and lookup helpers go through clientRun(), so they need
 * a successful start() first.
 */
#include "tests/e2e/E2eNetwork.h"

#include "tests/e2e/StaleLeftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

#if !defined(OMTEST_E2E_CLIENT_FETCH) || !defined(OMTEST_E2E_CLIENT_DNS_QUERY)
#error "the harness needs the paths of its client scripts"
#endif

namespace e2e {

namespace {

using namespace std::chrono_literals;

// The host's name service switch with host names looked up in files and DNS
// only: a host that asks a resolver daemon (nss-resolve, mDNS) would
// otherwise send the client's questions out of the namespace to it.
std::string nsswitchFilesAndDns()
{
    std::istringstream lines(testsupport::readFile("/etc/nsswitch.conf"));
    std::string text;
    // Every line that begins with "hosts:" is dropped and one fixed line is appended, so "passwd:
    // files" stays and "hosts: files resolve" becomes "hosts: files dns".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("hosts:", 0) != 0)
            text += line + "\n";
    return text + "hosts: files dns\n";
}

// Holds the client's mount namespace: binds the given files over the
// system's, and the root prefix's opt folder over the system's, where the
// product's programs find their libraries when they run set-group-ID (an
// absolute run path); then waits until it is ended.
const char* kHoldMounts = "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf "
                          "&& mount --bind \"$3\" /opt && echo ready && exec sleep 2147483647";

} // namespace

std::string E2eNetwork::folderPrefix()
{
    return "omvpn-e2e-";
}

std::string E2eNetwork::initialResolvConf()
{
    return std::string("nameserver ") + E2eGateway::kAddress + "\n";
}

E2eNetwork::E2eNetwork(E2eNetworkOptions options)
    : m_options(std::move(options)), m_dir(folderPrefix() + std::to_string(::getpid())),
      m_gatewayNs(kGatewayNamespacePrefix), m_clientNs(kClientNamespacePrefix)
{
    // The caller's prefix is used as it is; otherwise a "root" folder is made inside m_dir, which
    // is declared earlier and so already exists here.
    m_root = m_options.root.empty() ? m_dir.makeDirs("root") : m_options.root;
}

E2eNetwork::~E2eNetwork()
{
    // Servers, then the client's mounts, then (as members) the namespaces.
    m_gateway.reset();
    m_mountHolder.reset();
}

bool E2eNetwork::fail(const std::string& step, const std::string& detail)
{
    // Returns false so that a failing step can record its reason and leave in one statement.
    m_error = step + (detail.empty() ? "" : ": " + detail);
    return false;
}

bool E2eNetwork::link()
{
    std::string error;
    // The peer end is created directly in the client's namespace, so neither end passes through
    // the host's own.
    if (!m_gatewayNs.ip({"link", "add", kGatewayLink, "type", "veth", "peer", "name", kClientLink, "netns",
                         m_clientNs.name()},
                        &error))
        return fail("veth pair", error);
    // No IPv6 link-local addresses: nothing of the client may go out but
    // what a test sends.
    for (const auto* ns : {&m_gatewayNs, &m_clientNs}) {
        const std::string link = ns == &m_gatewayNs ? kGatewayLink : kClientLink;
        // The address mode has to be set before the link goes up, because the kernel assigns the
        // link-local address at that moment.
        if (!ns->ip({"link", "set", link, "addrgenmode", "none"}, &error) || !ns->ip({"link", "set", link, "up"}, &error))
            return fail("link " + link, error);
    }
    // The address comes first: its /24 makes the gateway reachable on the link, without which the
    // kernel refuses the default route.
    if (!m_clientNs.ip({"addr", "add", std::string(kClientAddress) + "/24", "dev", kClientLink}, &error)
        || !m_clientNs.ip({"route", "add", "default", "via", E2eGateway::kAddress, "dev", kClientLink}, &error))
        return fail("client address", error);
    return true;
}

bool E2eNetwork::holdClientMounts()
{
    namespace fs = std::filesystem;
    std::error_code made;
    fs::create_directories(m_root + "/etc", made);
    const std::string nsswitch = m_dir.file("nsswitch.conf");
    // Both files must exist before the holder starts, as a bind mount needs its source. The mount
    // shows this very file: later writes into it reach the client, but a new file renamed over it
    // does not.
    if (!testsupport::writeFile(resolvConfPath(), initialResolvConf())
        || ::chmod(resolvConfPath().c_str(), 0644) != 0 || !testsupport::writeFile(nsswitch, nsswitchFilesAndDns()))
        return fail("client files in " + m_root);
    // An error here is not checked on its own; without the folder the third bind fails and "ready"
    // never appears.
    fs::create_directories(m_root + "/opt", made);
    ::chmod((m_root + "/opt").c_str(), 0755);
    // The "sh" after the script becomes $0, so the three paths arrive as $1 to $3. Each program,
    // down to the final sleep, replaces the one before it without forking, so the child's pid
    // stays the one that owns the mounts. Private propagation keeps the binds out of the host's
    // mount table.
    m_mountHolder = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_clientNs.name(), "/usr/bin/unshare", "--mount",
                                 "--propagation", "private", "--", "/bin/sh", "-c", kHoldMounts, "sh",
                                 resolvConfPath(), nsswitch, m_root + "/opt"},
        std::map<std::string, std::string>{}, m_dir.file("mounts.out"));
    // "ready" is printed only after all three binds succeeded, so no client program can start with
    // half of them.
    if (!m_mountHolder->waitForLine("ready", 20s))
        return fail("client mount namespace", m_mountHolder->output());
    return true;
}

bool E2eNetwork::start()
{
    if (::geteuid() != 0)
        return fail("needs root for network and mount namespaces");
    // Once per process: later networks of this run find nothing new.
    static std::atomic<bool> swept{false};
    // exchange() returns the old value, so only the first caller sees false and sweeps.
    if (!swept.exchange(true))
        sweepStaleLeftovers({kGatewayNamespacePrefix, kClientNamespacePrefix}, folderPrefix());
    if (!m_gatewayNs.ok() || !m_clientNs.ok())
        return fail("network namespaces");
    if (!link() || !holdClientMounts())
        return false;
    ::chmod(m_dir.path().c_str(), 0755);
    // gateway() dereferences this pointer, so it may be called only from here on. The CA is handed
    // over before the gateway starts.
    m_gateway = std::make_unique<E2eGateway>(m_gatewayNs, m_dir.makeDirs("gateway"), kGatewayLink);
    m_gateway->setBackendCa(m_backendCaCert, m_backendCaKey);
    std::string error;
    if (!m_gateway->start(error))
        return fail(error);
    return true;
}

std::vector<std::string> E2eNetwork::clientWrapper() const
{
    // Without a holder the target is -1, which nsenter rejects, so the command fails instead of
    // running on the host.
    const pid_t holder = m_mountHolder ? m_mountHolder->pid() : -1;
    return {"/usr/bin/nsenter", "--target", std::to_string(holder), "--mount", "--net", "--"};
}

testsupport::RunResult E2eNetwork::clientRun(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const
{
    std::vector<std::string> full = clientWrapper();
    full.insert(full.end(), argv.begin(), argv.end());
    testsupport::RunOptions options;
    options.timeout = limit;
    return testsupport::run(full, options);
}

std::unique_ptr<testsupport::Child> E2eNetwork::clientStart(const std::vector<std::string>& argv,
                                                            const std::string& outFile) const
{
    std::vector<std::string> full = clientWrapper();
    full.insert(full.end(), argv.begin(), argv.end());
    return std::make_unique<testsupport::Child>(full, std::map<std::string, std::string>{}, outFile);
}

std::string E2eNetwork::clientFetch(const std::string& address, int port, int seconds,
                                    const std::vector<std::string>& as) const
{
    // The `as` prefix follows the wrapper, so the namespaces are entered before any change of
    // user.
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {"/usr/bin/python3", OMTEST_E2E_CLIENT_FETCH, address, std::to_string(port),
                             std::to_string(seconds)});
    // Ten seconds beyond the script's own limit, 15 for the default 5, let it report its timeout
    // before it is stopped.
    const auto result = clientRun(argv, std::chrono::seconds(seconds + 10));
    std::string line = result.out.substr(0, result.out.find('\n'));
    // On failure a line the script printed itself wins over its error output.
    return result.exitCode == 0 ? line : (line.empty() ? "failed: " + result.err : line);
}

std::string E2eNetwork::clientQuery(const std::string& server, const std::string& name, int seconds,
                                    const std::vector<std::string>& as, int sourcePort) const
{
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {"/usr/bin/python3", OMTEST_E2E_CLIENT_DNS_QUERY, server, name, std::to_string(seconds)});
    if (sourcePort != 0)
        argv.push_back(std::to_string(sourcePort));
    const auto result = clientRun(argv, std::chrono::seconds(seconds + 10));
    // Output is passed on even after a failing exit; success without output gives "".
    return result.exitCode == 0 || !result.out.empty() ? result.out : "failed: " + result.err;
}

std::string E2eNetwork::clientLookup(const std::string& name, const std::vector<std::string>& as) const
{
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {"/usr/bin/getent", "ahostsv4", name});
    const auto result = clientRun(argv);
    std::istringstream lines(result.out);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, kind;
        // One line per address and socket type; the stream lines name each once.
        if (words >> address >> kind && kind == "STREAM")
            found += address + "\n";
    }
    return found;
}

} // namespace e2e
