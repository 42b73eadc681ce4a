/*
 * Fetches files over HTTPS into one folder and keeps a small record for each, so that later calls
 * can skip the transfer or make it conditional. A call passes from downloadFile, which fixes the
 * path, to doDownloadFile, which consults the record and either reports the file at once or queues
 * a request. The queue calls back into sendRequest; content then goes to handleDownloadSucceeded,
 * a 304 is reported as success directly, and other failures go to handleDownloadFailed. That posts
 * a delayed task which enters doDownloadFile again with the same DownloadInfo, so the growing
 * retry delays survive from one attempt to the next.
 */
#include "engine/provisioning/VELCachedDownloader.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELCertificate.h"
#include "common/VELCrypto.h"
#include "common/VELIdentity.h"
#include "common/VELPrivateKey.h"
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "engine/provisioning/ProvisioningRequestQueue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using Reason = IVELCachedDownloaderObserver::DownloadFailureReason;

std::string shortUrl(const std::string& url) { return ProvisioningRequest::shortName(url); }

// Strips quotes from both ends and keeps those inside, so "abc" in quotes becomes plain abc.
std::string stripQuotes(std::string text)
{
    const auto first = text.find_first_not_of('"');
    // Text that is empty or nothing but quotes has to leave here, because substr with npos as its
    // start throws.
    if (first == std::string::npos)
        return std::string();
    text = text.substr(first);
    return text.substr(0, text.find_last_not_of('"') + 1);
}

// True when `path` lies strictly below `folder` (both lexically normal).
bool isBelow(const fs::path& path, const fs::path& folder)
{
    // Comparing whole path parts keeps siblings out: below /data/dl, the path /data/dl/a/b gives
    // a/b and passes, while /data/dl2/x gives ../dl2/x and is refused. A plain prefix test on the
    // text would accept the second.
    const fs::path relative = path.lexically_relative(folder);
    // The folder itself gives ".", and paths with no common root give an empty result; neither is
    // below the folder.
    if (relative.empty() || relative == ".")
        return false;
    for (const auto& part : relative) {
        if (part == "..")
            return false;
    }
    return true;
}

} // namespace

// The queue is built from the members, not the parameters, which have been moved from by then.
// This relies on m_scheduler being declared before m_requestQueue, since members are initialised
// in declaration order.
VELCachedDownloader::VELCachedDownloader(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                         IVELCachedDownloaderObserver* observer,
                                         std::shared_ptr<IProvisioningSettings> settings,
                                         const std::string& cacheFolder)
    : m_scheduler(std::move(scheduler)),
      m_observer(observer),
      m_settings(std::move(settings)),
      m_cacheFolder(fs::path(cacheFolder).lexically_normal().string()),
      m_requestQueue(std::make_unique<ProvisioningRequestQueue>(this, m_scheduler))
{
}

// Retry tasks were posted with this object as their owner, so they are cancelled first; they would
// otherwise use the queue and session released next.
VELCachedDownloader::~VELCachedDownloader()
{
    OMLOG(OM::LogDebug) << "~VELCachedDownloader";
    if (m_scheduler)
        m_scheduler->cancelTasksOfOwner(this);
    m_requestQueue.reset();
    m_httpSession.reset();
}

std::string VELCachedDownloader::downloadKey(const std::string& url, const std::string& resolvedPath)
{
    // The file is part of the key: one URL saved to two files has two
    // records, and neither can vouch for the other.
    return "dl_" + VELCrypto::makeMd5HashStr(url + '\n' + resolvedPath);
}

// Works in two passes: first on the text of the path, then on the real directories behind it. The
// result is absolute if the cache folder is, and resolving it again gives the same text, which
// writeFile relies on for its second check.
std::string VELCachedDownloader::resolvePath(const std::string& path) const
{
    if (path.empty() || m_cacheFolder.empty())
        return std::string();
    const fs::path folder(m_cacheFolder);
    fs::path candidate(path);
    if (candidate.is_relative())
        candidate = folder / candidate;
    // Normalising first removes the ".." parts: with folder /data/dl, the path a/../../x becomes
    // /data/x and is refused below.
    candidate = candidate.lexically_normal();
    // A path ending in a separator names a directory and has no file name, so it is refused too.
    if (!candidate.has_filename() || !isBelow(candidate, folder))
        return std::string();
    // Symbolic links on the way must not lead out of the folder either.
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and accepts a missing rest, so
    // subfolders that writeFile has yet to create do not cause a refusal.
    const fs::path realFolder = fs::weakly_canonical(folder, error);
    if (error)
        return std::string();
    const fs::path realParent = fs::weakly_canonical(candidate.parent_path(), error);
    // isBelow is strict, so a file placed directly in the cache folder needs the separate equality
    // test.
    if (error || (realParent != realFolder && !isBelow(realParent, realFolder)))
        return std::string();
    return candidate.string();
}

// The scheduler clock counts microseconds, while record expiry is kept in seconds. Without a
// scheduler the system clock is used.
int64_t VELCachedDownloader::nowSeconds() const
{
    return m_scheduler ? m_scheduler->now() / 1000000 : static_cast<int64_t>(std::time(nullptr));
}

bool VELCachedDownloader::downloadFile(const std::string& id, const std::string& url, const std::string& userAgent,
                                       const std::string& path, bool force)
{
    // Both retry delays start at 0, which scheduleRetryForFailedDownload reads as "no failure
    // yet". Retries reuse this object, whereas a new call to downloadFile starts a new sequence.
    auto info = std::make_shared<DownloadInfo>();
    info->id = id;
    info->url = url;
    info->path = resolvePath(path);
    if (info->path.empty()) {
        OMLOG(OM::LogWarning) << "Refused path outside the download folder for url:" << shortUrl(url);
        return false;
    }
    return doDownloadFile(info, userAgent, force);
}

// Runs on each download until it succeeds once. A failure leaves m_sessionInitialized false, so
// the next download builds a new session from scratch, with the CA bundle the settings hold by
// then.
bool VELCachedDownloader::initHttpsSession(const std::string& userAgent)
{
    m_httpSession = std::make_shared<Ombrix::VEL::HttpSession>();
    m_sessionConfiguration = std::make_shared<Ombrix::VEL::HttpSessionConfiguration>();
    m_sessionConfiguration->setHeader("User-Agent", userAgent);
    const std::string cas = m_settings ? m_settings->cas() : std::string();
    if (cas.empty()) {
        OMLOG(OM::LogWarning) << "CAs missing";
        return false;
    }
    if (!m_httpSession->init(m_sessionConfiguration, cas))
        return false;
    m_sessionInitialized = true;
    return true;
}

void VELCachedDownloader::setupClientIdentity()
{
    // The backend asks every client for its certificate, flags included. A
    // renewal replaces the keychain's identity, so each download takes the
    // current one; the session starts a fresh handle for a changed one.
    VELCertificate certificate;
    VELPrivateKey key;
    if (!m_settings || !m_settings->clientIdentity(certificate, key))
        return;
    // An unchanged certificate keeps the identity already installed in the session.
    if (m_identityCertificate && *m_identityCertificate == certificate)
        return;
    auto identity = std::make_shared<VELIdentity>();
    // A failure here does not stop the download. m_identityCertificate keeps its old value, so the
    // next download tries to install the identity again.
    if (!identity->init(certificate, key, std::string()) || !m_httpSession->setIdentity(identity)) {
        OMLOG(OM::LogWarning) << "Failed to install the client identity";
        return;
    }
    m_identityCertificate = std::make_shared<VELCertificate>(certificate);
}

// Returns true only when the record parses and its file exists. On false the caller must not use
// `saved`, which may be partly filled.
bool VELCachedDownloader::getSavedDownloadInfo(const DownloadInfo& info, SavedInfo& saved)
{
    const std::string text = m_settings ? m_settings->stringValue(downloadKey(info.url, info.path), std::string())
                                        : std::string();
    if (text.empty()) {
        OMLOG(OM::LogDebug) << "No saved download info for url:" << shortUrl(info.url);
        return false;
    }
    nlohmann::json record;
    try {
        record = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        OMLOG(OM::LogWarning) << "Could not parse saved info for url:" << shortUrl(info.url) << ", ex:" << error.what();
        return false;
    }
    if (!record.is_object()) {
        OMLOG(OM::LogWarning) << "Saved info not valid json object";
        return false;
    }
    const auto expires = record.find("expires");
    // A missing or non-integer expiry becomes 0, which doDownloadFile treats as neither fresh nor
    // expired, so it makes an unconditional request.
    saved.expires = expires != record.end() && expires->is_number_integer() ? expires->get<int64_t>() : 0;
    const auto etag = record.find("etag");
    // The record holds the bare tag; the quotes that the If-None-Match header needs are put back
    // here.
    saved.quotedEtag = "\"" + (etag != record.end() && etag->is_string() ? etag->get<std::string>() : std::string()) + "\"";
    // A record vouches for a file only while the file is there; otherwise a
    // fresh record or a 304 would report a file that nobody has.
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link at this path does not count as the
    // file.
    if (!fs::is_regular_file(fs::symlink_status(info.path, error))) {
        OMLOG(OM::LogDebug) << "Saved download info without its file for url:" << shortUrl(info.url);
        return false;
    }
    return true;
}

// Serves first attempts and retries alike. True means the file was reported, a request was queued
// or a retry is already waiting; false means that nothing was queued.
bool VELCachedDownloader::doDownloadFile(std::shared_ptr<DownloadInfo> info, const std::string& userAgent, bool force)
{
    OMLOG(OM::LogDebug) << "download file from:" << shortUrl(info->url) << ", user-agent:" << userAgent
                        << ", save to path:" << info->path;
    if (!m_sessionInitialized && !initHttpsSession(userAgent)) {
        OMLOG(OM::LogWarning) << "Failed to init HTTPS session";
        return false;
    }
    setupClientIdentity();
    m_userAgent = userAgent;
    const std::string key = downloadKey(info->url, info->path);
    // The retry task carries the download key as its name, so this finds a waiting retry for the
    // same URL and file.
    if (m_scheduler && m_scheduler->hasTask(key)) {
        OMLOG(OM::LogInfo) << "Already has delayed retry attempt waiting for same url";
        return true;
    }

    bool conditional = false;
    SavedInfo saved;
    if (!force && getSavedDownloadInfo(*info, saved)) {
        if (nowSeconds() < saved.expires) {
            OMLOG(OM::LogDebug) << "Download file exists in:" << info->path
                                << ", and not yet expired, expires at:" << static_cast<long long>(saved.expires);
            // Nothing was fetched, so the data is empty, as it is after a 304; the observer has to
            // read the file from the path.
            if (m_observer)
                m_observer->onDownloadSucceeded(info->id, info->url, info->path, std::vector<uint8_t>());
            return true;
        }
        if (saved.expires > 0) {
            OMLOG(OM::LogDebug) << "Download file exists in:" << info->path
                                << ", but has expired at:" << static_cast<long long>(saved.expires);
            conditional = true;
        }
    }
    // Entries compare by URL and path, not by id, so a second call for the same pair adds no
    // entry.
    if (std::none_of(m_downloads.begin(), m_downloads.end(), [&](const auto& d) { return *d == *info; }))
        m_downloads.push_back(info);

    auto request = std::make_shared<ProvisioningRequest>(m_scheduler, m_httpSession, info->url, userAgent,
                                                         m_settings->acceptLanguage(false), std::string());
    std::weak_ptr<int> alive = m_alive;
    // The request owns this callback, so a shared pointer to the request inside it would form a
    // cycle and keep the request alive. The weak one is locked only to read the ETag and expiry.
    std::weak_ptr<ProvisioningRequest> weakRequest = request;
    request->setSuccessCallback([this, alive, info, weakRequest](const std::vector<uint8_t>& data) {
        const auto self = alive.lock();
        const auto req = weakRequest.lock();
        if (self && req)
            handleDownloadSucceeded(info, data, req->etag(), req->expiryTime());
    });
    request->setFailureCallback([this, alive, info](PvpnError error, int status) {
        if (!alive.lock())
            return;
        // A 304 arrives through the failure callback, yet it means that the file on disk is still
        // current, so it is reported as a success and no retry is scheduled.
        if (status == 304) {
            OM::Log(OM::LogInfo, "operator()") << "Content not changed at server for url:" << shortUrl(info->url);
            removeDownload(*info);
            if (m_observer)
                m_observer->onDownloadSucceeded(info->id, info->url, info->path, std::vector<uint8_t>());
            return;
        }
        Reason reason = Reason::OtherError;
        // The HTTP status is looked at before the error code: 503 gives ServerError and 404 gives
        // RequestError. Only a failure with a status below 400 can become NetworkError, the one
        // reason that selects the short retry sequence.
        if (status >= 500)
            reason = Reason::ServerError;
        else if (status >= 400)
            reason = Reason::RequestError;
        else if (error == PvpnErrorNoConnection || error == PvpnErrorTls)
            reason = Reason::NetworkError;
        else if (error == PvpnErrorHttpStatus)
            reason = Reason::ServerError;
        OM::Log(OM::LogWarning, "operator()") << "Download failed for url:" << shortUrl(info->url)
                                              << ", err:" << static_cast<int>(error) << ", http response:" << status;
        handleDownloadFailed(info, reason);
    });
    request->useExpiry(true);
    request->useETag(true);
    if (conditional && !saved.quotedEtag.empty()) {
        OMLOG(OM::LogDebug) << "Using ETag:" << saved.quotedEtag;
        request->velRequest().options().setHeader("If-None-Match", saved.quotedEtag);
    }
    // Callbacks and headers are set before this call, because the queue may pass the request to
    // sendRequest.
    const bool queued = m_requestQueue->queueRequest(request, false);
    OMLOG(OM::LogDebug) << "Download request queued:" << (queued ? "yes" : "no");
    // A refused request gets no retry and no report; the false result is all the caller learns.
    if (!queued)
        removeDownload(*info);
    return queued;
}

// Called by the queue when a request may go out. The completion callback is what moves the queue
// on to its next request.
void VELCachedDownloader::sendRequest(std::shared_ptr<ProvisioningRequest> request)
{
    if (!request)
        return;
    OMLOG(OM::LogDebug) << "download starting from url:" << shortUrl(request->url());
    std::weak_ptr<int> alive = m_alive;
    request->setCompletedCallback([this, alive](const std::string& url, bool succeeded) {
        if (!alive.lock())
            return;
        // Only the request at the front may advance the queue; a completion for another URL is
        // logged and leaves the order alone.
        const auto front = m_requestQueue->front();
        if (front && front->url() == url)
            m_requestQueue->processNextRequest(succeeded);
        else
            OM::Log(OM::LogWarning, "operator()") << "finished request is not current: " << shortUrl(url);
    });
    request->send();
}

void VELCachedDownloader::removeDownload(const DownloadInfo& info)
{
    const auto it = std::find_if(m_downloads.begin(), m_downloads.end(), [&](const auto& d) { return *d == info; });
    if (it != m_downloads.end())
        m_downloads.erase(it);
}

bool VELCachedDownloader::writeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    // Checked again: the folder may have changed since the call.
    if (resolvePath(path) != path)
        return false;
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (error)
        return false;
    // The temporary file sits beside its target, so the rename stays within one directory and
    // readers see either the old file or the complete new one.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Flushing brings buffered write errors to light before the check; a failed open is caught
        // by the same check. The inner block closes the stream before the rename.
        out.flush();
        if (!out) {
            fs::remove(temporary, error);
            return false;
        }
    }
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// The file is written before its record, so a failed write cannot leave a new record describing
// content that was never stored.
void VELCachedDownloader::handleDownloadSucceeded(const std::shared_ptr<DownloadInfo>& info,
                                                  const std::vector<uint8_t>& data, const std::string& etag,
                                                  int64_t expiryTime)
{
    removeDownload(*info);
    info->networkRetryDelaySecs = 0;
    info->otherRetryDelaySecs = 0;
    if (data.empty()) {
        OMLOG(OM::LogWarning) << "No data to save from url:" << shortUrl(info->url);
        handleDownloadFailed(info, Reason::EmptyResponse);
        return;
    }
    OMLOG(OM::LogInfo) << "saving data from url:" << shortUrl(info->url) << ", size of data:" << data.size();
    if (!writeFile(info->path, data)) {
        OMLOG(OM::LogWarning) << "Could not write file for url:" << shortUrl(info->url);
        handleDownloadFailed(info, Reason::OtherError);
        return;
    }
    saveDownloadInfo(*info, etag, expiryTime);
    if (m_observer)
        m_observer->onDownloadSucceeded(info->id, info->url, info->path, data);
}

void VELCachedDownloader::saveDownloadInfo(const DownloadInfo& info, std::string etag, int64_t expiry)
{
    etag = stripQuotes(etag);
    // An expiry of 0 or less means that none was given, so the file counts as fresh for
    // kDefaultFreshnessSecs from now.
    if (expiry <= 0) {
        OMLOG(OM::LogDebug) << "Use default expiration";
        expiry = nowSeconds() + kDefaultFreshnessSecs;
    }
    OMLOG(OM::LogDebug) << "Save dl info for url:" << shortUrl(info.url) << ", etag:" << etag
                        << ", expires:" << static_cast<long long>(expiry);
    if (m_settings)
        m_settings->setStringValue(downloadKey(info.url, info.path), nlohmann::json{{"etag", etag}, {"expires", expiry}}.dump());
}

// Returns the delay in seconds, or 0 when no retry was posted, which handleDownloadFailed passes
// on to the observer as a flag.
int64_t VELCachedDownloader::scheduleRetryForFailedDownload(const std::shared_ptr<DownloadInfo>& info, Reason reason)
{
    // The reference makes the new delay persist in the shared DownloadInfo. Network and other
    // failures advance separate counters, so one kind does not lengthen the wait of the other.
    int64_t& delay = reason == Reason::NetworkError ? info->networkRetryDelaySecs : info->otherRetryDelaySecs;
    if (delay == 0)
        delay = reason == Reason::NetworkError ? m_networkRetryDelaySecs : m_otherRetryDelaySecs;
    else
        delay = std::min<int64_t>(delay * 2, m_maxRetryDelaySecs);
    const int64_t used = std::min(delay, m_maxRetryDelaySecs);
    OMLOG(OM::LogInfo) << "Scheduling retry for download url:" << shortUrl(info->url)
                       << ", in secs:" << static_cast<long long>(used);
    if (!m_scheduler || used <= 0)
        return 0;
    std::weak_ptr<int> alive = m_alive;
    // The task replaces one with the same key, so a URL and file have at most one retry pending.
    // The delay is passed in milliseconds.
    m_scheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
                                       downloadKey(info->url, info->path),
                                       [this, alive, info] {
                                           if (!alive.lock())
                                               return;
                                           OM::Log(OM::LogInfo, "operator()") << "Doing download retry";
                                           // The retry uses the user agent of the latest download,
                                           // and it is unforced, so the saved record is consulted
                                           // again.
                                           doDownloadFile(info, m_userAgent, false);
                                       },
                                       this),
                                   used * 1000);
    return used;
}

void VELCachedDownloader::handleDownloadFailed(const std::shared_ptr<DownloadInfo>& info, Reason reason)
{
    OMLOG(OM::LogInfo) << "failed url:" << shortUrl(info->url) << ", reason:" << static_cast<int>(reason);
    removeDownload(*info);
    // The retry is scheduled first so that the observer can be told whether another attempt will
    // follow.
    const bool scheduled = scheduleRetryForFailedDownload(info, reason) > 0;
    if (!scheduled)
        OMLOG(OM::LogWarning) << "Failed to schedule download retry";
    if (m_observer)
        m_observer->onDownloadFailed(info->id, info->url, info->path, reason, scheduled);
}
