// Listener: accepts connections on a named service or on an anonymous
// endpoint.
//
// A listener given a peer group (setPeerGroup) first judges each new
// connection by the ids the kernel recorded when the peer connected
// (PeerGroup): a peer outside the group whose user the rule does not vouch
// for is refused before anything else of it is looked at, and its refusal
// is logged once. Each connection let on is then shown to the accept hook
// together with its peer's pinned credentials (connection->peer()) before a
// single message of it is read. The hook checks the peer, configures the connection (exported
// object, handlers) and returns true to accept. A listener without a hook
// accepts nobody. An accepted connection gets the hello (see Connection)
// and is resumed by the listener, and keeps itself alive until its peer
// goes away or it is invalidated. A peer that wrote anything before its
// hello is refused unread, before the hook or after it: what it wrote may
// come from the program its process ran before an exec, which is not the
// one the check saw.
//
// Hooks run on a few check threads of the listener, never on the thread that
// accepts, so a slow check (a large executable hashed for the first time)
// holds up no other peer; hooks for different connections may therefore run
// at the same time. Users take turns at the check threads: each user's
// connections wait in a queue of their own, so a burst of one user (a
// client that sends each event over a connection of its own) waits for its
// checks instead of being refused, and holds up another user's check by at
// most one check per user with connections waiting. What one user can cost
// a listener is bounded (Limits): the time a check may take, the
// connections still being checked and the admitted ones that sit idle.
// Refusals are logged at a bounded rate, with the number of those not
// logged; what the check of an admitted peer logs goes out within the share
// of that peer (PeerLog), however often it connects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LogLimits.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcEndpoint.h"
#include "platform/xpc/XpcPeerGroup.h"

namespace OM {
namespace Xpc {

// The connections a server holds at once, per user and in all. A
// connection takes a place when it is accepted and gives it back when it
// ends (its socket shut down).
class ConnectionBudget {
public:
    enum class Refusal { None, User, All };

    ConnectionBudget(size_t perUid, size_t total);
    void setLimits(size_t perUid, size_t total);
    // A place for a connection of `uid`; None when it got one.
    Refusal take(uid_t uid);
    void giveBack(uid_t uid);
    size_t held() const;
    size_t heldBy(uid_t uid) const;
    size_t perUid() const;
    size_t total() const;
    // True once after the connections held fell from many (one user's
    // bound or a quarter of the total, whichever is less, and at least 32)
    // to few (a quarter of that): the memory they used is free by then.
    bool takeFallFromMany();
    // Many are held: a fall is to be looked for.
    bool watchingForFall() const;

private:
    size_t manyMark() const;

    mutable std::mutex mutex_;
    size_t perUid_;
    size_t total_;
    size_t held_ = 0;
    std::map<uid_t, size_t> heldBy_;
    bool many_ = false;
    bool fell_ = false;
};

class Listener {
public:
    using AcceptHook = std::function<bool(const std::shared_ptr<Connection>&)>;

    struct Limits {
        // A peer not admitted by its hook within this time is refused.
        std::chrono::milliseconds checkLimit{10000};
        // Connections of one user still waiting for or in their check; more
        // are refused at once. They cost a descriptor each, and since users
        // take turns, no other user's time.
        size_t maxUncheckedPerUid = 64;
        // Admitted connections of one user that have received nothing for
        // idleAfter: when another is admitted while the user has this many,
        // the one quiet the longest is closed.
        size_t maxIdlePerUid = 32;
        std::chrono::milliseconds idleAfter{60000};
        // Hooks that may run at once.
        size_t checkThreads = 4;
        // Connections held at once (waiting for their check or admitted),
        // of one user and in all; more are refused as they are accepted.
        size_t maxConnectionsPerUid = 256;
        size_t maxConnections = 1024;
    };

    // Binds "<run dir>/<serviceName>.sock"; null (with a reason) on failure.
    // A job the supervisor started with that name published for it serves
    // the socket it was handed instead (XpcSocket::adoptInheritedService).
    static std::unique_ptr<Listener> forService(const std::string& serviceName, std::string* error = nullptr);
    // Binds "<user run dir>/<serviceName>.sock" for an agent of the current
    // user, in a folder only that user may enter. The agent may not look
    // into a peer the kernel closed to it (a set-group-ID program of its own
    // user, or root's): such a peer proves itself by its group like every
    // other (setPeerGroup), and nothing it says of itself counts.
    static std::unique_ptr<Listener> forUserService(const std::string& serviceName, std::string* error = nullptr);
    // Binds a fresh abstract socket named by a random endpoint.
    static std::unique_ptr<Listener> anonymous(std::string* error = nullptr);

    ~Listener();  // invalidates
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setAcceptHook(AcceptHook hook);
    // Admits only peers the rule lets in (PeerGroup), for connections
    // accepted afterwards. Without a rule every peer goes to the hook.
    void setPeerGroup(const PeerGroup::Rule& rule);
    // Takes effect for connections accepted afterwards.
    void setLimits(const Limits& limits);
    // The connections of this listener count against `other`'s bounds
    // together with the other's own (the limits set last on either apply).
    // Before resume().
    void shareConnectionBudget(const Listener& other);
    // The connections held now, of all users.
    size_t connectionsHeld() const;
    // Starts accepting; idempotent.
    void resume();
    // Stops accepting, waits for hooks still running and removes a named
    // socket file; established connections are not affected. Must not be
    // called from the hook.
    void invalidate();

    // The endpoint of an anonymous listener (invalid for a named one).
    Endpoint endpoint() const { return endpoint_; }
    const std::string& name() const { return name_; }

private:
    // One accepted socket on its way through the check.
    struct Check {
        int fd = -1;
        int64_t connectedAtNs = 0;
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        std::chrono::steady_clock::time_point deadline;
        bool started = false;
        bool expired = false;
        // Its place in the budget, given back with the last holder.
        std::shared_ptr<void> place;
    };
    using CheckList = std::list<std::shared_ptr<Check>>;

    Listener(int fd, std::string name, std::string path, Endpoint endpoint);
    void acceptLoop();
    // seenAtNs: when the connection was known to be waiting (see acceptLoop).
    void acceptOne(int fd, int64_t seenAtNs);
    void checkLoop();
    void runCheck(const std::shared_ptr<Check>& check);
    // Refuses the checks past their time; returns the next deadline's wait.
    int expireChecks();
    // Records an admitted connection; closes the user's quietest ones beyond
    // the idle limit.
    void admit(uid_t uid, const std::shared_ptr<Connection>& connection);
    void logRefusal(const std::string& why, pid_t pid, uid_t uid);
    void finishCheck(const std::shared_ptr<Check>& check);
    // Gives memory back a little after the connections fell from many to
    // few; the wait until then (-1: nothing due).
    int returnMemoryWhenDue();
    // The next check to start, the user's turn passed on; null if none.
    std::shared_ptr<Check> nextWaiting();

    const int fd_;
    const int wakeFd_;
    const std::string name_;
    const std::string path_;  // socket file of a named listener
    const Endpoint endpoint_;

    std::mutex mutex_;
    std::condition_variable checksChanged_;
    AcceptHook hook_;
    std::shared_ptr<const PeerGroup::Rule> peerGroup_;
    Limits limits_;
    bool invalidated_ = false;
    std::thread thread_;
    std::vector<std::thread> checkThreads_;
    size_t idleCheckThreads_ = 0;
    // Not yet started, per user; users whose turn comes, in that order.
    std::map<uid_t, std::deque<std::shared_ptr<Check>>> waiting_;
    std::deque<uid_t> turns_;
    CheckList checks_;  // waiting or running
    std::map<uid_t, size_t> unchecked_;
    std::map<uid_t, std::vector<std::weak_ptr<Connection>>> admitted_;
    OM::LogRateLimit refusalLog_{10, std::chrono::seconds(10)};
    std::shared_ptr<ConnectionBudget> budget_;
    // When memory is to be given back (the connections fell from many to
    // few a moment before, so the last of them had time to go).
    std::chrono::steady_clock::time_point returnMemoryAt_{};
    bool returnMemoryDue_ = false;
};

}  // namespace Xpc
}  // namespace OM
