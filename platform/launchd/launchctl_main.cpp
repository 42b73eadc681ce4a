// omvpn-launchctl <command> [arguments]
//
// Hands its arguments to the job supervisor (omvpn-launchd) and prints what
// the supervisor answers, exiting with the supervisor's exit code: 0 for
// success, 69 when the supervisor cannot be reached or does not answer in
// time. Only root may use it: the supervisor admits root alone.
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/xpc/XpcConnection.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Stopping a job may take its exit time-out and the grace after SIGKILL.
constexpr std::chrono::seconds kCallLimit{120};

} // namespace

int main(int argc, char** argv)
{
    namespace Code = OM::Launchd::ExitCode;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s bootstrap|bootout|enable|list|print|remove ...\n", argv[0]);
        return Code::Usage;
    }
    OM::Xpc::ValueList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(std::string(argv[i]));

    OM::Xpc::Connection::Options options;
    options.privileged = true; // the supervisor must be root's
    options.ioLimit = std::chrono::seconds(5);
    auto connection = OM::Xpc::Connection::toService(OM::Launchd::kServiceName, options);
    connection->setRemoteInterface(OM::Launchd::interface());
    connection->resume();
    if (!connection->isActive()) {
        std::fprintf(stderr, "omvpn-launchctl: the job supervisor is not reachable\n");
        return Code::Unavailable;
    }
    const OM::Xpc::SyncResult reply =
        connection->callSync(OM::Launchd::kRunSelector, {OM::Xpc::Value(arguments)}, kCallLimit);
    connection->invalidate();
    if (!reply.ok() || reply.values.size() != 2) {
        std::fprintf(stderr, "omvpn-launchctl: no answer from the job supervisor\n");
        return Code::Unavailable;
    }
    const int exitCode = static_cast<int>(reply.values[0].asInt());
    const std::string& output = reply.values[1].asString();
    std::FILE* stream = exitCode == Code::Ok ? stdout : stderr;
    std::fwrite(output.data(), 1, output.size(), stream);
    std::fflush(stream);
    return exitCode;
}
