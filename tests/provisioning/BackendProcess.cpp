/*
 * Starts the mock backend and nginx as child processes and turns their startup into one observable
 * result, a port number that stays 0 until the peer is known to listen. Constructors report no
 * error: they return early or time out with the port at 0, so a test checks running() before it
 * uses url(). The two learn their port differently: the backend picks one and prints it, while
 * nginx is given one reserved beforehand. After startup a test talks to the backend through files
 * in its state folder, one for scripted answers and one for logged requests.
 */
#include "tests/provisioning/BackendProcess.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/Subprocess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace provisioningtest {
namespace {

// How long a peer may take to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kGrace{2};

} // namespace

std::string MockBackend::sourceDir()
{
    return OMVPN_MOCK_BACKEND_DIR;
}

bool MockBackend::makePki(const std::string& dir)
{
    return testsupport::run({sourceDir() + "/make_pki.sh", dir}).exitCode == 0;
}

// m_pki is built from m_dir, so m_dir has to stay declared before it in the class. A caller's own
// pkiDir is used as it is and no PKI is generated there.
MockBackend::MockBackend(const std::vector<std::string>& extraArgs, const std::string& pkiDir)
    : m_pki(pkiDir.empty() ? m_dir.file("pki") : pkiDir)
{
    // Returning here leaves m_process null and m_port 0, which the destructor and running() both
    // handle.
    if (pkiDir.empty() && !makePki(m_pki))
        return;
    std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/mock_backend.py", "--port", "0",
                                      "--state-dir", m_dir.file("state"), "--pki", m_pki};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    m_process = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                     m_dir.file("backend.out"));
    // The backend prints "PORT <n>" once it listens (python may warn on
    // standard error before that).
    testsupport::waitUntil(
        [&] {
            // The whole output is read again on each poll. A last line without its newline sets
            // eof and is skipped, so a half-written "PORT 54" of "PORT 54321" is not taken for the
            // port. If no full line comes within 20 seconds, m_port stays 0.
            std::istringstream lines(m_process->output());
            for (std::string line; std::getline(lines, line) && !lines.eof();)
                if (line.rfind("PORT ", 0) == 0)
                    m_port = std::atoi(line.c_str() + 5);
            return m_port > 0;
        },
        std::chrono::seconds(20));
}

MockBackend::~MockBackend()
{
    if (m_process)
        m_process->stop(kGrace);
}

std::string MockBackend::url(const std::string& path) const
{
    return "https://localhost:" + std::to_string(m_port) + path;
}

void MockBackend::script(const nlohmann::json& routes, const nlohmann::json& subjectCn)
{
    const std::string path = m_dir.file("state/script.json");
    nlohmann::json script = {{"routes", routes}};
    // With the default null argument the key is left out entirely rather than written as null.
    if (!subjectCn.is_null())
        script["subject_cn"] = subjectCn;
    // Written beside the target and then renamed over it: on POSIX the rename is atomic within one
    // file system, so a reader sees the old script or the new one, never part of one.
    testsupport::writeFile(path + ".tmp", script.dump());
    std::rename((path + ".tmp").c_str(), path.c_str());
}

std::vector<nlohmann::json> MockBackend::requests() const
{
    std::vector<nlohmann::json> result;
    // If the file cannot be opened, the loop ends at once and the result is empty.
    std::ifstream in(m_dir.file("state/requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        // A line the backend is still writing is not whole yet: left for
        // the next read.
        auto request = nlohmann::json::parse(line, nullptr, false);
        if (!request.is_discarded())
            result.push_back(std::move(request));
    }
    return result;
}

Nginx::Nginx(const std::string& serverCert, const std::string& serverKey, const std::string& clientCa,
             const std::string& extraServerConfig)
{
    const int port = m_reserved.port();
    if (port == 0)
        return;
    testsupport::writeFile(m_dir.file("placeholder"), "");
    // nginx does not create the folders of its log files, so logs must exist before it starts.
    mkdir(m_dir.file("www").c_str(), 0755);
    mkdir(m_dir.file("logs").c_str(), 0755);
    // As root, nginx's workers would drop to an account that cannot read the
    // test's private folder.
    const std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") + "worker_processes 1;\n"
                               "error_log " + m_dir.file("logs/error.log") + ";\n"
                               "pid " + m_dir.file("nginx.pid") + ";\n"
                               "events { worker_connections 64; }\n"
                               "http {\n"
                               "  access_log " + m_dir.file("logs/access.log") + ";\n"
                               "  client_body_temp_path " + m_dir.file("tmp_body") + ";\n"
                               "  proxy_temp_path " + m_dir.file("tmp_proxy") + ";\n"
                               "  fastcgi_temp_path " + m_dir.file("tmp_fcgi") + ";\n"
                               "  uwsgi_temp_path " + m_dir.file("tmp_uwsgi") + ";\n"
                               "  scgi_temp_path " + m_dir.file("tmp_scgi") + ";\n"
                               "  default_type application/json;\n"
                               "  server {\n"
                               "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
                               "    ssl_certificate " + serverCert + ";\n"
                               "    ssl_certificate_key " + serverKey + ";\n"
                               "    ssl_client_certificate " + clientCa + ";\n"
                               "    ssl_verify_client on;\n"
                               "    root " + m_dir.file("www") + ";\n"
                               + extraServerConfig +
                               "  }\n"
                               "}\n";
    testsupport::writeFile(m_dir.file("nginx.conf"), config);
    // With "daemon off" nginx stays in the foreground, so the child held here is the master
    // process itself and stopping it ends the server.
    m_process = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", m_dir.path(), "-e", m_dir.file("logs/error.log"), "-c",
                                 m_dir.file("nginx.conf"), "-g", "daemon off;"},
        std::map<std::string, std::string>{}, m_dir.file("nginx.out"));
    // The port is published only once a connection is accepted. On a timeout running() stays
    // false, but m_process is set and the destructor still stops it.
    if (testsupport::waitUntil([&] { return testsupport::acceptsOnLoopback(port); }, std::chrono::seconds(10)))
        m_port = port;
}

Nginx::~Nginx()
{
    // This body runs before the members are destroyed, so nginx is stopped while m_reserved still
    // holds the port.
    if (m_process)
        m_process->stop(kGrace);
}

std::string Nginx::url(const std::string& path) const
{
    return "https://localhost:" + std::to_string(m_port) + path;
}

} // namespace provisioningtest
