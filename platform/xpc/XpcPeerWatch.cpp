#include "platform/xpc/XpcPeerWatch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/Log.h"
#include "platform/process/PinnedProcess.h"

namespace OM {
namespace Xpc {

namespace {

class Watch {
public:
    uint64_t add(const OM::PinnedProcess& process, PeerWatch::Ended ended)
    {
        // A descriptor of our own: the pin's may close before we stop
        // watching it, and epoll would then go on reporting a file no one
        // can name.
        const int pidfd = process.isValid() ? ::fcntl(process.pidfd(), F_DUPFD_CLOEXEC, 0) : -1;
        if (pidfd < 0) {
            OMLOG(LogWarning) << "cannot watch pid " << static_cast<long long>(process.pid()) << ": "
                              << std::strerror(errno);
            return 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if ((epoll_ < 0 || owner_ != ::getpid()) && !start()) {
            ::close(pidfd);
            return 0;
        }
        const uint64_t token = next_++;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
            OMLOG(LogWarning) << "cannot watch pid " << static_cast<long long>(process.pid()) << ": "
                              << std::strerror(errno);
            ::close(pidfd);
            return 0;
        }
        watched_.emplace(token, Entry{pidfd, std::move(ended)});
        return token;
    }

    void remove(uint64_t token)
    {
        if (token == 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = watched_.find(token);
        if (it == watched_.end())
            return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.pidfd, nullptr);
        ::close(it->second.pidfd);
        watched_.erase(it);
    }

private:
    struct Entry {
        int pidfd;
        PeerWatch::Ended ended;
    };

    // mutex_ held. Also in a child forked after the watch started: the
    // thread did not come along, and the epoll instance it inherited is
    // still its parent's.
    bool start()
    {
        if (epoll_ >= 0) {
            for (auto& kv : watched_)
                ::close(kv.second.pidfd);
            watched_.clear();
            ::close(epoll_);
        }
        owner_ = ::getpid();
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            OMLOG(LogError) << "cannot watch peer processes: " << std::strerror(errno);
            return false;
        }
        // Runs for the life of the process, like the watch itself.
        std::thread([this, epoll = epoll_] { run(epoll); }).detach();
        return true;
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
            std::vector<PeerWatch::Ended> due;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (int i = 0; i < n; ++i) {
                    auto it = watched_.find(events[i].data.u64);
                    if (it == watched_.end())
                        continue;  // unwatched meanwhile
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.pidfd, nullptr);
                    ::close(it->second.pidfd);
                    due.push_back(std::move(it->second.ended));
                    watched_.erase(it);
                }
            }
            for (const PeerWatch::Ended& ended : due) {
                if (ended)
                    ended();
            }
        }
    }

    std::mutex mutex_;
    int epoll_ = -1;
    pid_t owner_ = 0;  // the process whose thread waits on epoll_
    uint64_t next_ = 1;
    std::unordered_map<uint64_t, Entry> watched_;
};

// Never destroyed: its thread runs until the process exits.
Watch& theWatch()
{
    static Watch* instance = new Watch;
    return *instance;
}

}  // namespace

uint64_t PeerWatch::watch(const OM::PinnedProcess& process, Ended ended)
{
    return theWatch().add(process, std::move(ended));
}

void PeerWatch::unwatch(uint64_t token)
{
    theWatch().remove(token);
}

}  // namespace Xpc
}  // namespace OM
