// IVELCachedDownloaderObserver: receives the results of VELCachedDownloader
// on the scheduler thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IVELCachedDownloaderObserver {
public:
    enum DownloadFailureReason : int {
        NetworkError = 2,  // connection or TLS failure
        ServerError = 3,   // status 500 or above, or an unusable reply
        RequestError = 4,  // status 400 to 499
        EmptyResponse = 6, // status 200 without a body
        OtherError = 7,
    };

    virtual ~IVELCachedDownloaderObserver() = default;
    // The file at path is current: `data` is its new content, or empty when
    // the file there is still valid (fresh, or unchanged on the server).
    virtual void onDownloadSucceeded(const std::string& id, const std::string& url, const std::string& path,
                                     const std::vector<uint8_t>& data) = 0;
    virtual void onDownloadFailed(const std::string& id, const std::string& url, const std::string& path,
                                  DownloadFailureReason reason, bool retryScheduled) = 0;
};
