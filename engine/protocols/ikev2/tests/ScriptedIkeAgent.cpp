// ikev2_scripted_agent --engine-service <name> --commands <fifo>
//
// A test IKE agent whose statuses the test chooses. Our own IKE agent never
// claims "connecting", "connected", "reasserting" or "disconnecting" (it has
// no tunnel), so the IKEv2 protocol's handling of those statuses is driven
// through this one: it registers with the engine's service exactly as the
// real agent does, serves the same protocol, and takes its orders as lines
// from the named pipe (opened once it is ready):
//   push <number> <name> <onDemand 0|1> <date µs> <sequence>
//       pushes that status to every engine connection and prints
//       "acked <sequence>" once the engine has acknowledged it;
//   answer <number> <name> <onDemand 0|1> <date µs> <sequence>
//       the status every later request is answered with (at first
//       "invalid", dated 1); prints "answering <date>" once it is.
// Every request is printed as "request <selector>". Prints "ready" once
// registered; ends when the pipe's writer closes it or the engine goes away.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "personalvpn/VELPersonalVpnProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"

using namespace OM::Xpc;

namespace {

std::mutex gMutex;
ValueMap gAnswer;
std::vector<std::shared_ptr<Connection>> gClients;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

ValueMap readStatus(std::istringstream& in)
{
    long long number = 0, date = 0, sequence = 0;
    int onDemand = 0;
    std::string name;
    in >> number >> name >> onDemand >> date >> sequence;
    return ValueMap{
        {VELPvpnKeys::kStatusName, Value(name)},
        {VELPvpnKeys::kStatusNumber, Value(number)},
        {VELPvpnKeys::kSequenceNumber, Value(sequence)},
        {VELPvpnKeys::kDate, Value(date)},
        {VELPvpnKeys::kIsEnabled, Value(number != 0)},
        {VELPvpnKeys::kIsOnDemandEnabled, Value(onDemand != 0)},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::string(argv[1]) != "--engine-service" || std::string(argv[3]) != "--commands") {
        std::fprintf(stderr, "usage: %s --engine-service <name> --commands <fifo>\n", argv[0]);
        return 2;
    }
    alarm(120);  // never outlive the test that started it
    gAnswer = ValueMap{{VELPvpnKeys::kStatusName, Value("invalid")}, {VELPvpnKeys::kStatusNumber, Value(0)},
                       {VELPvpnKeys::kSequenceNumber, Value(0)},       {VELPvpnKeys::kDate, Value(1)},
                       {VELPvpnKeys::kIsEnabled, Value(false)},        {VELPvpnKeys::kIsOnDemandEnabled, Value(false)}};

    std::atomic<bool> lost{false};
    auto engine = Connection::toService(argv[2]);
    engine->setRemoteInterface(VELRegisterToPersonalVpnAppProtocol());
    engine->setInterruptionHandler([&lost] { lost = true; });
    engine->setInvalidationHandler([&lost] { lost = true; });
    engine->resume();
    if (!engine->isActive())
        return 3;

    std::string error;
    auto listener = Listener::anonymous(&error);
    if (!listener)
        return 3;
    listener->setAcceptHook([](const std::shared_ptr<Connection>& connection) {
        ExportedObject object(VELPersonalVpnServerProtocol());
        for (const char* selector : {VELPvpnSelectors::kForwardStatus, VELPvpnSelectors::kRemoveConfiguration,
                                     VELPvpnSelectors::kSaveVpnServer, VELPvpnSelectors::kDisconnect,
                                     VELPvpnSelectors::kSetTelemetryEndpoint})
            object.on(selector, [](Invocation& invocation) {
                say("request " + invocation.selector);
                ValueMap answer;
                {
                    std::lock_guard<std::mutex> lock(gMutex);
                    answer = gAnswer;
                }
                invocation.reply({Value(answer), Value()});
                // As our real agent does: a status request is also answered
                // with a push, which is what clears the client's "pending".
                if (invocation.selector == VELPvpnSelectors::kForwardStatus)
                    invocation.connection->call(
                        VELPvpnSelectors::kDidReceiveStatus, {Value(answer)}, [](const ValueList&) {},
                        [](const Error&) {});
            });
        connection->setExportedObject(std::move(object));
        connection->setRemoteInterface(VELPersonalVpnClientProtocol());
        std::lock_guard<std::mutex> lock(gMutex);
        gClients.push_back(connection);
        return true;
    });
    listener->resume();
    const SyncResult registered =
        engine->callSync(VELPvpnSelectors::kAddListenerEndpoint, {Value(listener->endpoint())}, std::chrono::seconds(10));
    if (!registered.ok() || registered.values.size() < 2 || !registered.values[1].isNull())
        return 3;
    say("ready");

    std::ifstream commands(argv[4]);
    for (std::string line; !lost && std::getline(commands, line);) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        const ValueMap status = readStatus(in);
        if (verb == "answer") {
            {
                std::lock_guard<std::mutex> lock(gMutex);
                gAnswer = status;
            }
            say("answering " + std::to_string(status.at(VELPvpnKeys::kDate).asInt()));
            continue;
        }
        if (verb != "push")
            continue;
        std::vector<std::shared_ptr<Connection>> clients;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            clients = gClients;
        }
        const std::string sequence = std::to_string(status.at(VELPvpnKeys::kSequenceNumber).asInt());
        for (const auto& client : clients) {
            const SyncResult acked =
                client->callSync(VELPvpnSelectors::kDidReceiveStatus, {Value(status)}, std::chrono::seconds(10));
            say(acked.ok() ? "acked " + sequence : "not acked " + sequence);
        }
    }
    listener->invalidate();
    std::vector<std::shared_ptr<Connection>> clients;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        clients.swap(gClients);
    }
    for (const auto& client : clients)
        client->invalidate();
    engine->invalidate();
    std::fflush(stdout);
    _exit(0);
}
