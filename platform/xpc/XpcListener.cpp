/*
 * Runs one accept thread that takes a budget place for a new socket and queues it under its user,
 * and a few check threads that take the queued sockets in turn, judge the peer, call the hook and
 * then greet, record and resume the connection. The accept thread also enforces check deadlines
 * and gives memory back after a flood, so its poll timeout is the nearest of those times. mutex_
 * guards the hook, limits, queues and counts, but is let go while a check runs. Shutdown must end
 * the accept thread before the check threads, since accepting is what starts them.
 */
#include "platform/xpc/XpcListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "platform/process/PinnedProcess.h"
#include "platform/xpc/XpcFrameReader.h"
#include "platform/xpc/XpcSocket.h"

namespace OM {
namespace Xpc {

namespace {

// Memory is given back this long after the connections fell to few: the
// last of them end (their threads and buffers go) meanwhile.
constexpr std::chrono::milliseconds kReturnMemoryAfter{500};

// A connection's place in its budget, given back when the last holder lets
// go (the check that refused it, or the connection once it ended).
struct BudgetPlace {
    // Holds the budget itself, not the listener, so a place goes back to the budget it came from
    // even when the listener is gone or counts against another one by then.
    BudgetPlace(std::shared_ptr<ConnectionBudget> b, uid_t u) : budget(std::move(b)), uid(u) {}
    ~BudgetPlace() { budget->giveBack(uid); }
    BudgetPlace(const BudgetPlace&) = delete;
    BudgetPlace& operator=(const BudgetPlace&) = delete;
    const std::shared_ptr<ConnectionBudget> budget;
    const uid_t uid;
};

}  // namespace

// Both bounds are raised to at least 1: a zero would refuse every connection.
ConnectionBudget::ConnectionBudget(size_t perUid, size_t total)
    : perUid_(std::max<size_t>(1, perUid)), total_(std::max<size_t>(1, total))
{
}

void ConnectionBudget::setLimits(size_t perUid, size_t total)
{
    // Lowered bounds end nothing that is already held; take() refuses new places until the counts
    // have fallen below them.
    std::lock_guard<std::mutex> lock(mutex_);
    perUid_ = std::max<size_t>(1, perUid);
    total_ = std::max<size_t>(1, total);
}

ConnectionBudget::Refusal ConnectionBudget::take(uid_t uid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The total is tested before the map is touched, so a refusal here leaves no empty entry
    // behind.
    if (held_ >= total_)
        return Refusal::All;
    // A user seen for the first time gets an entry at zero. It never stays zero, because perUid_
    // is at least 1 and the refusal below then needs a count of 1 or more.
    size_t& mine = heldBy_[uid];
    if (mine >= perUid_) {
        return Refusal::User;
    }
    ++mine;
    ++held_;
    if (held_ >= manyMark())
        many_ = true;
    return Refusal::None;
}

void ConnectionBudget::giveBack(uid_t uid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = heldBy_.find(uid);
    // A user without a place is passed over, which keeps held_ equal to the sum of the entries and
    // stops it from wrapping below zero.
    if (it == heldBy_.end() || it->second == 0)
        return;
    if (--it->second == 0)
        heldBy_.erase(it);
    --held_;
    // The wide gap between the two marks keeps a count that hovers near one of them from reporting
    // a fall again and again. With 256 per user and 1024 in all, many_ is set at 256 held and
    // cleared at 64.
    if (many_ && held_ <= manyMark() / 4) {
        many_ = false;
        fell_ = true;
    }
}

size_t ConnectionBudget::held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

size_t ConnectionBudget::heldBy(uid_t uid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = heldBy_.find(uid);
    return it == heldBy_.end() ? 0 : it->second;
}

size_t ConnectionBudget::perUid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return perUid_;
}

size_t ConnectionBudget::total() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

// Bounds of 8 per user and 40 in all give min(8, 10) = 8, raised to 32. With a total below 32 the
// mark is never reached, so such a budget reports no fall.
size_t ConnectionBudget::manyMark() const
{
    // mutex_ held
    return std::max<size_t>(32, std::min(perUid_, total_ / 4));
}

bool ConnectionBudget::watchingForFall() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return many_;
}

bool ConnectionBudget::takeFallFromMany()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading clears the mark, so among listeners that share a budget one fall is seen once, by
    // whichever asks first.
    const bool fell = fell_;
    fell_ = false;
    return fell;
}

Listener::Listener(int fd, std::string name, std::string path, Endpoint endpoint)
    : fd_(fd),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      name_(std::move(name)),
      path_(std::move(path)),
      endpoint_(endpoint),
      budget_(std::make_shared<ConnectionBudget>(Limits().maxConnectionsPerUid, Limits().maxConnections))
{
}

std::unique_ptr<Listener> Listener::forService(const std::string& serviceName, std::string* error)
{
    // A job whose supervisor published the name for it serves that socket;
    // the file is the supervisor's, so this listener never removes it.
    const int inherited = XpcSocket::adoptInheritedService(serviceName);
    // The empty path is what makes invalidate() skip its unlink.
    if (inherited >= 0)
        return std::unique_ptr<Listener>(new Listener(inherited, serviceName, std::string(), Endpoint()));
    std::string why;
    const std::string path = XpcSocket::servicePath(serviceName);
    // An empty path leaves fd at -1 without trying to listen, so a bad name ends in the same error
    // branch as a failed bind.
    int fd = path.empty() ? -1 : XpcSocket::listenPath(path, why);
    if (path.empty())
        why = "invalid service name";
    if (fd < 0) {
        OMLOG(LogError) << "cannot listen on service " << serviceName << ": " << why;
        if (error)
            *error = why;
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(fd, serviceName, path, Endpoint()));
}

std::unique_ptr<Listener> Listener::forUserService(const std::string& serviceName, std::string* error)
{
    std::string why;
    const std::string path = XpcSocket::userServicePath(serviceName);
    int fd = path.empty() ? -1 : XpcSocket::listenPrivatePath(path, why);
    if (path.empty())
        why = "invalid service name";
    if (fd < 0) {
        OMLOG(LogError) << "cannot listen on user service " << serviceName << ": " << why;
        if (error)
            *error = why;
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(fd, serviceName, path, Endpoint()));
}

std::unique_ptr<Listener> Listener::anonymous(std::string* error)
{
    // Preset for the case of an invalid random endpoint, where listenAbstract() is not called and
    // could not give a reason.
    std::string why = "no random endpoint name";
    Endpoint endpoint = Endpoint::random();
    int fd = endpoint.isValid() ? XpcSocket::listenAbstract(endpoint.socketName(), why) : -1;
    if (fd < 0) {
        OMLOG(LogError) << "cannot create anonymous listener: " << why;
        if (error)
            *error = why;
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(fd, "anonymous " + endpoint.hex(), {}, endpoint));
}

Listener::~Listener()
{
    // Joins the threads before the descriptors are closed; a thread still polling could otherwise
    // end up on a number the system has given to something else.
    invalidate();
    ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Listener::setAcceptHook(AcceptHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void Listener::setPeerGroup(const PeerGroup::Rule& rule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each call makes a new object, so a check that already took the former pointer goes on with a
    // complete rule while this one is put in place.
    peerGroup_ = std::make_shared<const PeerGroup::Rule>(rule);
}

void Listener::setLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    limits_ = limits;
    // Zeros would break the callers: without a check thread queued peers would only run into their
    // deadline, a zero unchecked bound would refuse everybody, and a zero idle bound would make
    // admit() pick one connection more than there are.
    limits_.checkThreads = std::max<size_t>(1, limits_.checkThreads);
    limits_.maxUncheckedPerUid = std::max<size_t>(1, limits_.maxUncheckedPerUid);
    limits_.maxIdlePerUid = std::max<size_t>(1, limits_.maxIdlePerUid);
    // The budget raises its own two bounds to 1. When it is shared, the new values hold for the
    // other listeners too.
    budget_->setLimits(limits_.maxConnectionsPerUid, limits_.maxConnections);
}

void Listener::shareConnectionBudget(const Listener& other)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // acceptOne() reads budget_ without the lock, so the exchange has to happen while no accept
    // thread runs.
    budget_ = other.budget_;
}

size_t Listener::connectionsHeld() const
{
    return budget_->held();
}

int Listener::returnMemoryWhenDue()
{
    // The due flag and time are used by the accept thread alone and need no lock. Another fall
    // while one is pending moves the time on by the full delay.
    const auto now = std::chrono::steady_clock::now();
    if (budget_->takeFallFromMany()) {
        returnMemoryDue_ = true;
        returnMemoryAt_ = now + kReturnMemoryAfter;
    }
    if (!returnMemoryDue_)
        return -1;
    // The cast drops the fraction, so 1 is added: with 0.4 ms left the wait is 1, not a 0 that
    // would make poll() return at once, over and over.
    if (now < returnMemoryAt_)
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(returnMemoryAt_ - now).count()) + 1;
    returnMemoryDue_ = false;
    returnFreedMemory();
    return -1;
}

void Listener::resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An invalidated listener cannot be started again, and a joinable thread means it was started
    // already.
    if (invalidated_ || thread_.joinable())
        return;
    thread_ = std::thread([this] { acceptLoop(); });
}

void Listener::invalidate()
{
    std::thread thread;
    std::vector<std::thread> checkThreads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_)
            return;
        invalidated_ = true;
        // Taken out under the lock but joined without it, because the accept thread may need
        // mutex_ to finish the connection it is on.
        thread.swap(thread_);
    }
    // Nothing reads the counter back, so wakeFd_ stays readable: the wake is not lost if the
    // accept thread is busy now, and it also cuts short the pause made when descriptors run out.
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof(one)) < 0)
        OMLOG(LogWarning) << "cannot wake the accept thread: " << std::strerror(errno);
    if (thread.joinable())
        thread.join();
    // The check threads finish the hook they run and then end; the
    // checks that never started are refused.
    std::vector<std::shared_ptr<Check>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With the accept thread gone, no check can be queued and no check thread added, so what
        // is swapped and drained here is final.
        checkThreads.swap(checkThreads_);
        while (auto check = nextWaiting()) {
            checks_.remove(check);
            waiting.push_back(std::move(check));
        }
    }
    checksChanged_.notify_all();
    // Waits as long as the slowest running hook. A hook that called invalidate() would be waiting
    // for its own thread here.
    for (auto& t : checkThreads)
        t.join();
    // These sockets have no Connection yet that would close them. Their budget places go back when
    // the last reference to each check is dropped.
    for (const auto& check : waiting)
        ::close(check->fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = nullptr;
    }
    ::shutdown(fd_, SHUT_RDWR);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void Listener::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // Woken by invalidate() through wakeFd_, at the next check's
        // deadline, and now and then while memory is to be given back
        // after a flood (the fall is noticed within that time).
        int wait = expireChecks();
        const int memoryWait = returnMemoryWhenDue();
        // For poll() -1 means no time limit, so it must not go into min(), where it would win. A
        // check due in 8000 ms and memory due in 501 ms give a wait of 501.
        if (memoryWait >= 0)
            wait = wait < 0 ? memoryWait : std::min(wait, memoryWait);
        else if (budget_->watchingForFall())
            wait = wait < 0 ? 1000 : std::min(wait, 1000);
        int rc = ::poll(fds, 2, wait);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            OMLOG(LogError) << "poll failed: " << std::strerror(errno);
            return;
        }
        // Looked at before the listening socket, so a steady stream of new connections cannot put
        // off a stop.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // The connection at the head of the queue, the one accept4 takes,
        // was made before this instant: the nearest to its connect() the
        // kernel lets a listener see, and never later than the accept.
        const int64_t seenAt = OM::PinnedProcess::bootTimeNs();
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a connection that went away while queued says nothing about
            // the listening socket, so the loop just polls again.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            OMLOG(LogError) << "accept failed: " << std::strerror(errno);
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: pause instead of spinning on the backlog.
                pollfd wake{wakeFd_, POLLIN, 0};
                if (::poll(&wake, 1, 100) > 0)
                    return;
                continue;
            }
            return;
        }
        acceptOne(fd, seenAt);
    }
}

void Listener::acceptOne(int fd, int64_t seenAtNs)
{
    auto check = std::make_shared<Check>();
    check->fd = fd;
    // The connection existed then; its process started before that instant.
    check->connectedAtNs = seenAtNs;
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    // Without a uid the connection could not be counted against anybody, so it is refused before a
    // place is taken.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        logRefusal("no peer credentials", 0, static_cast<uid_t>(-1));
        ::close(fd);
        return;
    }
    check->pid = credentials.pid;
    check->uid = credentials.uid;
    check->gid = credentials.gid;

    // What every connection costs, bounded before anything else of it is
    // looked at.
    switch (budget_->take(check->uid)) {
    case ConnectionBudget::Refusal::User:
        logRefusal("too many connections of this user (" + std::to_string(budget_->perUid()) + ")", check->pid,
                   check->uid);
        ::close(fd);
        return;
    case ConnectionBudget::Refusal::All:
        logRefusal("too many connections (" + std::to_string(budget_->total()) + ")", check->pid, check->uid);
        ::close(fd);
        return;
    case ConnectionBudget::Refusal::None:
        break;
    }
    // From here on the check carries the place, so every later refusal gives it back by dropping
    // the check. The refusals above took none.
    check->place = std::make_shared<BudgetPlace>(budget_, check->uid);

    bool spawn = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t& unchecked = unchecked_[check->uid];
        // With the default of 64, a user's 65th unchecked connection is refused. The -1 carries
        // that verdict out of the locked block, and the socket is then closed through the local
        // fd.
        if (unchecked >= limits_.maxUncheckedPerUid) {
            if (unchecked == 0)
                unchecked_.erase(check->uid);
            check->fd = -1;
        } else {
            ++unchecked;
            check->deadline = std::chrono::steady_clock::now() + limits_.checkLimit;
            auto& queue = waiting_[check->uid];
            // A user stands in turns_ exactly once while its queue holds something and not at all
            // otherwise. nextWaiting() and expireChecks() keep to the same rule and use the queue
            // without testing for an empty one.
            if (queue.empty())
                turns_.push_back(check->uid);
            queue.push_back(check);
            checks_.push_back(check);
            // A thread is added only when none is idle, and stays until invalidate(). It needs
            // mutex_ first, so it starts looking for work once this block has ended.
            spawn = idleCheckThreads_ == 0 && checkThreads_.size() < limits_.checkThreads;
            if (spawn)
                checkThreads_.emplace_back([this] { checkLoop(); });
        }
    }
    if (check->fd < 0) {
        logRefusal("too many connections of this user waiting for their check", check->pid, check->uid);
        ::close(fd);
        return;
    }
    checksChanged_.notify_one();
}

int Listener::expireChecks()
{
    std::vector<std::shared_ptr<Check>> expired;
    int wait = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // The whole list is walked, since after setLimits() a later check may have the nearer
        // deadline.
        for (auto it = checks_.begin(); it != checks_.end();) {
            // A copy, not a reference, because the list entry it comes from is erased below while
            // the check is still used.
            const std::shared_ptr<Check> check = *it;
            if (check->deadline > now) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(check->deadline - now).count();
                wait = wait < 0 ? static_cast<int>(left + 1) : std::min(wait, static_cast<int>(left + 1));
                ++it;
                continue;
            }
            check->expired = true;
            expired.push_back(check);
            it = checks_.erase(it);
            // The user's unchecked count is left as it is: the hook still occupies a thread, and
            // runCheck() lowers the count when it returns.
            if (check->started) {
                // The running check owns the socket (and closes it): the
                // peer sees the end now, and the late verdict is not
                // followed. Under the lock, so the check cannot have
                // closed the descriptor yet.
                ::shutdown(check->fd, SHUT_RDWR);
                continue;
            }
            // A check that is in checks_ and not started is still in its user's queue, so both
            // look-ups here find their entry.
            auto queue = waiting_.find(check->uid);
            queue->second.erase(std::find(queue->second.begin(), queue->second.end(), check));
            if (queue->second.empty()) {
                waiting_.erase(queue);
                turns_.erase(std::find(turns_.begin(), turns_.end(), check->uid));
            }
            auto count = unchecked_.find(check->uid);
            if (count != unchecked_.end() && --count->second == 0)
                unchecked_.erase(count);
            ::close(check->fd);
        }
    }
    for (const auto& check : expired)
        logRefusal("its check took too long", check->pid, check->uid);
    return wait;
}

void Listener::checkLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Counted as idle only around the wait and under the lock, so acceptOne() sees a figure
        // that fits the queues.
        ++idleCheckThreads_;
        checksChanged_.wait(lock, [&] { return invalidated_ || !turns_.empty(); });
        --idleCheckThreads_;
        // After invalidated_ is set a thread may still take a queued check, until invalidate() has
        // emptied the queues; then null ends it.
        std::shared_ptr<Check> check = nextWaiting();
        if (!check)
            return;  // invalidated
        check->started = true;
        lock.unlock();
        runCheck(check);
        lock.lock();
    }
}

std::shared_ptr<Listener::Check> Listener::nextWaiting()
{
    // mutex_ held
    if (turns_.empty())
        return nullptr;
    // The user goes to the back of the line if more of its checks wait. With three checks of user
    // 1 and one of user 2 queued, the order is 1, 2, 1, 1.
    const uid_t uid = turns_.front();
    turns_.pop_front();
    auto queue = waiting_.find(uid);
    std::shared_ptr<Check> check = queue->second.front();
    queue->second.pop_front();
    if (queue->second.empty())
        waiting_.erase(queue);
    else
        turns_.push_back(uid);
    return check;
}

void Listener::finishCheck(const std::shared_ptr<Check>& check)
{
    // mutex_ held
    checks_.remove(check);
    auto it = unchecked_.find(check->uid);
    if (it != unchecked_.end() && --it->second == 0)
        unchecked_.erase(it);
}

void Listener::runCheck(const std::shared_ptr<Check>& check)
{
    // What the check logs is written once its verdict is known: for an
    // admitted peer within that peer's share of the log (PeerLog), for
    // refused ones at a bounded rate, for peers outside the group once a
    // peer (PeerGroup).
    OM::LogHold held;
    std::shared_ptr<const PeerGroup::Rule> rule;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rule = peerGroup_;
    }
    // First what the kernel recorded at connect: a peer outside the group
    // costs no more than that look-up, and whatever it runs now or says
    // later does not count.
    const PeerGroup::Verdict verdict =
        rule ? PeerGroup::judge(*rule, check->uid, check->gid) : PeerGroup::Verdict::Refused;
    // Without a rule the verdict is Refused merely as a filler, so the rule itself has to be
    // tested too; otherwise a listener with no peer group would turn everybody away.
    const bool outsideGroup = rule && verdict == PeerGroup::Verdict::Refused;
    PeerCredentials peer;
    std::string why;
    bool identified = false;
    if (outsideGroup)
        why = "it does not run as the group " + rule->group;
    else
        identified = PeerCredentials::capture(check->fd, peer, why, check->connectedAtNs);
    if (identified)
        peer.carriesGroup_ = rule && verdict == PeerGroup::Verdict::Group;
    // The peer is judged by the executable just pinned. Bytes already
    // waiting may have been written before an exec, by another program
    // under the same pid, so a peer that wrote before its hello is not
    // judged at all (a client of ours waits for the hello).
    if (identified && XpcSocket::pendingBytes(check->fd) != 0) {
        // Clearing this also keeps the Connection from being made and the hook from being asked,
        // so the socket is closed directly at the end.
        identified = false;
        why = "it wrote before it was admitted";
    }
    std::shared_ptr<Connection> connection;
    AcceptHook hook;
    if (identified) {
        connection = Connection::accepted(check->fd, peer, name_);
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the hook runs without mutex_ and may be replaced meanwhile. An empty hook
        // fails the test below, and the peer is refused.
        hook = hook_;
    }
    bool accepted = identified && hook && hook(connection);
    bool expired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Deadline and verdict are settled under one lock. Either the time ran out first and the
        // verdict is void, or the check leaves checks_ here and can no longer expire, so
        // expireChecks() cannot shut down the socket while it is being greeted.
        expired = check->expired;
        if (!expired)
            finishCheck(check);
        else {
            // expireChecks() has already taken the check out of the list; only the user's count is
            // left to lower.
            auto it = unchecked_.find(check->uid);
            if (it != unchecked_.end() && --it->second == 0)
                unchecked_.erase(it);
        }
    }
    // Judged again for bytes that came during the hook, then greeted.
    accepted = accepted && !expired && connection->greet(why);
    if (accepted) {
        // The place passes to the connection before it is resumed, so it is held for the
        // connection's life and not just for that of the check.
        connection->holdPlace(std::move(check->place));
        connection->peerLog_.release(held);
        admit(check->uid, connection);
        connection->resume();
        return;
    }
    size_t suppressed = 0;
    std::string note;
    // An expired check reaches the last branch and logs nothing here, because expireChecks() has
    // already reported it. A refusal by the hook itself may leave why empty, and the line then
    // ends after the uid.
    if (outsideGroup) {
        held.drop();
        if (PeerGroup::logRefusal(check->uid, check->gid, note))
            OMLOG(LogInfo) << "connection refused on " << name_ << ", pid " << static_cast<long long>(check->pid)
                           << " uid " << static_cast<unsigned long long>(check->uid) << " gid "
                           << static_cast<unsigned long long>(check->gid) << ": " << why << note;
    } else if (!expired && refusalLog_.admit(suppressed)) {
        held.release();
        OMLOG(LogInfo) << "connection refused on " << name_ << ", pid " << static_cast<long long>(check->pid)
                       << " uid " << static_cast<unsigned long long>(check->uid)
                       << (why.empty() ? std::string() : ": " + why)
                       << (suppressed ? ", " + std::to_string(suppressed) + " earlier refusals not logged" : "");
    } else {
        held.drop();
    }
    if (connection)
        connection->invalidate();  // closes the socket with the connection
    else
        ::close(check->fd);
}

void Listener::admit(uid_t uid, const std::shared_ptr<Connection>& connection)
{
    std::vector<std::shared_ptr<Connection>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Only weak references are kept, so this record keeps no connection alive. Entries of
        // ended ones are dropped when the same user is next admitted.
        auto& mine = admitted_[uid];
        std::vector<std::shared_ptr<Connection>> idle;
        std::vector<std::weak_ptr<Connection>> kept;
        for (const auto& weak : mine) {
            auto c = weak.lock();
            if (!c || !c->isActive())
                continue;
            kept.push_back(weak);
            if (now - c->lastActivity() >= limits_.idleAfter)
                idle.push_back(std::move(c));
        }
        // Enough are closed to leave one less than the bound. With a bound of 32, 32 idle ones
        // lose 32 - 32 + 1 = 1, and 35 lose 4, the quietest first.
        if (idle.size() >= limits_.maxIdlePerUid) {
            std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
                return a->lastActivity() < b->lastActivity();
            });
            closing.assign(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(idle.size() - limits_.maxIdlePerUid + 1));
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](const std::weak_ptr<Connection>& w) {
                                          auto c = w.lock();
                                          return std::find(closing.begin(), closing.end(), c) != closing.end();
                                      }),
                       kept.end());
        }
        // Added after the choice was made, so the newcomer is never among those closed.
        kept.push_back(connection);
        mine.swap(kept);
    }
    // Closed after the lock is released, so ending them does not hold up accepting or other
    // checks.
    for (const auto& c : closing) {
        size_t suppressed = 0;
        if (refusalLog_.admit(suppressed))
            OMLOG(LogInfo) << "closing idle connection of uid " << static_cast<unsigned long long>(uid) << " on "
                           << name_ << ": too many idle connections of that user";
        c->invalidate();
    }
}

void Listener::logRefusal(const std::string& why, pid_t pid, uid_t uid)
{
    // The limiter is the one runCheck() and admit() use, so their lines and these count against
    // the same rate.
    size_t suppressed = 0;
    if (!refusalLog_.admit(suppressed))
        return;
    OMLOG(LogInfo) << "connection refused on " << name_ << ", pid " << static_cast<long long>(pid) << " uid "
                   << static_cast<unsigned long long>(uid) << ": " << why
                   << (suppressed ? ", " + std::to_string(suppressed) + " earlier refusals not logged" : "");
}

}  // namespace Xpc
}  // namespace OM
