/*
 * Stores tracked events in the cache on the caller's thread and sends them from a single worker
 * thread. The public methods take Private's mutex, change a setting or pass on an event's JSON,
 * and wake the worker where a batch may have become due. The worker copies a batch out under the
 * lock, posts it unlocked and, once it is accepted, removes it by sequence number. sharedInstance
 * gives null until initialize has run.
 */
#include "upstream/framework/OMUUpstream.h"

#include "upstream/framework/OMUApplicationData.h"
#include "upstream/framework/OMUApplicationInformation.h"
#include "upstream/framework/OMUConfiguration.h"
#include "upstream/framework/OMUEventCache.h"
#include "upstream/framework/OMUEvents.h"
#include "upstream/framework/OMULogDelegate.h"
#include "upstream/framework/OMUUploader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, since the stamp is read outside this process; the retry delays use the steady
// clock, which a changed system time does not move.
long long epochMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

class OMUUpstream::Private {
public:
    // The cache's log callback captures this, so the object must stay at its address.
    Private(const OMUApplicationInformation& info, const std::string& dbPath, const OMUConfiguration& config)
        : info(info),
          config(config),
          cache(dbPath, config.cacheLimitBytes, [this](const std::string& m) { note(m); }),
          uploader(config.caBundle)
    {
    }

    // Mostly called with the mutex held, so a delegate must not call back into OMUUpstream: the
    // mutex is not recursive.
    void note(const std::string& message) const
    {
        if (info.logDelegate())
            info.logDelegate()->log(message);
    }

    void start()
    {
        for (const auto& problem : config.problems)
            note("configuration: " + problem);
        std::lock_guard<std::mutex> lock(mutex);
        if (!cache.open())
            note("cache: " + cache.path() + " cannot be used; events are kept until the agent ends");
        // The new thread blocks on the mutex until start returns, and so first sees the cache
        // after open.
        worker = std::thread([this] { run(); });
    }

    // Stores one record built from the event's own part and the current
    // application state; wakes the worker when a batch is due.
    void track(nlohmann::json event, bool force, bool needsConsent)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked under the lock that also covers the record, so its "consent" field shows the
        // state this decision used; a forced event may carry false.
        if (needsConsent && !consent && !force)
            return;
        nlohmann::json record{{"event", std::move(event)},
                              {"time", epochMilliseconds()},
                              {"forced", force},
                              {"tenantId", info.tenantId()},
                              {"appName", info.appName()},
                              {"appVersion", info.appVersion()},
                              {"packageName", info.packageName()},
                              {"language", info.language()},
                              {"consent", consent},
                              {"tipsAndOffersConsent", tipsAndOffers}};
        if (appData)
            record["appData"] = appData->toJson();
        if (!cache.append(std::move(record)))
            return;
        if (cache.count() >= batchSize())
            wake.notify_all();
    }

    // At least 1: a size of 0 would make an empty cache due, and -1 would turn into a huge size_t.
    size_t batchSize() const { return static_cast<size_t>(std::max(1, info.batchSize())); }

    // The worker: runs for the life of the process (the instance is never
    // destroyed), waiting for a due batch or the end of a retry delay.
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Either a full batch or an open flush makes an upload due, but not without an
            // endpoint or during a retry delay. With a batch size of 10 and a flush over entries 1
            // to 13, the first pass sends 1 to 10; entry 11 is still within the mark, so the other
            // three go next without filling a batch.
            auto due = [this] {
                return !url.empty() && Clock::now() >= retryAt
                    && (cache.count() >= batchSize() || (flushThrough != 0 && cache.count() > 0 && cache.firstSeq() <= flushThrough));
            };
            // Nobody notifies when a retry delay ends, so the wait needs the deadline itself.
            if (Clock::now() < retryAt)
                wake.wait_until(lock, retryAt, due);
            else
                wake.wait(lock, due);
            // The timed wait can end with nothing due, for instance when the cache has emptied or
            // no endpoint is set.
            if (!due())
                continue;
            const std::vector<OMUEventCache::Entry> batch = cache.front(batchSize());
            // Copied because changeUpstreamURL may replace url while the lock is released.
            const std::string endpoint = url;
            nlohmann::json records = nlohmann::json::array();
            std::vector<uint64_t> seqs;
            for (const auto& entry : batch) {
                // With false, a parse error gives a discarded value rather than an exception,
                // which would end the process on this thread.
                records.push_back(nlohmann::json::parse(entry.line, nullptr, false));
                seqs.push_back(entry.seq);
            }
            const std::string body =
                nlohmann::json{{"source", info.source()}, {"batch", std::move(records)}}.dump(
                    -1, ' ', false, nlohmann::json::error_handler_t::replace);
            // Tracking must not wait for the network. The cache may gain or drop entries
            // meanwhile, which is why the batch is removed by sequence number and not by position.
            lock.unlock();
            const OMUUploader::Result result = uploader.post(endpoint, body);
            lock.lock();
            if (result.ok) {
                cache.remove(seqs);
                failures = 0;
                // The clock's epoch lies in the past, so a further due batch goes out without
                // delay.
                retryAt = Clock::time_point();
                // The flush is over once the oldest entry left is newer than its mark.
                if (cache.count() == 0 || cache.firstSeq() > flushThrough)
                    flushThrough = 0;
                note("uploaded " + std::to_string(seqs.size()) + " events (" + std::to_string(body.size())
                     + " bytes)");
                continue;
            }
            ++failures;
            auto delay = config.retryDelay;
            // With a first delay of 5 s and a maximum of 300 s, failures in a row give 5, 10, 20,
            // 40, 80, 160 and then 300 (320 cut down). Stopping at the maximum also keeps the
            // doubling from overflowing in a long outage.
            for (int i = 1; i < failures && delay < config.maxRetryDelay; ++i)
                delay *= 2;
            delay = std::min(delay, config.maxRetryDelay);
            retryAt = Clock::now() + delay;
            note("upload of " + std::to_string(seqs.size()) + " events failed: " + result.error + "; "
                 + std::to_string(cache.count()) + " events kept, next try in " + std::to_string(delay.count())
                 + " s");
        }
    }

    OMUApplicationInformation info;
    const OMUConfiguration config;

    std::mutex mutex;  // guards everything below and the application state in `info`
    std::condition_variable wake;
    OMUEventCache cache;
    OMUUploader uploader;
    std::string url;
    bool consent = false;
    bool tipsAndOffers = false;
    std::shared_ptr<const OMUApplicationData> appData;
    // A flush sends the events cached when it was asked for, up to this
    // sequence number (0: none asked for); events that arrive meanwhile wait
    // for their own batch or flush.
    uint64_t flushThrough = 0;
    int failures = 0;
    Clock::time_point retryAt;
    std::thread worker;
};

namespace {

std::mutex g_instanceMutex;
OMUUpstream* g_instance = nullptr;

} // namespace

OMUUpstream::OMUUpstream(std::unique_ptr<Private> d) : d(std::move(d)) {}

// Defined here because unique_ptr needs the complete Private to delete it.
OMUUpstream::~OMUUpstream() = default;

bool OMUUpstream::initialize(int options, const OMUApplicationInformation& info, const std::string& dbPath)
{
    return initialize(options, info, dbPath, OMUConfiguration::load(OMUConfiguration::defaultPath()));
}

bool OMUUpstream::initialize(int, const OMUApplicationInformation& info, const std::string& dbPath,
                             const OMUConfiguration& configuration)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance)
        return false;
    // Has to come before start, whose worker uses libcurl.
    OMUUploader::globalInit();
    // Never destroyed: the worker thread and the callers' queues may still
    // use it while the process exits.
    g_instance = new OMUUpstream(std::make_unique<Private>(info, dbPath, configuration));
    g_instance->d->start();
    return true;
}

OMUUpstream* OMUUpstream::sharedInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

void OMUUpstream::setApplicationGivenConsent(bool consent)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->consent = consent;
}

void OMUUpstream::setUserConsentsForTipsAndOffers(bool consent)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->tipsAndOffers = consent;
}

void OMUUpstream::changeUpstreamURL(const std::string& url)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A batch already being posted keeps its old endpoint, and a running retry delay is not cut
    // short.
    d->url = url;
    d->wake.notify_all();
}

void OMUUpstream::changeTenantId(const std::string& tenantId)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Records already cached keep the tenant they were tracked with.
    d->info.setTenantId(tenantId);
}

void OMUUpstream::setApplicationLanguage(const std::string& language)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->info.setLanguage(language);
}

void OMUUpstream::changeApplicationData(std::shared_ptr<const OMUApplicationData> data)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->appData = std::move(data);
}

void OMUUpstream::trackLaunchEvent(bool flag)
{
    d->track({{"kind", "launch"}, {"flag", flag}}, false, false);
}

void OMUUpstream::trackUserInteractionEvent(const OMUUserInteractionEvent& event, bool forceSendWithoutConsent)
{
    d->track(event.toJson(), forceSendWithoutConsent, true);
}

void OMUUpstream::trackApplicationActionEvent(const OMUApplicationActionEvent& event, bool forceSendWithoutConsent)
{
    d->track(event.toJson(), forceSendWithoutConsent, true);
}

void OMUUpstream::trackCrashEvent(const OMUSimplePackageAttachableEvent& event, bool forceSendWithoutConsent)
{
    nlohmann::json record = event.toJson();
    // Replaces the "package" that toJson wrote as the kind.
    record["kind"] = "crash";
    d->track(std::move(record), forceSendWithoutConsent, true);
}

void OMUUpstream::forceFlush()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An empty cache gives 0, which means no flush, so the request does not linger for later
    // events.
    d->flushThrough = d->cache.lastSeq();
    d->wake.notify_all();
}
