/*
 * Passes backend requests to a send handler one at a time, refusing repeats and slowing down
 * bursts to one URL. queueRequest appends a request and starts sending only if the queue was
 * empty; the front stays in the list while it is in flight, until processNextRequest removes it
 * and starts the next. sendCurrentRequest either calls the handler or arms the delay timer, whose
 * expiry reaches the handler through delayedSendTimeout. One recursive mutex guards the lists and
 * the delay state, because these methods call each other while holding it.
 */
#include "engine/provisioning/ProvisioningRequestQueue.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/VELTimer.h"
#include "engine/provisioning/IProvisioningRequestSendHandler.h"
#include "engine/provisioning/ProvisioningRequest.h"

#include <atomic>
#include <stdexcept>

namespace {

// The first "too frequent" record of the process is an error, later ones
// warnings: one flag for all queues.
std::atomic<bool> g_tooFrequentLogged{false};

} // namespace

ProvisioningRequestQueue::ProvisioningRequestQueue(IProvisioningRequestSendHandler* sendHandler,
                                                   std::shared_ptr<VEL::TaskScheduler> scheduler)
    : m_sendHandler(sendHandler), m_scheduler(std::move(scheduler))
{
    m_delayPolicy.attemptCount = 1;
    m_delayPolicy.jitterOn = true;
    m_delayPolicy.maximum = 120000;
    m_delayPolicy.step = 5000;
    m_delayPolicy.jitterLowerBound = 1000;
    m_delayPolicy.jitterUpperBound = 3000;
    m_timerStarter = [this](int64_t delayMs, std::function<void()> onTimeout) {
        if (!m_delayTimer)
            m_delayTimer = std::make_shared<VELTimer>();
        // An exception from the timer becomes false, which startDelayedSend answers by sending at
        // once.
        try {
            return m_delayTimer->setCallback(
                [onTimeout](void*) {
                    onTimeout();
                    return false;
                },
                nullptr, delayMs);
        } catch (const std::exception& error) {
            OM::Log(OM::LogWarning, "startDelayedSend") << "Timer failed:" << error.what();
            return false;
        }
    };
}

ProvisioningRequestQueue::~ProvisioningRequestQueue()
{
    // The timer is stopped before the tasks are cancelled because its callback posts a task that
    // captures this; in the other order, a timer firing in between would leave such a task behind.
    if (m_delayTimer)
        m_delayTimer->stop();
    if (m_scheduler)
        m_scheduler->cancelTasksOfOwner(this);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_requests.clear();
    m_history.clear();
    m_urlDetails.clear();
}

void ProvisioningRequestQueue::setDelayTimerStarter(DelayTimerStarter starter)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_timerStarter = std::move(starter);
}

void ProvisioningRequestQueue::setJitterRange(int64_t minMs, int64_t maxMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_delayPolicy.jitterLowerBound = minMs;
    m_delayPolicy.jitterUpperBound = maxMs;
}

int64_t ProvisioningRequestQueue::now() const
{
    return m_scheduler->now();
}

std::string ProvisioningRequestQueue::urlKey(const std::string& url)
{
    // Without a '?', find gives npos and the whole string is kept; "/a?x=1" and "/a?x=2" both give
    // "/a".
    return url.substr(0, url.find('?'));
}

bool ProvisioningRequestQueue::isEmpty() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_requests.empty();
}

size_t ProvisioningRequestQueue::size() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_requests.size();
}

std::shared_ptr<ProvisioningRequest> ProvisioningRequestQueue::front() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_requests.empty() ? nullptr : m_requests.front();
}

// A value of 0 marks a hash still queued and is kept; a positive value is the time of success in
// microseconds. The age test matches the one in isAllowedToSend, so erasing an entry never changes
// that method's answer. Up to 20 entries are left alone, whatever their age.
void ProvisioningRequestQueue::requestHistoryCleanup(int64_t nowMicros)
{
    if (m_history.size() <= 20)
        return;
    OMLOG(OM::LogDebug);
    for (auto it = m_history.begin(); it != m_history.end();) {
        if (it->second > 0 && (nowMicros - it->second) / 1000 > kHistoryKeepMs) {
            OMLOG(OM::LogDebug) << "Clearing request history for hash:" << it->first;
            it = m_history.erase(it);
        } else {
            ++it;
        }
    }
}

bool ProvisioningRequestQueue::isAllowedToSend(const std::string& hash, int64_t nowMicros) const
{
    const auto it = m_history.find(hash);
    if (it == m_history.end())
        return true;
    if (it->second == 0) {
        OMLOG(OM::LogInfo) << "Same request still waiting to be sent, ignore";
        return false;
    }
    // The division truncates: an age of 10,000,999 microseconds counts as 10000 ms and is still
    // refused, while 10,001,000 gives 10001 and is allowed.
    if ((nowMicros - it->second) / 1000 > kHistoryKeepMs)
        return true;
    OMLOG(OM::LogInfo) << "Same request sent recently, ignore";
    return false;
}

// Returns true once the request is queued, which says nothing about its sending. With force only
// the history check is skipped; the hash and the enqueue time are recorded all the same.
bool ProvisioningRequestQueue::queueRequest(std::shared_ptr<ProvisioningRequest> request, bool force)
{
    if (!request)
        return false;
    const std::string hash = request->requestHash();
    OMLOG(OM::LogDebug) << "Sending request with hash:" << hash;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t nowMicros = now();
    requestHistoryCleanup(nowMicros);
    if (!force && !isAllowedToSend(hash, nowMicros))
        return false;
    // Must be read before the push. If the queue already held something, its front is in flight or
    // waiting for the timer, and the new request gets its turn through processNextRequest.
    const bool wasEmpty = m_requests.empty();
    m_requests.push_back(request);
    m_history[hash] = 0;
    auto& details = m_urlDetails[urlKey(request->url())];
    // The oldest of five times goes before the new one is added, so front to back spans the last
    // five enqueues at most.
    if (!details) {
        details = std::make_shared<UrlDetails>();
    } else if (details->times.size() >= kUrlTimesKept) {
        details->times.pop_front();
    }
    details->times.push_back(nowMicros);
    if (wasEmpty)
        sendCurrentRequest();
    return true;
}

bool ProvisioningRequestQueue::delayedSendRequired(const std::string& key)
{
    const auto it = m_urlDetails.find(key);
    if (it == m_urlDetails.end() || it->second->times.size() != kUrlTimesKept)
        return false;
    // Enqueues at 0, 2, 4, 6 and 8 s span 8000 ms, below 12000, so the send is delayed; at 0, 3,
    // 6, 9 and 12 s the span is 12000 and it is not.
    const int64_t span = it->second->times.back() - it->second->times.front();
    if (span <= 0)
        return false;
    OMLOG(OM::LogDebug) << "Send diff for url:" << ProvisioningRequest::shortName(key) << " is "
                        << static_cast<long long>(span / 1000) << " msecs";
    return span / 1000 < kFrequencyWindowMs;
}

void ProvisioningRequestQueue::sendCurrentRequest()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_requests.empty()) {
        OMLOG(OM::LogDebug) << "Queue empty";
        return;
    }
    const auto request = m_requests.front();
    if (!m_sendHandler || !request)
        return;
    if (!delayedSendRequired(urlKey(request->url()))) {
        m_sendHandler->sendRequest(request);
        return;
    }
    const bool first = !g_tooFrequentLogged.exchange(true);
    OMLOG(first ? OM::LogError : OM::LogWarning) << "Too frequent sending to url:"
                                                  << ProvisioningRequest::shortName(request->url());
    startDelayedSend(request);
}

void ProvisioningRequestQueue::startDelayedSend(const std::shared_ptr<ProvisioningRequest>& request)
{
    // One timer serves the whole queue, as delayedSendTimeout sends whatever is at the front by
    // then.
    if (m_timerPending) {
        OMLOG(OM::LogDebug) << "Delayed send timer already running";
        return;
    }
    const int64_t nowMicros = now();
    // The count goes to 1 instead of 0 when it wraps. A gap of more than 300 s then overrides the
    // increase: delayed sends at 1000, 1100 and 1500 s get the counts 1, 2 and 1.
    m_delayPolicy.attemptCount = m_delayPolicy.attemptCount + 1 == 0 ? 1 : m_delayPolicy.attemptCount + 1;
    if (nowMicros - m_lastDelayedSend > kDelayCounterResetMicros) {
        OMLOG(OM::LogDebug) << "Enough time elapsed since last delayed send, reset delay counter";
        m_delayPolicy.attemptCount = 1;
    }
    m_lastDelayedSend = nowMicros;
    const int64_t delayMs = m_delayPolicy.delay();
    OMLOG(OM::LogInfo) << "Delaying send by:" << static_cast<long long>(delayMs) << " msecs";
    // The timer only wakes the scheduler; the send itself happens there.
    const bool started = m_timerStarter && m_timerStarter(delayMs, [this]() {
        m_scheduler->postTask(std::make_unique<VEL::FuncTask>([this]() { delayedSendTimeout(); }, this), 0);
    });
    if (started) {
        // Setting this after the starter has returned is early enough: sendCurrentRequest still
        // holds the lock, so delayedSendTimeout cannot clear the flag first.
        m_timerPending = true;
        return;
    }
    // Nothing else would ever send this request; sending now beats a queue
    // that stalls for good.
    OMLOG(OM::LogWarning) << "Could not start delay timer, sending now";
    m_sendHandler->sendRequest(request);
}

void ProvisioningRequestQueue::delayedSendTimeout()
{
    OMLOG(OM::LogDebug);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_timerPending = false;
    if (m_requests.empty() || !m_sendHandler || !m_requests.front())
        return;
    const auto request = m_requests.front();
    OM::Log(OM::LogDebug, "completeDelayedSend") << "Complete delayed request for url:"
                                                 << ProvisioningRequest::shortName(request->url());
    // delayedSendRequired is not asked again: it judges enqueue times, which waiting does not
    // change, so it could hold the same request back over and over.
    m_sendHandler->sendRequest(request);
}

void ProvisioningRequestQueue::processNextRequest(bool succeeded)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_requests.empty())
        return;
    OMLOG(OM::LogDebug);
    const auto finished = m_requests.front();
    m_requests.pop_front();
    if (finished) {
        const auto it = m_history.find(finished->requestHash());
        if (succeeded) {
            // The 10 s block on repeats runs from completion, not from enqueueing or sending.
            if (it != m_history.end())
                it->second = now();
        } else if (it != m_history.end()) {
            m_history.erase(it);
        }
    }
    // A request the timer is already waiting for goes out when it fires.
    if (!m_timerPending)
        sendCurrentRequest();
}
