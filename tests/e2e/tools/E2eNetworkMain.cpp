// omvpn-e2e-network: the end-to-end network (gateway and client namespaces,
// see tests/e2e/README.md) as a program of its own, for a script that runs
// the whole system in the client namespace.
//
//   omvpn-e2e-network --root DIR [--time-limit SECONDS]
//
// Makes the network with DIR as the client's root prefix (DIR/etc/resolv.conf
// becomes the client's /etc/resolv.conf), prints what the caller needs as
// key=value lines and then "ready", and keeps the network until its standard
// input ends, SIGTERM, SIGINT or SIGHUP arrives or the time limit (default an
// hour) runs out. Then it kills whatever the caller left running in the
// client namespace and removes everything. A caller that holds the other end
// of the standard input pipe gets everything removed even when it is killed
// itself. Exit code 0 after a stop, 1 when the network could not be made, 2 on
// a usage error.
#include "tests/e2e/E2eNetwork.h"
#include "tests/e2e/StaleLeftovers.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using e2e::E2eGateway;
using e2e::E2eNetwork;

int g_stopPipe[2] = {-1, -1};

// A handler (not an ignored disposition) for every signal that ends the
// run: handlers are reset when the harness starts its servers, so they keep
// the usual dispositions. SIGPIPE only turns a write to a gone reader into
// an error.
void onSignal(int signal)
{
    if (signal == SIGPIPE)
        return;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

bool installHandlers()
{
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

int usage(const std::string& why)
{
    std::fprintf(stderr, "omvpn-e2e-network: %s\nusage: omvpn-e2e-network --root DIR [--time-limit SECONDS]\n",
                 why.c_str());
    return 2;
}

// Waits until the standard input ends, a stopping signal arrives or `limit`
// has passed; says which.
std::string waitForStop(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "the time limit ran out";
        pollfd fds[2] = {{g_stopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR)
            return std::string("poll: ") + std::strerror(errno);
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            return "a signal";
        if (fds[1].revents) {
            // What the caller writes means nothing; only the end counts.
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                return "the standard input ended";
        }
    }
}

bool stopRequested()
{
    pollfd fd{g_stopPipe[0], POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    long limit = 3600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--root") {
            root = value;
        } else if (arg == "--time-limit") {
            char* end = nullptr;
            limit = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || limit <= 0 || limit > 86400)
                return usage("--time-limit takes 1 to 86400 seconds");
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (root.empty() || root[0] != '/')
        return usage("--root needs an absolute folder");
    if (!installHandlers())
        return usage(std::string("cannot install signal handlers: ") + std::strerror(errno));

    int code = 0;
    {
        E2eNetwork network(e2e::E2eNetworkOptions{root});
        if (!network.start()) {
            std::fprintf(stderr, "omvpn-e2e-network: %s\n", network.error().c_str());
            code = 1;
        } else if (!stopRequested()) {
            std::string wrapper;
            for (const auto& word : network.clientWrapper())
                wrapper += (wrapper.empty() ? "" : " ") + word;
            E2eGateway& gateway = network.gateway();
            std::printf("client_namespace=%s\n", network.clientNamespace().name().c_str());
            std::printf("gateway_namespace=%s\n", network.gatewayNamespace().name().c_str());
            std::printf("client_wrapper=%s\n", wrapper.c_str());
            std::printf("client_address=%s\n", E2eNetwork::kClientAddress);
            std::printf("resolv_conf=%s\n", network.resolvConfPath().c_str());
            std::printf("backend_url=%s\n", gateway.backendUrl().c_str());
            std::printf("backend_ca=%s\n", gateway.pkiFile("ca.pem").c_str());
            std::printf("backend_state=%s\n", gateway.backendStateDir().c_str());
            std::printf("site_id=%s\n", E2eGateway::kSiteId);
            std::printf("gateway_name=%s\n", E2eGateway::kName);
            std::printf("gateway_address=%s\n", E2eGateway::kAddress);
            std::printf("service_address=%s\n", E2eGateway::kServiceAddress);
            std::printf("service_port=%d\n", E2eGateway::kServicePort);
            std::printf("inside_name=%s\n", E2eGateway::kInsideName);
            std::printf("ready\n");
            std::fflush(stdout);
            const std::string why = waitForStop(std::chrono::seconds(limit));
            std::fprintf(stderr, "omvpn-e2e-network: stopping (%s)\n", why.c_str());
        }
        // What the caller started in the client namespace goes before the
        // namespace does; the network then removes the rest.
        e2e::killProcessesIn(network.clientNamespace().name());
    }
    std::fprintf(stderr, "omvpn-e2e-network: removed\n");
    return code;
}
