// Runs a piece of a test in a child process: as it is (for process-wide
// settings such as resource limits that must not reach the test itself),
// with its own mount namespace (for a file system only it sees), or with
// its own mount and network namespaces: only a loopback link (up),
// and /etc/hosts replaced by the test's own text, so name resolution and
// addresses are the test's and nothing reaches the host's network (needs
// root).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"

namespace clibtest {

namespace detail {

inline std::string enterPrivateNamespaces(const std::string& hostsFile)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return std::string("unshare: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + strerror(errno);
    if (mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind /etc/hosts: ") + strerror(errno);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strcpy(request.ifr_name, "lo");
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        close(fd);
    return up ? std::string() : std::string("loopback up: ") + strerror(errno);
}

} // namespace detail

// Runs body in a child process; its result is "" on success, else what went
// wrong. Returns that result, or why the child could not run or report.
inline std::string runInChild(const std::function<std::string()>& body,
                              std::chrono::seconds limit = std::chrono::seconds(60))
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        close(pipefd[0]);
        std::string result = body();
        if (result.empty())
            result = "ok";
        ssize_t ignored = write(pipefd[1], result.data(), result.size());
        (void)ignored;
        _exit(0);
    }
    close(pipefd[1]);
    std::string report;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        struct pollfd entry = {pipefd[0], POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) {
            report = "the child did not finish in time";
            kill(child, SIGKILL);
            break;
        }
        char buffer[512];
        const ssize_t got = read(pipefd[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        report.append(buffer, static_cast<size_t>(got));
    }
    close(pipefd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (report.empty())
        return "the child ended without a report, status " + std::to_string(status);
    return report == "ok" ? std::string() : report;
}

// runInChild with the child in a mount namespace of its own (needs root):
// what it mounts nobody else sees, and it goes with the child, while the
// child still reaches the test's own servers on the host's loopback.
inline std::string runWithPrivateMounts(const std::function<std::string()>& body,
                                        std::chrono::seconds limit = std::chrono::seconds(60))
{
    return runInChild(
        [&]() -> std::string {
            if (unshare(CLONE_NEWNS) != 0)
                return std::string("unshare: ") + strerror(errno);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("private mounts: ") + strerror(errno);
            return body();
        },
        limit);
}

// runInChild with the child in namespaces of its own (above).
inline std::string runInPrivateNamespaces(const std::string& hostsText, const std::function<std::string()>& body,
                                          std::chrono::seconds limit = std::chrono::seconds(60))
{
    testsupport::TempDir dir;
    const std::string hostsFile = dir.file("hosts");
    if (!testsupport::writeFile(hostsFile, hostsText))
        return "cannot write the hosts file";
    return runInChild(
        [&]() {
            const std::string entered = detail::enterPrivateNamespaces(hostsFile);
            return entered.empty() ? body() : entered;
        },
        limit);
}

} // namespace clibtest
