// OmVpnServiceMain: the entry point of omvpn-service.
//
// Without arguments the program is the engine service: it starts the service
// (the XPC front door hooks in through setServiceModeStarter) and runs the
// main loop in one-second slices until the quit flag is set. With an argument
// it is a short command ("--version", "--get-user-language", and as root
// "--upgrade-settings") and exits.
//
// Signals never run engine code in signal context: the main thread's run
// loop (platform/runloop) hands them to handleSignal on the main thread
// (SIGTERM stops a running agent, SIGUSR1 asks it to end the service; with
// no agent both are only logged).
#pragma once

#include <functional>
#include <string>

namespace OM {
class RunLoop;
}

class OmVpnServiceMain {
public:
    // The agent's controls while one runs; installed by the scheduler thread
    // when the agent has started and cleared before it goes away.
    struct AgentControl {
        std::function<void()> stop;                          // SIGTERM
        std::function<void()> mainThreadRequestServiceExit;  // SIGUSR1
    };

    static int run(int argc, char** argv);

    // Where service mode publishes the engine's XPC service under its name.
    static void setServiceModeStarter(std::function<void(const std::string& serviceName)> starter);
    static void setAgentControl(AgentControl control);
    static void clearAgentControl();
    // The scheduler thread's handle: `join` waits for the thread to end and
    // answers whether there was one. Installed by the front door; service
    // mode calls it once the quit flag is set.
    static void setSchedulerThread(std::function<bool()> join);

    // The main thread's run loop, which service mode turns in one-second
    // slices; work posted to it runs on the main thread.
    static OM::RunLoop& mainRunLoop();

    // Set by the scheduler thread as its last act; the main loop then exits 255.
    static void setQuitFlag();
    static bool quitFlag();

    // Handles one signal as the main loop does (exposed for tests).
    static void handleSignal(int signalNumber);

private:
    static int runService();
    static int runCommand(int argc, char** argv);
};
