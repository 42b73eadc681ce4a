#include "tests/provisioning/BackendProcess.h"

#include "tests/support/Subprocess.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <chrono>

namespace provisioningtest {

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    m_pid = pid;
    m_out = fds[0];
    return true;
}

std::string ChildProcess::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0)
            return std::string();
        pollfd fd{m_out, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return std::string();
        char chunk[512];
        const ssize_t n = read(m_out, chunk, sizeof(chunk));
        if (n <= 0)
            return std::string();
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::stop()
{
    if (m_pid > 0) {
        kill(-m_pid, SIGTERM);
        kill(m_pid, SIGTERM);
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 100 && !reaped; ++i) {
            reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!reaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!reaped) {
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

std::string MockBackend::sourceDir()
{
    return OMVPN_MOCK_BACKEND_DIR;
}

bool MockBackend::makePki(const std::string& dir)
{
    return testsupport::run({sourceDir() + "/make_pki.sh", dir}).exitCode == 0;
}

MockBackend::MockBackend(const std::vector<std::string>& extraArgs, const std::string& pkiDir)
    : m_pki(pkiDir.empty() ? m_dir.file("pki") : pkiDir)
{
    if (pkiDir.empty() && !makePki(m_pki))
        return;
    std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/mock_backend.py", "--port", "0",
                                      "--state-dir", m_dir.file("state"), "--pki", m_pki};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    if (!m_process.start(argv))
        return;
    const std::string line = m_process.readLine(20000);
    if (line.rfind("PORT ", 0) == 0)
        m_port = std::atoi(line.c_str() + 5);
}

std::string MockBackend::url(const std::string& path) const
{
    return "https://localhost:" + std::to_string(m_port) + path;
}

void MockBackend::script(const nlohmann::json& routes, const nlohmann::json& subjectCn)
{
    const std::string path = m_dir.file("state/script.json");
    nlohmann::json script = {{"routes", routes}};
    if (!subjectCn.is_null())
        script["subject_cn"] = subjectCn;
    testsupport::writeFile(path + ".tmp", script.dump());
    std::rename((path + ".tmp").c_str(), path.c_str());
}

std::vector<nlohmann::json> MockBackend::requests() const
{
    std::vector<nlohmann::json> result;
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

int unusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool waitForPort(int port, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Nginx::Nginx(const std::string& serverCert, const std::string& serverKey, const std::string& clientCa,
             const std::string& extraServerConfig)
{
    const int port = unusedPort();
    testsupport::writeFile(m_dir.file("placeholder"), "");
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
    if (!m_process.start({"/usr/sbin/nginx", "-p", m_dir.path(), "-e", m_dir.file("logs/error.log"), "-c", m_dir.file("nginx.conf"), "-g", "daemon off;"}))
        return;
    if (waitForPort(port, 10000))
        m_port = port;
}

Nginx::~Nginx()
{
    m_process.stop();
}

std::string Nginx::url(const std::string& path) const
{
    return "https://localhost:" + std::to_string(m_port) + path;
}

} // namespace provisioningtest
