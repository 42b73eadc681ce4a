// ProvisioningRequestQueue: serialises the backend requests of one owner.
//
// - At most one request is in flight; the rest wait in arrival order. The
//   owner (the send handler) reports the end of the front request with
//   `processNextRequest`.
// - A request whose hash is still waiting, or succeeded less than
//   `kHistoryKeepMs` ago, is refused (unless forced); a failed one may be
//   repeated at once.
// - When the last `kUrlTimesKept` enqueues of one URL (without query) span
//   less than `kFrequencyWindowMs`, the send is held back on a delay timer:
//   5 s more for each delayed send within 300 s of the previous one, up to
//   120 s, plus 1-3 s of jitter.
// - Requests are always handed to the send handler on the scheduler thread:
//   the delay timer only posts a task. When the timer cannot be started the
//   request goes out at once rather than waiting for an event that may never
//   come.
// - Times come from the scheduler's clock, so tests drive them by hand.
#pragma once

#include "common/VELBackoffDelay.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace VEL {
class TaskScheduler;
}
class IProvisioningRequestSendHandler;
class ProvisioningRequest;
class VELTimer;

class ProvisioningRequestQueue {
public:
    static constexpr int64_t kHistoryKeepMs = 10000;
    static constexpr size_t kUrlTimesKept = 5;
    static constexpr int64_t kFrequencyWindowMs = 12000;
    static constexpr int64_t kDelayCounterResetMicros = 300000000;

    // Starts a one-shot timer that calls `onTimeout` after `delayMs` on any
    // thread; false when it cannot start.
    using DelayTimerStarter = std::function<bool(int64_t delayMs, std::function<void()> onTimeout)>;

    struct UrlDetails {
        std::list<int64_t> times; // oldest first
    };

    ProvisioningRequestQueue(IProvisioningRequestSendHandler* sendHandler, std::shared_ptr<VEL::TaskScheduler> scheduler);
    virtual ~ProvisioningRequestQueue();
    ProvisioningRequestQueue(const ProvisioningRequestQueue&) = delete;
    ProvisioningRequestQueue& operator=(const ProvisioningRequestQueue&) = delete;

    bool queueRequest(std::shared_ptr<ProvisioningRequest> request, bool force);
    void processNextRequest(bool succeeded);

    bool isEmpty() const;
    std::shared_ptr<ProvisioningRequest> front() const;
    size_t size() const;

    // Test seams: the timer and the random jitter.
    void setDelayTimerStarter(DelayTimerStarter starter);
    void setJitterRange(int64_t minMs, int64_t maxMs);

private:
    void sendCurrentRequest();
    bool delayedSendRequired(const std::string& key);
    void startDelayedSend(const std::shared_ptr<ProvisioningRequest>& request);
    void delayedSendTimeout();
    void requestHistoryCleanup(int64_t now);
    bool isAllowedToSend(const std::string& hash, int64_t now) const;
    int64_t now() const;
    static std::string urlKey(const std::string& url);

    std::list<std::shared_ptr<ProvisioningRequest>> m_requests;
    std::map<std::string, int64_t> m_history;
    std::map<std::string, std::shared_ptr<UrlDetails>> m_urlDetails;
    IProvisioningRequestSendHandler* const m_sendHandler;
    const std::shared_ptr<VEL::TaskScheduler> m_scheduler;
    std::shared_ptr<VELTimer> m_delayTimer;
    DelayTimerStarter m_timerStarter;
    bool m_timerPending = false;
    int64_t m_lastDelayedSend = 0;
    mutable std::recursive_mutex m_mutex;
    VELBackoffDelay m_delayPolicy;
};
