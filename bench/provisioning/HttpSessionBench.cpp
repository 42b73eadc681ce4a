// 1,000 sequential small GETs through HttpSession to a local TLS server that
// checks client certificates (nginx, run as a child with its own
// configuration), against the curl tool fetching the same URLs in one run.
// Reports requests per second and TCP connections opened. Not a test.
//
// Logging runs at warnings, as in the product's quiet paths: at the default
// level every request writes records and the loop would time the logger.
// nginx ends with the benchmark on every path, also when the benchmark is
// killed: it runs as one process that the kernel kills with its parent.
//
//   http_session_bench [count]
#include "bench/support/BenchRow.h"
#include "common/Log.h"
#include "common/VELIdentity.h"
#include "engine/provisioning/HttpSession.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

#include <sys/prctl.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using testsupport::readFile;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The benchmark's folder and its nginx, both gone when this object goes.
class Server {
public:
    Server()
    {
        char pattern[] = "/tmp/omvpn-http-bench-XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
    }
    ~Server()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code error;
        if (!dir.empty() && std::filesystem::remove_all(dir, error) == static_cast<std::uintmax_t>(-1))
            std::cerr << "cannot remove " << dir << ": " << error.message() << "\n";
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts nginx with dir/nginx.conf; true once it accepts on `port`.
    bool start(int port)
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // Killed with the benchmark, however that ends; checked again in
            // case the benchmark ended before the request took effect.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-e", (dir + "/logs/error.log").c_str(), "-c",
                  (dir + "/nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            if (testsupport::acceptsOnLoopback(port))
                return true;
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string dir;

private:
    pid_t m_pid = -1;
};

} // namespace

int main(int argc, char** argv)
{
    OM::Log::setLevel(OM::LogWarning);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    Server server;
    if (server.dir.empty()) {
        std::cerr << "could not make a folder\n";
        return 1;
    }
    const std::string& dir = server.dir;
    const std::string pki = dir + "/pki";
    if (std::system((std::string(OMVPN_MOCK_BACKEND_DIR) + "/make_pki.sh " + pki).c_str()) != 0) {
        std::cerr << "could not make the test PKI\n";
        return 1;
    }
    mkdir((dir + "/www").c_str(), 0755);
    mkdir((dir + "/logs").c_str(), 0755);
    std::ofstream(dir + "/www/health") << "{\"result\":\"ok\"}";
    const int port = testsupport::unusedLoopbackPort();
    // One process (no master and workers), so the kernel's kill on the
    // benchmark's end reaches all of nginx.
    std::ofstream(dir + "/nginx.conf") << (geteuid() == 0 ? "user root;\n" : "") << "master_process off;\n"
        << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
        << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n  scgi_temp_path " << dir << "/tmp;\n"
        << "  keepalive_requests 100000;\n  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
        << "    ssl_certificate " << pki << "/server.pem;\n    ssl_certificate_key " << pki << "/server.key;\n"
        << "    ssl_client_certificate " << pki << "/client-ca.pem;\n    ssl_verify_client on;\n"
        << "    root " << dir << "/www;\n  }\n}\n";
    if (!server.start(port)) {
        std::cerr << "nginx did not start\n";
        return 1;
    }
    const std::string url = "https://localhost:" + std::to_string(port) + "/health";

    // HttpSession: one request at a time, each waiting for its callback.
    Ombrix::VEL::HttpSession session;
    session.init(std::make_shared<Ombrix::VEL::HttpSessionConfiguration>(), readFile(pki + "/ca.pem"));
    VELCertificate certificate;
    VELPrivateKey key;
    certificate.init(readFile(pki + "/client.pem"));
    key.initWithPem(readFile(pki + "/client.key"), std::string());
    auto identity = std::make_shared<VELIdentity>();
    identity->init(certificate, key, std::string());
    session.setIdentity(identity);
    int failures = 0;
    const auto sessionStart = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        auto request = std::make_shared<Ombrix::VEL::HttpRequest>();
        auto options = std::make_shared<Ombrix::VEL::HttpRequestOptions>();
        options->url = url;
        request->setOptions(options);
        auto done = std::make_shared<std::promise<int>>();
        request->setCallback([done](Ombrix::VEL::ResponseCallbackArgs& args) { done->set_value(args.httpStatus); });
        if (!session.queueRequest(request)) {
            ++failures;
            continue;
        }
        auto future = done->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready || future.get() != 200)
            ++failures;
    }
    const double sessionSeconds = seconds(std::chrono::steady_clock::now() - sessionStart);

    // The curl tool: the same URLs in one run (one process, one handle).
    {
        std::ofstream config(dir + "/curl.cfg");
        for (int i = 0; i < count; ++i)
            config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string command = "curl -s --cacert " + pki + "/ca.pem --cert " + pki + "/client.pem --key " + pki
        + "/client.key -w '%{http_code} %{num_connects}\\n' -K " + dir + "/curl.cfg";
    const auto curlStart = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    int curlOk = 0;
    long curlConnects = 0;
    char line[128];
    while (pipe && std::fgets(line, sizeof(line), pipe)) {
        int status = 0;
        long connects = 0;
        if (std::sscanf(line, "%d %ld", &status, &connects) == 2) {
            curlOk += status == 200;
            curlConnects += connects;
        }
    }
    if (pipe)
        pclose(pipe);
    const double curlSeconds = seconds(std::chrono::steady_clock::now() - curlStart);

    std::printf("%-28s %10s %12s %12s %9s\n", "client", "requests", "seconds", "requests/s", "connects");
    std::printf("%-28s %10d %12.3f %12.1f %9llu\n", "HttpSession", count - failures, sessionSeconds,
                (count - failures) / sessionSeconds, static_cast<unsigned long long>(session.connectionsOpened()));
    std::printf("%-28s %10d %12.3f %12.1f %9ld\n", "curl tool (one run)", curlOk, curlSeconds, curlOk / curlSeconds,
                curlConnects);
    if (failures == 0 && curlOk == count)
        ombench::reportRow("provisioning HTTPS", "request on a kept session / curl tool, one run",
                           sessionSeconds * 1000.0 / count, curlSeconds * 1000.0 / count, "ms");
    return failures == 0 ? 0 : 1;
}
