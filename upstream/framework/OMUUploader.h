// OMUUploader: posts one batch of events to the upload endpoint over HTTPS
// with libcurl.
//
// Only https is spoken and redirects are not followed, so a batch never
// leaves for another place than the endpoint. The server is trusted when
// its chain ends at a certificate of the system's store or of the extra CA
// bundle of the framework's configuration. Every transfer is bounded in
// time. One call at a time per uploader.
#pragma once

#include <chrono>
#include <string>

class OMUUploader {
public:
    struct Result {
        bool ok = false;    // the server answered 2xx
        long status = 0;    // HTTP status, 0 when none came
        std::string error;  // why it failed, for the log
    };

    // `caBundle` may be empty (the system's store alone).
    explicit OMUUploader(std::string caBundle, std::chrono::seconds timeout = std::chrono::seconds(30));

    Result post(const std::string& url, const std::string& jsonBody) const;

    // libcurl's process-wide set-up; call once before threads use it.
    static void globalInit();

private:
    std::string m_caBundle;
    std::chrono::seconds m_timeout;
};
