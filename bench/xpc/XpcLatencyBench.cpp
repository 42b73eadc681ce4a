// Round-trip latency of a call with a reply, against a raw socketpair
// ping-pong of the same payload sizes in the same run; and the cost of
// admission, a new connection's first call answered (the listener judging
// the peer by the group the kernel recorded, a look-up in the account
// database, then its check), against a raw Unix socket connected, accepted
// and echoed. Prints p50 and p99 in microseconds. A measurement, not a test:
// it never fails on time.
//
//   xpc_latency_bench [iterations]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/BenchRow.h"
#include "common/Log.h"
#include "platform/directory/Directory.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSocket.h"

using namespace OM::Xpc;
using Clock = std::chrono::steady_clock;

namespace {

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

bool readAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The baseline: 4-byte length plus payload, echoed back by a thread.
std::vector<double> rawPingPong(size_t size, int iterations)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return {};
    std::thread echo([fd = sv[1]] {
        std::vector<uint8_t> buf;
        uint8_t header[4];
        while (readAll(fd, header, 4)) {
            const uint32_t len = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                                 (uint32_t(header[2]) << 8) | uint32_t(header[3]);
            buf.resize(4 + len);
            std::copy(header, header + 4, buf.begin());
            if (!readAll(fd, buf.data() + 4, len) || !XpcSocket::writeAll(fd, buf.data(), buf.size()))
                break;
        }
    });
    std::vector<uint8_t> msg(4 + size, 0xab);
    msg[0] = uint8_t(size >> 24);
    msg[1] = uint8_t(size >> 16);
    msg[2] = uint8_t(size >> 8);
    msg[3] = uint8_t(size);
    std::vector<uint8_t> back(msg.size());
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        if (!XpcSocket::writeAll(sv[0], msg.data(), msg.size()) || !readAll(sv[0], back.data(), back.size()))
            break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return samples;
}

std::vector<double> xpcCalls(Listener& listener, size_t size, int iterations)
{
    Interface iface("BenchProtocol");
    iface.method("echo:reply:", {Arg::Bytes}, {Arg::Bytes});
    auto c = Connection::toEndpoint(listener.endpoint());
    c->setRemoteInterface(iface);
    c->resume();
    const Bytes payload(size, 0xab);
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) {
        // The arguments are made before the clock starts, as the raw echo's
        // message is.
        ValueList args;
        args.emplace_back(payload);
        const auto start = Clock::now();
        SyncResult r = c->callSync("echo:reply:", std::move(args), std::chrono::seconds(10));
        if (!r.ok())
            break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    c->invalidate();
    return samples;
}

// Each sample a connection of its own: connected, admitted and its first
// 64-byte call answered.
std::vector<double> xpcAdmissions(Listener& listener, int iterations)
{
    Interface iface("BenchProtocol");
    iface.method("echo:reply:", {Arg::Bytes}, {Arg::Bytes});
    const Bytes payload(64, 0xab);
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) {
        ValueList args;
        args.emplace_back(payload);
        const auto start = Clock::now();
        auto c = Connection::toEndpoint(listener.endpoint());
        c->setRemoteInterface(iface);
        c->resume();
        SyncResult r = c->callSync("echo:reply:", std::move(args), std::chrono::seconds(10));
        if (!r.ok())
            break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        c->invalidate();
    }
    return samples;
}

// The baseline: a Unix socket connected to a listener whose thread accepts
// it, echoes one 64-byte message and closes it.
std::vector<double> rawAdmissions(int iterations)
{
    const std::string name = "omvpn-bench-" + std::to_string(::getpid());
    std::string error;
    const int listening = XpcSocket::listenAbstract(name, error);
    if (listening < 0)
        return {};
    std::thread server([listening] {
        uint8_t buffer[4 + 64];
        for (;;) {
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            if (readAll(fd, buffer, sizeof buffer))
                XpcSocket::writeAll(fd, buffer, sizeof buffer);
            ::close(fd);
        }
    });
    uint8_t message[4 + 64] = {0, 0, 0, 64};
    uint8_t back[sizeof message];
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        const int fd = XpcSocket::connectAbstract(name, std::chrono::seconds(10), error);
        const bool echoed = fd >= 0 && XpcSocket::writeAll(fd, message, sizeof message) && readAll(fd, back, sizeof back);
        if (fd >= 0)
            ::close(fd);
        if (!echoed)
            break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(listening, SHUT_RDWR);
    server.join();
    ::close(listening);
    return samples;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
    OM::Log::setLevel(OM::LogError);  // connection ends are routine here
    auto listener = Listener::anonymous();
    if (!listener)
        return 1;
    listener->setAcceptHook([](const std::shared_ptr<Connection>& c) {
        Interface iface("BenchProtocol");
        iface.method("echo:reply:", {Arg::Bytes}, {Arg::Bytes});
        ExportedObject object(iface);
        // The echo hands the received bytes back as the raw echo does, without
        // a copy of its own (a braced list would copy them).
        object.on("echo:reply:", [](Invocation& inv) {
            ValueList out;
            out.push_back(std::move(inv.args[0]));
            inv.reply(std::move(out));
        });
        c->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();

    std::printf("%-10s %12s %12s %12s %12s\n", "bytes", "call p50 us", "call p99 us", "raw p50 us", "raw p99 us");
    // 15 MiB is near the frame limit: there the copies and the memory's
    // return to the system count, not the wake-ups.
    for (size_t size : {size_t(64), size_t(4096), size_t(65536), size_t(1) << 20, size_t(15) << 20}) {
        const int n = size >= (size_t(15) << 20) ? std::max(10, iterations / 200)
                      : size >= (size_t(1) << 20) ? std::max(10, iterations / 20)
                                                  : iterations;
        xpcCalls(*listener, size, n / 10);  // warm-up
        const std::vector<double> call = xpcCalls(*listener, size, n);
        const std::vector<double> raw = rawPingPong(size, n);
        if (call.empty() || raw.empty()) {
            std::fprintf(stderr, "measurement failed at %zu bytes\n", size);
            return 1;
        }
        const Percentiles c = percentiles(call);
        const Percentiles r = percentiles(raw);
        std::printf("%-10zu %12.1f %12.1f %12.1f %12.1f\n", size, c.p50, c.p99, r.p50, r.p99);
        const std::string measurement = "round trip " + std::to_string(size) + " B, p50";
        ombench::reportRow("IPC call / raw socketpair echo", measurement.c_str(), c.p50, r.p50, "us");
    }
    // Admission as a user's agent admits: by the group the peer connected
    // as (this process's own), looked up by name for every connection.
    OM::GroupAccount own;
    if (!OM::Directory::groupById(::getegid(), own)) {
        std::fprintf(stderr, "no name for group %u\n", static_cast<unsigned>(::getegid()));
        return 1;
    }
    PeerGroup::Rule rule;
    rule.group = own.name;
    rule.root = false;
    listener->setPeerGroup(rule);
    const int connections = std::max(10, iterations / 3);
    xpcAdmissions(*listener, connections / 10);  // warm-up
    const std::vector<double> admitted = xpcAdmissions(*listener, connections);
    const std::vector<double> raw = rawAdmissions(connections);
    if (admitted.size() != static_cast<size_t>(connections) || raw.empty()) {
        std::fprintf(stderr, "admission measurement failed\n");
        return 1;
    }
    const Percentiles a = percentiles(admitted);
    const Percentiles r = percentiles(raw);
    std::printf("%-10s %12.1f %12.1f %12.1f %12.1f\n", "admission", a.p50, a.p99, r.p50, r.p99);
    ombench::reportRow("IPC admission / raw connect and echo", "new connection's first 64 B call, p50", a.p50, r.p50,
                       "us");
    listener->invalidate();
    return 0;
}
