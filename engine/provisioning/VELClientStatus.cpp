/*
 * Asks the backend for the client's status and turns the reply into a backend time, two stored
 * counters and an update to the observer. Requests that carry an id are limited in frequency,
 * while those without one are neither limited nor counted towards the limit. A reply is parsed and
 * checked in full before the clock or the settings change, and a malformed one ends in the same
 * error path as a failed request. The request id travels through the callbacks so that the
 * observer can match the outcome to its request.
 */
#include "engine/provisioning/VELClientStatus.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/ProvisioningApi.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "engine/provisioning/VELBackendTime.h"
#include "engine/provisioning/VELClientConfiguration.h"
#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

const char kAntiTrackingCounter[] = "AntiTrackingCounter";
const char kBrowsingProtectionCounter[] = "BrowsingProtectionCounter";

bool isEmptyValue(const json& value)
{
    // Null, {} and [] all mean "no statistics"; a non-empty array or a scalar is not empty and is
    // refused by the caller.
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// A count: a non-negative JSON integer; 0 when absent. Anything else raises
// the library's type error (a negative count must not wrap to a huge one).
uint64_t count(const json& stats, const char* key)
{
    const auto it = stats.find(key);
    if (it == stats.end())
        return 0;
    // The parser stores non-negative integers as unsigned, so 7 passes, while -1 (signed) and 7.0
    // (floating point) reach the throw.
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    throw json::type_error::create(302, std::string("count must be a non-negative integer: ") + key, &*it);
}

void raiseCounter(IProvisioningSettings& settings, const char* key, const char* logText, uint64_t total)
{
    // The stored counter only grows. With 6 stored, a total of 8 is written; with 10 stored, 8 is
    // ignored and nothing is logged.
    const uint64_t stored = static_cast<uint64_t>(settings.int64Value(key, 0));
    if (stored < total) {
        OM::Log(OM::LogDebug, "receivedClientStatus") << logText << total;
        settings.setInt64Value(key, static_cast<int64_t>(total));
    }
}

} // namespace

VELClientStatus::VELClientStatus(ProvisioningManager& manager)
    : m_manager(manager),
      m_backendClock([clock = manager.backendTime()](int64_t now) { clock->updateBackendNow(now); })
{
}

VELClientStatus::~VELClientStatus() = default;

bool VELClientStatus::createStatusRequest(const std::string& requestId, bool withRetry)
{
    OMLOG(OM::LogDebug) << "Request client-status";
    const int64_t now = m_manager.scheduler()->now();
    // m_hasIdRequest marks whether m_lastIdRequestMicros holds a real time, so the first request
    // with an id always passes.
    if (!requestId.empty() && m_hasIdRequest) {
        const int64_t since = now - m_lastIdRequestMicros;
        // A gap of exactly the minimum is still refused. The gap is negative when the clock was
        // set back: a small step still counts as too soon, but one beyond
        // kMaxIdRequestFutureMicros lets the request through, as otherwise requests would be
        // blocked until the clock caught up.
        if (since <= kMinIdRequestIntervalMicros && since >= -kMaxIdRequestFutureMicros) {
            OMLOG(OM::LogWarning) << "Client status requested too frequently, secs since last:"
                                  << static_cast<long long>(since / 1000000);
            // The refusal reaches the observer under the new request's id, in addition to the
            // false return value.
            errorReceivingClientStatus(requestId, PvpnErrorDuplicateRequest, 0);
            return false;
        }
    }

    // The request id as salt: requests of different ids are never duplicates.
    auto request = m_manager.createRequest(m_manager.apiUrl(ProvisioningApi::ClientStatus), std::string(), requestId);
    if (withRetry)
        request->setRetry(kStatusRequestRetryCount, kStatusRequestRetryDelayMs);
    // The callbacks hold a plain this, so the token must be checked before any member is touched;
    // once the object is gone, lock() fails and the reply is dropped.
    std::weak_ptr<bool> alive = m_alive;
    const bool queued = m_manager.enqueueRequest(
        request,
        [this, alive, requestId](const std::vector<uint8_t>& body) {
            if (!alive.lock())
                return;
            // Only a JSON object is a status; anything else (an error page of
            // a proxy, an empty body) is a failed request, not "no data".
            const json reply = json::parse(body.begin(), body.end(), nullptr, false, false);
            // Parsing runs with exceptions off, so broken text arrives here as a discarded value.
            // The object check also protects the member lookups in receivedClientStatus, which
            // expect an object.
            if (reply.is_discarded() || !reply.is_object()) {
                OM::Log(OM::LogWarning, "receivedClientStatus") << "Reply is not a JSON object, size:" << body.size();
                errorReceivingClientStatus(requestId, PvpnErrorHttpStatus, 200);
                return;
            }
            // Type and range errors raised while the members are read end here as an error report
            // instead of escaping into the scheduler task.
            try {
                receivedClientStatus(requestId, reply);
            } catch (const json::exception& error) {
                OM::Log(OM::LogWarning, "receivedClientStatus") << "Unusable reply:" << error.id;
                errorReceivingClientStatus(requestId, PvpnErrorHttpStatus, 200);
            }
        },
        [this, alive, requestId](PvpnError error, int status) {
            if (alive.lock())
                errorReceivingClientStatus(requestId, error, status);
        },
        false);
    // Only a queued request starts the interval. Refused attempts leave the old time in place, so
    // repeated asking does not prolong the wait.
    if (queued && !requestId.empty()) {
        m_lastIdRequestMicros = now;
        m_hasIdRequest = true;
    }
    return queued;
}

void VELClientStatus::errorReceivingClientStatus(const std::string& requestId, PvpnError error, int httpStatus)
{
    OMLOG(OM::LogWarning) << "client status failed, err:" << static_cast<int>(error) << ", http resp:" << httpStatus;
    if (auto* observer = m_manager.observer())
        observer->provisioningUpdate(error, IProvisioningManagerObserver::RequestClientStatus, httpStatus, requestId,
                                     std::string(), std::string());
}

void VELClientStatus::receivedClientStatus(const std::string& requestId, const json& reply)
{
    // Must come before the plain "fail" test below, which would report the error without passing
    // on the user's text.
    if (VELClientConfiguration::verifyIfServerResponseContainsFailWithMessage(reply, m_manager.observer())) {
        // The user sees the backend's text; a client waiting for this
        // request still needs its answer.
        if (!requestId.empty())
            errorReceivingClientStatus(requestId, PvpnErrorHttpStatus, 200);
        return;
    }
    const auto result = reply.find("result");
    if (result != reply.end() && result->is_string() && result->get<std::string>() == "fail") {
        OMLOG(OM::LogInfo) << "result=fail";
        errorReceivingClientStatus(requestId, PvpnErrorHttpStatus, 200);
        return;
    }

    // Everything is read before anything is stored, so a reply with a member
    // of the wrong type (reported as 108 by the caller) changes nothing.
    const json stats = reply.value("stats", json());
    const json sessionStats = reply.value("stats-session", json());
    const auto nowMember = reply.find("now");
    if (nowMember != reply.end() && !nowMember->is_number())
        throw json::type_error::create(302, "\"now\" must be a number", &*nowMember);
    // A floating-point time is truncated to whole seconds; one beyond 64 bits
    // is refused as out of range.
    const int64_t now = nowMember == reply.end() ? 0 : VELJsonValue::toInt64(*nowMember, false);
    uint64_t antiTracking = 0;
    uint64_t browsingProtection = 0;
    // Both parts add up to one total per counter: "antiTracking" 5 in "stats" and 3 in
    // "stats-session" give 8. Either part may be missing or empty.
    for (const json* part : {&stats, &sessionStats}) {
        if (isEmptyValue(*part))
            continue;
        if (!part->is_object())
            throw json::type_error::create(302, "stats must be an object", part);
        antiTracking += count(*part, "antiTracking");
        browsingProtection += count(*part, "browsingProtection");
    }

    // First step with an effect; all checks that can reject the reply lie above it. An empty
    // function must not be called, hence the test. A reply without "now" passes 0.
    if (m_backendClock)
        m_backendClock(now);
    auto settings = m_manager.settings();
    raiseCounter(*settings, kAntiTrackingCounter, "antiTrackingCounter updated ", antiTracking);
    raiseCounter(*settings, kBrowsingProtectionCounter, "browsingProtectionCounter updated ", browsingProtection);
    // Sent after the counters are stored, so an observer that reads the settings in this call
    // finds the new values.
    if (auto* observer = m_manager.observer())
        observer->provisioningUpdate(PvpnErrorNone, IProvisioningManagerObserver::RequestClientStatus, 0, requestId,
                                     std::string(), std::string());
}
