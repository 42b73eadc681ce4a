// VELCustomDnsResolver: resolves one host name at a time with c-ares instead
// of the system resolver, on a worker thread of its own, and hands every
// address found to a callback.
//
// Contract:
// - `resolveHostNameAsync` starts a resolution and answers false while one
//   still runs (or when no worker thread can be started). The callback runs later on the worker thread, at most once
//   per started resolution, with every address found (possibly none: a
//   failed lookup, no channel, or a lookup cut off after `cutOff`).
// - `cancelResolving` (and the destructor) stop the current resolution
//   without a callback and wait for the worker thread, so neither may be
//   called from inside the callback or while holding a lock the callback
//   takes. The worker is woken at once (it never sits out c-ares's wait for
//   an answer), so the wait is only for a callback already running.
// - The channel uses c-ares's own server configuration; only the time-out,
//   the tries and the socket-state callback are set. Every c-ares call on a
//   channel holds one process-wide lock, so all resolvers of the process use
//   the library one call at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ResolverResources;

class VELCustomDnsResolver {
public:
    struct ResolvingResult {
        virtual ~ResolvingResult() = default;
        std::string mAddress; // numeric form, as inet_ntop writes it
        bool mIsIpv6 = false;
    };
    using ResultList = std::vector<ResolvingResult>;
    using Callback = std::function<void(ResultList)>;

    // How long a lookup may take before it is cancelled.
    static constexpr std::chrono::milliseconds kDefaultCutOff{9000};

    explicit VELCustomDnsResolver(std::chrono::milliseconds cutOff = kDefaultCutOff);
    virtual ~VELCustomDnsResolver();
    VELCustomDnsResolver(const VELCustomDnsResolver&) = delete;
    VELCustomDnsResolver& operator=(const VELCustomDnsResolver&) = delete;

    bool resolveHostNameAsync(Callback callback, const std::string& hostname, bool onlyIpv4);
    void cancelResolving();

    // c-ares's host callback; `arg` is the resolver that started the lookup.
    static void aresResolvingCallback(void* arg, int status, int timeouts, struct hostent* host);
    // c-ares's socket-state callback.
    static void aresStateCb(void* data, int socket, int readable, int writable);

private:
    void startLookup(int family);
    void asyncResolving();
    void waitAres();
    void handleResolvingResult(const std::string& address, bool isIpv6);
    // Wakes a worker waiting for the channel's sockets.
    void wakeWorker();
    void drainWakeUps();

    ResultList mResults;
    std::recursive_mutex mResultsMutex;
    std::shared_ptr<ResolverResources> mResources;
    Callback mCallback;
    std::shared_ptr<std::thread> mWorkerThread;
    std::string mQueryHostname;
    bool mOnlyIpv4 = false;
    std::atomic<bool> mResolving{false};
    const std::chrono::milliseconds mCutOff;
    // Readable once a cancel wants the worker to stop waiting; -1 when it
    // could not be made (the worker then notices at its next wake-up).
    int mWakeFd = -1;
};
