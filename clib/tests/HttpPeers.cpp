/*
 * Starts real servers as child processes for the HTTP tests and finds out the port each one
 * listens on. The scripted peer and proxy turn their arguments into a JSON file, launch a Python
 * helper on it and later read back the requests that the helper logged. The OpenSSL server is
 * driven by its command line alone, and nginx by a generated configuration. Configuration files
 * have to be complete before the child starts. A port of 0 means that the server did not come up,
 * and constructors do not report this in any other way.
 */
#include "clib/tests/HttpPeers.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace clibtest {

namespace {

// Initialized at run time, so a peer built as a global object in another source file might see it
// still empty.
const std::string kPeers = OMTEST_HTTP_PEERS_DIR;

// Reads one JSON object per line and returns their "raw" strings in file order. A file that does
// not exist yet gives an empty list, while a line that is not JSON or lacks "raw" throws.
std::vector<std::string> readRecords(const std::string& path)
{
    std::vector<std::string> heads;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            heads.push_back(nlohmann::json::parse(line).at("raw").get<std::string>());
    return heads;
}

} // namespace

// Polls the child's output until a full line with the marker appears and returns the number in it.
// After 20 seconds without one the result is 0, which callers keep as their port.
int waitForPortLine(const testsupport::Child& child, const std::string& marker)
{
    int port = 0;
    testsupport::waitUntil(
        [&] {
            const std::string out = child.output();
            const size_t at = out.find(marker);
            if (at == std::string::npos)
                return false;
            // Without the line end the output may be cut inside the number: "port 80" could be the
            // start of "port 8080".
            const size_t end = out.find('\n', at);
            if (end == std::string::npos)
                return false;
            const std::string text = out.substr(at + marker.size(), end - at - marker.size());
            const size_t colon = text.rfind(':');
            port = std::atoi(text.c_str() + (colon == std::string::npos ? 0 : colon + 1));
            return true;
        },
        std::chrono::seconds(20));
    return port;
}

ScriptedHttpPeer::ScriptedHttpPeer(const PeerRoutes& routes, const std::string& host,
                                   const std::string& certificate, const std::string& key, double handshakeDelay)
    : m_host(host), m_tls(!certificate.empty())
{
    // An explicit object, because a default json value is null and empty routes would be written
    // as "null" instead of "{}".
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [target, actions] : routes) {
        nlohmann::json list = nlohmann::json::array();
        // The array keeps the actions in the order of the route. Each becomes an object whose
        // first key names the action, and any kind other than the five compared here becomes
        // "unwrap".
        for (const PeerAction& a : actions) {
            if (a.kind == "send")
                list.push_back({{"send", a.text}});
            else if (a.kind == "repeat")
                list.push_back({{"repeat", a.text}, {"count", a.count}});
            else if (a.kind == "drip")
                list.push_back({{"drip", a.text}, {"count", a.count}, {"interval", a.seconds}});
            else if (a.kind == "sleep")
                list.push_back({{"sleep", a.seconds}});
            else if (a.kind == "drain")
                list.push_back({{"drain", a.count}});
            else
                list.push_back({{"unwrap", true}});
        }
        table[target] = list;
    }
    // The texts are bytes: each char one latin-1 code point.
    std::string json = table.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    testsupport::writeFile(m_dir.file("routes.json"), json);
    std::vector<std::string> argv = {"/usr/bin/python3", kPeers + "/http_peer.py", "server", "--routes",
                                     m_dir.file("routes.json"), "--log", m_dir.file("requests.jsonl"),
                                     "--host", host};
    // TLS depends on the certificate alone: with an empty one the key and the handshake delay are
    // ignored.
    if (m_tls) {
        argv.insert(argv.end(), {"--tls", certificate, key, "--handshake-delay", std::to_string(handshakeDelay)});
    }
    m_child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                   m_dir.file("peer.out"));
    // Blocks until the helper has announced its port, so url() is usable as soon as the
    // constructor returns.
    m_port = waitForPortLine(*m_child, "port ");
}

std::string ScriptedHttpPeer::url(const std::string& path) const
{
    const std::string host = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    return std::string(m_tls ? "https" : "http") + "://" + host + ":" + std::to_string(m_port) + path;
}

std::vector<std::string> ScriptedHttpPeer::requests() const
{
    // Reads the log afresh on each call, so the result holds what the helper has written up to
    // now.
    return readRecords(m_dir.file("requests.jsonl"));
}

ScriptedProxy::ScriptedProxy(const std::map<std::string, int>& map, const std::string& user,
                             const std::string& password, const std::string& backendHost)
{
    nlohmann::json config;
    config["map"] = nlohmann::json::object();
    for (const auto& [authority, port] : map)
        config["map"][authority] = {backendHost, port};
    // Without a user both keys are left out of the file, and a password given alone has no effect.
    if (!user.empty()) {
        config["user"] = user;
        config["password"] = password;
    }
    testsupport::writeFile(m_dir.file("proxy.json"), config.dump());
    m_child = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"/usr/bin/python3", kPeers + "/http_peer.py", "proxy", "--config",
                                 m_dir.file("proxy.json"), "--log", m_dir.file("requests.jsonl")},
        std::map<std::string, std::string>{}, m_dir.file("proxy.out"));
    m_port = waitForPortLine(*m_child, "port ");
}

std::vector<std::string> ScriptedProxy::requests() const
{
    return readRecords(m_dir.file("requests.jsonl"));
}

TestPki::TestPki()
{
    // A failing script does not throw; only its exit code is kept, in m_made, and has to be looked
    // at before the files in the folder are used.
    const testsupport::RunResult made = testsupport::run({kPeers + "/make_tls_pki.sh", m_dir.file("pki")});
    m_made = made.exitCode == 0;
}

OpensslServer::OpensslServer(const std::string& certificate, const std::string& key,
                             const std::vector<std::string>& extra)
{
    // Port 0 lets the system choose a free port, which the server then prints on its ACCEPT line.
    // With -www it answers requests with a status page.
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     certificate, "-key", key, "-www"};
    // Appended last, after the fixed options, so a test can add protocol or cipher settings of its
    // own.
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                   m_dir.file("s_server.out"));
    m_port = waitForPortLine(*m_child, "ACCEPT ");
}

NginxPeer::NginxPeer(const std::string& certificate, const std::string& key) : m_tls(!certificate.empty())
{
    ::mkdir(root().c_str(), 0755);
    ::mkdir(m_dir.file("logs").c_str(), 0755);
    // A port picked here may be taken before nginx binds it: try a few.
    for (int tries = 0; tries < 5 && m_port == 0; ++tries) {
        // Unlike the other servers, nginx needs the number in its configuration, so each try picks
        // a port and writes the file again.
        const int port = testsupport::unusedLoopbackPort();
        const std::string listen = "127.0.0.1:" + std::to_string(port) + (m_tls ? " ssl" : "");
        const std::string tls =
            m_tls ? "    ssl_certificate " + certificate + ";\n    ssl_certificate_key " + key + ";\n" : "";
        // As root the workers would otherwise drop to an account that cannot
        // read the test's private folder.
        const std::string config = std::string(::geteuid() == 0 ? "user root;\n" : "") +
                                   "worker_processes 1;\n"
                                   "error_log " + m_dir.file("logs/error.log") + ";\n"
                                   "pid " + m_dir.file("nginx.pid") + ";\n"
                                   "events { worker_connections 64; }\n"
                                   "http {\n"
                                   "  access_log off;\n"
                                   "  client_body_temp_path " + m_dir.file("tmp_body") + ";\n"
                                   "  proxy_temp_path " + m_dir.file("tmp_proxy") + ";\n"
                                   "  fastcgi_temp_path " + m_dir.file("tmp_fcgi") + ";\n"
                                   "  uwsgi_temp_path " + m_dir.file("tmp_uwsgi") + ";\n"
                                   "  scgi_temp_path " + m_dir.file("tmp_scgi") + ";\n"
                                   "  default_type application/octet-stream;\n"
                                   "  sendfile on;\n"
                                   "  server {\n"
                                   "    listen " + listen + ";\n" + tls +
                                   "    root " + root() + ";\n"
                                   "  }\n"
                                   "}\n";
        testsupport::writeFile(m_dir.file("nginx.conf"), config);
        // With "daemon off" nginx stays in the foreground as this very child, so running() tells
        // whether the server is alive. The -e option sends errors to the private folder even
        // before the configuration has been read.
        m_child = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", m_dir.path(), "-e", m_dir.file("logs/error.log"), "-c",
                                     m_dir.file("nginx.conf"), "-g", "daemon off;"},
            std::map<std::string, std::string>{}, m_dir.file("nginx.out"));
        // nginx writes its pid file only after it has bound and listens: a
        // connection alone may reach another program that took the port, or
        // the socket's own source port, while nginx fails to bind.
        const std::string pidFile = m_dir.file("nginx.pid");
        const auto listening = [&] {
            return !testsupport::readFile(pidFile).empty() && testsupport::acceptsOnLoopback(port);
        };
        // Also stops when the child exits, so a port lost to another program leads to the next try
        // at once instead of after 30 seconds.
        testsupport::waitUntil([&] { return listening() || !m_child->running(); }, std::chrono::seconds(30));
        // The wait can end by success, exit or time-out, so both conditions are asked again. Only
        // then is m_port set, which also ends the loop; a failed child is dropped, and after five
        // failures the port is still 0.
        if (m_child->running() && listening())
            m_port = port;
        else
            m_child.reset();
    }
}

std::string NginxPeer::url(const std::string& path) const
{
    return std::string(m_tls ? "https" : "http") + "://localhost:" + std::to_string(m_port) + path;
}

} // namespace clibtest
