// OMUConfiguration: the framework's own settings, read once at
// initialisation from a JSON file the installation places beside the
// framework (OMDataUpstream.framework/Resources/OMDataUpstream.json in the
// application's Frameworks folder):
//
//   {"CABundle": "/path/ca.pem",        extra trust anchors for uploads (PEM),
//                                       on top of the system's store
//    "CacheLimitBytes": 524288,         most bytes the event cache may hold
//    "RetryDelaySeconds": 5,            first wait after a failed upload,
//    "MaxRetryDelaySeconds": 300}       doubled per failure up to this
//
// A missing file gives the defaults; a malformed file or member gives the
// defaults for what it spoils, with a reason in `problems`.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct OMUConfiguration {
    static constexpr long long kDefaultCacheLimitBytes = 512 * 1024;

    std::string caBundle;
    long long cacheLimitBytes = kDefaultCacheLimitBytes;
    std::chrono::seconds retryDelay{5};
    std::chrono::seconds maxRetryDelay{300};
    std::vector<std::string> problems;

    static std::string defaultPath();
    static OMUConfiguration load(const std::string& path);
};
