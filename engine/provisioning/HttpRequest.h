// HttpRequest: the unit an HttpSession queues: its options and a completion
// callback. Held by shared pointer; the session keeps its own reference while
// the request waits or runs, so a request may outlive its owner.
//
// The callback runs under the request's own mutex. Replacing it with an empty
// one therefore waits for a call in progress, and no call happens after it
// returns: an owner that clears the callback before going away is safe even
// while the session still holds the request.
#pragma once

#include "engine/provisioning/HttpSessionTypes.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Ombrix {
namespace VEL {

class HttpRequest {
public:
    using Callback = std::function<void(ResponseCallbackArgs&)>;

    HttpRequest();

    // Not locked: called by the owner before queueing.
    void setOptions(std::shared_ptr<HttpRequestOptions> options) { m_options = std::move(options); }
    std::shared_ptr<HttpRequestOptions> options() const { return m_options; }

    void setCallback(Callback callback);
    // Calls the callback, if any, under the request mutex.
    void complete(ResponseCallbackArgs& args);

private:
    std::shared_ptr<HttpRequestOptions> m_options;
    std::recursive_mutex m_mutex;
    Callback m_callback;
};

} // namespace VEL
} // namespace Ombrix
