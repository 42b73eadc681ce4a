// VELAnalyticsClient: hands analytics events to the upstream analytics
// service over VELAnalyticsProtocol, one one-way message per event; nobody
// waits for an answer or learns whether the service received it.
//
// The caller prepares JSON texts (an event's context, the application data
// every event carries); toDict turns each into a dictionary: an empty text
// is "no dictionary" (null), any other text must be a JSON object. A text
// that is no JSON or no object is logged under toDict and the event is not
// sent. Numbers with a fraction travel as their decimal text, since the
// channel carries no floating-point values. Event contents never reach the
// log.
//
// Every event opens its own connection to the agent named by
// getUpstreamServiceName (none in builds without an analytics service: the
// event then goes nowhere): the caller's own user's agent, or, for root (the
// helper tool), the console user's (none without a console user). The
// agent's user is checked before anything is sent. The connection is
// invalidated 5 seconds later by the closer, which holds it until then. The
// closer is a seam so tests can run the closing themselves.
//
// One process-wide instance; the stored application data takes no lock, so
// it is set and used from one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace OM::Xpc {
class RemoteProxy;
class Value;
} // namespace OM::Xpc

// What the caller tells about an error with an action or a view event.
struct VELAnalyticsErrorDescription {
    std::string code;
    std::string reason;
    std::string category;
    std::string message;
};

class VELAnalyticsClient {
public:
    using Closer = std::function<void(std::chrono::milliseconds delay, std::function<void()> close)>;
    static constexpr std::chrono::milliseconds kInvalidateDelay{5000};

    static VELAnalyticsClient& instance();

    // A client with its own closer (tests); instance() uses a closer thread.
    explicit VELAnalyticsClient(Closer closer = {});
    ~VELAnalyticsClient();
    VELAnalyticsClient(const VELAnalyticsClient&) = delete;
    VELAnalyticsClient& operator=(const VELAnalyticsClient&) = delete;

    bool isEnabled() const { return true; }
    bool setAppData(const std::string& version, const std::string& appData);

    void trackLaunchEvent();
    // False (and nothing sent) when the context or the application data is
    // not a JSON object.
    bool trackApplicationActionEvent(const std::string& actionId, const std::string& context,
                                     const VELAnalyticsErrorDescription& error);
    bool trackUserInteraction(const std::string& viewId, const std::string& context,
                              const VELAnalyticsErrorDescription& error);

    // `dict` becomes the object's dictionary, or null for an empty text;
    // false for anything that is not a JSON object.
    static bool toDict(const std::string& json, OM::Xpc::Value& dict);

    // A fresh connection's proxy, or null when this build has no analytics
    // service.
    std::unique_ptr<OM::Xpc::RemoteProxy> connect();

    class Private;

private:
    std::shared_ptr<Private> d;
};
