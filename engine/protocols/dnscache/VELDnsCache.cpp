#include "engine/protocols/dnscache/VELDnsCache.h"

#include "common/Log.h"

#include <atomic>
#include <sys/socket.h>
#include <thread>

namespace {

// One counter for the whole process, so an id never names two requests.
std::atomic<int64_t> s_nextRequestId{1};

// Worker threads look again this often whether their request is still wanted.
constexpr std::chrono::milliseconds kCancelPollSlice{50};

std::string hostOf(const std::string& name)
{
    const size_t scheme = name.find("://");
    return scheme == std::string::npos ? name : name.substr(scheme + 3);
}

} // namespace

VELDnsCache::VELDnsCache(OmHostLookup::Factory lookups)
    : m_lookups(lookups ? std::move(lookups) : OmHostLookup::Factory(&OmHostLookup::start))
{
}

VELDnsCache::~VELDnsCache()
{
    std::map<int64_t, Future> pending;
    std::vector<Future> workers;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        pending.swap(m_pending);
        workers.swap(m_workers);
        m_cache.clear();
    }
    // Outside the lock: each worker sees its request gone within a slice and
    // ends; dropping the last share of its future waits for that.
    pending.clear();
    workers.clear();
}

void VELDnsCache::setMaxAgeSeconds(int seconds)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_maxAgeSeconds = seconds;
}

int64_t VELDnsCache::resolve(const std::string& name, Callback callback, bool allowOld)
{
    std::vector<Future> ended;
    int64_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        id = s_nextRequestId++;
        // The lock is held until the future is stored, so a worker that
        // starts at once finds its request pending.
        Future future = std::async(std::launch::async, [this, id, name, callback, allowOld] {
                            return work(id, name, callback, allowOld);
                        }).share();
        m_pending[id] = future;
        // Workers that have ended are let go here, outside the lock below.
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                ended.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        m_workers.push_back(std::move(future));
    }
    return id;
}

VELDnsCache::EntryPtr VELDnsCache::waitForResult(int64_t id, std::chrono::milliseconds timeout)
{
    Future future;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const auto found = m_pending.find(id);
        if (found == m_pending.end())
            return EntryPtr();
        // A share of our own: a cancel on another thread may drop the map's.
        future = found->second;
    }
    if (future.wait_until(std::chrono::steady_clock::now() + timeout) != std::future_status::ready)
        return EntryPtr();
    EntryPtr entry = future.get();
    cancel(id);
    return entry;
}

void VELDnsCache::cancel(int64_t id)
{
    Future dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const auto found = m_pending.find(id);
        if (found == m_pending.end())
            return;
        OM::Log(OM::LogTrace, "cancel") << "canceling:" << id;
        dropped = std::move(found->second);
        m_pending.erase(found);
    }
    // m_workers still holds a share, so this never waits for the worker.
}

bool VELDnsCache::isPending(int64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pending.count(id) != 0;
}

std::vector<VELDnsAddress> VELDnsCache::lookUp(int64_t id, const std::string& host)
{
    std::vector<VELDnsAddress> addresses;
    std::unique_ptr<OmHostLookup> lookup = m_lookups(host);
    bool finished = !lookup || !lookup->started();
    while (!finished) {
        if (!isPending(id))
            break;
        finished = lookup->waitFor(kCancelPollSlice);
    }
    if (!isPending(id)) {
        OM::Log(OM::LogInfo, "resolveWithCFHost") << "resolve canceled";
        if (lookup)
            lookup->cancel();
        return addresses;
    }
    if (!lookup || !lookup->started()) {
        OM::Log(OM::LogWarning, "resolveWithCFHost")
            << "Failed to resolve" << (lookup ? " " + lookup->errorText() : std::string());
        return addresses;
    }
    addresses = lookup->addresses();
    if (addresses.empty()) {
        OM::Log(OM::LogWarning, "resolveWithCFHost") << "Failed to resolve " << lookup->errorText();
        return addresses;
    }
    for (const VELDnsAddress& address : addresses)
        OM::Log(OM::LogInfo, "resolveWithCFHost") << "family:" << address.family << ". Hostname:'" << host
                                                  << "' is resolved to:'" << address.address << "'";
    return addresses;
}

VELDnsCache::EntryPtr VELDnsCache::work(int64_t id, const std::string& name, const Callback& callback, bool allowOld)
{
    OM::Log(OM::LogDebug, "operator()") << "resolving " << id << " allow old:" << (allowOld ? "yes" : "no");
    const std::string host = hostOf(name);
    EntryPtr result;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const auto found = m_cache.find(host);
        if (found != m_cache.end() && !found->second->addresses.empty() &&
            (allowOld ||
             std::chrono::steady_clock::now() - found->second->time < std::chrono::seconds(m_maxAgeSeconds)))
            result = found->second;
    }
    if (!result) {
        auto entry = std::make_shared<VELDnsCacheEntry>();
        entry->name = host;
        entry->addresses = lookUp(id, host);
        entry->time = std::chrono::steady_clock::now();
        result = entry;
        // A failure never replaces a good answer.
        if (!entry->addresses.empty()) {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_cache[host] = result;
        }
    }
    if (callback) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_pending.count(id))
            callback(result);
        else
            OM::Log(OM::LogDebug, "resolve") << "resolve " << id << " was canceled";
    }
    return result;
}
