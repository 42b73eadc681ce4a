/*
 * Runs an HTTP exchange by installing an internal completion handler on the request and queueing
 * it on the session. On completion the transport's result is translated into the response record,
 * which then goes to the owner's callback. The private object holds the request, options and
 * record across restarts.
 */
#include "engine/provisioning/VELRequest.h"

#include "common/Log.h"

class VELRequestPrivate {
public:
    // One record serves all starts of this object, so a receiver that keeps the pointer sees it
    // change after a restart.
    std::shared_ptr<VELRequestResponse> response = std::make_shared<VELRequestResponse>();
    VELRequest::Callback callback;
    std::shared_ptr<Ombrix::VEL::HttpRequest> httpRequest = std::make_shared<Ombrix::VEL::HttpRequest>();
    std::shared_ptr<Ombrix::VEL::HttpRequestOptions> options = std::make_shared<Ombrix::VEL::HttpRequestOptions>();
    Ombrix::VEL::HttpSession* session = nullptr;

    void completed(Ombrix::VEL::ResponseCallbackArgs& args);
};

void VELRequestPrivate::completed(Ombrix::VEL::ResponseCallbackArgs& args)
{
    OMLOG(OM::LogDebug) << "startRequest:" << "HTTP status:" << args.httpStatus << "error:" << args.errorType;
    // Only TLS failures keep their own code; any other failure becomes TransferError. An HTTP
    // status such as 404 does not affect `error`, so callers must check both.
    switch (args.errorType) {
    case Ombrix::VEL::ResponseCallbackArgs::NoError:
        response->error = VELRequestResponse::NoError;
        break;
    case Ombrix::VEL::ResponseCallbackArgs::TlsError:
        response->error = VELRequestResponse::TlsError;
        break;
    default:
        response->error = VELRequestResponse::TransferError;
        break;
    }
    response->httpStatus = args.httpStatus;
    for (const auto& header : args.headers)
        response->headers[header.first] = header.second;
    response->body = std::move(args.body);
    if (callback)
        callback(response);
}

VELRequest::VELRequest(Ombrix::VEL::HttpSession* session) : d(std::make_shared<VELRequestPrivate>())
{
    d->session = session;
    d->options->method = Ombrix::VEL::HttpRequestOptions::Get;
    // One minute unless the owner changes it through options().
    d->options->timeoutMs = 60000;
}

VELRequest::~VELRequest()
{
    // Waits for a completion being delivered now; none comes afterwards.
    d->httpRequest->setCallback(nullptr);
}

Ombrix::VEL::HttpRequestOptions& VELRequest::options()
{
    return *d->options;
}

void VELRequest::setCallback(Callback callback)
{
    d->callback = std::move(callback);
}

bool VELRequest::startRequest()
{
    // A raw pointer avoids an ownership cycle from private object to request to callback and back.
    // It stays valid because the destructor clears the callback before releasing `d`.
    VELRequestPrivate* priv = d.get();
    // Callback and options are set before queueing, since the worker thread may complete the
    // request before queueRequest returns.
    d->httpRequest->setCallback([priv](Ombrix::VEL::ResponseCallbackArgs& args) { priv->completed(args); });
    d->httpRequest->setOptions(d->options);
    if (!d->session)
        return false;
    return d->session->queueRequest(d->httpRequest);
}
