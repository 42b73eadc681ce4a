#include "platform/xpc/XpcPeerWatch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/Log.h"
#include "platform/process/PinnedProcess.h"

namespace OM {
namespace Xpc {

namespace {

// The thread and what it waits on. A stopped runner is joined and freed by
// whoever removed the last watch.
struct Runner {
    int epoll = -1;
    int wake = -1;  // eventfd: stop
    std::thread thread;
};

class Watch {
public:
    uint64_t add(const OM::PinnedProcess& process, int socketFd, PeerWatch::Flag ended)
    {
        // Descriptors of our own: the pin's and the connection's may close
        // before we stop watching.
        Entry entry;
        entry.pidfd = process.isValid() ? ::fcntl(process.pidfd(), F_DUPFD_CLOEXEC, 0) : -1;
        entry.socket = entry.pidfd >= 0 ? ::fcntl(socketFd, F_DUPFD_CLOEXEC, 0) : -1;
        entry.ended = std::move(ended);
        if (entry.socket < 0) {
            OMLOG(LogWarning) << "cannot watch pid " << static_cast<long long>(process.pid()) << ": "
                              << std::strerror(errno);
            closeEntry(entry);
            return 0;
        }
        std::unique_ptr<Runner> stopped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (owner_ != ::getpid())
                forgetInheritedState();
            if (!runner_ && !start()) {
                closeEntry(entry);
                return 0;
            }
            const uint64_t token = next_++;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = token;
            if (::epoll_ctl(runner_->epoll, EPOLL_CTL_ADD, entry.pidfd, &event) == 0) {
                watched_.emplace(token, std::move(entry));
                return token;
            }
            OMLOG(LogWarning) << "cannot watch pid " << static_cast<long long>(process.pid()) << ": "
                              << std::strerror(errno);
            closeEntry(entry);
            stopped = stopIfIdle();
        }
        if (stopped)
            finish(std::move(stopped));
        return 0;
    }

    void remove(uint64_t token)
    {
        if (token == 0)
            return;
        std::unique_ptr<Runner> stopped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (owner_ != ::getpid())
                return;  // a token of the process we were forked from
            auto it = watched_.find(token);
            if (it == watched_.end())
                return;
            if (it->second.pidfd >= 0)
                ::epoll_ctl(runner_->epoll, EPOLL_CTL_DEL, it->second.pidfd, nullptr);
            closeEntry(it->second);
            watched_.erase(it);
            stopped = stopIfIdle();
        }
        if (stopped)
            finish(std::move(stopped));
    }

private:
    struct Entry {
        int pidfd = -1;   // -1 once the process ended
        int socket = -1;
        PeerWatch::Flag ended;
    };

    static void closeEntry(Entry& entry)
    {
        if (entry.pidfd >= 0)
            ::close(entry.pidfd);
        if (entry.socket >= 0)
            ::close(entry.socket);
        entry.pidfd = entry.socket = -1;
    }

    // mutex_ held.
    bool start()
    {
        auto runner = std::make_unique<Runner>();
        runner->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        runner->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;  // tokens start at 1
        if (runner->epoll < 0 || runner->wake < 0
            || ::epoll_ctl(runner->epoll, EPOLL_CTL_ADD, runner->wake, &event) != 0) {
            OMLOG(LogError) << "cannot watch peer processes: " << std::strerror(errno);
            closeRunner(*runner);
            return false;
        }
        runner->thread = std::thread([this, epoll = runner->epoll] { run(epoll); });
        runner_ = std::move(runner);
        return true;
    }

    // mutex_ held. The runner to stop once nothing is watched.
    std::unique_ptr<Runner> stopIfIdle()
    {
        if (!watched_.empty() || !runner_)
            return nullptr;
        const uint64_t one = 1;
        if (::write(runner_->wake, &one, sizeof(one)) != sizeof(one))
            OMLOG(LogError) << "cannot stop the peer watch: " << std::strerror(errno);
        return std::move(runner_);
    }

    static void finish(std::unique_ptr<Runner> runner)
    {
        if (runner->thread.joinable())
            runner->thread.join();
        closeRunner(*runner);
    }

    static void closeRunner(Runner& runner)
    {
        if (runner.epoll >= 0)
            ::close(runner.epoll);
        if (runner.wake >= 0)
            ::close(runner.wake);
    }

    // mutex_ held, in a child forked while the watch ran: the thread did not
    // come along, and the descriptors are copies of its parent's.
    void forgetInheritedState()
    {
        for (auto& kv : watched_)
            closeEntry(kv.second);
        watched_.clear();
        if (runner_) {
            closeRunner(*runner_);
            // Its thread is the parent's: the handle is never touched again.
            (void)runner_.release();
        }
        owner_ = ::getpid();
    }

    void run(int epoll)
    {
        epoll_event events[16];
        for (;;) {
            const int n = ::epoll_wait(epoll, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                OMLOG(LogError) << "watching peer processes failed: " << std::strerror(errno);
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == 0)
                    return;  // stopped: nothing is watched any more
                auto it = watched_.find(events[i].data.u64);
                if (it == watched_.end() || it->second.pidfd < 0)
                    continue;  // unwatched meanwhile
                Entry& entry = it->second;
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, entry.pidfd, nullptr);
                ::close(entry.pidfd);
                entry.pidfd = -1;
                // Under the lock, so remove() cannot close the socket first.
                if (entry.ended)
                    entry.ended->store(true);
                ::shutdown(entry.socket, SHUT_RD);
            }
        }
    }

    std::mutex mutex_;
    std::unique_ptr<Runner> runner_;
    pid_t owner_ = ::getpid();
    uint64_t next_ = 1;
    std::unordered_map<uint64_t, Entry> watched_;
};

// Never destroyed: a connection may end while statics are destroyed.
Watch& theWatch()
{
    static Watch* instance = new Watch;
    return *instance;
}

}  // namespace

uint64_t PeerWatch::watch(const OM::PinnedProcess& process, int socketFd, Flag ended)
{
    return theWatch().add(process, socketFd, std::move(ended));
}

void PeerWatch::unwatch(uint64_t token)
{
    theWatch().remove(token);
}

}  // namespace Xpc
}  // namespace OM
