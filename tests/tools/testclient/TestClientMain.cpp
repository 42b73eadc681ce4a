// omvpn-testclient: connects to the engine's service, registers an event
// listener, sends requests and prints what happens, one JSON object a line.
//
//   omvpn-testclient --service <name> [--no-init] [--init-twice] [--telemetry]
//                    [--request <json>]... [--direct <json>]
//                    [--flood <n>] [--until <text>] [--count <n>]
//                    [--disconnect-after-send] [--time-limit <seconds>] [--timed]
//
// Lines: {"init": true|false|"error: ..."}, {"sent": <json>, "reply": n},
// {"direct": <json or null>}, {"type": n, "event": <json or text>}.
// With --timed a request's line also tells, as "ms", how long it took from
// before the client connected until its reply came.
// With --telemetry it also hands the engine a telemetry listener of its own
// (after the initialisation, before the requests) and prints
// {"telemetry_listener": reply} and, for each call that listener receives,
// {"telemetry": "event"|"error"|"fatal", "id": text, "data": text}; those
// lines count as events for the stop condition.
// It stops when an event's text contains --until, after --count events,
// when the engine sends {"terminate":true}, or at the time limit (default
// 20 s). Exit code: 0 when the stop condition was met (or none was given),
// 1 when the engine refused or failed a call, 2 on bad usage, 3 at the time
// limit without the condition.
#include "common/OmVpnTelemetryProtocol.h"
#include "common/VELAccounts.h"
#include "common/VELCustomization.h"
#include "tests/tools/testclient/AnalyticsMode.h"
#include "ipc/VELServiceProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace OM::Xpc;
namespace P = VELServiceProtocols;

namespace {

// The engine as a peer: it runs as its service user (as root or as this
// user where a test runs it so).
bool isEngineUser(uid_t uid)
{
    if (uid == 0 || uid == ::getuid())
        return true;
    static const std::string service = loadCustomization() ? getServiceUserName() : std::string();
    return !service.empty() && getUserNameForUid(uid) == service;
}

struct Options {
    std::string service;
    bool init = true;
    bool initTwice = false;
    bool telemetry = false;
    std::vector<std::string> requests;
    std::string direct;
    int flood = 0;
    std::string until;
    int count = 0;
    bool disconnectAfterSend = false;
    int timeLimit = 20;
    bool timed = false;
};

// What the connections' threads share with main. Never destroyed: a call
// that arrives while the process exits still finds it intact.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    bool done = false;
};
Shared& shared()
{
    static Shared* state = new Shared;
    return *state;
}

void printLine(const nlohmann::json& line)
{
    std::lock_guard<std::mutex> lock(shared().mutex);
    std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

nlohmann::json asJson(const std::string& text)
{
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(text) : parsed;
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool v = i + 1 < argc;
        if (a == "--service" && v) o.service = argv[++i];
        else if (a == "--no-init") o.init = false;
        else if (a == "--init-twice") o.initTwice = true;
        else if (a == "--telemetry") o.telemetry = true;
        else if (a == "--request" && v) o.requests.push_back(argv[++i]);
        else if (a == "--direct" && v) o.direct = argv[++i];
        else if (a == "--flood" && v) o.flood = std::atoi(argv[++i]);
        else if (a == "--until" && v) o.until = argv[++i];
        else if (a == "--count" && v) o.count = std::atoi(argv[++i]);
        else if (a == "--disconnect-after-send") o.disconnectAfterSend = true;
        else if (a == "--time-limit" && v) o.timeLimit = std::atoi(argv[++i]);
        else if (a == "--timed") o.timed = true;
        else return false;
    }
    return !o.service.empty() && o.timeLimit > 0;
}

// Counts a printed event or telemetry line towards the stop condition.
void noteEvent(const std::string& text, const std::string& until, int count)
{
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.events;
    if ((!until.empty() && text.find(until) != std::string::npos) || (count > 0 && s.events >= count)
        || text.find("\"terminate\":true") != std::string::npos)
        s.done = true;
    s.changed.notify_all();
}

// A telemetry listener that prints each call it receives.
std::unique_ptr<Listener> telemetryListener(const std::string& until, int count)
{
    std::string error;
    auto listener = Listener::anonymous(&error);
    if (!listener) {
        std::fprintf(stderr, "no telemetry listener: %s\n", error.c_str());
        return nullptr;
    }
    listener->setAcceptHook([until, count](const std::shared_ptr<Connection>& connection) {
        // As for events: only the engine.
        if (!isEngineUser(connection->peer().uid()))
            return false;
        ExportedObject object(OmVpnTelemetryProtocol::interface());
        const std::pair<const char*, const char*> kinds[] = {
            {OmVpnTelemetryProtocol::kSendTelemetryEvent, "event"},
            {OmVpnTelemetryProtocol::kSendTelemetryError, "error"},
            {OmVpnTelemetryProtocol::kSendTelemetryFatalError, "fatal"}};
        for (const auto& [selector, kind] : kinds) {
            object.on(selector, [until, count, kind = std::string(kind)](Invocation& call) {
                const nlohmann::json line{
                    {"telemetry", kind}, {"id", call.args[0].asString()}, {"data", call.args[1].asString()}};
                printLine(line);
                noteEvent(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), until, count);
            });
        }
        connection->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();
    return listener;
}

bool initialise(const std::shared_ptr<Connection>& engine, const Endpoint& endpoint, int limitSeconds)
{
    auto result = engine->callSync(P::kInitSelector, {Value(endpoint)}, std::chrono::seconds(limitSeconds));
    if (!result.ok()) {
        printLine({{"init", "error: " + result.error.message}});
        return false;
    }
    printLine({{"init", result.values[0].asBool()}});
    return result.values[0].asBool();
}

} // namespace

int main(int argc, char** argv)
{
    if (isAnalyticsMode(argc, argv))
        return runAnalyticsMode(argc, argv);
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: see the comment at the top of the source\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeLimit);

    std::string error;
    auto events = Listener::anonymous(&error);
    if (!events) {
        std::fprintf(stderr, "no listener: %s\n", error.c_str());
        return 1;
    }
    const std::string until = o.until;
    const int count = o.count;
    events->setAcceptHook([until, count](const std::shared_ptr<Connection>& connection) {
        // Only the engine may push events.
        if (!isEngineUser(connection->peer().uid()))
            return false;
        ExportedObject object(P::serviceEventInterface());
        object.on(P::kEventSelector, [until, count](Invocation& call) {
            const Bytes& bytes = call.args[0].asBytes();
            const std::string text(bytes.begin(), bytes.end());
            printLine({{"type", call.args[1].asInt()}, {"event", asJson(text)}});
            noteEvent(text, until, count);
        });
        connection->setExportedObject(std::move(object));
        return true;
    });
    events->resume();

    const auto connecting = std::chrono::steady_clock::now();
    auto engine = Connection::toService(o.service);
    engine->setRemoteInterface(P::serviceCompoundInterface());
    engine->resume();
    if (!engine->isActive()) {
        printLine({{"init", "error: " + engine->failure().message}});
        return 1;
    }
    if (o.init && !initialise(engine, events->endpoint(), o.timeLimit))
        return 1;
    if (o.initTwice && !initialise(engine, events->endpoint(), o.timeLimit))
        return 1;
    std::unique_ptr<Listener> telemetry;
    if (o.telemetry) {
        telemetry = telemetryListener(until, count);
        if (!telemetry)
            return 1;
        auto result = engine->callSync(P::kTelemetrySelector, {Value(telemetry->endpoint())},
                                       std::chrono::seconds(o.timeLimit));
        if (!result.ok()) {
            printLine({{"telemetry_listener", "error: " + result.error.message}});
            return 1;
        }
        printLine({{"telemetry_listener", result.values[0].asBool()}});
    }

    for (int i = 0; i < o.flood; ++i)
        engine->send(P::kRequestSelector, {Value(Bytes{'{', '}'})});
    for (const auto& request : o.requests) {
        auto result = engine->callSync(P::kRequestSelector, {Value(Bytes(request.begin(), request.end()))},
                                       std::chrono::seconds(10));
        if (!result.ok()) {
            printLine({{"sent", asJson(request)}, {"error", result.error.message}});
            return 1;
        }
        nlohmann::json line{{"sent", asJson(request)}, {"reply", result.values[0].asInt()}};
        if (o.timed)
            line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - connecting)
                             .count();
        printLine(line);
    }
    if (!o.direct.empty()) {
        auto result = engine->callSync(P::kDirectRequestSelector, {Value(Bytes(o.direct.begin(), o.direct.end()))},
                                       std::chrono::seconds(10));
        if (!result.ok()) {
            printLine({{"direct", nullptr}, {"error", result.error.message}});
            return 1;
        }
        const Value& v = result.values[0];
        printLine({{"direct", v.isNull() ? nlohmann::json() : asJson(std::string(v.asBytes().begin(), v.asBytes().end()))}});
    }
    if (o.disconnectAfterSend) {
        // Leaves with a call still in flight.
        engine->send(P::kRequestSelector, {Value(Bytes{'{', '}'})});
        _exit(0);
    }

    // Without a stop condition it leaves once its calls are answered.
    const bool waitFor = !o.until.empty() || o.count > 0;
    bool met = true;
    if (waitFor) {
        Shared& s = shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        met = s.changed.wait_until(lock, deadline, [&s] { return s.done; });
    }
    engine->invalidate();
    events->invalidate();
    if (telemetry)
        telemetry->invalidate();
    if (waitFor && !met)
        return 3;
    return 0;
}
