// Connection: one side of a cross-process channel, with the exported object
// it serves and the calls it makes on the peer.
//
// Life of a connection:
//   created  -- configure exported object, remote interface, handlers
//   resume() -- a client connects and checks who is listening BEFORE it sends
//               anything; an accepted connection starts reading
//   hello    -- the listener's first frame, sent once it admitted the peer.
//               A client writes nothing before it: calls made earlier are
//               held and sent when it arrives (invalidate() waits for it,
//               within ioLimit, so a one-way message is not dropped). So
//               every byte a listener reads was written after the peer was
//               judged, by the image that was judged, not by whatever the
//               process ran before an exec.
//   active   -- calls in both directions
//   lost     -- the peer went away: every pending reply fails exactly once;
//               a connection to a named service reports it to the
//               interruption handler, any other to the invalidation handler
//   invalidate() -- pending replies fail, the invalidation handler runs, the
//               handlers are released (breaking cycles through captures)
//
// Every handler of a connection (incoming calls, replies, errors,
// interruption, invalidation) runs on the connection's own serial queue, one
// at a time; no lock of the connection is held while user code runs. When
// the queue is idle, the reader thread runs the handler of the message it
// just read itself, as the queue's task, instead of waking the queue's
// thread. While it does, it does not read: a synchronous call made then (on
// any thread, the handler's own included) reads the socket itself until its
// answer came (first the frames the reader had received already), handing
// every other message on as the reader would, and a write that finds the
// socket full reads it meanwhile (so two peers whose handlers write large
// frames to each other never wait on each other). For
// each call with a reply exactly one of the reply handler and the error
// handler runs. A resumed connection keeps itself alive until it is lost or
// invalidated, so a handler may drop the last outside reference.
//
// Every frame's sender is known: a read whose bytes come from any process
// other than the pinned peer (a child that inherited the socket, a process
// it was passed to) ends the connection before those bytes are decoded. The
// pid names the peer only while the peer holds it, so bytes are read only
// while the pin shows the peer process alive (or, for what it wrote before
// it ended, not yet reaped), and when it ends the connection ends, however
// many processes still hold the socket.
//
// A client closes its process to the other processes of its user before it
// connects (OM::ProcessTracing): none of them can attach to it and write
// through the connection once it was admitted.
//
// Calls the exported object refuses are logged at a bounded rate per
// connection, with the number not logged; a connection that keeps calling
// selectors it was not given is closed. What a connection logs about itself
// (its loss, its refusals) is bounded per peer as well (PeerLog), so
// reconnecting does not start a fresh share.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/LogLimits.h"
#include "platform/xpc/XpcEndpoint.h"
#include "platform/xpc/XpcError.h"
#include "platform/xpc/XpcExportedObject.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcInterface.h"
#include "platform/xpc/XpcMessage.h"
#include "platform/xpc/XpcPeerCredentials.h"
#include "platform/xpc/XpcPeerLog.h"
#include "platform/xpc/XpcSerialQueue.h"

namespace OM {
namespace Xpc {

class Listener;

struct SyncResult {
    Error error;
    ValueList values;
    bool ok() const { return !error; }
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using ReplyHandler = std::function<void(const ValueList&)>;
    using ErrorHandler = std::function<void(const Error&)>;
    using EventHandler = std::function<void()>;
    using PeerCheck = std::function<bool(const PeerCredentials&)>;

    struct Options {
        // The service must run as root; checked before anything is sent.
        bool privileged = false;
        // Bounds connecting and every blocked write.
        std::chrono::milliseconds ioLimit{10000};
    };

    // Client side: to a named service in the run folder, or to an endpoint.
    static std::shared_ptr<Connection> toService(const std::string& serviceName, Options options);
    static std::shared_ptr<Connection> toService(const std::string& serviceName) { return toService(serviceName, Options()); }
    // To an agent of the current user in the user's run folder; the agent
    // must run as this user (or root), checked before anything is sent.
    static std::shared_ptr<Connection> toUserService(const std::string& serviceName, Options options);
    static std::shared_ptr<Connection> toUserService(const std::string& serviceName)
    {
        return toUserService(serviceName, Options());
    }
    // To an agent of the user `uid` in that user's run folder (root reaching
    // the console user's agent); the agent must run as that user (or root).
    static std::shared_ptr<Connection> toUserService(const std::string& serviceName, uid_t uid, Options options);
    static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint, Options options);
    static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint) { return toEndpoint(endpoint, Options()); }

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Configuration; may change at any time, takes effect for later events.
    void setExportedObject(ExportedObject object);
    void setRemoteInterface(Interface remote);
    void setInterruptionHandler(EventHandler handler);
    void setInvalidationHandler(EventHandler handler);
    // Decides whether the process behind the socket may receive our calls.
    // On the client side it runs in resume(), before the first byte is sent.
    void setPeerRequirement(PeerCheck check);

    // Accepted side: re-runs check before the handler of a privileged method
    // (ExportedObject::setPrivileged) once `after` has passed since the peer
    // was last checked. A peer that fails it gets a PeerRejected error and
    // the connection ends.
    void setPeerRecheck(PeerCheck check, std::chrono::milliseconds after);

    // Starts the connection. A client connects here (bounded by ioLimit) and
    // checks its peer; a failure invalidates the connection.
    void resume();
    // Ends the connection; idempotent. One-way messages still held for the
    // hello go out first if it comes within ioLimit. Pending replies fail
    // and the invalidation handler runs before it returns, and no handler of
    // this connection runs any more once it has returned, unless it is
    // called from one of them (that one finishes; nothing is queued after
    // it).
    void invalidate();
    // Ends the connection as invalidate() does, but returns at once: held
    // messages are dropped, a write blocked on the socket fails, and the
    // handlers run on the connection's queue without being waited for. For
    // a caller that must not be held up by the peer.
    void invalidateWithoutWaiting();

    // A call with a reply: exactly one of onReply and onError runs, on this
    // connection's queue.
    void call(const std::string& selector, ValueList args, ReplyHandler onReply, ErrorHandler onError);
    // A call without reply; onError runs when it cannot be sent.
    void send(const std::string& selector, ValueList args, ErrorHandler onError = {});
    // Blocks the calling thread until the reply, an error or the time limit;
    // a reply arriving later is dropped. Safe on this connection's own queue.
    SyncResult callSync(const std::string& selector, ValueList args, std::chrono::milliseconds limit);

    // Client side: waits until the listener's hello came, so that what was
    // sent before it has gone out (true), or until the connection ended or
    // `limit` passed (false). A caller that must know its one-way messages
    // reached the peer's socket before it goes on waits here.
    bool waitUntilGreeted(std::chrono::milliseconds limit);

    // The peer as captured when the socket was set up; invalid before.
    PeerCredentials peer() const;
    // When the last whole frame arrived (or the connection started).
    std::chrono::steady_clock::time_point lastActivity() const;
    bool isActive() const;
    // Why the connection is not active (None while it is).
    Error failure() const;
    std::string describe() const;
    // The share of the log of lines about this connection's peer (see
    // PeerLog); no peer's before the connection is accepted or active.
    const PeerLog& peerLog() const { return peerLog_; }

private:
    friend class Listener;
    friend class Reply;

    enum class Role { Service, UserService, Endpoint, Accepted };
    enum class State { Created, Active, Interrupted, Invalidated };

    struct Pending {
        ReplyHandler onReply;
        ErrorHandler onError;
        Signature replyTypes;
        bool checkReply = false;
        struct Sync;
        std::shared_ptr<Sync> sync;
    };

    // A frame at least this large leaves memory worth handing back once
    // the peer has been quiet for kQuietBeforeTrim. (Until then the
    // allocator keeps it for the next frame: returning it after every frame
    // would make the next one of that size fault its pages in anew.)
    static constexpr size_t kLargeFrame = 1024 * 1024;
    static constexpr std::chrono::milliseconds kQuietBeforeTrim{1000};
    // After a large message was handled: hands freed memory back when the
    // peer is quiet by now (the reader's own hand-back came before).
    void returnMemoryIfQuiet() const;
    // The steady clock in nanoseconds (lastActivity_).
    static int64_t nowNs();

    Connection(Role role, std::string target, Options options);
    static std::shared_ptr<Connection> accepted(int fd, const PeerCredentials& peer, const std::string& listenerName);

    // The socket's reading side, shared by the reader thread and a
    // synchronous caller that reads while the reader runs a handler.
    struct ReadState;
    // The reader's side of the connection (static, so the reader holds the
    // connection only while it hands a frame over).
    static void readLoop(std::weak_ptr<Connection> weak, std::shared_ptr<ReadState> state);
    // Hands on the whole frames received so far, then, when there were none,
    // waits (at most waitMs) for bytes, receives once and hands on what that
    // completed; false once reading ended. `quiet` tells that nothing came
    // in time. Only the reader thread passes fromReader: it may run a
    // handler itself, giving up its turn meanwhile.
    static bool readStep(const std::weak_ptr<Connection>& weak, ReadState& state, bool fromReader, int waitMs,
                         bool* quiet = nullptr);
    // What waiting (at most waitMs, -1: without end) for bytes from the
    // peer, or for its end, found.
    enum class Input { Ready, Quiet, Interrupted, PeerEnded, Failed };
    static Input awaitInput(ReadState& state, int waitMs);
    // After a read that named the peer's pid: whether that pid was the
    // admitted process's all along (always, for a connection not bound to
    // its peer's life).
    static bool peerHeldItsPid(const ReadState& state);
    // Hands on the whole frames already received; false once reading ended.
    // `handed` tells whether there were any.
    static bool handOn(const std::weak_ptr<Connection>& weak, ReadState& state, bool fromReader, bool& handed);
    // Reading ended for `why`: the connection is told. Always false.
    static bool lost(const std::weak_ptr<Connection>& weak, ReadState& state, const std::string& why);
    // A synchronous caller's read while it holds the turn: what was received
    // already, or else what comes before `deadline`.
    void readForAnswer(ReadState& state, std::chrono::steady_clock::time_point deadline);

    // Accepted side: what the connection costs its listener is counted
    // until it ends (see Listener::Limits); `place` is let go then.
    void holdPlace(std::shared_ptr<void> place);

    // Accepted side, before resume(): refuses a peer that has written
    // anything yet, otherwise sends the hello. False with the reason.
    bool greet(std::string& why);
    // Client side: the listener admitted us; sends what was held.
    void helloReceived(int fd);
    // No frame is held any more: sent, or the connection ended.
    void settleHello();

    bool openSocket(std::string& error);
    void startReader();
    void onMessage(Message message, size_t frameSize, bool fromReader);
    // Runs a handler's task on the reader thread when it may (see
    // onMessage), on the queue otherwise.
    void runOrPost(std::function<void()>& task, bool fromReader);
    void handleIncoming(const std::shared_ptr<const ExportedObject>& exported, Message& message);
    // A privileged call's re-check; false when the peer failed it.
    bool recheckPeer();
    // Joins the reader and waits for queued handlers (see invalidate()).
    void waitForHandlers();
    void completePending(Pending pending, Message& message);
    void connectionLost(const std::string& why);
    void fail(State newState, Error error);
    void sendReply(uint64_t id, const Signature& types, ValueList values);
    void sendError(uint64_t id, ErrorCode code, const std::string& text);
    bool writeMessage(const Message& message, Error* error);
    // Writes a whole frame; while the socket is full, reads it whenever no
    // one else does (see the definition). False when it failed or made no
    // progress for ioLimit.
    bool writeReadingMeanwhile(int fd, const std::shared_ptr<ReadState>& reading, iovec* pieces, size_t count);
    bool prepareCall(const std::string& selector, const ValueList& args, bool withReply, Pending& pending, Error& error);
    void post(std::function<void()> task);

    const Role role_;
    const std::string target_;  // service name, endpoint name or listener name (for logs)
    uid_t targetUid_;           // a user service's user
    const Options options_;

    mutable std::mutex mutex_;  // guards everything below except writeMutex_'s socket use
    State state_ = State::Created;
    bool invalidatedHere_ = false;
    Error failure_;
    int fd_ = -1;
    PeerCredentials peer_;
    std::shared_ptr<const ExportedObject> exported_;
    std::shared_ptr<const Interface> remote_;
    EventHandler onInterrupted_;
    EventHandler onInvalidated_;
    PeerCheck peerCheck_;
    PeerCheck peerRecheck_;
    std::chrono::milliseconds recheckAfter_{0};
    std::chrono::steady_clock::time_point lastCheck_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Pending> pending_;
    std::shared_ptr<Connection> self_;  // held while the socket is live
    std::shared_ptr<void> place_;        // an accepted connection's, until it ends

    std::atomic<int64_t> lastActivity_{0};  // steady clock, nanoseconds
    std::mutex writeMutex_;  // one frame at a time on the socket
    std::vector<uint8_t> writeBuffer_;  // guarded by writeMutex_
    // Where a frame's large byte strings go, and the frame's pieces in
    // order (writeMutex_).
    std::vector<FrameCodec::Splice> splices_;
    std::vector<iovec> pieces_;
    // A client's frames wait here until the hello came (writeMutex_).
    bool greeted_;
    std::vector<uint8_t> held_;
    // A one-way frame was held; settled once the held frames went out or
    // the connection ended.
    std::atomic<bool> holdingOneWay_{false};
    std::mutex helloMutex_;
    std::condition_variable helloSettledChanged_;
    bool helloSettled_ = false;
    OM::LogRateLimit refusalLog_;
    OM::LogRateLimit unknownSelectors_;
    PeerLog peerLog_;  // set before the connection is shared, or (a client's) before it is active
    std::thread reader_;
    std::shared_ptr<ReadState> read_;  // set when the reader starts
    SerialQueue queue_;
};

// The remote proxy: calls on a connection that share one error handler,
// the way callers usually hold the peer.
class RemoteProxy {
public:
    RemoteProxy(std::shared_ptr<Connection> connection, Connection::ErrorHandler onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}

    void call(const std::string& selector, ValueList args, Connection::ReplyHandler onReply) const
    {
        connection_->call(selector, std::move(args), std::move(onReply), onError_);
    }
    void send(const std::string& selector, ValueList args) const
    {
        connection_->send(selector, std::move(args), onError_);
    }

private:
    std::shared_ptr<Connection> connection_;
    Connection::ErrorHandler onError_;
};

}  // namespace Xpc
}  // namespace OM
