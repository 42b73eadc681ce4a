/*
 * Plays a client of the analytics agent from the command line: the arguments become a list of
 * calls, each call goes out over one connection, and each result is printed as a JSON line. Calls
 * are checked against the protocol's table here unless that is switched off, so a rejected call
 * never reaches the agent. After the calls comes a barrier call that shows how far the agent has
 * got, then optionally an oversized frame on a separate raw socket. Invalidating the connection
 * comes last, so that pending send errors can still be printed.
 */
#include "tests/tools/testclient/AnalyticsMode.h"

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcSocket.h"
#include "platform/xpc/tests/XpcTestSupport.h"
#include "upstream/protocol/VELAnalyticsProtocol.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace OM::Xpc;

namespace {

// Has to stay absent from the protocol's table, since the barrier relies on the agent answering it
// with an error.
constexpr const char* kBarrierSelector = "analyticsClientBarrier";

struct Call {
    bool withReply = false;
    std::string selector;
    nlohmann::json args;
};

struct Options {
    std::string service;
    uid_t user = ::geteuid();
    bool unchecked = false;
    bool oversized = false;
    std::vector<Call> calls;
};

// Locked because send errors are printed from the connection's queue while the main thread prints
// its own lines. Invalid UTF-8 is replaced instead of making dump throw, and the flush lets a
// reader on a pipe see each line at once.
void printLine(const nlohmann::json& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

// Converts recursively, so nested arrays and objects keep their shape.
Value toValue(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::boolean:
        return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return Value(json.get<long long>());
    case nlohmann::json::value_t::string:
        return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        ValueList list;
        for (const auto& item : json)
            list.push_back(toValue(item));
        return Value(std::move(list));
    }
    case nlohmann::json::value_t::object: {
        ValueMap map;
        for (const auto& [key, item] : json.items())
            map[key] = toValue(item);
        return Value(std::move(map));
    }
    // Null and floating-point numbers both end up as an empty Value.
    default:
        return Value();
    }
}

// An option that lacks its value matches no branch with a bounds check and falls through to the
// last else, so it counts as bad usage.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--analytics" && i + 1 < argc) {
            o.service = argv[++i];
        } else if (a == "--user" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long uid = std::strtoul(argv[++i], &end, 10);
            if (!end || *end != '\0')
                return false;
            o.user = static_cast<uid_t>(uid);
        } else if (a == "--unchecked") {
            o.unchecked = true;
        } else if (a == "--oversized-frame") {
            o.oversized = true;
        } else if ((a == "--call" || a == "--call-with-reply") && i + 2 < argc) {
            // With exceptions off, malformed JSON yields a discarded value, which is not an array
            // either; the one check below rejects both cases.
            Call call{a == "--call-with-reply", argv[i + 1], nlohmann::json::parse(argv[i + 2], nullptr, false)};
            if (!call.args.is_array())
                return false;
            o.calls.push_back(std::move(call));
            // Skips the selector and the arguments: with the option at 3 they are 4 and 5, and the
            // loop's own increment then moves to 6.
            i += 2;
        } else {
            return false;
        }
    }
    return !o.service.empty();
}

// Once admitted, announces a frame far above the limit and waits (bounded)
// for the agent to close the connection.
bool oversizedFrameCloses(const std::string& service, uid_t user)
{
    std::string error;
    const int fd = XpcSocket::connectPath(XpcSocket::userServicePath(service, user), std::chrono::seconds(5), error);
    if (fd < 0)
        return false;
    // The frame must come from an admitted client, otherwise a close could just mean that the
    // agent refused the connection. Failing here or at the connect returns false, which is printed
    // as "open".
    if (!XpcTest::awaitHello(fd)) {
        ::close(fd);
        return false;
    }
    const uint8_t header[4] = {0x7f, 0xff, 0xff, 0xff};
    std::vector<uint8_t> frame(header, header + 4);
    // Pads to 4096 bytes in all, 4 of header and 4092 of filler, far fewer than announced.
    frame.resize(4096, 0xa5);
    XpcSocket::writeAll(fd, frame.data(), frame.size());
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Wakes at least every 200 ms so that the 10 s limit is checked even when the agent stays
        // silent.
        if (::poll(&p, 1, 200) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            // End of file and a read error both count as closed. Bytes the agent sent before
            // closing are dropped and the loop goes on.
            closed = n <= 0;
        }
    }
    ::close(fd);
    return closed;
}

} // namespace

// Looks at every position, so the mode is chosen before the main program parses its own options,
// which do not include this one.
bool isAnalyticsMode(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--analytics") == 0)
            return true;
    return false;
}

int runAnalyticsMode(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: see tests/tools/testclient/AnalyticsMode.h\n");
        return 2;
    }
    // No remote interface on the connection: the barrier below is a call
    // the protocol does not have. Checked calls are checked here instead.
    auto agent = Connection::toUserService(o.service, o.user, Connection::Options());
    agent->resume();
    if (!agent->isActive()) {
        printLine({{"connect", "error: " + agent->failure().message}});
        return 1;
    }
    const Interface& protocol = VELAnalyticsProtocol::interface();
    for (const auto& call : o.calls) {
        ValueList args;
        for (const auto& arg : call.args)
            args.push_back(toValue(arg));
        const char* line = call.withReply ? "called" : "sent";
        if (!o.unchecked) {
            const MethodSpec* method = protocol.find(call.selector);
            // An empty text means the call is acceptable. An unknown selector always sets one,
            // which keeps the next check from dereferencing a null method.
            std::string why = !method ? "selector not in remote interface" : MethodSpec::check(method->args, args);
            if (why.empty() && method->hasReply != call.withReply)
                why = call.withReply ? "method has no reply" : "method needs a reply";
            if (!why.empty()) {
                printLine({{line, call.selector}, {"error", why}});
                // A rejected call skips only itself; later calls still go out and the exit code
                // stays 0.
                continue;
            }
        }
        if (call.withReply) {
            const SyncResult result = agent->callSync(call.selector, std::move(args), std::chrono::seconds(5));
            if (result.ok())
                printLine({{line, call.selector}, {"reply", result.values.size()}});
            else
                printLine({{line, call.selector}, {"error", result.error.message}});
            continue;
        }
        // A call that cannot go out is reported on the connection's queue,
        // which invalidate() below lets finish before we leave.
        const std::string selector = call.selector;
        agent->send(call.selector, std::move(args), [selector](const Error& error) {
            printLine({{"sent", selector}, {"error", error.message}});
        });
        // Printed without waiting for the outcome, so a line from the error handler above may land
        // before or after this one.
        printLine({{"sent", call.selector}});
    }
    // The agent admits a client only while it still runs, and handles calls
    // in the order they came: once it has answered a call it does not know,
    // every one-way call before it has been taken in.
    const SyncResult barrier = agent->callSync(kBarrierSelector, {}, std::chrono::seconds(10));
    printLine({{"barrier", barrier.error.message}});
    // Runs on its own connection after the barrier, so the agent closing it does not disturb the
    // calls above.
    if (o.oversized)
        printLine({{"oversized", oversizedFrameCloses(o.service, o.user) ? "closed" : "open"}});
    agent->invalidate();
    return 0;
}
