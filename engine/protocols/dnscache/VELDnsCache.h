// VELDnsCache: turns a gateway's host name into its IPv4 and IPv6 addresses
// and keeps successful answers for a short time.
//
// Every request runs on a worker thread of its own and can be waited for with
// a time-out, cancelled, or answered through a callback:
// - resolve starts the worker and returns the request id at once;
// - waitForResult waits without the lock; after a time-out the request stays
//   pending so the caller may wait again;
// - cancel takes the request out of the pending map and never waits for the
//   worker: the worker notices within one 50 ms slice, stops its lookup and
//   calls no callback;
// - destruction waits, after releasing the lock, for every worker started,
//   cancelled ones included, since each of them uses this object until it
//   ends.
//
// A waiter holds its own share of the request's future, so a concurrent
// cancel cannot pull it away from under the wait; and no future is ever
// dropped under the lock, since dropping the last share of a running task
// waits for a worker that may be waiting for that lock.
//
// One recursive lock guards the maps and is held around the callback: a
// callback must not wait for another request of the same cache on another
// thread.
#pragma once

#include "platform/hostresolve/OmHostLookup.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using VELDnsAddress = OmHostAddress;

// One answer; never changed after the worker made it.
struct VELDnsCacheEntry {
    // The host that was resolved, scheme prefix removed.
    std::string name;
    // In the resolver's order; empty when resolution failed.
    std::vector<VELDnsAddress> addresses;
    // When it was made, on the monotonic clock: a wall clock set back (or
    // forward) never makes an answer look younger (or older) than it is.
    std::chrono::steady_clock::time_point time;
};

class VELDnsCache {
public:
    using EntryPtr = std::shared_ptr<const VELDnsCacheEntry>;
    using Callback = std::function<void(EntryPtr)>;

    // Without a factory the host's resolver (OmHostLookup::start) is used.
    explicit VELDnsCache(OmHostLookup::Factory lookups = OmHostLookup::Factory());
    ~VELDnsCache();
    VELDnsCache(const VELDnsCache&) = delete;
    VELDnsCache& operator=(const VELDnsCache&) = delete;

    // Starts a request and returns its id (ids are unique in the process,
    // from 1 up). A cached answer younger than maxAgeSeconds, or any cached
    // answer when allowOld, is used without a lookup. Throws std::system_error
    // when no thread can be made.
    int64_t resolve(const std::string& name, Callback callback, bool allowOld);
    // The request's answer; empty for an id that is not pending, or when the
    // time-out passes first (the request then stays pending).
    EntryPtr waitForResult(int64_t id, std::chrono::milliseconds timeout);
    // Forgets the request; ids that are not pending are ignored.
    void cancel(int64_t id);

    // Tests shorten the age instead of waiting ten seconds.
    void setMaxAgeSeconds(int seconds);

private:
    using Future = std::shared_future<EntryPtr>;

    EntryPtr work(int64_t id, const std::string& name, const Callback& callback, bool allowOld);
    bool isPending(int64_t id);
    std::vector<VELDnsAddress> lookUp(int64_t id, const std::string& host);

    OmHostLookup::Factory m_lookups;
    std::recursive_mutex m_lock;
    std::map<std::string, EntryPtr> m_cache;
    std::map<int64_t, Future> m_pending;
    // Every worker not yet known to have ended, so that destruction can wait
    // for cancelled ones too.
    std::vector<Future> m_workers;
    int m_maxAgeSeconds = 10;
};
