// Who reads a connection's socket while its reader thread runs a handler:
// answers that already came in with an earlier frame reach their callers.
// The service here is written by hand, so the test decides exactly which
// frames share one write and so one read on the client's side.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcSocket.h"
#include "platform/xpc/tests/XpcTestSupport.h"

using namespace OM::Xpc;
using namespace std::chrono_literals;

namespace {

// A listener of one connection that speaks the frames by hand: it admits
// its client, takes one call and answers it with the frames `answer` makes
// from that call, all in one write.
class HandWrittenService {
public:
    using Answer = std::function<std::vector<Message>(const Message& call)>;

    explicit HandWrittenService(Answer answer) : endpoint_(Endpoint::random())
    {
        std::string error;
        listening_ = XpcSocket::listenAbstract(endpoint_.socketName(), error);
        EXPECT_GE(listening_, 0) << error;
        if (listening_ >= 0)
            thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
    }
    ~HandWrittenService()
    {
        if (thread_.joinable())
            thread_.join();
        if (listening_ >= 0)
            ::close(listening_);
    }

    const Endpoint& endpoint() const { return endpoint_; }
    std::string failure() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    void fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = why;
    }

    static bool readable(int fd, std::chrono::milliseconds limit)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }

    void serve(const Answer& answer)
    {
        if (!readable(listening_, 10s))
            return fail("nobody connected");
        const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return fail("accept failed");
        std::vector<uint8_t> out;
        std::string error;
        FrameCodec::encode(Message{MessageKind::Hello, 0, {}, {}, ErrorCode::None, {}}, out, error);
        if (!XpcSocket::writeAll(fd, out.data(), out.size())) {
            ::close(fd);
            return fail("cannot send the hello");
        }
        FrameReader frames;
        Message call;
        for (bool got = false; !got;) {
            size_t room = 0;
            uint8_t* at = frames.prepare(room);
            const ssize_t n = readable(fd, 10s) ? ::recv(fd, at, room, 0) : -1;
            if (n <= 0) {
                ::close(fd);
                return fail("no call came");
            }
            frames.commit(static_cast<size_t>(n));
            const uint8_t* payload = nullptr;
            size_t size = 0;
            got = frames.next(payload, size) == FrameReader::Status::Frame
                  && FrameCodec::decodePayload(payload, size, call, error);
        }
        std::vector<uint8_t> all;
        for (const Message& m : answer(call)) {
            FrameCodec::encode(m, out, error);
            all.insert(all.end(), out.begin(), out.end());
        }
        if (!XpcSocket::writeAll(fd, all.data(), all.size()))
            fail("cannot answer");
        // Open until the client is done with it.
        readable(fd, 10s);
        ::close(fd);
    }

    Endpoint endpoint_;
    int listening_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string failure_;
};

}  // namespace

// The answer to a synchronous call arrives in one read together with an
// event whose handler runs while the caller waits (and here waits for the
// caller): the caller still gets its answer at once, not at its time limit.
TEST(XpcConnectionReading, AnAnswerReadTogetherWithAnEventReachesItsCaller)
{
    HandWrittenService service([](const Message& call) {
        return std::vector<Message>{
            Message{MessageKind::OneWay, 0, "note:", {Value("first")}, ErrorCode::None, {}},
            Message{MessageKind::Reply, call.id, {}, {Value(7)}, ErrorCode::None, {}},
        };
    });
    Interface events("ReadingClient");
    events.oneWay("note:", {Arg::String});
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool noteRan = false;
    bool noteSawAnswer = false;

    auto c = Connection::toEndpoint(service.endpoint());
    ExportedObject object(events);
    object.on("note:", [&](Invocation&) {
        std::unique_lock<std::mutex> lock(mutex);
        noteSawAnswer = changed.wait_for(lock, 5s, [&] { return answered; });
        noteRan = true;
        changed.notify_all();
    });
    c->setExportedObject(std::move(object));
    c->resume();
    // The reader thread took the hello, and so is the one that reads now.
    ASSERT_TRUE(c->waitUntilGreeted(10s));

    const auto start = std::chrono::steady_clock::now();
    const SyncResult r = c->callSync("ask:reply:", {}, 3s);
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        answered = true;
    }
    changed.notify_all();
    EXPECT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.values.size() == 1 ? r.values[0].asInt() : -1, 7);
    EXPECT_LT(waited, 2s);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return noteRan; }));
        EXPECT_TRUE(noteSawAnswer) << "the event's handler ran only after the caller gave up";
    }
    c->invalidate();
    EXPECT_EQ(service.failure(), "");
}
