// omvpn-launchd: the job supervisor. Run as root.
//
// Loads the property lists of the daemons folder into the "system" domain
// and those of the agents folder into the console user's domain, runs their
// jobs and answers omvpn-launchctl on its root-only socket until SIGTERM or
// SIGINT; then it stops every job (SIGTERM, SIGKILL after the job's exit
// time-out) and exits 0. Its jobs get the root prefix (OMVPN_ROOT) and the
// signing anchor (OMVPN_SIGNING_ANCHOR) it was started with.
// Exit 1: not root, or the socket or the watches could not be set up.
#include "common/Log.h"
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/launchd/Supervisor.h"
#include "platform/paths/OmPaths.h"
#include "platform/runloop/RunLoop.h"
#include "platform/xpc/XpcExportedObject.h"
#include "platform/xpc/XpcListener.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

OM::Xpc::ExportedObject commands(OM::Supervisor& supervisor)
{
    OM::Xpc::ExportedObject object(OM::Launchd::interface());
    object.on(OM::Launchd::kRunSelector, [&supervisor](OM::Xpc::Invocation& invocation) {
        std::vector<std::string> arguments;
        for (const OM::Xpc::Value& value : invocation.args[0].asArray()) {
            if (value.kind() != OM::Xpc::ValueKind::String) {
                invocation.reply({OM::Xpc::Value(OM::Launchd::ExitCode::Invalid),
                                  OM::Xpc::Value("arguments must be texts\n")});
                return;
            }
            arguments.push_back(value.asString());
        }
        const OM::Supervisor::Result result = supervisor.run(arguments);
        invocation.reply({OM::Xpc::Value(result.exitCode), OM::Xpc::Value(result.output)});
    });
    return object;
}

} // namespace

int main()
{
    if (::geteuid() != 0) {
        OMLOG(OM::LogFatal) << "omvpn-launchd must run as root";
        return 1;
    }
    OM::RunLoop loop;
    OM::RunLoop::ignoreSignal(SIGPIPE);
    for (int stopSignal : {SIGTERM, SIGINT})
        if (const int error = loop.handleSignal(stopSignal, [&loop](int) { loop.quit(); }))
            OMLOG(OM::LogError) << "cannot handle signal " << stopSignal << ": " << std::strerror(error);

    OM::Supervisor::Options options;
    options.passedEnvironment = OmPaths::installationEnvironment();
    OM::Supervisor supervisor(options);
    std::string error;
    if (!supervisor.start(error)) {
        OMLOG(OM::LogFatal) << error;
        return 1;
    }
    auto listener = OM::Xpc::Listener::forService(OM::Launchd::kServiceName, &error);
    if (!listener) {
        OMLOG(OM::LogFatal) << "cannot listen: " << error;
        supervisor.shutdown();
        return 1;
    }
    // Root's alone; the accept hook checks the peer's uid all the same.
    ::chmod(OmPaths::serviceSocket(OM::Launchd::kServiceName).c_str(), 0600);
    const OM::Xpc::ExportedObject exported = commands(supervisor);
    listener->setAcceptHook([&exported](const std::shared_ptr<OM::Xpc::Connection>& connection) {
        const OM::Xpc::PeerCredentials peer = connection->peer();
        if (peer.uid() != 0) {
            OMLOG(OM::LogWarning) << "refused pid " << peer.pid() << " uid " << peer.uid() << ": not root";
            return false;
        }
        connection->setExportedObject(exported);
        return true;
    });
    listener->resume();
    supervisor.loadFolders();
    OMLOG(OM::LogInfo) << "ready";
    while (!loop.quitRequested())
        loop.runFor(std::chrono::milliseconds(500));
    OMLOG(OM::LogInfo) << "stopping";
    listener->invalidate();
    supervisor.shutdown();
    OMLOG(OM::LogInfo) << "stopped";
    std::fflush(stdout);
    // A connection may still be winding down on its own thread; nothing of
    // it matters any more, so global destructors are skipped.
    _exit(0);
}
