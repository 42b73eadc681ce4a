// VELCachedDownloader: downloads files from the backend into its own cache
// folder and remembers the ETag and expiry of each download, so that a fresh
// file is not fetched again and an expired one is asked for conditionally.
//
// - Its own HTTPS session and request queue: downloads never wait behind
//   provisioning requests. Each download presents the client identity the
//   keychain holds at that moment, so a renewed certificate is used at once.
// - A download record ("dl_" + MD5 of URL and file) belongs to one URL and
//   one file. It counts only while that file exists: a record without its
//   file would report success for a file nobody has.
// - Files are written only inside the cache folder, atomically (temporary
//   file, then rename). A path that leads outside it (absolute elsewhere,
//   "..", a symbolic link out) is refused before anything is sent.
// - A failed download is retried on its own: after a network failure in
//   60, 120, 240 ... seconds, after any other in 1800, 3600 ... seconds,
//   each capped at 7200; a success resets both sequences.
// - Every failed request ends in exactly one onDownloadFailed, after its
//   retry was scheduled.
// Scheduler thread only, except that the queue may hand a delayed request to
// sendRequest from its timer.
#pragma once

#include "engine/provisioning/IProvisioningRequestSendHandler.h"
#include "engine/provisioning/IVELCachedDownloaderObserver.h"
#include "engine/provisioning/PvpnError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ombrix {
namespace VEL {
class HttpSession;
class HttpSessionConfiguration;
} // namespace VEL
} // namespace Ombrix
namespace VEL {
class TaskScheduler;
}
class IProvisioningSettings;
class ProvisioningRequest;
class VELCertificate;
class ProvisioningRequestQueue;

class VELCachedDownloader : public IProvisioningRequestSendHandler {
public:
    static constexpr int64_t kDefaultFreshnessSecs = 2592000; // 30 days
    static constexpr int64_t kMaxRetryDelaySecs = 7200;
    static constexpr int64_t kNetworkRetryDelaySecs = 60;
    static constexpr int64_t kOtherRetryDelaySecs = 1800;

    struct DownloadInfo {
        std::string id;
        std::string url;
        std::string path; // resolved, inside the cache folder
        int64_t networkRetryDelaySecs = 0;
        int64_t otherRetryDelaySecs = 0;

        bool operator==(const DownloadInfo& other) const { return url == other.url && path == other.path; }
    };

    // `settings` gives the CA bundle, the client identity, the language and
    // keeps the download records.
    VELCachedDownloader(std::shared_ptr<VEL::TaskScheduler> scheduler, IVELCachedDownloaderObserver* observer,
                        std::shared_ptr<IProvisioningSettings> settings, const std::string& cacheFolder);
    ~VELCachedDownloader() override;
    VELCachedDownloader(const VELCachedDownloader&) = delete;
    VELCachedDownloader& operator=(const VELCachedDownloader&) = delete;

    // `path`: a file inside the cache folder, relative to it or absolute.
    // True when queued, when the file is still fresh (the observer was told)
    // or when a retry for the same URL and file is waiting; false otherwise,
    // and nothing will be reported for this call.
    bool downloadFile(const std::string& id, const std::string& url, const std::string& userAgent,
                      const std::string& path, bool force);
    void sendRequest(std::shared_ptr<ProvisioningRequest> request) override;

    // The settings key of a download record (also the name of its retry task).
    static std::string downloadKey(const std::string& url, const std::string& resolvedPath);
    // The file's place inside the cache folder; empty when it is outside.
    std::string resolvePath(const std::string& path) const;
    const std::string& cacheFolder() const { return m_cacheFolder; }

private:
    struct SavedInfo {
        std::string quotedEtag;
        int64_t expires = 0;
    };

    bool doDownloadFile(std::shared_ptr<DownloadInfo> info, const std::string& userAgent, bool force);
    bool initHttpsSession(const std::string& userAgent);
    void setupClientIdentity();
    bool getSavedDownloadInfo(const DownloadInfo& info, SavedInfo& saved);
    void handleDownloadSucceeded(const std::shared_ptr<DownloadInfo>& info, const std::vector<uint8_t>& data,
                                 const std::string& etag, int64_t expiryTime);
    void handleDownloadFailed(const std::shared_ptr<DownloadInfo>& info,
                              IVELCachedDownloaderObserver::DownloadFailureReason reason);
    void saveDownloadInfo(const DownloadInfo& info, std::string etag, int64_t expiry);
    int64_t scheduleRetryForFailedDownload(const std::shared_ptr<DownloadInfo>& info,
                                           IVELCachedDownloaderObserver::DownloadFailureReason reason);
    bool writeFile(const std::string& path, const std::vector<uint8_t>& data);
    void removeDownload(const DownloadInfo& info);
    int64_t nowSeconds() const;

    const std::shared_ptr<VEL::TaskScheduler> m_scheduler;
    std::shared_ptr<Ombrix::VEL::HttpSession> m_httpSession;
    std::shared_ptr<Ombrix::VEL::HttpSessionConfiguration> m_sessionConfiguration;
    IVELCachedDownloaderObserver* const m_observer;
    const std::shared_ptr<IProvisioningSettings> m_settings;
    const std::string m_cacheFolder;
    bool m_sessionInitialized = false;
    // The certificate of the identity the session presents.
    std::shared_ptr<VELCertificate> m_identityCertificate;
    std::unique_ptr<ProvisioningRequestQueue> m_requestQueue;
    std::string m_userAgent;
    int64_t m_maxRetryDelaySecs = kMaxRetryDelaySecs;
    int64_t m_networkRetryDelaySecs = kNetworkRetryDelaySecs;
    int64_t m_otherRetryDelaySecs = kOtherRetryDelaySecs;
    std::vector<std::shared_ptr<DownloadInfo>> m_downloads;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
