/*
 * Pairs a request's options, which start as a default object and not null, with a callback that
 * complete() runs on the calling thread.
 */
#include "engine/provisioning/HttpRequest.h"

namespace Ombrix {
namespace VEL {

HttpRequest::HttpRequest() : m_options(std::make_shared<HttpRequestOptions>()) {}

void HttpRequest::setCallback(Callback callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void HttpRequest::complete(ResponseCallbackArgs& args)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_callback)
        m_callback(args);
}

} // namespace VEL
} // namespace Ombrix
