// The byte stream of a connection: the reader thread, the hello on both
// sides, and frames written whole.
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcConnectionReadState.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcPeerWatch.h"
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

}  // namespace

int64_t Connection::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Connection::readLoop(std::weak_ptr<Connection> weak, std::shared_ptr<ReadState> state)
{
    state->take();
    while (!state->ended) {
        // Storage kept while frames keep coming (each large one would
        // otherwise fault its pages in anew) is given back once the peer is
        // quiet.
        const int wait = state->spareStorage ? static_cast<int>(kQuietBeforeTrim.count()) : -1;
        bool quiet = false;
        if (!readStep(weak, *state, true, wait, &quiet))
            break;
        if (quiet && state->spareStorage) {
            state->frames.shrink();
            if (state->large)
                returnFreedMemory();
            state->large = false;
            state->spareStorage = false;
        }
    }
    PeerWatch::unwatch(state->watch);
    state->release();
    state->finish();
}

bool Connection::peerHeldItsPid(const ReadState& state)
{
    // The read named the peer's pid as the sender. While the peer lives, or
    // has ended but not been reaped, no other process can hold that pid, so
    // the bytes, sent before this look, were the peer's own. Once it has
    // been reaped a new process may hold the pid: nothing read is served.
    return state.pidfd < 0 || state.peer.isAlive() || state.peer.process()->holdsPid();
}

Connection::Input Connection::awaitInput(ReadState& state, int waitMs)
{
    // The pid the kernel names as the sender of each read is the checked
    // peer's only while that process holds it. So the peer's pidfd is
    // waited on with the socket: one look tells both whether bytes wait and
    // whether the peer lives. Bytes that wait while it lives were sent while
    // it held its pid, and a read takes only bytes of the sender of the
    // first one waiting (XpcSocket): of the peer. Once it has ended, what it
    // wrote before is read while it still holds its pid (its parent has not
    // reaped it), and then the connection ends, whoever else still holds
    // the socket: no other process can have taken the pid yet.
    pollfd p[2] = {{state.fd, POLLIN, 0}, {state.pidfd, POLLIN, 0}};
    const int ready = ::poll(p, 2, waitMs);
    if (ready < 0)
        return errno == EINTR ? Input::Interrupted : Input::Failed;
    if (ready == 0)
        return Input::Quiet;
    if (p[1].revents == 0)
        return Input::Ready;
    if ((p[0].revents & POLLIN) != 0 && state.peer.process()->holdsPid())
        return Input::Ready;
    return Input::PeerEnded;
}

bool Connection::readStep(const std::weak_ptr<Connection>& weak, ReadState& state, bool fromReader, int waitMs,
                          bool* quiet)
{
    // Frames that came with an earlier read go first: the socket may have
    // nothing more to say until they are answered.
    bool handed = false;
    if (!handOn(weak, state, fromReader, handed))
        return false;
    if (handed)
        return true;
    // The reader's blocking read waits in the read itself, and a connection
    // bound to its peer's life proves afterwards that the peer held its pid
    // all along (below): one look at the pidfd that never waits, the least a
    // read can cost. A wait with a bound waits on the socket and the pidfd
    // together (awaitInput).
    const bool waitInRead = waitMs < 0;
    const Input input = waitInRead ? Input::Ready : awaitInput(state, waitMs);
    switch (input) {
    case Input::Ready:
        break;
    case Input::Quiet:
        if (quiet)
            *quiet = true;
        return true;
    case Input::Interrupted:
        return true;
    case Input::PeerEnded:
        return lost(weak, state, "peer process ended");
    case Input::Failed:
        return lost(weak, state, std::string("poll failed: ") + std::strerror(errno));
    }
    FrameReader& frames = state.frames;
    size_t room = 0;
    uint8_t* at = frames.prepare(room);
    if (!at)
        return lost(weak, state, "out of memory for a frame");
    pid_t from = 0;
    const ssize_t n = XpcSocket::receive(state.fd, at, room, from);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return lost(weak, state,
                    n == 0 ? (*state.peerEnded ? "peer process ended" : "peer closed the connection")
                           : std::string("read failed: ") + std::strerror(errno));
    if (from != state.sender) {
        // Bytes from a process that never passed our check, although it
        // holds the socket: nothing it sent is looked at.
        OMLOG(LogWarning) << "data from pid " << static_cast<long long>(from) << " on the connection of pid "
                          << static_cast<long long>(state.sender);
        return lost(weak, state, "data sent by another process than the checked peer");
    }
    if (waitInRead && !peerHeldItsPid(state)) {
        OMLOG(LogWarning) << "data under pid " << static_cast<long long>(from) << " after that peer ended";
        return lost(weak, state, "peer process ended");
    }
    frames.commit(static_cast<size_t>(n));
    if (!handOn(weak, state, fromReader, handed))
        return false;
    if (!FrameBudget::hold(state.held, frames.buffered())) {
        OMLOG(LogWarning) << "unfinished frames of all connections hold " << FrameBudget::total() << " bytes";
        return lost(weak, state, "unfinished frame above the memory budget");
    }
    if (frames.buffered() == 0 && (state.large || frames.reserved() > kKeptWriteBuffer))
        state.spareStorage = true;  // given back by the reader thread (readLoop)
    return true;
}

bool Connection::lost(const std::weak_ptr<Connection>& weak, ReadState& state, const std::string& why)
{
    state.ended = true;
    if (auto c = weak.lock())
        c->connectionLost(why);
    return false;
}

bool Connection::handOn(const std::weak_ptr<Connection>& weak, ReadState& state, bool fromReader, bool& handed)
{
    handed = false;
    for (;;) {
        const uint8_t* payload = nullptr;
        size_t size = 0;
        const FrameReader::Status status = state.frames.next(payload, size);
        if (status == FrameReader::Status::NeedMore)
            return true;
        if (status == FrameReader::Status::TooLarge)
            return lost(weak, state, "frame above the size limit");
        Message message;
        std::string error;
        if (!FrameCodec::decodePayload(payload, size, message, error))
            return lost(weak, state, "malformed frame: " + error);
        if (state.awaitHello != (message.kind == MessageKind::Hello))
            return lost(weak, state, state.awaitHello ? "a frame came before the hello" : "unexpected hello");
        state.large = state.large || size >= kLargeFrame;
        handed = true;
        {
            auto c = weak.lock();
            if (!c) {
                state.ended = true;
                return false;
            }
            c->lastActivity_ = nowNs();
            if (state.awaitHello) {
                state.awaitHello = false;
                c->helloReceived(state.fd);
            } else {
                c->onMessage(std::move(message), size, fromReader);
            }
        }
        // When that was the last reference, the connection is gone and
        // its descriptor closed: nobody may read again. A caller that read
        // while a handler ran here may have found the end.
        if (weak.expired())
            state.ended = true;
        if (state.ended)
            return false;
    }
}

void Connection::readForAnswer(ReadState& state, std::chrono::steady_clock::time_point deadline)
{
    if (state.ended)
        return;
    bool handed = false;
    if (!handOn(weak_from_this(), state, false, handed) || handed)
        return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return;
    // Whole milliseconds, rounded up, so the wait never ends early.
    readStep(weak_from_this(), state, false, static_cast<int>(left.count()) + 1);
}

void Connection::startReader()
{
    // The reader keeps only a weak reference to this object.
    read_ = std::make_shared<ReadState>(fd_, peer_, role_ != Role::Accepted, role_ == Role::Accepted);
    // A blocked read would not notice the peer's end while another process
    // keeps the socket open: the watch wakes it.
    if (read_->pidfd >= 0)
        read_->watch = PeerWatch::watch(*peer_.process(), fd_, read_->peerEnded);
    reader_ = std::thread(&Connection::readLoop, weak_from_this(), read_);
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
    // Never destroyed: a listener may still admit a peer while the process exits.
    static const auto* hello = new std::vector<uint8_t>([] {
        std::vector<uint8_t> frame;
        std::string unused;
        FrameCodec::encode(Message{MessageKind::Hello, 0, {}, {}, ErrorCode::None, {}}, frame, unused);
        return frame;
    }());
    if (!XpcSocket::writeAll(fd, hello->data(), hello->size())) {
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
    std::shared_ptr<ReadState> reading;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Active) {
            if (error)
                *error = failure_ ? failure_ : Error{ErrorCode::Invalid, "connection not active"};
            return false;
        }
        fd = fd_;
        reading = read_;
    }
    bool ok;
    bool stalled = false;
    {
        // Encoded straight into the connection's own buffer, which stays
        // for the next frame unless it grew large. Large byte strings are
        // not copied into it: they go out from the message's own values,
        // gathered with it in one write (a held frame is copied whole).
        std::lock_guard<std::mutex> lock(writeMutex_);
        std::string why;
        const bool encoded = greeted_ ? FrameCodec::encode(message, writeBuffer_, splices_, why)
                                      : FrameCodec::encode(message, writeBuffer_, why);
        if (!encoded) {
            if (error)
                *error = Error{ErrorCode::MessageTooLarge, why};
            return false;
        }
        if (greeted_) {
            pieces_.clear();
            size_t from = 0;
            for (const FrameCodec::Splice& splice : splices_) {
                pieces_.push_back({writeBuffer_.data() + from, splice.at - from});
                pieces_.push_back({const_cast<uint8_t*>(splice.data), splice.size});
                from = splice.at;
            }
            pieces_.push_back({writeBuffer_.data() + from, writeBuffer_.size() - from});
            ok = writeReadingMeanwhile(fd, reading, pieces_.data(), pieces_.size());
            // The one failure that says nothing of the peer's end (below).
            stalled = !ok && errno == ETIMEDOUT;
            splices_.clear();
        } else if (held_.size() + writeBuffer_.size() <= kMaxHeld) {
            // Not admitted yet: the frame goes out behind the hello.
            held_.insert(held_.end(), writeBuffer_.begin(), writeBuffer_.end());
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
        const std::string why = stalled ? "the peer read nothing for " + std::to_string(options_.ioLimit.count())
                                              + " ms"
                                        : std::string("write failed");
        // A peer that stopped reading closed nothing, as the reader would
        // take the shutdown below to mean: the connection is lost here, for
        // what it is, before whoever writes next (a queue's writer with more
        // for it) tries again and waits or fails once more.
        if (stalled)
            connectionLost(why);
        // A half-written frame leaves the stream unusable; the reader sees the
        // shutdown and fails everything that is pending.
        ::shutdown(fd, SHUT_RDWR);
        if (error)
            *error = Error{ErrorCode::Interrupted, why};
    }
    return ok;
}

bool Connection::writeReadingMeanwhile(int fd, const std::shared_ptr<ReadState>& reading, iovec* pieces, size_t count)
{
    // The reader thread may be running a handler that writes (see
    // onMessage), and then nobody reads this socket. Were the peer doing
    // the same, both would wait for room forever: so a writer that finds
    // the socket full reads it meanwhile whenever no one else does, handing
    // what came to the queue as the reader would.
    constexpr auto kLookAgain = std::chrono::milliseconds(10);
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0)
            return true;
        const ssize_t n = XpcSocket::sendSome(fd, pieces, count);
        if (n > 0) {
            for (size_t done = static_cast<size_t>(n); done > 0;) {
                const size_t step = std::min(done, pieces->iov_len);
                pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + step;
                pieces->iov_len -= step;
                done -= step;
                if (pieces->iov_len == 0) {
                    ++pieces;
                    --count;
                }
            }
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            options_.ioLimit - (std::chrono::steady_clock::now() - lastProgress));
        if (left.count() <= 0) {
            // A socket write never fails so: the peer read nothing for the
            // limit.
            errno = ETIMEDOUT;
            return false;
        }
        if (reading && reading->tryTake()) {
            // Frames received already go first (someone may wait for one of
            // them), then whatever comes while the socket stays full.
            bool handed = false;
            if (!reading->ended && handOn(weak_from_this(), *reading, false, handed) && !handed) {
                pollfd p{fd, POLLOUT | POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
                    reading->release();
                    return false;
                }
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    readStep(weak_from_this(), *reading, false, 0);
            }
            reading->release();
            continue;
        }
        // Someone else reads: look again shortly, as it may stop to run a
        // handler.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::min(left, kLookAgain).count()) + 1) < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace Xpc
}  // namespace OM
