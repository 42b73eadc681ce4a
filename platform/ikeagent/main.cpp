// omvpn-ikeagent --engine-service <name> [--state-folder <folder>]
//
// Registers with the engine's service and serves the personal VPN protocol
// until the engine goes away (exit 0) or SIGTERM/SIGINT arrives. The state
// folder defaults to "IkeAgent" in the user's support folder. Exit 2: bad
// arguments; 3: the engine could not be reached or refused the agent.
#include <signal.h>
#include <time.h>

#include <cstring>
#include <string>

#include "common/Log.h"
#include "platform/ikeagent/IkeAgent.h"
#include "platform/paths/OmPaths.h"

int main(int argc, char** argv)
{
    std::string service;
    std::string folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--engine-service") == 0)
            service = argv[i + 1];
        else if (std::strcmp(argv[i], "--state-folder") == 0)
            folder = argv[i + 1];
        else
            service.clear(), i = argc;
    }
    if (service.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s --engine-service <name> [--state-folder <folder>]\n", argv[0]);
        return 2;
    }
    if (folder.empty())
        folder = OmPaths::join(OmPaths::userMakerSupportFolder(), "IkeAgent");

    // Signals are taken synchronously below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    IkeAgent agent(folder);
    if (!agent.start(service)) {
        agent.stop();
        return 3;
    }
    OMLOG(OM::LogInfo) << "ready";
    const timespec slice{0, 200 * 1000 * 1000};
    while (!agent.engineLost()) {
        if (sigtimedwait(&stopSignals, nullptr, &slice) > 0)
            break;
    }
    OMLOG(OM::LogInfo) << (agent.engineLost() ? "engine gone, exiting" : "stopping");
    agent.stop();
    std::fflush(stdout);
    _exit(0);  // connection threads may still be winding down
}
