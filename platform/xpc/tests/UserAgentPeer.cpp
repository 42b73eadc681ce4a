// A user's agent for the listener tests, run as another user than root:
//
//   xpc_user_agent_peer <service name> <group name>
//   xpc_user_agent_peer --client <service name>
//
// As a client, it calls "ping:reply:" on its own user's agent and prints
// "pong <n>" (or "failed <why>") and "closed yes" when it is closed to its
// user's other processes, "closed no" otherwise; then it ends.
//
// Listens on the user service for peers of the group, as the analytics
// agent does (root too only with the group), admits every peer the group
// lets in and serves "ping:reply:"; for each admitted peer it prints one
// line "admitted <uid> <exe> <group>", where <exe> is "<device>:<inode>" of
// the file the peer's openExecutable() gives, or "none", and <group> is
// "group" when the peer was let in by its group. Refused peers are only
// logged. A peer's check may take two seconds, so a test of a silent peer
// is quick. Prints "listening" once it serves, and runs until it is killed.
#include "platform/process/ProcessTracing.h"
#include "platform/xpc/XpcListener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

using namespace OM::Xpc;

int client(const char* service)
{
    auto agent = Connection::toUserService(service);
    agent->resume();
    const SyncResult r = agent->callSync("ping:reply:", {Value(1)}, std::chrono::seconds(10));
    if (r.ok())
        std::printf("pong %lld\n", static_cast<long long>(r.values[0].asInt()));
    else
        std::printf("failed %s\n", r.error.message.c_str());
    std::printf("closed %s\n", OM::ProcessTracing::ownIsClosed() ? "yes" : "no");
    std::fflush(stdout);
    agent->invalidate();
    return r.ok() ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--client")
        return client(argv[2]);
    if (argc != 3)
        return 2;
    auto listener = Listener::forUserService(argv[1]);
    if (!listener)
        return 1;
    PeerGroup::Rule peers;
    peers.group = argv[2];
    peers.root = false;
    listener->setPeerGroup(peers);
    Listener::Limits limits;
    limits.checkLimit = std::chrono::seconds(2);
    listener->setLimits(limits);
    static std::mutex printing;
    listener->setAcceptHook([](const std::shared_ptr<Connection>& c) {
        std::string exe = "none";
        const int fd = c->peer().openExecutable();
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0)
            exe = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        if (fd >= 0)
            ::close(fd);
        {
            std::lock_guard<std::mutex> lock(printing);
            std::printf("admitted %u %s %s\n", static_cast<unsigned>(c->peer().uid()), exe.c_str(),
                        c->peer().carriesGroup() ? "group" : "nogroup");
            std::fflush(stdout);
        }
        Interface ping("PingProtocol");
        ping.method("ping:reply:", {Arg::Int}, {Arg::Int});
        ExportedObject object(ping);
        object.on("ping:reply:", [](Invocation& inv) { inv.reply({Value(inv.args[0].asInt() + 1)}); });
        c->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
