// omvpn-helperclient: calls selectors of the privileged helper as whoever
// runs it and prints what comes back, one JSON object a line.
//
//   omvpn-helperclient [--service <name>] [--wait-stdin] [--events <seconds>]
//                      [--event-count <n>] [--repeat <n>] [--connections <n>]
//                      [--call-limit <seconds>] [--timed] [--stall]
//                      <selector> <json array of arguments> ...
//   omvpn-helperclient [--service <name>] --hold <n>
//
// The arguments of a selector that one of the helper's tables declares are
// read by their declared kinds: bytes and endpoints as hexadecimal text, and
// the text "listener" for an endpoint is this client's own event listener.
// A selector no table knows is sent as it is, so the helper's refusal shows.
// The client does not restrict itself to a role: the helper decides.
//
// Lines: {"ready": true} once connected; {"selector": s, "reply": [values]}
// or {"selector": s, "error": code, "message": text}, or {"selector": s,
// "sent": true} for a call without reply; {"listener": "connected"} each
// time the helper connects to the event listener (it has then taken in the
// call that named the listener: a test that ends the client before that line
// may end it before the helper read that call); {"event": s, "args":
// [values]} for each helper event that reaches the listener (kept open --events seconds
// after the last call, or until --event-count events in all have arrived,
// whichever comes first; --event-count alone waits at most 10 seconds).
// Bytes print as {"bytes": hex}, endpoints as {"endpoint": hex}.
// --wait-stdin prints {"waiting": true} and reads one line before it
// connects, so a test can change the executable first.
// --repeat makes each call n times without waiting for the answers in
// between (a flood) and prints one line for them all: {"selector": s,
// "repeated": n, "answers": {"reply" or error code: count}}.
// --connections makes the calls on n connections, each opened for them and
// closed after them, a few connections at a time (a reconnection flood), and
// prints one line for them all instead of a line per call: {"connections":
// n, "answered": connections whose every call got a reply, "failures":
// {error code: count}}.
// --call-limit: how long each call waits for its answer (10 seconds, the
// helper commands' own limit, unless given); clients that contend for the
// helper on purpose wait behind one another.
// --timed adds to each reply and event line, as "ms", the time from before
// the client connected until that reply or event came.
// --stall makes the event listener stop reading at the first event: it
// prints {"event": s, "stalled": true} and never takes another byte, as a
// client that hangs would (the process then leaves without waiting for it).
// --hold opens n connections to the service (any service: it speaks no
// further than the listener's hello), a few undecided at a time, and keeps
// them: once each was admitted (its hello came) or refused (closed), or 120
// s passed, it prints {"held": admitted, "refused": closed, "undecided":
// neither}, and stays until it is ended (at most ten minutes).
// Exit code: 0 when every call was answered (and, with --event-count, that
// many events arrived in time), 1 otherwise, 2 on bad usage, 3 when the
// helper could not be reached.
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSocket.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace OM::Xpc;
using nlohmann::json;

namespace {

std::mutex gPrintMutex;

// How long a call waits for its answer (--call-limit).
std::chrono::seconds gCallLimit{10};

// When the client began to connect (--timed).
std::chrono::steady_clock::time_point gConnecting;
bool gTimed = false;

long long millisecondsSinceConnecting()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gConnecting)
        .count();
}

// Events seen so far, for --event-count.
std::mutex gEventMutex;
std::condition_variable gEventArrived;
int gEvents = 0;

void printLine(const json& line)
{
    std::lock_guard<std::mutex> lock(gPrintMutex);
    std::printf("%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool fromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (!end || *end)
            return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

json toJson(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Null:
        return nullptr;
    case ValueKind::Bool:
        return value.asBool();
    case ValueKind::Int:
        return value.asInt();
    case ValueKind::String:
        return value.asString();
    case ValueKind::Bytes:
        return json{{"bytes", toHex(value.asBytes())}};
    case ValueKind::Array: {
        json array = json::array();
        for (const Value& item : value.asArray())
            array.push_back(toJson(item));
        return array;
    }
    case ValueKind::Map: {
        json object = json::object();
        for (const auto& [key, item] : value.asMap())
            object[key] = toJson(item);
        return object;
    }
    case ValueKind::Endpoint:
        return json{{"endpoint", value.asEndpoint().hex()}};
    }
    return nullptr;
}

json toJson(const ValueList& values)
{
    json array = json::array();
    for (const Value& value : values)
        array.push_back(toJson(value));
    return array;
}

// A JSON argument as the value the declared kind asks for (any kind
// without a declaration).
bool fromJson(const json& item, const ArgType* type, const Endpoint& listener, Value& out)
{
    const ValueKind kind = type && !type->any ? type->kind : ValueKind::Null;
    if (item.is_null()) {
        out = Value();
        return true;
    }
    if (kind == ValueKind::Bytes && item.is_string()) {
        std::vector<uint8_t> bytes;
        if (!fromHex(item.get<std::string>(), bytes))
            return false;
        out = Value(bytes);
        return true;
    }
    if (kind == ValueKind::Endpoint && item.is_string()) {
        std::vector<uint8_t> bytes;
        if (item.get<std::string>() == "listener") {
            out = Value(listener);
            return listener.isValid();
        }
        if (!fromHex(item.get<std::string>(), bytes) || bytes.size() != Endpoint::kNameSize)
            return false;
        Endpoint::Name name{};
        std::copy(bytes.begin(), bytes.end(), name.begin());
        out = Value(Endpoint(name));
        return true;
    }
    if (item.is_boolean())
        out = Value(item.get<bool>());
    else if (item.is_number_integer())
        out = Value(item.get<long long>());
    else if (item.is_string())
        out = Value(item.get<std::string>());
    else if (item.is_array()) {
        ValueList list;
        for (const json& element : item) {
            Value converted;
            if (!fromJson(element, nullptr, listener, converted))
                return false;
            list.push_back(converted);
        }
        out = Value(list);
    } else if (item.is_object()) {
        ValueMap map;
        for (auto it = item.begin(); it != item.end(); ++it) {
            Value converted;
            if (!fromJson(it.value(), nullptr, listener, converted))
                return false;
            map[it.key()] = converted;
        }
        out = Value(map);
    } else {
        return false;
    }
    return true;
}

struct Call {
    std::string selector;
    json arguments;
};

// Makes the call `times` times at once and prints how it was answered;
// true when every one got a reply (within a minute).
bool floodAnswered(Connection& connection, const std::string& selector, const ValueList& arguments, int times)
{
    struct Tally {
        std::mutex mutex;
        std::condition_variable changed;
        int done = 0;
        std::map<std::string, int> answers;
        void add(const std::string& answer)
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++answers[answer];
            ++done;
            changed.notify_all();
        }
    };
    auto tally = std::make_shared<Tally>();
    for (int n = 0; n < times; ++n)
        connection.call(selector, arguments, [tally](const ValueList&) { tally->add("reply"); },
                        [tally](const Error& error) { tally->add(errorCodeName(error.code)); });
    std::unique_lock<std::mutex> lock(tally->mutex);
    const bool all = tally->changed.wait_for(lock, std::chrono::minutes(1), [&] { return tally->done == times; });
    printLine({{"selector", selector}, {"repeated", times}, {"answers", tally->answers}});
    return all && tally->answers["reply"] == times;
}

// Makes the calls on an open connection, one after another, each `repeat`
// times, printing a line for each unless quiet; true when every call was
// answered. A failure is counted under its error code.
bool makeCalls(Connection& connection, const std::vector<Call>& calls, const std::vector<ValueList>& arguments,
               const Interface& tables, int repeat, bool quiet, std::map<std::string, int>& failures)
{
    bool all = true;
    for (size_t c = 0; c < calls.size(); ++c) {
        const Call& call = calls[c];
        const MethodSpec* method = tables.find(call.selector);
        if (method && !method->hasReply) {
            // Nothing comes back for a call without reply, not even a refusal.
            for (int n = 0; n < repeat; ++n)
                connection.send(call.selector, arguments[c]);
            // "sent" promises the helper can read the call: it waits for
            // the hello until then.
            if (!connection.waitUntilGreeted(std::chrono::seconds(10))) {
                std::fprintf(stderr, "the helper did not admit us\n");
                ++failures["NotAdmitted"];
                return false;
            }
            if (!quiet)
                printLine({{"selector", call.selector}, {"sent", true}});
            continue;
        }
        if (repeat > 1) {
            all = floodAnswered(connection, call.selector, arguments[c], repeat) && all;
            continue;
        }
        const SyncResult result = connection.callSync(call.selector, arguments[c], gCallLimit);
        if (result.ok()) {
            json line{{"selector", call.selector}, {"reply", toJson(result.values)}};
            if (gTimed)
                line["ms"] = millisecondsSinceConnecting();
            if (!quiet)
                printLine(line);
            continue;
        }
        if (!quiet)
            printLine({{"selector", call.selector},
                       {"error", errorCodeName(result.error.code)},
                       {"message", result.error.message}});
        ++failures[errorCodeName(result.error.code)];
        all = false;
    }
    return all;
}

// Opens `count` connections in all, a few at a time, makes the calls on
// each and closes it; prints one line for them all. True when every call
// on every connection was answered.
bool reconnectionFlood(const std::string& service, const Connection::Options& options,
                       const std::vector<Call>& calls, const std::vector<ValueList>& arguments,
                       const Interface& tables, int count)
{
    constexpr int kAtOnce = 4;
    std::mutex mutex;
    int next = 0;
    int answered = 0;
    std::map<std::string, int> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kAtOnce; ++t)
        threads.emplace_back([&] {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (next == count)
                        return;
                    ++next;
                }
                std::map<std::string, int> mine;
                auto connection = Connection::toService(service, options);
                connection->resume();
                const bool all = connection->isActive()
                                     ? makeCalls(*connection, calls, arguments, tables, 1, true, mine)
                                     : (++mine["connect"], false);
                connection->invalidate();
                std::lock_guard<std::mutex> lock(mutex);
                answered += all ? 1 : 0;
                for (const auto& [code, n] : mine)
                    failures[code] += n;
            }
        });
    for (auto& thread : threads)
        thread.join();
    printLine({{"connections", count}, {"answered", answered}, {"failures", failures}});
    return answered == count;
}

// --hold: n connections to the service kept open; see the top.
int holdConnections(const std::string& service, int count)
{
    // Each costs this process a descriptor alone.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // A few connections at a time wait for their verdict, as a server's
    // checks take them in turn (it refuses a user's beyond those it checks).
    constexpr size_t kUndecidedAtOnce = 16;
    const std::string path = XpcSocket::servicePath(service);
    std::vector<int> open;
    std::vector<pollfd> waiting;
    int opened = 0;
    int held = 0;
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((opened < count || !waiting.empty()) && std::chrono::steady_clock::now() < deadline) {
        if (opened < count && waiting.size() < kUndecidedAtOnce) {
            ++opened;
            std::string error;
            const int fd = XpcSocket::connectPath(path, std::chrono::seconds(10), error);
            if (fd < 0) {
                ++refused;
            } else {
                open.push_back(fd);
                waiting.push_back({fd, POLLIN, 0});
            }
            continue;
        }
        if (::poll(waiting.data(), waiting.size(), 100) < 0 && errno != EINTR)
            break;
        std::vector<pollfd> still;
        for (const pollfd& p : waiting) {
            if (p.revents == 0) {
                still.push_back({p.fd, POLLIN, 0});
                continue;
            }
            char byte = 0;
            if (::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                ++held;
            else
                ++refused;
        }
        waiting.swap(still);
    }
    printLine({{"held", held}, {"refused", refused}, {"undecided", waiting.size() + static_cast<size_t>(count - opened)}});
    // Kept until the process is ended (at most ten minutes).
    for (int n = 0; n < 600; ++n)
        ::sleep(1);
    for (const int fd : open)
        ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string service = "omvpn-service-helper";
    bool waitStdin = false;
    int eventSeconds = 0;
    int eventCount = 0;
    int repeat = 1;
    int connections = 1;
    int hold = 0;
    bool stall = false;
    std::vector<Call> calls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--service" && i + 1 < argc) {
            service = argv[++i];
        } else if (arg == "--wait-stdin") {
            waitStdin = true;
        } else if (arg == "--events" && i + 1 < argc) {
            eventSeconds = std::atoi(argv[++i]);
        } else if (arg == "--event-count" && i + 1 < argc) {
            eventCount = std::atoi(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--connections" && i + 1 < argc) {
            connections = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--hold" && i + 1 < argc) {
            hold = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--timed") {
            gTimed = true;
        } else if (arg == "--stall") {
            stall = true;
        } else if (arg == "--call-limit" && i + 1 < argc) {
            gCallLimit = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        } else if (i + 1 < argc) {
            json arguments = json::parse(argv[i + 1], nullptr, false);
            if (!arguments.is_array()) {
                std::fprintf(stderr, "arguments of %s are not a JSON array\n", argv[i]);
                return 2;
            }
            calls.push_back({arg, arguments});
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--service <name>] [--wait-stdin] [--events <s>] "
                                 "[--event-count <n>] [--repeat <n>] [--connections <n>] [--call-limit <s>] "
                                 "<selector> <json array> ...\n",
                         argv[0]);
            return 2;
        }
    }

    if (hold > 0)
        return holdConnections(service, hold);

    // Every kind a selector may take, from the three tables together.
    Interface tables;
    tables.include(VELHelperToolProtocolService()).include(VELHelperToolEventProtocol());

    // Events arrive from the helper only: a listener that admits root alone.
    std::unique_ptr<Listener> events = Listener::anonymous();
    if (events) {
        ExportedObject receiver(VELHelperToolEventProtocol());
        for (const char* selector : {VELHelperToolSelectors::kOpenVpnTerminated,
                                     VELHelperToolSelectors::kAboutToInstallUpdate,
                                     VELHelperToolSelectors::kErrorMessage})
            receiver.on(selector, [stall](Invocation& invocation) {
                if (stall) {
                    // Nothing of this connection is read any more.
                    printLine({{"event", invocation.selector}, {"stalled", true}});
                    for (;;)
                        ::pause();
                }
                json line{{"event", invocation.selector}, {"args", toJson(invocation.args)}};
                if (gTimed)
                    line["ms"] = millisecondsSinceConnecting();
                printLine(line);
                std::lock_guard<std::mutex> lock(gEventMutex);
                ++gEvents;
                gEventArrived.notify_all();
            });
        events->setAcceptHook([receiver](const std::shared_ptr<Connection>& connection) {
            if (connection->peer().uid() != 0)
                return false;
            connection->setExportedObject(receiver);
            printLine({{"listener", "connected"}});
            return true;
        });
        events->resume();
    }

    if (waitStdin) {
        printLine({{"waiting", true}});
        std::string line;
        std::getline(std::cin, line);
    }
    std::vector<ValueList> arguments;
    for (const Call& call : calls) {
        const MethodSpec* method = tables.find(call.selector);
        ValueList values;
        for (size_t n = 0; n < call.arguments.size(); ++n) {
            const ArgType* type = method && n < method->args.size() ? &method->args[n] : nullptr;
            Value value;
            if (!fromJson(call.arguments[n], type, events ? events->endpoint() : Endpoint(), value)) {
                std::fprintf(stderr, "cannot read the arguments of %s\n", call.selector.c_str());
                return 2;
            }
            values.push_back(value);
        }
        arguments.push_back(values);
    }

    Connection::Options options;
    options.privileged = true; // only a helper running as root is spoken to
    gConnecting = std::chrono::steady_clock::now();
    if (connections > 1) {
        const bool all = reconnectionFlood(service, options, calls, arguments, tables, connections);
        if (events)
            events->invalidate();
        return all ? 0 : 1;
    }
    auto connection = Connection::toService(service, options);
    connection->resume();
    if (!connection->isActive()) {
        printLine({{"connect", "failed"}, {"message", connection->failure().message}});
        return 3;
    }
    printLine({{"ready", true}});
    std::map<std::string, int> failures;
    int exitCode = makeCalls(*connection, calls, arguments, tables, repeat, false, failures) ? 0 : 1;
    if (eventCount > 0 && eventSeconds <= 0)
        eventSeconds = 10;
    if (eventSeconds > 0) {
        std::unique_lock<std::mutex> lock(gEventMutex);
        const bool counted = gEventArrived.wait_for(lock, std::chrono::seconds(eventSeconds), [&] {
            return eventCount > 0 && gEvents >= eventCount;
        });
        if (eventCount > 0 && !counted)
            exitCode = 1;
    }
    if (stall) {
        // A stalled handler is never waited for.
        std::fflush(stdout);
        ::_exit(exitCode);
    }
    connection->invalidate();
    if (events)
        events->invalidate();
    return exitCode;
}
