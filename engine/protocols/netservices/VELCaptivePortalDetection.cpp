/*
 * Checks for a captive portal by sending two HTTP probes, one after the other, and comparing the
 * answers with the expected ones. Check first resolves the host names, in list order and one at a
 * time, and only then sends requests. Answers from the resolver or the HTTP request update the
 * matching entry of mInfos under mCheckMutex and post the next step to the scheduler. Once no
 * entry is left unprobed, the observer gets the combined verdict. stop() ends the sequence by
 * raising mDeleted, cancelling posted tasks and waiting for the request and the resolver.
 */
#include "engine/protocols/netservices/VELCaptivePortalDetection.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/VELStringUtil.h"
#include "engine/protocols/netservices/VELCustomDnsResolver.h"
#include "engine/provisioning/VELRequest.h"

#include <atomic>
#include <list>
#include <mutex>

// Compared without regard to letter case, after the received body is trimmed at both ends; white
// space inside the page still counts as a difference.
const char* const VELCaptivePortalDetection::kExpectedPage =
    "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>";

namespace {

const char kCaptiveTrimmed[] = " \t\r\n";

// Strips the listed white space from both ends only. For a space, CR, LF, "OK", LF the first kept
// index is 3 and the last is 4, so two characters are copied.
std::string trimCaptiveBody(const std::string& body)
{
    const size_t first = body.find_first_not_of(kCaptiveTrimmed);
    // An empty or all-blank body has no first character to keep; without this return the length
    // below would be computed from npos.
    if (first == std::string::npos)
        return std::string();
    const size_t last = body.find_last_not_of(kCaptiveTrimmed);
    return body.substr(first, last - first + 1);
}

} // namespace

// The state of one check, shared with every asynchronous answer through weak
// references; the owning VELCaptivePortalDetection holds the only strong one
// outside a running step.
class VELCaptivePortalDetection::Check : public std::enable_shared_from_this<Check> {
public:
    using Info = CaptivePortalDetectionInfo;

    Check(std::shared_ptr<VEL::TaskScheduler> scheduler, Ombrix::VEL::HttpSession* httpSession,
          IVELCaptivePortalDetectionObserver* observer, ProbeHosts hosts)
        : mScheduler(std::move(scheduler)), mHttpSession(httpSession), mObserver(observer), mHosts(std::move(hosts))
    {
    }

    bool start();
    void stop();

private:
    // Takes one step: resolves the next host, or, with no host left to resolve, sends the next
    // probe. False means that nothing was started, which includes having nothing left to do.
    bool doNextUncheckedRequest();
    // Runs on the resolver's worker thread, so it only records the result and posts the
    // continuation.
    void resolvingCompleted(VELCustomDnsResolver::ResultList results);
    void continueCheckAfterResolvingCompletion();
    void onReceivedReply(const std::shared_ptr<VELRequestResponse>& response, const std::string& url);
    void notifyCheckResult();
    void deleteCurrentWebRequest();
    // post() takes a member function returning void, while doNextUncheckedRequest() returns bool;
    // this wrapper bridges the two.
    void postedNextRequest() { doNextUncheckedRequest(); }
    // Hands `step` to the scheduler thread; it runs only while this check
    // still exists.
    void post(void (Check::*step)());

    static std::shared_ptr<Info> makeProbe(const std::string& host, const std::string& path, int32_t code,
                                           const std::string& content);

    const std::shared_ptr<VEL::TaskScheduler> mScheduler;
    // Not owned: the session has to outlive the check.
    Ombrix::VEL::HttpSession* const mHttpSession;
    // Not owned. stop() sets it to null under mCheckMutex, so read it under that lock and call the
    // observer after releasing it.
    IVELCaptivePortalDetectionObserver* mObserver;
    const ProbeHosts mHosts;
    std::list<std::shared_ptr<Info>> mInfos;
    // Guards mInfos, mResolver, mObserver and mResolvingReported. Don't hold it while destroying a
    // request or a resolver, since both wait for callbacks that take it.
    std::recursive_mutex mCheckMutex;
    // Guards mCurrentRequest alone. Where both locks are needed, mCheckMutex is taken first.
    std::recursive_mutex mRequestMutex;
    std::shared_ptr<VELCustomDnsResolver> mResolver;
    std::shared_ptr<VELRequest> mCurrentRequest;
    // Atomic because stop() sets it, and onReceivedReply() first reads it, without holding
    // mCheckMutex.
    std::atomic<bool> mDeleted{false};
    // Whether the observer heard that every probe host is resolved: the
    // last two resolutions can both find everything resolved when the second
    // finishes before the first's continuation looks.
    bool mResolvingReported = false;
};

std::shared_ptr<VELCaptivePortalDetection::Check::Info>
VELCaptivePortalDetection::Check::makeProbe(const std::string& host, const std::string& path, int32_t code,
                                            const std::string& content)
{
    // The remaining fields keep their defaults: not probed, no network problem, and still to be
    // resolved, which is what makes doNextUncheckedRequest() start with the resolver.
    auto info = std::make_shared<Info>();
    info->mUrl = "http://" + host + path;
    info->mExpectedResponseCode = code;
    info->mExpectedContent = content;
    info->mHostname = host;
    return info;
}

// Rebuilds the probe list with a fresh resolver and takes the first step on the caller's thread;
// the later steps run as posted tasks.
bool VELCaptivePortalDetection::Check::start()
{
    OM::Log(OM::LogInfo, "checkIfConnectedToCaptivePortalAsync");
    std::shared_ptr<VELCustomDnsResolver> previous;
    {
        std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
        mInfos.clear();
        previous = std::move(mResolver);
        mResolver = std::make_shared<VELCustomDnsResolver>(mHosts.resolverCutOff);
        mInfos.push_back(makeProbe(mHosts.host1, "/hotspot-detect.html", 200, kExpectedPage));
        // With empty expected content only the status code decides: 204 passes, while a login page
        // sent with 200 counts as a portal.
        mInfos.push_back(makeProbe(mHosts.host2, "/generate_204", 204, std::string()));
    }
    // Dropping the previous resolver waits for its worker, whose callback
    // takes the check lock: never while holding it.
    previous.reset();
    return doNextUncheckedRequest();
}

void VELCaptivePortalDetection::Check::post(void (Check::*step)())
{
    // weak_from_this() needs an existing shared owner, so nothing that posts may be called from
    // the constructor.
    std::weak_ptr<Check> weak = weak_from_this();
    // The task carries this as its owner, the same key that stop() passes to cancelTasksOfOwner().
    // It is never used to reach the object; that goes through the weak reference.
    mScheduler->postTask(std::make_unique<VEL::FuncTask>(
                             [weak, step] {
                                 if (auto check = weak.lock())
                                     ((*check).*step)();
                             },
                             this),
                         0);
}

bool VELCaptivePortalDetection::Check::doNextUncheckedRequest()
{
    OM::Log(OM::LogDebug, "doNextUncheckedRequest");
    // Has to come before the lock is taken: releasing a request can wait for onReceivedReply(),
    // which needs mCheckMutex.
    deleteCurrentWebRequest();
    std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
    if (mDeleted) {
        OM::Log(OM::LogDebug, "doNextUncheckedRequest") << "doNextUncheckedRequest skipped due deletion";
        return false;
    }
    // Resolving goes before probing, so no request leaves until both hosts are done. The loop
    // returns at the first unresolved entry because the resolver takes one name at a time.
    for (const auto& info : mInfos) {
        if (!info->mNeedsResolving)
            continue;
        std::weak_ptr<Check> weak = weak_from_this();
        return mResolver->resolveHostNameAsync(
            [weak](VELCustomDnsResolver::ResultList results) {
                if (auto check = weak.lock())
                    check->resolvingCompleted(std::move(results));
            },
            info->mHostname, true);
    }
    std::shared_ptr<Info> probe;
    for (const auto& info : mInfos) {
        if (info->mCheckState == kNotChecked) {
            probe = info;
            break;
        }
    }
    // Each entry has already been probed, so there is nothing to start.
    if (!probe)
        return false;
    auto request = std::make_shared<VELRequest>(mHttpSession);
    request->options().url = probe->mUrl;
    request->options().method = Ombrix::VEL::HttpRequestOptions::Get;
    // After resolving, the URL may hold a bare address, and the server then needs this header to
    // know which site is meant.
    if (!probe->mHostname.empty())
        request->options().setHeader("Host", probe->mHostname);
    // The request is owned by the check and its callback refers back to the check; a strong
    // reference here would form a cycle that keeps both alive.
    std::weak_ptr<Check> weak = weak_from_this();
    // Copied into the callback so that the reply can be matched to its entry even if mInfos has
    // been rebuilt meanwhile.
    const std::string url = probe->mUrl;
    request->setCallback([weak, url](std::shared_ptr<VELRequestResponse> response) {
        OM::Log(OM::LogInfo, "operator()") << "VELCaptivePortalCheck, HTTP request completed";
        auto check = weak.lock();
        if (!check) {
            OM::Log(OM::LogDebug, "operator()") << "VELCaptivePortalCheck, HTTP request completion ignored due deletion";
            return;
        }
        check->onReceivedReply(response, url);
    });
    {
        // Stored before it is started, so that deleteCurrentWebRequest() can find and release it
        // from the moment a completion is possible.
        std::lock_guard<std::recursive_mutex> requestLock(mRequestMutex);
        mCurrentRequest = request;
    }
    const bool started = request->startRequest();
    if (!started)
        OM::Log(OM::LogWarning, "doNextUncheckedRequest") << "Failed to send request to url:" << probe->mUrl;
    return started;
}

void VELCaptivePortalDetection::Check::resolvingCompleted(VELCustomDnsResolver::ResultList results)
{
    OM::Log(OM::LogInfo, "resolvingCompleted")
        << "captive portal hostname resolving completed, num results:" << results.size();
    std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
    // Names are resolved one at a time in list order, so the first entry still marked unresolved
    // is the one these results belong to.
    std::shared_ptr<Info> probe;
    for (const auto& info : mInfos) {
        if (info->mNeedsResolving) {
            probe = info;
            break;
        }
    }
    if (!probe) {
        OM::Log(OM::LogWarning, "resolvingCompleted") << "No resolving infos left";
        return;
    }
    // Cleared for a failed lookup too: the name is not tried again, and the probe goes out with
    // the host name still in its URL.
    probe->mNeedsResolving = false;
    if (results.empty()) {
        OM::Log(OM::LogWarning, "resolvingCompleted") << "No results, use hostname";
    } else {
        // Only the first address is used. mHostname stays as it was, since the Host header is
        // built from it.
        const std::string url = replaceAll(probe->mUrl, probe->mHostname, results.front().mAddress);
        OM::Log(OM::LogInfo, "resolvingCompleted") << "Using url:" << url << " for hostname:" << probe->mHostname;
        probe->mUrl = url;
    }
    OM::Log(OM::LogDebug, "resolvingCompleted") << "Dispatch to main thread";
    // The next resolution can't be started from here: this is the worker's own thread, and
    // resolveHostNameAsync() joins the previous worker before it starts another.
    post(&Check::continueCheckAfterResolvingCompletion);
}

// Takes the next step first and then tells the observer, once, that the hosts are resolved. With
// two hosts, the first run normally starts the second lookup and reports nothing; the second run
// sends the first probe and reports.
void VELCaptivePortalDetection::Check::continueCheckAfterResolvingCompletion()
{
    OM::Log(OM::LogDebug, "continueCheckAfterResolvingCompletion");
    {
        std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
        if (mDeleted) {
            OM::Log(OM::LogDebug, "continueCheckAfterResolvingCompletion")
                << "continueCheckAfterResolvingCompletion skipped due deletion";
            return;
        }
    }
    // Not under the check lock: sending the next probe releases the previous
    // request, which waits for a completion that itself takes the lock.
    doNextUncheckedRequest();
    IVELCaptivePortalDetectionObserver* observer = nullptr;
    bool report = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
        observer = mObserver;
        bool allResolved = true;
        for (const auto& info : mInfos)
            allResolved = allResolved && !info->mNeedsResolving;
        report = allResolved && !mResolvingReported;
        mResolvingReported = mResolvingReported || allResolved;
    }
    // Called with no lock held, so the observer's own code can't block the resolver or a reply
    // that waits for mCheckMutex.
    if (report && observer)
        observer->onCaptivePortalResolvingCompleted();
}

// Classifies one answer, stores the verdict in its entry and posts either the next probe or the
// final report. It posts rather than calls, because the next step releases the current request,
// and that release waits for this very completion to finish.
void VELCaptivePortalDetection::Check::onReceivedReply(const std::shared_ptr<VELRequestResponse>& response,
                                                      const std::string& url)
{
    if (mDeleted) {
        OM::Log(OM::LogDebug, "onReceivedReply") << "VELCaptivePortalCheck, HTTP request completion ignored due deletion";
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
    // A null response is treated as status 0 with a transfer error, and so ends up as a network
    // problem.
    const int status = response ? response->httpStatus : 0;
    const int connError = response ? response->error : VELRequestResponse::TransferError;
    // The body is kept only for status 200, so a probe that expects content also has to expect
    // 200; with another code it would be compared with an empty string.
    const std::string body =
        status == 200 && response ? std::string(response->body.begin(), response->body.end()) : std::string();
    OM::Log(OM::LogInfo, "onReceivedReply") << "completed:" << url << ", connError:"
                                            << yesNo(connError == VELRequestResponse::TransferError)
                                            << ", http resp code:" << status;
    std::shared_ptr<Info> probe;
    // The two URLs stay distinct even if both hosts resolve to the same address, because their
    // paths differ.
    for (const auto& info : mInfos) {
        if (info->mUrl == url) {
            probe = info;
            break;
        }
    }
    if (!probe) {
        OM::Log(OM::LogDebug, "onReceivedReply") << "No match for response url";
        return;
    }
    bool portal = false;
    // The order of these tests matters: a failed transfer or a missing status says nothing about a
    // portal, so both are sorted out before the status is compared. They leave portal false, and
    // the entry still counts as probed.
    if (connError == VELRequestResponse::TransferError) {
        OM::Log(OM::LogDebug, "onReceivedReply") << "Connection not working at all, ignore check";
        probe->mNetProblem = true;
    } else if (status == 0) {
        OM::Log(OM::LogDebug, "onReceivedReply") << "Didn't get response code";
    } else if (status != probe->mExpectedResponseCode) {
        OM::Log(OM::LogDebug, "onReceivedReply")
            << "No matching response code, expected:" << probe->mExpectedResponseCode << ", actual:" << status;
        portal = true;
    } else if (!probe->mExpectedContent.empty()) {
        OM::Log(OM::LogDebug, "onReceivedReply") << "Check if content matches";
        const std::string trimmed = trimCaptiveBody(body);
        // The size comparison settles most mismatches cheaply, before two lower-case copies are
        // made. A login page sent with 200 fails here, while the expected page followed by a line
        // break passes.
        portal = trimmed.size() != probe->mExpectedContent.size() ||
                 toLowerCase(trimmed) != toLowerCase(probe->mExpectedContent);
    }
    OM::Log(OM::LogInfo, "onReceivedReply") << "Captive portal detected:" << yesNo(portal);
    probe->mCheckState = portal ? kPortalSeen : kNoPortalSeen;
    bool allChecked = true;
    for (const auto& info : mInfos)
        allChecked = allChecked && info->mCheckState != kNotChecked;
    if (allChecked) {
        OM::Log(OM::LogDebug, "onReceivedReply") << "notifyCheckResultAsync";
        post(&Check::notifyCheckResult);
    } else {
        OM::Log(OM::LogDebug, "onReceivedReply") << "doNextUncheckedRequestAsync";
        post(&Check::postedNextRequest);
    }
}

void VELCaptivePortalDetection::Check::notifyCheckResult()
{
    OM::Log(OM::LogDebug, "notifyCheckResult");
    IVELCaptivePortalDetectionObserver* observer = nullptr;
    // Both flags start true and are narrowed with AND, so each needs the agreement of both probes.
    // If one probe meets a login page and the other fails in transfer, the results are true &&
    // false and false && true: neither a portal nor a network problem is reported.
    bool portal = true;
    bool netProblem = true;
    {
        std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
        if (mDeleted) {
            OM::Log(OM::LogDebug, "notifyCheckResult") << "notifyCheckResult skipped due deletion";
            return;
        }
        for (const auto& info : mInfos) {
            portal = portal && info->mCheckState == kPortalSeen;
            netProblem = netProblem && info->mNetProblem;
        }
        OM::Log(OM::LogInfo, "notifyCheckResult")
            << "Is captive portal detected:" << yesNo(portal) << ", net problem:" << yesNo(netProblem);
        observer = mObserver;
    }
    if (observer)
        observer->onCaptivePortalCheckCompleted(portal, netProblem);
}

void VELCaptivePortalDetection::Check::deleteCurrentWebRequest()
{
    OM::Log(OM::LogDebug, "deleteCurrentWebRequest") << "captive portal web request deletion";
    std::shared_ptr<VELRequest> request;
    std::lock_guard<std::recursive_mutex> lock(mRequestMutex);
    if (mCurrentRequest) {
        OM::Log(OM::LogDebug, "deleteCurrentWebRequest") << "delete current web request";
        request = std::move(mCurrentRequest);
        // The last reference goes here: its destructor waits for a completion
        // in progress and rules out any later one.
        request.reset();
    }
}

void VELCaptivePortalDetection::Check::stop()
{
    // Raised before anything is torn down, so that a step already under way gives up at its next
    // check of the flag.
    mDeleted = true;
    mScheduler->cancelTasksOfOwner(this);
    deleteCurrentWebRequest();
    std::shared_ptr<VELCustomDnsResolver> resolver;
    {
        // The resolver is only moved out under the lock and destroyed after it, because its worker
        // may be waiting for this lock in resolvingCompleted().
        std::lock_guard<std::recursive_mutex> lock(mCheckMutex);
        mObserver = nullptr;
        resolver = std::move(mResolver);
    }
    // Waits for the resolver's worker, whose completion may post one more
    // task; the second cancel drops it.
    resolver.reset();
    mScheduler->cancelTasksOfOwner(this);
}

VELCaptivePortalDetection::VELCaptivePortalDetection(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                     Ombrix::VEL::HttpSession* httpSession,
                                                     IVELCaptivePortalDetectionObserver* observer, ProbeHosts hosts)
    : mCheck(std::make_shared<Check>(std::move(scheduler), httpSession, observer, std::move(hosts)))
{
    OM::Log(OM::LogInfo, "VELCaptivePortalDetection") << "created captive portal detection";
}

VELCaptivePortalDetection::~VELCaptivePortalDetection()
{
    OM::Log(OM::LogInfo, "~VELCaptivePortalDetection") << "deleting captive portal detection";
    // Dropping mCheck alone would not end the check, since a running step can hold a temporary
    // strong reference; stop() also detaches the observer.
    mCheck->stop();
    OM::Log(OM::LogInfo, "~VELCaptivePortalDetection") << "deleted captive portal detection";
}

// True only says that the first step began. The verdict arrives later through
// onCaptivePortalCheckCompleted().
bool VELCaptivePortalDetection::checkIfConnectedToCaptivePortalAsync()
{
    return mCheck->start();
}
