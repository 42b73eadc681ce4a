#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcConnectionReadState.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/Log.h"
#include "platform/process/ProcessTracing.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcSocket.h"

namespace OM {
namespace Xpc {

// A synchronous call's outcome, kept under its connection's read mutex so
// that its caller waits for the answer and for its turn to read at once.
struct Connection::Pending::Sync {
    explicit Sync(std::shared_ptr<ReadState> state) : read(std::move(state)) {}

    const std::shared_ptr<ReadState> read;
    bool done = false;  // read->mutex
    SyncResult result;  // read->mutex

    void finish(SyncResult r)
    {
        {
            std::lock_guard<std::mutex> lock(read->mutex);
            if (done)
                return;
            result = std::move(r);
            done = true;
        }
        read->changed.notify_all();
    }
};

namespace {

// invalidate() waits this long at most for a handler still running.
constexpr std::chrono::seconds kHandlerWaitLimit{30};
// Refusals of one connection's calls logged per window (the rest counted),
// and the unknown selectors it may call per window before it is closed: a
// peer that was admitted must not be able to flush the log, and nothing
// the system runs calls many selectors its peer lacks.
constexpr size_t kRefusalsLogged = 10;
constexpr size_t kUnknownSelectorsAllowed = 32;
constexpr std::chrono::seconds kRefusalWindow{10};

// What a reply or error frame means for the call it answers.
SyncResult resultOf(Message& message, bool checkReply, const Signature& replyTypes)
{
    SyncResult r;
    if (message.kind == MessageKind::Error) {
        r.error = Error{message.errorCode, message.errorText};
        return r;
    }
    if (checkReply) {
        std::string why = MethodSpec::check(replyTypes, message.args);
        if (!why.empty()) {
            r.error = Error{ErrorCode::BadReply, why};
            return r;
        }
    }
    r.values = std::move(message.args);
    return r;
}

}  // namespace

Connection::Connection(Role role, std::string target, Options options)
    : role_(role),
      target_(std::move(target)),
      targetUid_(::geteuid()),
      options_(options),
      greeted_(role == Role::Accepted),
      refusalLog_(kRefusalsLogged, kRefusalWindow),
      unknownSelectors_(kUnknownSelectorsAllowed, kRefusalWindow)
{
    lastActivity_ = nowNs();
}

std::shared_ptr<Connection> Connection::toService(const std::string& serviceName, Options options)
{
    return std::shared_ptr<Connection>(new Connection(Role::Service, serviceName, options));
}

std::shared_ptr<Connection> Connection::toUserService(const std::string& serviceName, Options options)
{
    return std::shared_ptr<Connection>(new Connection(Role::UserService, serviceName, options));
}

std::shared_ptr<Connection> Connection::toUserService(const std::string& serviceName, uid_t uid, Options options)
{
    std::shared_ptr<Connection> c(new Connection(Role::UserService, serviceName, options));
    c->targetUid_ = uid;
    return c;
}

std::shared_ptr<Connection> Connection::toEndpoint(const Endpoint& endpoint, Options options)
{
    return std::shared_ptr<Connection>(
        new Connection(Role::Endpoint, endpoint.isValid() ? endpoint.socketName() : std::string(), options));
}

std::shared_ptr<Connection> Connection::accepted(int fd, const PeerCredentials& peer, const std::string& listenerName)
{
    std::shared_ptr<Connection> c(new Connection(Role::Accepted, listenerName, Options()));
    XpcSocket::setSendLimit(fd, c->options_.ioLimit);
    c->fd_ = fd;
    c->peer_ = peer;
    c->peerLog_ = PeerLog(peer);
    c->lastCheck_ = std::chrono::steady_clock::now();
    return c;
}

Connection::~Connection()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = fd_;
    }
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();  // the reader ends right after dropping us
        else
            reader_.join();
    }
    // The detached reader never touches the descriptor after its last recv
    // returned, which the shutdown above guarantees; one left inside a
    // handler closes it itself when it ends after us.
    if (fd >= 0 && (!read_ || read_->lastToUseFd()))
        ::close(fd);
}

void Connection::setExportedObject(ExportedObject object)
{
    auto shared = std::make_shared<const ExportedObject>(std::move(object));
    std::lock_guard<std::mutex> lock(mutex_);
    exported_ = std::move(shared);
}

void Connection::setRemoteInterface(Interface remote)
{
    auto shared = std::make_shared<const Interface>(std::move(remote));
    std::lock_guard<std::mutex> lock(mutex_);
    remote_ = std::move(shared);
}

void Connection::setInterruptionHandler(EventHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Invalidated)
        onInterrupted_ = std::move(handler);
}

void Connection::setInvalidationHandler(EventHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Invalidated)
        onInvalidated_ = std::move(handler);
}

void Connection::setPeerRequirement(PeerCheck check)
{
    std::lock_guard<std::mutex> lock(mutex_);
    peerCheck_ = std::move(check);
}

void Connection::setPeerRecheck(PeerCheck check, std::chrono::milliseconds after)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Invalidated)
        return;
    peerRecheck_ = std::move(check);
    recheckAfter_ = after;
    lastCheck_ = std::chrono::steady_clock::now();
}

bool Connection::openSocket(std::string& error)
{
    // The service admits this process by the code it runs, and then trusts
    // what it sends: from now on no other process of our user may attach
    // to it and act through it.
    if (const int closeError = OM::ProcessTracing::closeOwn()) {
        error = std::string("cannot close this process to others: ") + std::strerror(closeError);
        return false;
    }
    int fd = -1;
    if (role_ == Role::Service || role_ == Role::UserService) {
        const std::string path = role_ == Role::Service ? XpcSocket::servicePath(target_)
                                                        : XpcSocket::userServicePath(target_, targetUid_);
        if (path.empty()) {
            error = "invalid service name";
            return false;
        }
        fd = XpcSocket::connectPath(path, options_.ioLimit, error);
    } else if (target_.empty()) {
        error = "invalid endpoint";
    } else {
        fd = XpcSocket::connectAbstract(target_, options_.ioLimit, error);
    }
    if (fd < 0)
        return false;

    // The server existed before our connect() returned: a process that
    // started later only holds its recycled pid.
    PeerCredentials peer;
    if (!PeerCredentials::capture(fd, peer, error, OM::PinnedProcess::bootTimeNs())) {
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    peer_ = peer;
    return true;
}

void Connection::resume()
{
    PeerCheck check;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Created || reader_.joinable())
            return;
        check = peerCheck_;
    }

    PeerLog serverLog;
    if (role_ != Role::Accepted) {
        // Who listens on a name is decided by whoever created the socket;
        // nothing is sent until that process passed our checks.
        std::string error;
        if (!openSocket(error)) {
            OMLOG(LogWarning) << "cannot connect to " << describe() << ": " << error;
            fail(State::Invalidated, Error{ErrorCode::Invalid, "cannot connect: " + error});
            return;
        }
        const PeerCredentials server = peer();
        std::string refusal;
        if (options_.privileged && server.uid() != 0)
            refusal = "privileged service not run by root (uid " + std::to_string(server.uid()) + ")";
        else if (role_ == Role::UserService && server.uid() != 0 && server.uid() != targetUid_)
            refusal = "user service run by another user (uid " + std::to_string(server.uid()) + ")";
        else if (check && !check(server))
            refusal = "peer requirement not met by pid " + std::to_string(server.pid());
        if (!refusal.empty()) {
            OMLOG(LogError) << "refusing peer of " << describe() << ": " << refusal;
            fail(State::Invalidated, Error{ErrorCode::PeerRejected, refusal});
            return;
        }
        serverLog = PeerLog(server);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Created)
        return;  // invalidated while connecting
    if (role_ != Role::Accepted)
        peerLog_ = std::move(serverLog);  // before any reader may log
    state_ = State::Active;
    self_ = shared_from_this();
    startReader();
}

void Connection::invalidate()
{
    if (holdingOneWay_) {
        // A one-way message is sent once send() returned: one still waiting
        // for the hello goes out before we close, as bytes already in a
        // socket would. (A call's sender hears of its failure instead.)
        std::unique_lock<std::mutex> lock(helloMutex_);
        helloSettledChanged_.wait_for(lock, options_.ioLimit, [this] { return helloSettled_; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        invalidatedHere_ = true;
    }
    fail(State::Invalidated, Error{ErrorCode::Invalid, "connection invalidated"});
    waitForHandlers();
}

void Connection::invalidateWithoutWaiting()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        invalidatedHere_ = true;
    }
    fail(State::Invalidated, Error{ErrorCode::Invalid, "connection invalidated"});
}

void Connection::holdPlace(std::shared_ptr<void> place)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Invalidated)
        place_ = std::move(place);
}

void Connection::waitForHandlers()
{
    // The socket is shut down: the reader sees the end at once, unless it
    // runs a handler itself; that one is waited for as the queue's.
    const bool fromHandler = queue_.isCurrent();
    const bool handlersDone = fromHandler || queue_.waitIdle(kHandlerWaitLimit);
    std::thread reader;
    std::shared_ptr<ReadState> reading;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
            reader.swap(reader_);
        reading = read_;
    }
    if (reader.joinable()) {
        if (handlersDone) {
            reader.join();
        } else {
            // Still in a handler: it stops reading once that returns.
            reading->ended = true;
            reading->sharesFd = true;
            reader.detach();
        }
    }
    if (fromHandler)
        return;  // called from a handler: that one is ours to finish
    if (!handlersDone || !queue_.waitIdle(kHandlerWaitLimit))
        OMLOG(LogError) << "a handler of " << describe() << " is still running after "
                        << kHandlerWaitLimit.count() << " s";
}

void Connection::post(std::function<void()> task)
{
    queue_.post(std::move(task));
}

void Connection::onMessage(Message message, size_t frameSize, bool fromReader)
{
    const bool large = frameSize >= kLargeFrame;
    if (message.kind == MessageKind::Call || message.kind == MessageKind::OneWay) {
        // Taken now: a message that arrived before the peer hung up is still
        // served, although the connection's state is cleared at that point.
        std::shared_ptr<const ExportedObject> exported;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            exported = exported_;
        }
        auto self = shared_from_this();
        std::function<void()> task = [self, exported, large, message = std::move(message)]() mutable {
            {
                Message taken = std::move(message);
                self->handleIncoming(exported, taken);
            }
            if (large)
                self->returnMemoryIfQuiet();
        };
        runOrPost(task, fromReader);
        return;
    }

    Pending pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(message.id);
        if (it == pending_.end()) {
            // Late (after a time-out) or never asked for: nobody waits.
            OMLOG(LogDebug) << "dropping answer to unknown call " << static_cast<unsigned long long>(message.id);
            return;
        }
        pending = std::move(it->second);
        pending_.erase(it);
    }
    if (pending.sync) {
        pending.sync->finish(resultOf(message, pending.checkReply, pending.replyTypes));
        return;
    }
    auto self = shared_from_this();
    std::function<void()> task = [self, large, pending = std::move(pending), message = std::move(message)]() mutable {
        {
            Message taken = std::move(message);
            self->completePending(std::move(pending), taken);
        }
        if (large)
            self->returnMemoryIfQuiet();
    };
    runOrPost(task, fromReader);
}

void Connection::returnMemoryIfQuiet() const
{
    if (nowNs() - lastActivity_.load() >= std::chrono::nanoseconds(kQuietBeforeTrim).count())
        returnFreedMemory();
}

void Connection::runOrPost(std::function<void()>& task, bool fromReader)
{
    // Only the reader thread runs a handler itself (a caller that reads
    // for its answer may hold locks a handler needs), and only as the
    // queue's task when the queue is idle, so handlers keep their order and
    // run one at a time. The socket is left to synchronous callers
    // meanwhile: a handler may wait for one of them.
    if (fromReader) {
        ReadState& reading = *read_;
        std::function<void()> run = [&reading, &task] {
            reading.release();
            task();
            task = nullptr;
        };
        if (queue_.runIfIdle(run)) {
            // Taken back once the queue is free again: a caller reading now
            // may be waiting for an answer that a handler it queued gives.
            reading.take();
            return;
        }
    }
    post(std::move(task));
}

void Connection::completePending(Pending pending, Message& message)
{
    SyncResult r = resultOf(message, pending.checkReply, pending.replyTypes);
    if (r.error) {
        if (r.error.code == ErrorCode::BadReply)
            OMLOG(LogWarning) << "reply does not match its declared types: " << r.error.message;
        if (pending.onError)
            pending.onError(r.error);
    } else if (pending.onReply) {
        pending.onReply(r.values);
    }
}

bool Connection::recheckPeer()
{
    PeerCheck check;
    PeerCredentials peer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!peerRecheck_ || std::chrono::steady_clock::now() - lastCheck_ < recheckAfter_)
            return true;
        check = peerRecheck_;
        peer = peer_;
    }
    if (!check(peer))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    lastCheck_ = std::chrono::steady_clock::now();
    return true;
}

void Connection::handleIncoming(const std::shared_ptr<const ExportedObject>& exported, Message& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidatedHere_)
            return;  // we ended the connection: nothing more is delivered
    }
    const bool wantsReply = message.kind == MessageKind::Call;
    auto refuse = [&](ErrorCode code, const std::string& why) {
        size_t notLogged = 0;
        std::string peerNote;
        if (refusalLog_.admit(notLogged) && peerLog_.admit(peerNote, 1 + notLogged))
            OMLOG(LogWarning) << "refusing " << message.selector << ": " << why
                              << (notLogged ? ", " + std::to_string(notLogged)
                                                  + " earlier refusals on this connection not logged"
                                            : std::string())
                              << peerNote;
        if (wantsReply)
            sendError(message.id, code, why);
    };

    const MethodSpec* method = exported ? exported->interface().find(message.selector) : nullptr;
    if (!method) {
        refuse(ErrorCode::UnknownSelector, "unknown selector");
        size_t unused = 0;
        if (!unknownSelectors_.admit(unused)) {
            const size_t notLogged = refusalLog_.takeSuppressed();
            std::string peerNote;
            if (peerLog_.admit(peerNote, 1 + notLogged))
                OMLOG(LogWarning) << "closing " << describe() << " of pid " << static_cast<long long>(peer().pid())
                                  << ": it keeps calling selectors it was not given"
                                  << (notLogged ? ", " + std::to_string(notLogged) + " refusals not logged"
                                                : std::string())
                                  << peerNote;
            invalidate();
        }
        return;
    }
    if (method->hasReply != wantsReply)
        return refuse(ErrorCode::BadArguments, wantsReply ? "method has no reply" : "method needs a reply");
    const std::string why = MethodSpec::check(method->args, message.args);
    if (!why.empty())
        return refuse(ErrorCode::BadArguments, why);
    const Handler* handler = exported->handler(message.selector);
    if (!handler)
        return refuse(ErrorCode::UnknownSelector, "method not implemented");
    if (exported->isPrivileged(message.selector) && !recheckPeer()) {
        std::string peerNote;
        if (peerLog_.admit(peerNote))
            OMLOG(LogError) << "peer pid " << static_cast<long long>(peer().pid()) << " of " << describe()
                            << " no longer passes its check" << peerNote;
        refuse(ErrorCode::PeerRejected, "peer no longer passes its check");
        invalidate();
        return;
    }

    Invocation invocation{std::move(message.selector), std::move(message.args), shared_from_this(),
                          wantsReply ? Reply(weak_from_this(), message.id, method->reply) : Reply()};
    (*handler)(invocation);
}

bool Connection::prepareCall(const std::string& selector, const ValueList& args, bool withReply, Pending& pending,
                             Error& error)
{
    std::shared_ptr<const Interface> remote;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Active) {
            error = failure_ ? failure_ : Error{ErrorCode::Invalid, "connection not resumed"};
            return false;
        }
        remote = remote_;
    }
    if (!remote)
        return true;  // no declared interface: the peer checks alone
    const MethodSpec* method = remote->find(selector);
    if (!method) {
        error = Error{ErrorCode::UnknownSelector, "selector not in remote interface: " + selector};
        return false;
    }
    if (method->hasReply != withReply) {
        error = Error{ErrorCode::BadArguments, withReply ? "method has no reply" : "method needs a reply"};
        return false;
    }
    const std::string why = MethodSpec::check(method->args, args);
    if (!why.empty()) {
        error = Error{ErrorCode::BadArguments, why};
        return false;
    }
    pending.checkReply = true;
    pending.replyTypes = method->reply;
    return true;
}

void Connection::call(const std::string& selector, ValueList args, ReplyHandler onReply, ErrorHandler onError)
{
    Pending pending;
    pending.onReply = std::move(onReply);
    pending.onError = std::move(onError);
    Error error;
    if (!prepareCall(selector, args, true, pending, error)) {
        auto self = shared_from_this();
        ErrorHandler handler = std::move(pending.onError);
        post([self, handler, error] {
            if (handler)
                handler(error);
        });
        return;
    }
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Active) {
            error = failure_;
        } else {
            id = nextId_++;
            pending_.emplace(id, std::move(pending));
        }
    }
    if (error) {
        auto self = shared_from_this();
        ErrorHandler handler = std::move(pending.onError);
        post([self, handler, error] {
            if (handler)
                handler(error);
        });
        return;
    }

    Message message{MessageKind::Call, id, selector, std::move(args), ErrorCode::None, {}};
    if (writeMessage(message, &error))
        return;
    // Whoever takes the entry out of the table delivers its one outcome.
    Pending failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        failed = std::move(it->second);
        pending_.erase(it);
    }
    auto self = shared_from_this();
    post([self, handler = std::move(failed.onError), error] {
        if (handler)
            handler(error);
    });
}

void Connection::send(const std::string& selector, ValueList args, ErrorHandler onError)
{
    Pending unused;
    Error error;
    if (prepareCall(selector, args, false, unused, error)) {
        Message message{MessageKind::OneWay, 0, selector, std::move(args), ErrorCode::None, {}};
        if (writeMessage(message, &error))
            return;
    }
    OMLOG(LogWarning) << "one-way call not sent: " << selector << ": " << error.message;
    if (onError) {
        auto self = shared_from_this();
        post([self, onError = std::move(onError), error] { onError(error); });
    }
}

SyncResult Connection::callSync(const std::string& selector, ValueList args, std::chrono::milliseconds limit)
{
    Pending pending;
    Error error;
    if (!prepareCall(selector, args, true, pending, error))
        return SyncResult{error, {}};
    std::shared_ptr<ReadState> reading;
    std::shared_ptr<Pending::Sync> sync;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Active)
            return SyncResult{failure_, {}};
        reading = read_;
        sync = std::make_shared<Pending::Sync>(reading);
        pending.sync = sync;
        id = nextId_++;
        pending_.emplace(id, std::move(pending));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Message message{MessageKind::Call, id, selector, std::move(args), ErrorCode::None, {}};
    const bool sent = writeMessage(message, &error);

    // Whoever reads the socket hands the answer over; while nobody does
    // (the reader runs a handler, perhaps this caller's own), the caller
    // reads itself. Both conditions are looked at under the one mutex that
    // guards them, so neither change is missed.
    std::unique_lock<std::mutex> waitLock(reading->mutex);
    while (sent && !sync->done && std::chrono::steady_clock::now() < deadline) {
        if (!reading->taken && !reading->ended) {
            reading->taken = true;
            waitLock.unlock();
            readForAnswer(*reading, deadline);
            waitLock.lock();
            reading->taken = false;
            // Another caller, or the reader back from its handler, may
            // read now.
            reading->changed.notify_all();
            continue;
        }
        reading->changed.wait_until(waitLock, deadline);
    }
    if (!sync->done) {
        waitLock.unlock();
        bool removed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            removed = pending_.erase(id) > 0;
        }
        if (removed)
            return SyncResult{sent ? Error{ErrorCode::TimedOut, selector + " timed out"} : error, {}};
        // The answer is being delivered right now; it finishes without
        // waiting on anything, so this wait is short.
        waitLock.lock();
        reading->changed.wait(waitLock, [&] { return sync->done; });
    }
    return std::move(sync->result);
}

void Connection::sendReply(uint64_t id, const Signature& types, ValueList values)
{
    const std::string why = MethodSpec::check(types, values);
    if (!why.empty()) {
        OMLOG(LogError) << "reply does not match its declared types: " << why;
        sendError(id, ErrorCode::BadReply, why);
        return;
    }
    Message message{MessageKind::Reply, id, {}, std::move(values), ErrorCode::None, {}};
    Error error;
    if (!writeMessage(message, &error)) {
        OMLOG(LogWarning) << "reply not sent: " << error.message;
        if (error.code == ErrorCode::MessageTooLarge)
            sendError(id, ErrorCode::MessageTooLarge, error.message);
    }
}

void Connection::sendError(uint64_t id, ErrorCode code, const std::string& text)
{
    Message message{MessageKind::Error, id, {}, {}, code, text};
    writeMessage(message, nullptr);
}

void Connection::connectionLost(const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Active)
            return;  // we ended it ourselves
    }
    std::string peerNote;
    if (peerLog_.admit(peerNote))
        OMLOG(LogInfo) << "connection lost, " << describe() << ": " << why << peerNote;
    // A named service may come back under the same name; an endpoint or an
    // accepted client cannot.
    fail(role_ == Role::Service || role_ == Role::UserService ? State::Interrupted : State::Invalidated,
         Error{ErrorCode::Interrupted, "peer went away: " + why});
}

void Connection::fail(State newState, Error error)
{
    std::map<uint64_t, Pending> pending;
    EventHandler interrupted;
    EventHandler invalidated;
    std::shared_ptr<Connection> self;
    std::shared_ptr<void> place;  // given back once this returns
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Invalidated || state_ == newState)
            return;
        state_ = newState;
        place = std::move(place_);
        failure_ = error;
        pending.swap(pending_);
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (newState == State::Interrupted) {
            interrupted = onInterrupted_;
        } else {
            invalidated = std::move(onInvalidated_);
            // Handlers often capture the connection; dropping them here
            // breaks those cycles.
            onInterrupted_ = nullptr;
            onInvalidated_ = nullptr;
            peerCheck_ = nullptr;
            peerRecheck_ = nullptr;
            exported_.reset();
        }
        self = std::move(self_);
    }
    settleHello();

    std::vector<ErrorHandler> errorHandlers;
    for (auto& kv : pending) {
        if (kv.second.sync)
            kv.second.sync->finish(SyncResult{error, {}});
        else
            errorHandlers.push_back(std::move(kv.second.onError));
    }
    auto keep = shared_from_this();
    post([keep, errorHandlers = std::move(errorHandlers), error, interrupted, invalidated] {
        for (const ErrorHandler& h : errorHandlers) {
            if (h)
                h(error);
        }
        if (interrupted)
            interrupted();
        if (invalidated)
            invalidated();
    });
}

std::chrono::steady_clock::time_point Connection::lastActivity() const
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastActivity_.load()));
}

PeerCredentials Connection::peer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_;
}

bool Connection::isActive() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Active;
}

Error Connection::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

std::string Connection::describe() const
{
    switch (role_) {
    case Role::Service: return "service " + target_;
    case Role::UserService: return "user service " + target_;
    case Role::Endpoint: return "endpoint " + target_;
    case Role::Accepted: return "client of " + target_;
    }
    return target_;
}

}  // namespace Xpc
}  // namespace OM
