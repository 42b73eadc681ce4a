// omvpn-sdk-testpeer: plays the SDK's peers in its tests.
//
//   omvpn-sdk-testpeer push <endpoint hex> <type> <text>
//       sends one engine event to an SDK event listener;
//   omvpn-sdk-testpeer telemetry <endpoint hex> event|error|fatal <id> <data>
//       sends one telemetry call to an SDK telemetry listener;
//   both then print "closed" when the listener ends the connection within
//   2 s (it refused us), else "open".
//
//   omvpn-sdk-testpeer engine <service name> <plan> [<lifetime s> [<event file>]]
//       serves the engine's name: prints "connected <n>" for each client,
//       answers the n-th registration as the plan's n-th word says ("yes",
//       "no", "never", "late:<ms>"; the last word repeats), answers every
//       request with 0 ("request <size>"), every direct request with no
//       data and takes every telemetry listener; it ends at the lifetime
//       (default 60 s). With an event file, each accepted registration is
//       followed by the file's text sent to the client's listener as a
//       catalogue event ("event sent"), and each request's text is printed
//       too ("text <request>").
#include "common/OmVpnTelemetryProtocol.h"
#include "ipc/VELServiceProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace OM::Xpc;
namespace P = VELServiceProtocols;

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool parseEndpoint(const std::string& hex, Endpoint& endpoint)
{
    Endpoint::Name name{};
    if (hex.size() != name.size() * 2)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const std::string pair = hex.substr(i * 2, 2);
        char* end = nullptr;
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return false;
        name[i] = static_cast<uint8_t>(value);
    }
    endpoint = Endpoint(name);
    return true;
}

// Sends one call and tells whether the listener kept the connection.
int sendOnce(const std::string& hex, const std::function<void(Connection&)>& send)
{
    Endpoint endpoint;
    if (!parseEndpoint(hex, endpoint)) {
        say("bad endpoint");
        return 2;
    }
    auto connection = Connection::toEndpoint(endpoint);
    connection->resume();
    if (!connection->isActive()) {
        say("closed");
        return 0;
    }
    send(*connection);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (connection->isActive() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    say(connection->isActive() ? "open" : "closed");
    connection->invalidate();
    return 0;
}

int push(char** argv)
{
    const int64_t type = std::atoll(argv[3]);
    const std::string text = argv[4];
    return sendOnce(argv[2], [&](Connection& connection) {
        connection.setRemoteInterface(P::serviceEventInterface());
        connection.send(P::kEventSelector, {Value(Bytes(text.begin(), text.end())), Value(static_cast<long long>(type))});
    });
}

int telemetry(char** argv)
{
    const std::string kind = argv[3];
    const char* selector = kind == "event"   ? OmVpnTelemetryProtocol::kSendTelemetryEvent
                           : kind == "fatal" ? OmVpnTelemetryProtocol::kSendTelemetryFatalError
                                             : OmVpnTelemetryProtocol::kSendTelemetryError;
    const std::string id = argv[4];
    const std::string data = argv[5];
    return sendOnce(argv[2], [&](Connection& connection) {
        connection.setRemoteInterface(OmVpnTelemetryProtocol::interface());
        connection.send(selector, {Value(id), Value(data)});
    });
}

int engine(int argc, char** argv)
{
    std::vector<std::string> plan;
    std::istringstream words(argv[3]);
    for (std::string word; std::getline(words, word, ',');)
        plan.push_back(word);
    const int lifetime = argc > 4 ? std::atoi(argv[4]) : 60;
    std::string event;
    if (argc > 5) {
        std::ifstream in(argv[5]);
        std::stringstream text;
        text << in.rdbuf();
        event = text.str();
        if (event.empty()) {
            say("cannot read " + std::string(argv[5]));
            return 1;
        }
    }
    std::string error;
    auto listener = Listener::forService(argv[2], &error);
    if (!listener || plan.empty()) {
        say("cannot serve: " + error);
        return 1;
    }
    static std::atomic<int> clients{0};
    static std::vector<Reply>* held = new std::vector<Reply>; // "never": kept, so no error reaches the caller
    static std::mutex heldMutex;
    listener->setAcceptHook([plan, event](const std::shared_ptr<Connection>& connection) {
        const int n = ++clients;
        const std::string answer = plan[std::min<size_t>(static_cast<size_t>(n - 1), plan.size() - 1)];
        ExportedObject object(P::serviceCompoundInterface());
        object.on(P::kInitSelector, [answer, event](Invocation& call) {
            say("init " + answer);
            if (answer == "yes" && !event.empty() && !call.args.empty() && call.args[0].kind() == ValueKind::Endpoint) {
                // As the engine does: its events go to the client's own
                // listener, over a connection kept while the peer lives.
                static std::vector<std::shared_ptr<Connection>>* pushers = new std::vector<std::shared_ptr<Connection>>;
                auto pusher = Connection::toEndpoint(call.args[0].asEndpoint());
                pusher->setRemoteInterface(P::serviceEventInterface());
                pusher->resume();
                pusher->send(P::kEventSelector, {Value(Bytes(event.begin(), event.end())), Value(2LL)});
                std::lock_guard<std::mutex> lock(heldMutex);
                pushers->push_back(pusher);
                say("event sent");
            }
            if (answer == "never") {
                std::lock_guard<std::mutex> lock(heldMutex);
                held->push_back(call.reply);
            } else if (answer.rfind("late:", 0) == 0) {
                const int ms = std::atoi(answer.c_str() + 5);
                std::thread([reply = call.reply, ms] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    reply({Value(true)});
                    say("answered late");
                }).detach();
            } else {
                call.reply({Value(answer == "yes")});
            }
        });
        object.on(P::kRequestSelector, [event](Invocation& call) {
            const Bytes& request = call.args[0].asBytes();
            say("request " + std::to_string(request.size()));
            if (!event.empty())
                say("text " + std::string(request.begin(), request.end()));
            call.reply({Value(0)});
        });
        object.on(P::kTelemetrySelector, [](Invocation& call) {
            say("telemetry listener");
            call.reply({Value(true)});
        });
        object.on(P::kDirectRequestSelector, [](Invocation& call) {
            say("direct request");
            call.reply({Value()});
        });
        connection->setExportedObject(std::move(object));
        say("connected " + std::to_string(n));
        return true;
    });
    listener->resume();
    say("ready");
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    listener->invalidate();
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "push" && argc == 5)
        return push(argv);
    if (mode == "telemetry" && argc == 6)
        return telemetry(argv);
    if (mode == "engine" && argc >= 4)
        return engine(argc, argv);
    std::fprintf(stderr, "usage: see the comment at the top of the source\n");
    return 2;
}
