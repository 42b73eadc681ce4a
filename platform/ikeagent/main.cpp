// omvpn-ikeagent --engine-service <name> [--state-folder <folder>]
//
// Registers with the engine's service and serves the personal VPN protocol
// until the engine goes away (exit 0) or SIGTERM/SIGINT arrives. The state
// folder defaults to "IkeAgent" in the user's support folder. Exit 2: bad
// arguments; 3: the engine could not be reached or refused the agent.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>

#include "common/Log.h"
#include "platform/ikeagent/IkeAgent.h"
#include "platform/paths/OmPaths.h"
#include "platform/runloop/RunLoop.h"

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

    // The stop signals end the main loop, whichever thread they arrive on.
    OM::RunLoop loop;
    for (int stopSignal : {SIGTERM, SIGINT})
        if (const int error = loop.handleSignal(stopSignal, [&loop](int) { loop.quit(); }))
            OMLOG(OM::LogError) << "cannot handle signal " << stopSignal << ": " << std::strerror(error);

    IkeAgent agent(folder);
    if (!agent.start(service)) {
        agent.stop();
        return 3;
    }
    OMLOG(OM::LogInfo) << "ready";
    while (!agent.engineLost() && !loop.quitRequested())
        loop.runFor(std::chrono::milliseconds(200));
    OMLOG(OM::LogInfo) << (agent.engineLost() ? "engine gone, exiting" : "stopping");
    agent.stop();
    std::fflush(stdout);
    _exit(0);  // every connection is closed and its reader joined; skip global destructors
}
