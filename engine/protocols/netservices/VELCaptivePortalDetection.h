// VELCaptivePortalDetection: one check of whether the current network holds
// the engine behind a captive portal, a network that answers web requests
// with its own login page.
//
// Contract:
// - Two plain-HTTP probes go to known connectivity-check endpoints; their
//   answers are compared with what those endpoints return when nothing
//   intervenes. The probe hosts are resolved with VELCustomDnsResolver, not
//   the system resolver; each probe URL then carries the first IPv4 address
//   and the host name travels in the "Host" header.
// - Every step after an asynchronous answer (resolver worker, HTTP session
//   thread) is handed to the scheduler as a delay-0 task, so the scheduler
//   thread does all the deciding and the observer is called there, once per
//   check, outside the check's lock.
// - The answers never reach this object directly: the resolver callback, the
//   request completion and the posted tasks hold only a weak reference to
//   the check's shared state and do nothing once it is gone or marked
//   deleted. Destroying the object therefore ends the check with no further
//   call to the observer.
#pragma once

#include "engine/core/IVELCaptivePortalDetection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Ombrix {
namespace VEL {
class HttpSession;
}
} // namespace Ombrix

class VELCaptivePortalDetection : public IVELCaptivePortalDetection {
public:
    struct CaptivePortalDetectionInfo {
        std::string mUrl;
        int32_t mExpectedResponseCode = 0;
        std::string mExpectedContent; // empty: the body is not compared
        int32_t mCheckState = 0;      // 0 not probed, 1 portal seen, 2 no portal seen
        std::string mHostname;
        bool mNeedsResolving = true;
        bool mNetProblem = false;
    };
    // The two probe endpoints' host names and how long resolving one may take.
    struct ProbeHosts {
        std::string host1; // serves the fixed "Success" page
        std::string host2; // answers with an empty 204
        std::chrono::milliseconds resolverCutOff{9000};
    };

    static constexpr int32_t kNotChecked = 0;
    static constexpr int32_t kPortalSeen = 1;
    static constexpr int32_t kNoPortalSeen = 2;
    static const char* const kExpectedPage;

    VELCaptivePortalDetection(std::shared_ptr<VEL::TaskScheduler> scheduler, Ombrix::VEL::HttpSession* httpSession,
                              IVELCaptivePortalDetectionObserver* observer, ProbeHosts hosts);
    ~VELCaptivePortalDetection() override;
    VELCaptivePortalDetection(const VELCaptivePortalDetection&) = delete;
    VELCaptivePortalDetection& operator=(const VELCaptivePortalDetection&) = delete;

    // Starts a check; false when its first step could not be started.
    bool checkIfConnectedToCaptivePortalAsync() override;

    class Check;

private:
    std::shared_ptr<Check> mCheck;
};
