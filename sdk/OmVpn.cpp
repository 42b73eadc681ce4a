/*
 * Forwards the public SDK calls to the single OmVpnImpl object. Each forwarding method first takes
 * a guard on the mutex from sdkApiMutex() and holds it until it returns, so the methods share one
 * lock rather than having one per feature. The facade keeps no state of its own and checks no
 * arguments; results come from the implementation, at most cast to a public enum. The lock covers
 * one call, so a sequence of calls is not atomic. Objects returned by pointer outlive the lock,
 * and the free functions delete those of the matching types.
 */
#include "sdk/OmVpn.h"

#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnImpl.h"

namespace OmVpnSDK {

namespace {
using Lock = OmVpnApiGuard;
}

// The destructors are defined here rather than inline in the header, so their code is built into
// this source file and not into each one that includes the interfaces.
IRetryProvider::~IRetryProvider() = default;
IVpnStatusCallback::~IVpnStatusCallback() = default;
IVpnErrorCallback::~IVpnErrorCallback() = default;
IVpnBackendMessageCallback::~IVpnBackendMessageCallback() = default;
NetworkRequestCallback::~NetworkRequestCallback() = default;
ICaptivePortalDetectionCallback::~ICaptivePortalDetectionCallback() = default;

// The object is built on the first call, and the language makes that first call safe from several
// threads at once. Callers share the one object and must not delete it.
OmVpn* OmVpn::instance()
{
    static OmVpn object;
    return &object;
}

OmVpn::OmVpn()
{
    // The reference is dropped on purpose; the call matters for its order. Statics are destroyed
    // in the reverse order in which their construction finished, so one first created by this call
    // outlives the facade.
    OmVpnImpl::instance();
}

// Does not call uninitialize(); shutting down through the API is left to the caller.
OmVpn::~OmVpn() = default;

// These deletes run inside the SDK, so the memory goes back through the SDK's own allocator even
// if the application uses another. Null is harmless, but a pointer may be passed only once. No API
// lock is taken.
void OmVpn::freeSite(Site* site) { delete site; }
void OmVpn::freeSiteList(SiteList* list) { delete list; }
void OmVpn::freeSiteGroupList(SiteGroupList* list) { delete list; }
void OmVpn::freeVpnBypassAppsList(VpnBypassAppsList* list) { delete list; }
void OmVpn::freeNetworkInfoList(NetworkInfoList* list) { delete list; }

bool OmVpn::initialize(const char* userAgent, const char* language, const char* backendUrl, const char* backendCaPem)
{
    // The guard needs a name: an unnamed temporary would release the mutex at the end of this
    // line. As a local it is destroyed after the return value has been computed, so the
    // implementation's work is covered in full. The methods below rely on the same pattern.
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().initialize(userAgent, language, backendUrl, backendCaPem);
}

// Takes the lock anew after initialize() has released it, so with several threads another call may
// run between the failure and this query.
int OmVpn::initializationErrorReason() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().initializationErrorReason();
}

void OmVpn::uninitialize()
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().uninitialize();
}

bool OmVpn::setVpnEnabled(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setVpnEnabled(enabled);
}

// The answer holds for the moment of the call; another thread may change the setting as soon as
// the lock is released. The same goes for the other getters.
bool OmVpn::isVpnEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isVpnEnabled();
}

void OmVpn::setAppForegroundState(bool foreground)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().setAppForegroundState(foreground);
}

bool OmVpn::setCurrentLanguage(const char* language)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setCurrentLanguage(language);
}

// Hands out the status as a plain int, without a cast to an enum as getVpnProtocol() does.
int OmVpn::getVpnConnectionStatus() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getVpnConnectionStatus();
}

bool OmVpn::setTrackingProtectionEnabled(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setTrackingProtectionEnabled(enabled);
}

bool OmVpn::setBrowsingProtectionEnabled(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setBrowsingProtectionEnabled(enabled);
}

bool OmVpn::isTrackingProtectionEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isTrackingProtectionEnabled();
}

bool OmVpn::isBrowsingProtectionEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isBrowsingProtectionEnabled();
}

uint64_t OmVpn::getVpnByteCount() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getVpnByteCount();
}

// The pointer is read by the caller after the lock is released. It is const and has no matching
// free function here, so the caller must not delete it.
const ProtectionFeatureStatistics* OmVpn::getProtectionFeatureStatistics() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getProtectionFeatureStatistics();
}

bool OmVpn::setAutomaticSiteSelectionEnabled(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setAutomaticSiteSelectionEnabled(enabled);
}

bool OmVpn::isAutomaticSiteSelectionEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isAutomaticSiteSelectionEnabled();
}

bool OmVpn::setCurrentSite(const char* siteId)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setCurrentSite(siteId);
}

// A returned Site is released with freeSite(), not with a delete in the application. The lists
// below pair with their free functions in the same way, by type.
Site* OmVpn::getCurrentSite()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getCurrentSite();
}

Site* OmVpn::getDefaultSite()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getDefaultSite();
}

SiteList* OmVpn::getAllSites()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getAllSites();
}

SiteGroupList* OmVpn::getSiteGroups()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getSiteGroups();
}

int OmVpn::getNumberOfSupportedVpnProtocols() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getNumberOfSupportedVpnProtocols();
}

// The count is passed by reference, so the implementation can both read and change the caller's
// variable. Asking getNumberOfSupportedVpnProtocols() first is a separate locked call.
bool OmVpn::getSupportedVpnProtocols(VpnProtocol* out, int& count)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getSupportedVpnProtocols(out, count);
}

bool OmVpn::setVpnProtocol(VpnProtocol protocol)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setVpnProtocol(protocol);
}

VpnProtocol OmVpn::getVpnProtocol() const
{
    Lock api(sdkApiMutex());
    // The cast does not check the number: a value without an enumerator passes through unchanged,
    // so a switch over the result should have a default branch.
    return static_cast<VpnProtocol>(OmVpnImpl::instance().getVpnProtocol());
}

bool OmVpn::setKillswitchEnabled(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setKillswitchEnabled(enabled);
}

bool OmVpn::isKillswitchEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isKillswitchEnabled();
}

NetworkInfoList* OmVpn::getNetworkInfoList()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getNetworkInfoList();
}

bool OmVpn::setTrustedNetwork(const char* networkId, bool trusted)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setTrustedNetwork(networkId, trusted);
}

VpnBypassAppsList* OmVpn::getVpnBypassApps()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getVpnBypassApps();
}

// The result is written into the caller's own object while the lock is held, so there is nothing
// to free afterwards.
bool OmVpn::getProtocolStatus(VpnProtocol protocol, ProtocolStatus& out) const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getProtocolStatus(protocol, out);
}

bool OmVpn::saveProtocolConfiguration(VpnProtocol protocol)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().saveProtocolConfiguration(protocol);
}

// The reference is passed on as it is, so the implementation gets the caller's own object. Pass
// the same object to unregisterStatusCallback(), and unregister it before destroying it. The other
// callback pairs work alike.
void OmVpn::registerStatusCallback(IVpnStatusCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().registerStatusCallback(callback);
}

void OmVpn::unregisterStatusCallback(IVpnStatusCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().unregisterStatusCallback(callback);
}

void OmVpn::registerErrorCallback(IVpnErrorCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().registerErrorCallback(callback);
}

void OmVpn::unregisterErrorCallback(IVpnErrorCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().unregisterErrorCallback(callback);
}

void OmVpn::registerBackendMessageCallback(IVpnBackendMessageCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().registerBackendMessageCallback(callback);
}

void OmVpn::unregisterBackendMessageCallback(IVpnBackendMessageCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().unregisterBackendMessageCallback(callback);
}

// Unlike the other register functions this one returns a result, so the caller has to check
// whether the registration was accepted.
bool OmVpn::registerTelemetryCallback(ITelemetryCallback& callback)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().registerTelemetryCallback(callback);
}

void OmVpn::unregisterTelemetryCallback(ITelemetryCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().unregisterTelemetryCallback(callback);
}

void OmVpn::registerCaptivePortalDetectionCallback(ICaptivePortalDetectionCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().registerCaptivePortalDetectionCallback(callback);
}

void OmVpn::unregisterCaptivePortalDetectionCallback(ICaptivePortalDetectionCallback& callback)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().unregisterCaptivePortalDetectionCallback(callback);
}

bool OmVpn::setTrackingProtectionHttpsMode(HttpsBlockingMode mode)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setTrackingProtectionHttpsMode(mode);
}

bool OmVpn::setBrowsingProtectionHttpsMode(HttpsBlockingMode mode)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setBrowsingProtectionHttpsMode(mode);
}

// Cast like the protocol above: the implementation's value is converted without a range check.
HttpsBlockingMode OmVpn::getTrackingProtectionHttpsMode() const
{
    Lock api(sdkApiMutex());
    return static_cast<HttpsBlockingMode>(OmVpnImpl::instance().getTrackingProtectionHttpsMode());
}

HttpsBlockingMode OmVpn::getBrowsingProtectionHttpsMode() const
{
    Lock api(sdkApiMutex());
    return static_cast<HttpsBlockingMode>(OmVpnImpl::instance().getBrowsingProtectionHttpsMode());
}

// Takes a pointer where the register functions take references, so a null can be passed in; it is
// forwarded without a check.
bool OmVpn::requestStatusFromServer(NetworkRequestCallback* callback)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().requestStatusFromServer(callback);
}

// Both arguments are C strings, so swapping them would compile: the flag's id comes first, the
// file path second.
bool OmVpn::getSiteFlag(const char* flagId, const char* filePath)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getSiteFlag(flagId, filePath);
}

// Not const, unlike the other yes-or-no queries except isConflictingVpnAppActive(), so neither can
// be called through a const OmVpn.
bool OmVpn::isConflictingVpnAppInstalled()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isConflictingVpnAppInstalled();
}

bool OmVpn::isConflictingVpnAppActive()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isConflictingVpnAppActive();
}

// Takes the same two strings in the same order as the end of initialize(), the URL before the PEM
// text; the compiler would not notice a swap.
bool OmVpn::setServerConfiguration(const char* backendUrl, const char* backendCaPem)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setServerConfiguration(backendUrl, backendCaPem);
}

bool OmVpn::setTemporarilyLoweredProtection(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setTemporarilyLoweredProtection(enabled);
}

bool OmVpn::isTemporarilyLoweredProtectionEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isTemporarilyLoweredProtectionEnabled();
}

bool OmVpn::setConnectAtStartup(bool enabled)
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().setConnectAtStartup(enabled);
}

bool OmVpn::isConnectAtStartupEnabled() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isConnectAtStartupEnabled();
}

bool OmVpn::isDeviceRestartRequired() const
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().isDeviceRestartRequired();
}

} // namespace OmVpnSDK
