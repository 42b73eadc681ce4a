// helpertool-wrong-helper: plays a helper that is not the right one, for the
// client's tests. It listens on a service name and prints one line per event:
// "listening", "accepted <uid>", "call <selector>".
//
//   helpertool-wrong-helper <service> <behaviour> [version]
//
// Behaviours:
//   answer   answers every command (version as given, a keychain text, the
//            values the command tables of the tests expect)
//   answer-user  the same with the table of a user's client (the engine's
//            update hand-over names a user; a client's does not)
//   silent   accepts and never answers
//   refuse   accepts the socket and then refuses it (the connection ends)
//   late     answers every command after 4 s
//   push <endpoint hex> pushes an openvpn termination event to a client's
//            listener and stays while the connection lasts (at most a
//            minute); prints "refused" once it ends, else "pushed"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

namespace {

std::mutex gPrint;
void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gPrint);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* const kSelectors[] = {
    S::kGetVersionAndEndpoint, S::kInitWithCertificateForMigration, S::kSetupApp, S::kUpdateWithPkg,
    S::kAddListenerEndPoint, S::kGatherDiagnostics, S::kStartVpnService, S::kStopVpn, S::kLaunchVpn,
    S::kSetOpenVpnConfig, S::kStoreClientCertificate, S::kStoreIpsecData, S::kCreateIkeAgentPlist,
    S::kWriteSettings, S::kEnableKillSwitch, S::kGetKillSwitchStatus, S::kSetupNetwork, S::kGetVpnInterfaceName,
    S::kCreateTemporaryPrivateKey, S::kStartUsingTemporaryPrivateKey, S::kSetTelemetryListenerEndpoint};

std::vector<Reply> gHeld; // replies a silent helper keeps (never answered)
std::mutex gHeldMutex;

ValueList answerFor(const std::string& selector, const std::string& version, const Endpoint& endpoint)
{
    if (selector == S::kGetVersionAndEndpoint)
        return {Value(version), Value(endpoint)};
    if (selector == S::kInitWithCertificateForMigration)
        return {Value(std::string("peer-keychain-text")), Value(false)};
    if (selector == S::kLaunchVpn)
        return {Value(4242)};
    if (selector == S::kGatherDiagnostics)
        return {Value(true), Value(std::string("/tmp/diagnostics.zip"))};
    if (selector == S::kGetVpnInterfaceName)
        return {Value(std::string("tun7"))};
    if (selector == S::kCreateTemporaryPrivateKey)
        return {Value(std::string("PUBLIC KEY"))};
    return {Value(true)};
}

int push(const std::string& hex)
{
    Endpoint::Name name{};
    if (hex.size() != name.size() * 2)
        return 2;
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    auto connection = Connection::toEndpoint(Endpoint(name));
    connection->setRemoteInterface(VELHelperToolEventProtocol());
    connection->resume();
    if (!connection->isActive()) {
        say("refused");
        return 1;
    }
    // The event table has no calls with a reply; a refusal shows as the
    // connection ending.
    connection->send(S::kOpenVpnTerminated, {Value(77), Value(3)});
    // The listener pins this process when it takes the connection: stay
    // while the connection lasts, so a slow (sanitized) listener can do so
    // and read, until the test ends this process (bounded all the same).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (connection->isActive() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    say(connection->isActive() ? "pushed" : "refused");
    connection->invalidate();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "push")
        return push(argv[2]);
    if (argc < 3)
        return 2;
    const std::string service = argv[1];
    // "answer-user" answers as "answer" with the table a user's client gets.
    const bool userTable = std::string(argv[2]) == "answer-user";
    const std::string behaviour = userTable ? "answer" : argv[2];
    const std::string version = argc > 3 ? argv[3] : "9.9.9.9";
    const Endpoint endpoint = Endpoint::random();
    const auto table = userTable ? VELHelperToolProtocolUser() : VELHelperToolProtocolService();

    std::string error;
    auto listener = Listener::forService(service, &error);
    if (!listener) {
        say("cannot listen: " + error);
        return 1;
    }
    if (behaviour == "ending") {
        // A helper caught ending: its socket still takes connections (a
        // thread of it lives on and never accepts) while its first thread,
        // whose pid the connection names, has ended, and with it the
        // process's executable as the kernel shows it.
        std::thread([] {
            for (;;)
                ::pause();
        }).detach();
        // Ending the first thread unwinds its stack: the listener is let go
        // first, so that its socket stays open.
        static_cast<void>(listener.release());
        say("listening");
        ::pthread_exit(nullptr);
    }
    listener->setAcceptHook([&](const std::shared_ptr<Connection>& connection) {
        say("accepted " + std::to_string(connection->peer().uid()));
        if (behaviour == "refuse")
            return false;
        ExportedObject object(table);
        for (const char* name : kSelectors) {
            const std::string selector = name;
            if (!table.find(selector))
                continue;
            object.on(selector, [&, selector](Invocation& invocation) {
                if (selector == S::kAddListenerEndPoint)
                    say("call " + selector + " " + invocation.args[0].asEndpoint().hex());
                else
                    say("call " + selector);
                if (!invocation.reply.expected())
                    return;
                if (behaviour == "silent") {
                    std::lock_guard<std::mutex> lock(gHeldMutex);
                    gHeld.push_back(invocation.reply);
                    return;
                }
                const Reply reply = invocation.reply;
                const ValueList values = answerFor(selector, version, endpoint);
                if (behaviour == "late" && selector != S::kGetVersionAndEndpoint
                    && selector != S::kInitWithCertificateForMigration) {
                    std::thread([reply, values] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
                        reply(values);
                    }).detach();
                    return;
                }
                reply(values);
            });
        }
        connection->setExportedObject(object);
        return true;
    });
    listener->resume();
    say("listening");
    for (;;)
        ::pause();
}
