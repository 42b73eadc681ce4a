/*
 * Carries one HTTP exchange from a prepared VELRequest to the owner's callbacks. The constructor
 * fills in the request options and hash, send() starts the transfer, and completed() sorts the
 * response into success, final failure or a failure that may be retried. Success and final failure
 * end in a posted task, while a retry is a delayed task that starts the same VELRequest again. The
 * callbacks, retry settings and caching flags are members read when an outcome arrives, so they
 * have to be set before send().
 */
#include "engine/provisioning/ProvisioningRequest.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/VELCrypto.h"
#include "common/VELStringUtil.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

// HTTP header names are case-insensitive; over HTTP/2 they arrive in lower
// case, so caching headers are looked up without regard to case.
const std::string* findHeader(const std::map<std::string, std::string>& headers, const std::string& name)
{
    // The size test comes first because std::equal takes no end for the second range and would
    // read past a shorter name. The result points into the caller's map, so it is valid only as
    // long as that map; null means the header is absent.
    for (const auto& entry : headers) {
        if (entry.first.size() == name.size()
            && std::equal(entry.first.begin(), entry.first.end(), name.begin(), [](char a, char b) {
                   // The casts matter because std::tolower has undefined behaviour for negative
                   // values other than EOF, which a signed char can hold.
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               }))
            return &entry.second;
    }
    return nullptr;
}

} // namespace

ProvisioningRequest::ProvisioningRequest(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                         std::shared_ptr<Ombrix::VEL::HttpSession> session, const std::string& url,
                                         const std::string& userAgent, const std::string& acceptLanguage,
                                         const std::string& body, const std::string& hashSalt,
                                         const std::string& hashKey)
    : m_body(body), m_url(url), m_hashSalt(hashSalt), m_scheduler(std::move(scheduler)), m_session(std::move(session))
{
    // Created here and not in the initializer list because m_session is declared after
    // m_velRequest and is not yet initialized when that member's turn comes.
    m_velRequest = std::make_unique<VELRequest>(m_session.get());
    m_method = body.empty() ? 0 : 1;
    // The hash is taken once, from the constructor's arguments. A non-empty hashKey replaces the
    // body in it, so two requests with different bodies but the same key, URL and other inputs get
    // the same hash.
    m_requestHash = VELCrypto::makeMd5HashStr(std::to_string(m_method) + m_url + (hashKey.empty() ? body : hashKey)
                                              + userAgent + acceptLanguage + m_hashSalt);

    auto& options = m_velRequest->options();
    options.setHeader("Accept-Language", acceptLanguage);
    options.url = m_url;
    const std::string methodText = m_method == 1 ? "POST" : "GET";
    options.method = methodText == "POST" ? Ombrix::VEL::HttpRequestOptions::Post : Ombrix::VEL::HttpRequestOptions::Get;
    if (!body.empty()) {
        options.body.assign(body.begin(), body.end());
        options.setHeader("Content-Type", "application/json");
    }
    m_velRequest->setCallback([this](std::shared_ptr<VELRequestResponse> response) { completed(response); });
}

ProvisioningRequest::~ProvisioningRequest()
{
    // The order matters: resetting the transfer first means no completion can post a new task
    // after the cancellation below. It also ends the transfer while m_session is still held, since
    // members declared after m_velRequest would otherwise be released before it.
    m_velRequest.reset();
    if (m_scheduler)
        m_scheduler->cancelTasksOfOwner(this);
}

std::string ProvisioningRequest::shortName(const std::string& url)
{
    // Without this guard, size() - 2 would wrap around for an empty or one-character URL.
    if (url.size() <= 1)
        return url;
    // The search starts at the second-to-last character, so a trailing slash stays part of the
    // name: "a/b/" gives "b/" and "a/b" gives "b".
    const auto slash = url.rfind('/', url.size() - 2);
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

void ProvisioningRequest::send()
{
    if (m_timeoutMs > 0) {
        OM::Log(OM::LogDebug, "send") << "Use timeout:" << m_timeoutMs;
        // Integer division drops the fraction of a second: 2500 becomes 2000, and the default
        // 30000 stays as it is.
        m_velRequest->options().timeoutMs = static_cast<int64_t>(m_timeoutMs / 1000) * 1000;
    }
    m_attempts = 0;
    if (!m_velRequest->startRequest()) {
        OMLOG(OM::LogWarning) << "Failed to start request";
        // A refused start takes the same path as a lost connection, so it uses up an attempt and
        // may be retried.
        handleRequestFailed(PvpnErrorNoConnection, 0);
    }
}

void ProvisioningRequest::setUrl(const std::string& url)
{
    if (url == m_url)
        return;
    OMLOG(OM::LogDebug) << "Url changed";
    m_url = url;
    // The options hold their own copy of the URL, so both must change together. The request hash
    // keeps the value built from the original URL, so a redirected request still matches its
    // repeats.
    m_velRequest->options().url = url;
}

void ProvisioningRequest::setRetry(int count, int delayMs)
{
    OMLOG(OM::LogDebug) << "num retries:" << count << ", retry delay in msecs:" << delayMs;
    m_maxRetries = count;
    m_retryDelayMs = delayMs;
}

int64_t ProvisioningRequest::nowSeconds() const
{
    // The scheduler's clock is divided down to whole seconds, the unit of max-age and of the
    // time_t from Expires.
    return m_scheduler ? m_scheduler->now() / 1000000 : static_cast<int64_t>(std::time(nullptr));
}

void ProvisioningRequest::postTask(std::function<void()> work, int64_t delayMs)
{
    // Passing this as the owner is what lets the destructor cancel the task. Without a scheduler
    // the work is dropped and no callback runs.
    if (m_scheduler)
        m_scheduler->postTask(std::make_unique<VEL::FuncTask>(std::move(work), this), delayMs);
}

void ProvisioningRequest::completed(const std::shared_ptr<VELRequestResponse>& response)
{
    const char* const record = "ProvisioningRequest::completed";
    const std::string name = shortName(m_url);
    if (response->error == VELRequestResponse::TlsError) {
        OM::Log(OM::LogWarning, record) << name << "Request failed with SSL error";
        // The attempt is counted here because this path skips handleRequestFailed, which does its
        // own counting.
        ++m_attempts;
        doRequestFailed(PvpnErrorTls, 0);
        return;
    }
    if (response->error != VELRequestResponse::NoError) {
        OM::Log(OM::LogInfo, record) << name << "Request failed. Probably no network.";
        handleRequestFailed(PvpnErrorNoConnection, 0);
        return;
    }
    if (response->httpStatus == 200) {
        OM::Log(OM::LogDebug, record) << name << " success";
        std::vector<uint8_t> body = response->body;
        // Headers are handled before the task is posted, so etag() and expiryTime() are already up
        // to date when the success handler reads them.
        handleResponseHeaders(response->headers);
        postTask(
            [this, body]() {
                OM::Log(OM::LogDebug, "operator()") << "Complete request succeeded task";
                // Copies: a handler may end this request's life.
                const CompletedCallback completedCallback = m_onCompleted;
                const std::string url = m_url;
                if (m_onSuccess)
                    m_onSuccess(body);
                if (completedCallback)
                    completedCallback(url, true);
            },
            0);
        return;
    }
    OM::Log(OM::LogError, record) << name << " failed with HTTP status:" << response->httpStatus
                                  << " error:" << response->error;
    ++m_attempts;
    // A 304 also lands here, so an owner using ETags learns of an unchanged resource through the
    // failure callback, with 304 as the value.
    if (response->httpStatus < 500)
        doRequestFailed(PvpnErrorHttpStatus, response->httpStatus);
    else
        doRequestFailed(PvpnErrorHttpServer, response->httpStatus);
}

void ProvisioningRequest::handleResponseHeaders(const std::map<std::string, std::string>& headers)
{
    const char* const record = "handleResponseHeaders";
    if (m_useETag) {
        if (const std::string* etag = findHeader(headers, "ETag")) {
            m_etag = *etag;
            OM::Log(OM::LogDebug, record) << "ETag:" << m_etag;
        }
    }
    if (!m_useExpiry)
        return;
    if (const std::string* cacheControl = findHeader(headers, "Cache-Control")) {
        const std::string prefix = "max-age=";
        // Matches only at the very start of the value: "max-age=60" at second 1000 gives an expiry
        // of 1060, while "public, max-age=60" falls through to Expires. So does a max-age below 1.
        if (cacheControl->rfind(prefix, 0) == 0) {
            const int32_t maxAge = stringToInt(cacheControl->substr(prefix.size()));
            if (maxAge >= 1) {
                OM::Log(OM::LogDebug, record) << "Cache-Control: max-age=" << maxAge;
                m_expiryTime = nowSeconds() + maxAge;
                OM::Log(OM::LogDebug, record) << "Expiration time (from Cache-Control):" << static_cast<long long>(m_expiryTime);
                return;
            }
            OM::Log(OM::LogDebug, record) << "Could not parse max-age from Cache-Control header:" << *cacheControl;
        }
    }
    if (const std::string* expires = findHeader(headers, "Expires")) {
        std::tm parsed{};
        std::istringstream stream(*expires);
        // The classic locale makes the English day and month names parse whatever the global
        // locale is.
        stream.imbue(std::locale::classic());
        stream >> std::get_time(&parsed, "%a, %d %b %Y %H:%M:%S GMT");
        if (stream.fail()) {
            OM::Log(OM::LogDebug, record) << "Could not parse time from Expires header:" << *expires;
            return;
        }
        // timegm reads the fields as UTC, as the GMT in the header demands; mktime would shift
        // them by the local time zone. On failure the previous expiry time is kept.
        const time_t converted = timegm(&parsed);
        if (converted == static_cast<time_t>(-1))
            return;
        m_expiryTime = static_cast<int64_t>(converted);
        OM::Log(OM::LogDebug, record) << "Expiration time (from Expires):" << static_cast<long long>(m_expiryTime);
    }
}

void ProvisioningRequest::handleRequestFailed(PvpnError error, int value)
{
    // Compares the count before this failure, so m_maxRetries excludes the first try: with 2,
    // failures one and two (previous counts 0 and 1) are retried and the third is final.
    const int previousAttempts = m_attempts++;
    if (error == PvpnErrorNoConnection && previousAttempts < m_maxRetries) {
        OMLOG(OM::LogInfo) << "Retry sending after delay due connection failure";
        postTask(
            [this, error, value]() {
                OM::Log(OM::LogInfo, "operator()") << "Retrying request";
                // Restarts the transfer directly instead of calling send(), which would reset
                // m_attempts and so lift the retry limit.
                if (!m_velRequest->startRequest()) {
                    OM::Log(OM::LogWarning, "operator()") << "Failed to start request at retry";
                    handleRequestFailed(error, value);
                }
            },
            m_retryDelayMs);
        return;
    }
    doRequestFailed(error, value);
}

void ProvisioningRequest::doRequestFailed(PvpnError error, int value)
{
    postTask(
        [this, error, value]() {
            OM::Log(OM::LogDebug, "operator()") << "Complete request failed task";
            // Copied before the failure handler runs because that handler may destroy this
            // request, as on the success path.
            const CompletedCallback completedCallback = m_onCompleted;
            const std::string url = m_url;
            if (m_onFailure)
                m_onFailure(error, value);
            if (completedCallback)
                completedCallback(url, false);
        },
        0);
}
