// VELRequest: one HTTP request over an HttpSession with one response record
// handed to its owner's callback.
//
// - The owner fills `options()` and sets the callback before the first
//   `startRequest`; it may start the same object again after a completion or
//   a refused start (retries do so), changing the options in between.
// - The callback runs on the session's worker thread; it should copy what it
//   needs and post further work elsewhere.
// - Destroying the object waits for a callback in progress and rules out any
//   later one, even while the session still holds the request.
#pragma once

#include "engine/provisioning/HttpRequest.h"
#include "engine/provisioning/HttpSession.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct VELRequestResponse {
    enum Error : int { NoError = 0, TlsError = 1, TransferError = 2 };

    int httpStatus = 0;
    int error = NoError;
    std::vector<uint8_t> body;
    std::map<std::string, std::string> headers;
};

class VELRequestPrivate;

class VELRequest {
public:
    using Callback = std::function<void(std::shared_ptr<VELRequestResponse>)>;

    explicit VELRequest(Ombrix::VEL::HttpSession* session);
    ~VELRequest();
    VELRequest(const VELRequest&) = delete;
    VELRequest& operator=(const VELRequest&) = delete;

    Ombrix::VEL::HttpRequestOptions& options();
    void setCallback(Callback callback);
    // True when the session accepted the request; the callback follows once.
    bool startRequest();

private:
    std::shared_ptr<VELRequestPrivate> d;
};
