// 1,000 sequential small GETs through HttpSession to a local TLS server that
// checks client certificates (nginx, run as a child with its own
// configuration), against the curl tool fetching the same URLs in one run.
// Reports requests per second and TCP connections opened. Not a test.
//
//   http_session_bench [count]
#include "common/VELIdentity.h"
#include "engine/provisioning/HttpSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    char pattern[] = "/tmp/omvpn-http-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string pki = dir + "/pki";
    if (std::system((std::string(OMVPN_MOCK_BACKEND_DIR) + "/make_pki.sh " + pki).c_str()) != 0) {
        std::cerr << "could not make the test PKI\n";
        return 1;
    }
    mkdir((dir + "/www").c_str(), 0755);
    mkdir((dir + "/logs").c_str(), 0755);
    std::ofstream(dir + "/www/health") << "{\"result\":\"ok\"}";
    const int port = freePort();
    std::ofstream(dir + "/nginx.conf") << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
        << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
        << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n  scgi_temp_path " << dir << "/tmp;\n"
        << "  keepalive_requests 100000;\n  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
        << "    ssl_certificate " << pki << "/server.pem;\n    ssl_certificate_key " << pki << "/server.key;\n"
        << "    ssl_client_certificate " << pki << "/client-ca.pem;\n    ssl_verify_client on;\n"
        << "    root " << dir << "/www;\n  }\n}\n";
    const pid_t nginx = fork();
    if (nginx == 0) {
        execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-e", (dir + "/logs/error.log").c_str(), "-c",
              (dir + "/nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !listening(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());

    std::printf("%-28s %10s %12s %12s %9s\n", "client", "requests", "seconds", "requests/s", "connects");
    std::printf("%-28s %10d %12.3f %12.1f %9llu\n", "HttpSession", count - failures, sessionSeconds,
                (count - failures) / sessionSeconds, static_cast<unsigned long long>(session.connectionsOpened()));
    std::printf("%-28s %10d %12.3f %12.1f %9ld\n", "curl tool (one run)", curlOk, curlSeconds, curlOk / curlSeconds,
                curlConnects);
    return failures == 0 ? 0 : 1;
}
