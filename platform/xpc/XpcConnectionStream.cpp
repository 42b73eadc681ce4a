// The byte stream of a connection: the reader thread, the hello on both
// sides, and frames written whole.
#include "platform/xpc/XpcConnection.h"

#include <sys/socket.h>
#include <poll.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcSocket.h"

namespace OM {
namespace Xpc {

namespace {

// The encoding and receiving buffers are kept for the next frame up to this
// size.
constexpr size_t kKeptWriteBuffer = 2 * 1024 * 1024;
// What a client may hold before the listener admitted it: two frames of the
// largest size. Past that a write fails at once, where it would otherwise
// have waited on a peer that does not read.
constexpr size_t kMaxHeld = 2 * FrameCodec::kMaxFrameSize;
// How long the reader keeps the storage of a large frame after the last
// bytes came.
constexpr std::chrono::milliseconds kKeepSpareStorage{1000};

}  // namespace

int64_t Connection::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Connection::readLoop(std::weak_ptr<Connection> weak, int fd, pid_t sender, bool awaitHello)
{
    FrameReader frames;
    size_t held = 0;  // this connection's share of the frame budget
    bool large = false;
    auto lost = [&](const std::string& why) {
        if (auto c = weak.lock())
            c->connectionLost(why);
    };
    auto finish = [&] {
        const bool wasLarge = large || frames.reserved() >= kLargeFrame;
        frames.clear();
        FrameBudget::hold(held, 0);
        if (wasLarge)
            returnFreedMemory();
    };
    // Nothing is buffered, and the storage or the allocator holds memory of
    // a large frame: kept while frames keep coming (each large one would
    // otherwise fault its pages in anew), given back once the peer is quiet.
    bool spareStorage = false;
    for (;;) {
        if (spareStorage) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kKeepSpareStorage.count())) == 0) {
                frames.shrink();
                if (large)
                    returnFreedMemory();
                large = false;
                spareStorage = false;
                continue;
            }
        }
        size_t room = 0;
        uint8_t* at = frames.prepare(room);
        if (!at) {
            lost("out of memory for a frame");
            return finish();
        }
        pid_t from = 0;
        const ssize_t n = XpcSocket::receive(fd, at, room, from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lost(n == 0 ? "peer closed the connection" : std::string("read failed: ") + std::strerror(errno));
            return finish();
        }
        if (from != sender) {
            // Bytes from a process that never passed our check, although it
            // holds the socket: nothing it sent is looked at.
            OMLOG(LogWarning) << "data from pid " << static_cast<long long>(from) << " on the connection of pid "
                              << static_cast<long long>(sender);
            lost("data sent by another process than the checked peer");
            return finish();
        }
        frames.commit(static_cast<size_t>(n));
        for (;;) {
            const uint8_t* payload = nullptr;
            size_t size = 0;
            const FrameReader::Status status = frames.next(payload, size);
            if (status == FrameReader::Status::NeedMore)
                break;
            if (status == FrameReader::Status::TooLarge) {
                lost("frame above the size limit");
                return finish();
            }
            Message message;
            std::string error;
            if (!FrameCodec::decodePayload(payload, size, message, error)) {
                lost("malformed frame: " + error);
                return finish();
            }
            if (awaitHello != (message.kind == MessageKind::Hello)) {
                lost(awaitHello ? "a frame came before the hello" : "unexpected hello");
                return finish();
            }
            large = large || size >= kLargeFrame;
            {
                auto c = weak.lock();
                if (!c)
                    return finish();
                c->lastActivity_ = nowNs();
                if (awaitHello) {
                    awaitHello = false;
                    c->helloReceived(fd);
                } else {
                    c->onMessage(std::move(message), size);
                }
            }
            // When that was the last reference, the connection is gone and
            // its descriptor closed: this thread must not read again.
            if (weak.expired())
                return finish();
        }
        if (!FrameBudget::hold(held, frames.buffered())) {
            OMLOG(LogWarning) << "unfinished frames of all connections hold " << FrameBudget::total() << " bytes";
            lost("unfinished frame above the memory budget");
            return finish();
        }
        if (frames.buffered() == 0 && (large || frames.reserved() > kKeptWriteBuffer))
            spareStorage = true;
    }
}

void Connection::startReader()
{
    // The reader keeps only a weak reference to this object.
    reader_ = std::thread(&Connection::readLoop, weak_from_this(), fd_, peer_.pid(), role_ != Role::Accepted);
}

bool Connection::greet(std::string& why)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = fd_;
    }
    // The peer was judged by the executable it ran when it was pinned. A
    // byte waiting now may have been written before an exec, by another
    // program under the same pid: none is looked at.
    const long waiting = XpcSocket::pendingBytes(fd);
    if (waiting != 0) {
        why = waiting < 0 ? "cannot tell whether it wrote yet" : "it wrote before it was admitted";
        return false;
    }
    static const std::vector<uint8_t> hello = [] {
        std::vector<uint8_t> frame;
        std::string unused;
        FrameCodec::encode(Message{MessageKind::Hello, 0, {}, {}, ErrorCode::None, {}}, frame, unused);
        return frame;
    }();
    if (!XpcSocket::writeAll(fd, hello.data(), hello.size())) {
        why = std::string("cannot send the hello: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void Connection::helloReceived(int fd)
{
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        greeted_ = true;
        if (!held_.empty()) {
            const bool ok = XpcSocket::writeAll(fd, held_.data(), held_.size());
            std::vector<uint8_t>().swap(held_);
            // As in writeMessage: a half-written frame leaves the stream
            // unusable.
            if (!ok)
                ::shutdown(fd, SHUT_RDWR);
        }
    }
    settleHello();
}

bool Connection::waitUntilGreeted(std::chrono::milliseconds limit)
{
    {
        std::unique_lock<std::mutex> lock(helloMutex_);
        if (!helloSettledChanged_.wait_for(lock, limit, [this] { return helloSettled_; }))
            return false;
    }
    std::lock_guard<std::mutex> lock(writeMutex_);
    return greeted_;
}

void Connection::settleHello()
{
    std::lock_guard<std::mutex> lock(helloMutex_);
    helloSettled_ = true;
    helloSettledChanged_.notify_all();
}

bool Connection::writeMessage(const Message& message, Error* error)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Active) {
            if (error)
                *error = failure_ ? failure_ : Error{ErrorCode::Invalid, "connection not active"};
            return false;
        }
        fd = fd_;
    }
    bool ok;
    {
        // Encoded straight into the connection's own buffer, which stays
        // for the next frame unless it grew large.
        std::lock_guard<std::mutex> lock(writeMutex_);
        std::string why;
        // Large byte strings are not copied into the buffer: they go out
        // from the message's own values, gathered with it.
        if (!FrameCodec::encode(message, writeBuffer_, splices_, why)) {
            if (error)
                *error = Error{ErrorCode::MessageTooLarge, why};
            return false;
        }
        size_t frameSize = writeBuffer_.size();
        pieces_.clear();
        size_t from = 0;
        for (const FrameCodec::Splice& splice : splices_) {
            pieces_.push_back({writeBuffer_.data() + from, splice.at - from});
            pieces_.push_back({const_cast<uint8_t*>(splice.data), splice.size});
            frameSize += splice.size;
            from = splice.at;
        }
        pieces_.push_back({writeBuffer_.data() + from, writeBuffer_.size() - from});
        if (greeted_) {
            ok = XpcSocket::writeAll(fd, pieces_.data(), pieces_.size());
        } else if (held_.size() + frameSize <= kMaxHeld) {
            // Not admitted yet: the frame goes out behind the hello.
            for (const iovec& piece : pieces_) {
                const auto* bytes = static_cast<const uint8_t*>(piece.iov_base);
                held_.insert(held_.end(), bytes, bytes + piece.iov_len);
            }
            if (message.kind == MessageKind::OneWay)
                holdingOneWay_ = true;
            ok = true;
        } else {
            if (error)
                *error = Error{ErrorCode::Interrupted, "the service has not admitted this connection yet"};
            return false;
        }
        if (writeBuffer_.capacity() > kKeptWriteBuffer)
            std::vector<uint8_t>().swap(writeBuffer_);
    }
    if (!ok) {
        // A half-written frame leaves the stream unusable; the reader sees the
        // shutdown and fails everything that is pending.
        ::shutdown(fd, SHUT_RDWR);
        if (error)
            *error = Error{ErrorCode::Interrupted, "write failed"};
    }
    return ok;
}

}  // namespace Xpc
}  // namespace OM
