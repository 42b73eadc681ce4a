/*
 * Resolves one host name at a time through c-ares, with a new worker thread for each resolution.
 * The caller's thread queues the lookups; the worker then alternates between poll and c-ares until
 * no socket is left, and passes the collected addresses to the callback on its own thread. Failed
 * lookups add no address, so failure shows up as an empty list. mResolving decides who ends a
 * resolution: whichever of the worker and cancelResolving() first switches it to false, so a
 * cancelled resolution makes no callback.
 */
#include "engine/protocols/netservices/VELCustomDnsResolver.h"

#include "common/Log.h"
#include "common/VELStringUtil.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace {

// Every c-ares call on any channel of the process goes through this lock.
std::recursive_mutex sChannelMutex;
// The library is known to be initialised; it is never cleaned up.
std::atomic<bool> sAresInitialized{false};

// Passed with ARES_OPT_TIMEOUT, which c-ares reads as whole seconds.
constexpr int kLookupTimeoutSeconds = 2;
constexpr int kLookupTries = 4;
// The longest single wait for socket activity before c-ares is asked again.
constexpr long kMaxWaitSeconds = 4;

// True means the library is usable, whether this call initialised it or it already was.
bool initAresDns()
{
    if (ares_library_initialized() == ARES_ENOTINITIALIZED) {
        const int status = ares_library_init(ARES_LIB_INIT_ALL);
        if (status != ARES_SUCCESS) {
            OM::Log(OM::LogWarning, "initAresDns") << "ares_library_init failed, err:" << ares_strerror(status);
            return false;
        }
        return true;
    }
    OM::Log(OM::LogDebug, "initAresDns") << "Already initialized";
    return true;
}

} // namespace

// The channel of one resolver and the options it was made with.
class ResolverResources {
public:
    // Holds the process-wide channel lock for as long as it lives.
    class ChannelLockedAccess {
    public:
        // The lock is the same for any channel, so a null channel is fine; the constructor of
        // VELCustomDnsResolver uses one while its channel is still being made.
        explicit ChannelLockedAccess(ares_channel channel) : mChannel(channel) { sChannelMutex.lock(); }
        ~ChannelLockedAccess() { sChannelMutex.unlock(); }
        ChannelLockedAccess(const ChannelLockedAccess&) = delete;
        ChannelLockedAccess& operator=(const ChannelLockedAccess&) = delete;
        ares_channel channel() const { return mChannel; }

    private:
        ares_channel mChannel;
    };

    ResolverResources()
    {
        // Zeroes the fields that are not set below. c-ares reads only those named in kOptionMask,
        // so a newly set option needs its flag there too.
        mOptions = ares_options();
        mOptions.timeout = kLookupTimeoutSeconds;
        mOptions.tries = kLookupTries;
        mOptions.sock_state_cb = &VELCustomDnsResolver::aresStateCb;
        mOptions.sock_state_cb_data = nullptr;
    }
    virtual ~ResolverResources()
    {
        // Null when ares_init_options failed. Destroying a channel ends pending lookups through
        // their callbacks, which point at the resolver, so the resolver cancels them first in its
        // destructor.
        if (mChannel) {
            ChannelLockedAccess access(mChannel);
            ares_destroy(mChannel);
        }
    }
    ResolverResources(const ResolverResources&) = delete;
    ResolverResources& operator=(const ResolverResources&) = delete;

    static constexpr int kOptionMask = ARES_OPT_TIMEOUT | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;

    ares_channel mChannel = nullptr;
    ares_options mOptions;
};

// Failures are logged and not thrown. Without a channel a resolution still completes, with an
// empty list; without the wake-up a cancel has to wait until poll times out.
VELCustomDnsResolver::VELCustomDnsResolver(std::chrono::milliseconds cutOff) : mCutOff(cutOff)
{
    // Non-blocking so that drainWakeUps() returns at once when there is nothing to read.
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0)
        OM::Log(OM::LogWarning, "initialize") << "no wake-up for the resolving thread, err:" << errno;
    if (!sAresInitialized) {
        OM::Log(OM::LogDebug, "initialize");
        if (initAresDns())
            sAresInitialized = true;
        else
            OM::Log(OM::LogWarning, "initialize") << "initialization failed, err:" << -1;
    }
    mResources = std::make_shared<ResolverResources>();
    ares_channel channel = nullptr;
    int status = ARES_SUCCESS;
    {
        ResolverResources::ChannelLockedAccess access(nullptr);
        status = ares_init_options(&channel, &mResources->mOptions, ResolverResources::kOptionMask);
    }
    if (status == ARES_SUCCESS)
        mResources->mChannel = channel;
    else
        OM::Log(OM::LogWarning, "initializeResources") << "ares_init_options:" << ares_strerror(status);
}

VELCustomDnsResolver::~VELCustomDnsResolver()
{
    OM::Log(OM::LogTrace, "~VELCustomDnsResolver") << "Destructor enter";
    // Joins the worker before the descriptor is closed; closing it first would leave poll with a
    // number that the process may already have reused.
    cancelResolving();
    if (mWakeFd >= 0)
        ::close(mWakeFd);
    OM::Log(OM::LogTrace, "~VELCustomDnsResolver") << "Destructor exit";
}

// Queues the lookups and starts the worker. It must not be called from the callback: the callback
// runs on the worker, which would then try to join itself.
bool VELCustomDnsResolver::resolveHostNameAsync(Callback callback, const std::string& hostname, bool onlyIpv4)
{
    OM::Log(OM::LogDebug, "resolveHostNameAsync") << "hostname:" << hostname << ", only ipv4:" << yesNo(onlyIpv4);
    if (mResolving) {
        OM::Log(OM::LogWarning, "resolveHostNameAsync") << "Resolving already in progress";
        return false;
    }
    // An earlier worker that has finished still has to be joined, because destroying a joinable
    // std::thread terminates the process.
    if (mWorkerThread) {
        OM::Log(OM::LogWarning, "resolveHostNameAsync") << "Resolving thread already exists";
        cancelResolving();
    }
    // A cancel of an earlier resolution may have left a wake-up behind.
    drainWakeUps();
    mResolving = true;
    mQueryHostname = hostname;
    mOnlyIpv4 = onlyIpv4;
    {
        std::lock_guard<std::recursive_mutex> lock(mResultsMutex);
        mResults.clear();
    }
    mCallback = std::move(callback);
    OM::Log(OM::LogDebug, "resolveHostNameAsync") << "async resolving ipv4 of hostname:" << hostname;
    // Queued before the worker exists: a worker that found no sockets in its first round would
    // take the resolution as finished and report an empty list.
    startLookup(AF_INET);
    if (!mOnlyIpv4 && mResolving) {
        OM::Log(OM::LogDebug, "resolveHostNameAsync") << "async resolving ipv6 of hostname:" << hostname;
        startLookup(AF_INET6);
    }
    try {
        mWorkerThread = std::make_shared<std::thread>([this] { asyncResolving(); });
    } catch (const std::system_error& error) {
        // Without a worker nobody would ever finish the lookups: take them
        // back and report the resolution as not started.
        OM::Log(OM::LogWarning, "resolveHostNameAsync") << "cannot start resolving thread:" << error.what();
        cancelResolving();
        return false;
    }
    return true;
}

void VELCustomDnsResolver::startLookup(int family)
{
    // Not reported here; the worker notices the missing channel itself and completes with no
    // results.
    if (!mResources->mChannel)
        return;
    ResolverResources::ChannelLockedAccess access(mResources->mChannel);
    // c-ares may call back before this returns, for instance for a numeric address, so results can
    // also arrive on the caller's thread. The raw this stays valid because the destructor cancels
    // pending lookups.
    ares_gethostbyname(access.channel(), mQueryHostname.c_str(), family, &VELCustomDnsResolver::aresResolvingCallback,
                       this);
}

void VELCustomDnsResolver::aresResolvingCallback(void* arg, int status, int, struct hostent* host)
{
    auto* resolver = static_cast<VELCustomDnsResolver*>(arg);
    if (!resolver)
        return;
    // Also reached for lookups ended by ares_cancel, which come with an error status and add
    // nothing.
    if (status != ARES_SUCCESS || !host) {
        OM::Log(OM::LogWarning, "aresResolvingCallback") << "Failed to lookup:" << ares_strerror(status);
        return;
    }
    for (char** entry = host->h_addr_list; entry && *entry; ++entry) {
        // 46 bytes hold the longest IPv6 text including its terminating zero.
        char text[46] = {};
        if (!inet_ntop(host->h_addrtype, *entry, text, sizeof text)) {
            OM::Log(OM::LogWarning, "aresResolvingCallback") << "Failed to convert address to string";
            continue;
        }
        if (host->h_addrtype == AF_INET6)
            resolver->handleResolvingResult(text, true);
        else if (host->h_addrtype == AF_INET)
            resolver->handleResolvingResult(text, false);
        else
            OM::Log(OM::LogDebug, "aresResolvingCallback") << "Unsupported addr type";
    }
}

// Only logs. waitAres() asks ares_getsock for the current sockets in each round and does not
// depend on these notifications.
void VELCustomDnsResolver::aresStateCb(void*, int, int readable, int writable)
{
    OM::Log(OM::LogTrace, "aresStateCb") << "Change state, read:" << readable << ", write:" << writable;
}

void VELCustomDnsResolver::handleResolvingResult(const std::string& address, bool isIpv6)
{
    OM::Log(OM::LogDebug, "handleResolvingResult") << "result:" << address << ", is ipv6:" << yesNo(isIpv6);
    ResolvingResult result;
    result.mAddress = address;
    result.mIsIpv6 = isIpv6;
    // Results are kept in order of arrival, so the front one is the first address that c-ares
    // delivered.
    std::lock_guard<std::recursive_mutex> lock(mResultsMutex);
    mResults.push_back(result);
}

void VELCustomDnsResolver::asyncResolving()
{
    OM::Log(OM::LogDebug, "asyncResolving") << "asyncResolving enter";
    if (!mResources->mChannel)
        OM::Log(OM::LogWarning, "asyncResolving") << "cannot wait, no valid channel";
    else
        waitAres();
    // The flag is cleared before the callback runs, so a resolution started by the step that the
    // callback posts is not turned away as already in progress. If a cancel cleared it first, the
    // callback is skipped.
    if (mCallback && mResolving.exchange(false)) {
        // The list is copied so that the callback runs without mResultsMutex held.
        ResultList copy;
        {
            std::lock_guard<std::recursive_mutex> lock(mResultsMutex);
            copy = mResults;
        }
        mCallback(std::move(copy));
    }
    OM::Log(OM::LogDebug, "asyncResolving") << "asyncResolving exit";
}

// Waits for the channel's sockets with poll rather than select: select's
// descriptor sets cannot hold a socket numbered past FD_SETSIZE, which a busy
// process reaches.
void VELCustomDnsResolver::waitAres()
{
    const ares_channel channel = mResources->mChannel;
    const auto start = std::chrono::steady_clock::now();
    while (mResolving) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        int bits = 0;
        {
            // The channel lock covers each c-ares call but not the poll below; held there, it
            // would stall other resolvers and a cancel.
            ResolverResources::ChannelLockedAccess access(channel);
            bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        }
        // The wake-up comes first and is never handed to c-ares.
        std::vector<pollfd> fds;
        if (mWakeFd >= 0)
            fds.push_back(pollfd{mWakeFd, POLLIN, 0});
        const size_t wakeEntries = fds.size();
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events)
                fds.push_back(pollfd{sockets[i], events, 0});
        }
        // No socket to watch means that c-ares has no lookup in progress.
        if (fds.size() == wakeEntries)
            break;
        timeval maxWait = {kMaxWaitSeconds, 0};
        timeval wait = {0, 0};
        timeval* due = nullptr;
        {
            ResolverResources::ChannelLockedAccess access(channel);
            // Gives the time to the next c-ares timer, capped at maxWait. The result points at one
            // of the two local values.
            due = ares_timeout(channel, &maxWait, &wait);
        }
        if (!due) {
            OM::Log(OM::LogDebug, "waitAres") << "No timeval, exit";
            break;
        }
        OM::Log(OM::LogDebug, "waitAres") << "ares_timeout, tv:secs:" << due->tv_sec << " ,usecs:" << due->tv_usec;
        // Rounded up so that poll doesn't return just before the timer is due and spin: 1 s and
        // 500200 us give 1000 + 501199 / 1000 = 1501 ms.
        const int waitMs = static_cast<int>(due->tv_sec * 1000 + (due->tv_usec + 999) / 1000);
        const int ready = poll(fds.data(), fds.size(), waitMs);
        // Cancelled meanwhile: the lookups were taken back, nothing is left
        // to wait for.
        if (!mResolving)
            break;
        {
            ResolverResources::ChannelLockedAccess access(channel);
            bool handled = false;
            for (const pollfd& entry : ready > 0 ? std::vector<pollfd>(fds.begin() + wakeEntries, fds.end())
                                                 : std::vector<pollfd>()) {
                // Errors and hang-ups are passed on as readable, so that c-ares reads the socket,
                // sees the failure and gives it up; ignored, they would make poll return at once
                // in each round.
                const bool readable = entry.revents & (POLLIN | POLLERR | POLLHUP);
                const bool writable = entry.revents & POLLOUT;
                if (!readable && !writable)
                    continue;
                ares_process_fd(channel, readable ? entry.fd : ARES_SOCKET_BAD, writable ? entry.fd : ARES_SOCKET_BAD);
                handled = true;
            }
            // Without socket activity c-ares still has to see its timers.
            if (!handled)
                ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        }
        // Tested only after a wait, so the cut-off can be overrun: with 9000 ms, a 2 s wait begun
        // at 8.9 s is cancelled at about 10.9 s. mResolving stays true, so the callback still gets
        // whatever has been collected.
        if (std::chrono::steady_clock::now() - start >= mCutOff) {
            OM::Log(OM::LogDebug, "waitAres") << "wait_ares, query has taken too long, cancel";
            ResolverResources::ChannelLockedAccess access(channel);
            ares_cancel(channel);
        }
    }
}

void VELCustomDnsResolver::wakeWorker()
{
    if (mWakeFd < 0)
        return;
    // An eventfd takes writes of exactly eight bytes; the non-zero count then keeps the descriptor
    // readable until it is drained.
    const uint64_t one = 1;
    if (::write(mWakeFd, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        OM::Log(OM::LogWarning, "cancelResolving") << "cannot wake the resolving thread, err:" << errno;
}

void VELCustomDnsResolver::drainWakeUps()
{
    uint64_t count = 0;
    // One read resets the whole count, and EAGAIN just means that there was none. waitAres() never
    // reads the descriptor, so a leftover count would end each poll of the next resolution
    // immediately.
    if (mWakeFd >= 0 && ::read(mWakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
        OM::Log(OM::LogWarning, "resolveHostNameAsync") << "cannot reset the wake-up, err:" << errno;
}

// Once this returns, the worker is gone and no callback will follow. If the worker has already
// claimed the result, the join waits for its callback, so don't call this while holding a lock
// that the callback needs.
void VELCustomDnsResolver::cancelResolving()
{
    OM::Log(OM::LogDebug, "cancelResolving");
    if (mResolving.exchange(false)) {
        if (mResources->mChannel) {
            OM::Log(OM::LogDebug, "cancelResolving") << "cancel ares";
            // Scoped so that the channel lock is released before the join: the worker may need it
            // to leave its loop.
            ResolverResources::ChannelLockedAccess access(mResources->mChannel);
            ares_cancel(mResources->mChannel);
        }
        // The worker may sit in poll for all of c-ares's time-out; the join
        // below must not wait for that.
        wakeWorker();
    }
    if (mWorkerThread && mWorkerThread->joinable())
        mWorkerThread->join();
    mWorkerThread.reset();
}
