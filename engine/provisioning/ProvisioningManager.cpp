/*
 * Prepares the client's connection to the backend and passes its requests through one queue. Setup
 * has two steps: `beginSetup` works with what is stored, and `finalizeSetup` adds what the client
 * passes in; `updateSetup` is refused until the second step has succeeded. `enqueueRequest`
 * attaches the callbacks and queues a request, `sendRequest` settles its address at the moment of
 * sending, and `replyFinished` moves the queue on. Work such as loading the stored configuration
 * or requesting credentials is reached through hooks, each checked before its call because it may
 * be unset. Protection-log calls are passed to an object made on first use.
 */
#include "engine/provisioning/ProvisioningManager.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/VELCertificate.h"
#include "common/VELIdentity.h"
#include "common/VELPrivateKey.h"
#include "common/VELStringUtil.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "engine/provisioning/VELBackendTime.h"
#include "engine/provisioning/VELProtectionLogRequests.h"
#include "engine/provisioning/VELProtectionLogSettings.h"
#include "engine/provisioning/VELProvisioningManagerPrivate.h"
#include "engine/provisioning/VELProvisioningSettings.h"

#include <nlohmann/json.hpp>

namespace {
// Keys of values kept in the settings. Under a changed key an earlier value would not be found,
// and the language, for example, would count as changed.
const std::string kLanguageKey = "Language";
const std::string kCachedUAKey = "CachedUA";
} // namespace

// `m_queue` copies the scheduler before `d` takes it over, and `d` is given `m_settings` rather
// than the moved-from parameter. Members are initialized in declaration order, so both must stay
// declared ahead of `d`. Null settings are replaced by a default VELProvisioningSettings.
ProvisioningManager::ProvisioningManager(IVELServiceStateProvider* stateProvider, IProvisioningManagerObserver* observer,
                                         std::shared_ptr<VEL::TaskScheduler> scheduler,
                                         std::shared_ptr<IProvisioningSettings> settings,
                                         std::shared_ptr<VELBackendTime> backendTime)
    : m_queue(this, scheduler),
      m_settings(settings ? std::move(settings) : std::make_shared<VELProvisioningSettings>()),
      d(std::make_unique<VELProvisioningManagerPrivate>(*this, stateProvider, observer, std::move(scheduler), m_settings,
                                                        std::move(backendTime)))
{
}

ProvisioningManager::~ProvisioningManager()
{
    OMLOG(OM::LogInfo) << "~ProvisioningManager";
    // Tasks scheduled with this object as owner must not run once it is gone. This happens in the
    // destructor's body, while the members still exist.
    if (d->scheduler)
        d->scheduler->cancelTasksOfOwner(this);
}

void ProvisioningManager::setSetupHooks(SetupHooks hooks)
{
    // The whole set is replaced, so a hook left empty in the new one is dropped. `beginSetup`
    // already calls hooks, so they have to be set before it.
    d->hooks = std::move(hooks);
}

const ProvisioningManager::SetupHooks& ProvisioningManager::setupHooks() const { return d->hooks; }

IVELServiceStateProvider* ProvisioningManager::stateProvider() const { return d->stateProvider; }

const std::shared_ptr<VELBackendTime>& ProvisioningManager::backendTime() const { return d->backendTime; }

std::shared_ptr<Ombrix::VEL::HttpSession> ProvisioningManager::httpSession() const { return d->httpSession; }

std::shared_ptr<Ombrix::VEL::HttpSessionConfiguration> ProvisioningManager::sessionConfiguration() const
{
    return d->sessionConfiguration;
}

IProvisioningManagerObserver* ProvisioningManager::observer() const { return d->observer; }

std::shared_ptr<VEL::TaskScheduler> ProvisioningManager::scheduler() const { return d->scheduler; }

VELSitesFromConfig& ProvisioningManager::sites() { return d->sites; }

const VELSitesFromConfig& ProvisioningManager::sites() const { return d->sites; }

bool ProvisioningManager::updateSitesFromConfig(const nlohmann::json& config, bool updateNearestSite)
{
    return d->sites.updateSitesFromConfig(config, updateNearestSite);
}

bool ProvisioningManager::sendConnectionHealthCheckRequest()
{
    return d->healthCheck.sendConnectionHealthCheckRequest();
}

void ProvisioningManager::setCredentialsState(int32_t state)
{
    if (state == m_credentialsState)
        return;
    m_credentialsState = state;
    OMLOG(OM::LogDebug) << "state:" << state;
}

bool ProvisioningManager::beginSetup()
{
    // Whether an identity is stored decides the rest of this step: the credentials state, whether
    // HTTPS may have to wait, and whether there is a client certificate to set.
    const bool identityExists = m_settings->identityExists();
    setCredentialsState(identityExists ? CredentialsAvailable : NoCredentials);
    // Without an identity and with an override allowed, the client may still pass another backend
    // address. HTTPS setup then waits for `finalizeSetup`, which stores that address first.
    if (!identityExists && m_settings->allowProvisioningUrlOverride()) {
        OMLOG(OM::LogInfo) << "HTTPS setup delayed until finalizeSetup";
        d->httpsSetupDelayed = true;
    } else if (!doHttpsAndApiAddressInit()) {
        OMLOG(OM::LogInfo) << "HTTPS setup not possible yet, delayed until finalizeSetup";
        d->httpsSetupDelayed = true;
    }
    if (d->hooks.loadStoredConfiguration)
        d->hooks.loadStoredConfiguration();
    if (identityExists) {
        setupClientCertificate();
        if (d->hooks.updateIpSecCertificateInfo)
            d->hooks.updateIpSecCertificateInfo();
    }
    // A delayed HTTPS setup is not a failure of this step; `finalizeSetup` tries again and reports
    // the result.
    return true;
}

bool ProvisioningManager::initHttpsSession()
{
    OMLOG(OM::LogDebug);
    const std::string cas = m_settings->cas();
    // Without CA certificates the session is neither created nor updated, and the caller treats
    // the address setup as not done.
    if (cas.empty()) {
        OMLOG(OM::LogWarning) << "CAs missing";
        return false;
    }
    // An initialized session is kept and only its CA certificates are replaced; the configuration
    // is passed on the first time alone.
    if (d->httpSession->isInitialized()) {
        OMLOG(OM::LogDebug) << "Update existing HTTPS session";
        OM::Log(OM::LogInfo, "updateCaCertsBundle") << "Update CA certs";
        return d->httpSession->initCACertificate(cas);
    }
    OMLOG(OM::LogDebug) << "Initialize HTTPS session";
    return d->httpSession->init(d->sessionConfiguration, cas);
}

bool ProvisioningManager::doHttpsAndApiAddressInit()
{
    OMLOG(OM::LogInfo);
    const std::string api = m_settings->apiAddress();
    if (api.empty()) {
        OMLOG(OM::LogInfo) << "API addr not available yet";
        return false;
    }
    if (!initHttpsSession()) {
        OMLOG(OM::LogWarning) << "HTTPS session not yet initialized";
        return false;
    }
    // Taken over only once the session is ready. After a failure `apiUrl` goes on using the
    // address that was current before.
    m_currentApiAddress = api;
    return true;
}

bool ProvisioningManager::setupClientCertificate()
{
    OMLOG(OM::LogInfo) << "updating client cert";
    VELCertificate certificate;
    VELPrivateKey key;
    // Fills both objects. Whether each holds something usable is then asked of the object itself,
    // so that a missing certificate and a missing key are logged apart.
    m_settings->clientIdentity(certificate, key);
    bool ok = false;
    if (!certificate.isInitialized()) {
        OMLOG(OM::LogError) << "Client certificate missing";
        return false;
    }
    if (!key.isInitialized()) {
        OMLOG(OM::LogError) << "Failed to get private key";
        return false;
    }
    auto identity = std::make_shared<VELIdentity>();
    if (!identity->init(certificate, key, std::string())) {
        OM::Log(OM::LogFatal, "setClientCertificate") << "Invalid identity";
    } else {
        ok = d->httpSession->setIdentity(identity);
    }
    // Reached with `ok` still false either when the certificate and key do not make an identity or
    // when the session does not accept it.
    if (!ok) {
        OMLOG(OM::LogError) << "Failed to update client identity";
        return false;
    }
    return true;
}

bool ProvisioningManager::updateLanguage(const std::string& language)
{
    // An empty language means the client gave none. True is returned only when the stored value
    // was replaced, and the setup methods use that to decide whether to call the `languageChanged`
    // hook.
    if (language.empty() || language == m_settings->stringValue(kLanguageKey, std::string()))
        return false;
    OMLOG(OM::LogInfo) << "Set current language:" << language;
    m_settings->setStringValue(kLanguageKey, language);
    return true;
}

bool ProvisioningManager::updateBackendUrlAndCaCerts(const std::string& url, const std::string& caPem, bool& changed)
{
    // These two say whether storing worked, the next two whether a value differed. With a new URL
    // that is stored and new CAs that are not, `changed` is true and the result false; with
    // nothing new, `changed` is false and the result true.
    bool urlOk = true;
    bool caOk = true;
    bool urlChanged = false;
    bool caChanged = false;
    if (!url.empty()) {
        OMLOG(OM::LogDebug) << "Set backend url from client";
        // Clients may pass the same address at each start. Comparing it with the stored one keeps
        // that from counting as a change and setting up HTTPS again.
        if (url != m_settings->apiAddress()) {
            OMLOG(OM::LogInfo) << "Backend URL changed";
            OMLOG(OM::LogDebug) << "url:" << url;
            urlOk = m_settings->storeBackendUrlFromClient(url);
            urlChanged = true;
        }
    }
    if (!caPem.empty()) {
        OMLOG(OM::LogDebug) << "Set backend CA cert from client";
        if (caPem != m_settings->cas()) {
            OMLOG(OM::LogInfo) << "CA certs changed";
            caOk = m_settings->storeBackendCasFromClient(caPem);
            caChanged = true;
        }
    }
    changed = urlChanged || caChanged;
    return urlOk && caOk;
}

bool ProvisioningManager::setUserAgent(const VELClientInitializationParams& params)
{
    if (params.appUserAgent.empty())
        return false;
    const std::string ua = m_settings->userAgent(params.appUserAgent);
    // Compared with the value in memory, which is empty until one has been set or loaded. The
    // first call of a run therefore usually goes on, and sets the session header.
    if (ua == d->cachedUserAgent)
        return false;
    // Read before the new value is stored; afterwards the comparison below would find the two
    // equal.
    const std::string previous = m_settings->stringValue(kCachedUAKey, std::string());
    d->cachedUserAgent = ua;
    m_settings->setStringValue(kCachedUAKey, ua);
    d->sessionConfiguration->setHeader("User-Agent", ua);
    // A first value is not a change, and neither is the stored value seen again after a restart.
    // With "A/1" stored, "A/1" only sets the header, while "A/2" also calls the hook.
    if (!previous.empty() && previous != ua) {
        OMLOG(OM::LogInfo) << "Updated ua";
        // The hook's answer is passed on. When it is true, the setup methods do not call the
        // `languageChanged` hook as well.
        return d->hooks.userAgentChanged ? d->hooks.userAgentChanged() : false;
    }
    return false;
}

std::string ProvisioningManager::userAgent()
{
    // Until the client has passed a value, the one stored by an earlier run is used and put in the
    // session header too. While none is stored, each call looks again.
    if (d->cachedUserAgent.empty()) {
        d->cachedUserAgent = m_settings->stringValue(kCachedUAKey, std::string());
        OMLOG(OM::LogDebug) << "Use cached UserAgent:" << d->cachedUserAgent;
        if (!d->cachedUserAgent.empty())
            d->sessionConfiguration->setHeader("User-Agent", d->cachedUserAgent);
    }
    return d->cachedUserAgent;
}

int64_t ProvisioningManager::backendNow()
{
    return d->backendTime->now();
}

int ProvisioningManager::finalizeSetup(const VELClientInitializationParams& params)
{
    // The stored language is replaced now, but the flag is acted on only at the end, when the
    // other outcomes are known.
    const bool languageChanged = updateLanguage(params.currentLanguage);
    bool changed = false;
    // Has to come before the delayed HTTPS setup, which reads the address and CAs back from the
    // settings.
    updateBackendUrlAndCaCerts(params.backendUrlFromClient, params.backendCaPemFromClient, changed);
    bool setupFailed = false;
    if (d->httpsSetupDelayed) {
        OMLOG(OM::LogInfo) << "Complete postponed HTTPS setup";
        if (!doHttpsAndApiAddressInit()) {
            OMLOG(OM::LogInfo) << "Could not complete HTTPS setup";
            // Remembered rather than returned at once, so that the User-Agent is still set and
            // missing data is reported first. `httpsSetupDelayed` stays set, and another call
            // tries again.
            setupFailed = true;
        } else {
            d->httpsSetupDelayed = false;
        }
    }
    OMLOG(OM::LogDebug) << "Backend now:" << static_cast<long long>(backendNow());
    const bool userAgentChanged = setUserAgent(params);
    OMLOG(OM::LogDebug) << "User-Agent:" << userAgent();
    // Checked ahead of `setupFailed`: when both apply, the caller gets PvpnErrorMissingData.
    if (m_settings->rid().empty()) {
        OMLOG(OM::LogWarning) << "Cannot finalize provisioning setup due missing data";
        return PvpnErrorMissingData;
    }
    if (setupFailed) {
        OMLOG(OM::LogWarning) << "Cannot finalize provisioning setup due missing configuration";
        return PvpnErrorHttpsSetup;
    }
    // With credentials, a new language is reported unless the User-Agent hook has already answered
    // true. Without them, credentials are requested instead and the language is merely stored.
    if (m_credentialsState == CredentialsAvailable) {
        if (languageChanged && !userAgentChanged) {
            OMLOG(OM::LogInfo) << "Handle language change in finalizeSetup";
            if (d->hooks.languageChanged)
                d->hooks.languageChanged();
        }
    } else if (!d->hooks.createCredentialsRequest || !d->hooks.createCredentialsRequest()) {
        OMLOG(OM::LogError) << "Failed to create credentials request";
    }
    // Set only past both error returns, and it is what lets `updateSetup` work. A credentials
    // request that could not be created does not hold it back.
    m_setupFinalized = true;
    if (d->hooks.requestIpSecCertificateIfNeeded)
        d->hooks.requestIpSecCertificateIfNeeded();
    return PvpnErrorNone;
}

int ProvisioningManager::updateSetup(const VELClientInitializationParams& params)
{
    // Nothing is stored in this case, so the same parameters still count as new when they are
    // passed again.
    if (!m_setupFinalized) {
        OMLOG(OM::LogWarning) << "Cannot update provisioning setup, manager not ready";
        return PvpnErrorHttpsSetup;
    }
    OMLOG(OM::LogDebug) << "Update provisioning setup";
    // Both flags are taken before the URL and CAs are handled, since their hooks do not depend on
    // how that ends.
    const bool languageChanged = updateLanguage(params.currentLanguage);
    const bool userAgentChanged = setUserAgent(params);
    bool changed = false;
    const bool ok = updateBackendUrlAndCaCerts(params.backendUrlFromClient, params.backendCaPemFromClient, changed);
    int result = PvpnErrorNone;
    if (changed) {
        // When storing failed, the session is left alone and the current address stays in use. The
        // error is kept in `result` instead of returned, so that a language change is still
        // handled below.
        if (!ok || !doHttpsAndApiAddressInit()) {
            OMLOG(OM::LogWarning) << "Could not configure HTTPS session after URL/CAs changed";
            result = PvpnErrorHttpsSetup;
        }
    } else {
        OMLOG(OM::LogDebug) << "No changes in URL or CAs";
    }
    // The same rule as in `finalizeSetup`: one hook call at most for a language and a User-Agent
    // that change together, if the User-Agent hook answers true.
    if (m_credentialsState == CredentialsAvailable && languageChanged && !userAgentChanged) {
        OMLOG(OM::LogInfo) << "Handle language change in updateSetup";
        if (d->hooks.languageChanged)
            d->hooks.languageChanged();
    }
    return result;
}

std::string ProvisioningManager::gatewayBackendUrl() const
{
    return m_settings->gatewayBackendUrl();
}

std::string ProvisioningManager::apiUrl(ProvisioningApi api, const std::string& suffix) const
{
    const ProvisioningApiEntry& entry = provisioningApiEntry(api);
    // The choice is made when the URL is built; `sendRequest` looks at the connection again.
    // Without a state provider the VPN counts as not connected.
    bool viaGateway = entry.base == ProvisioningApiBase::Gateway;
    if (entry.base == ProvisioningApiBase::GatewayWhenConnected)
        viaGateway = d->stateProvider && d->stateProvider->isVpnConnected();
    // The parts are joined as they are. The paths begin with a slash, so a base address should not
    // end in one. While connected, ClientStatus gives the gateway address followed by
    // "/vel-prov/0/a/client-status"; otherwise the API address stands in front.
    return (viaGateway ? gatewayBackendUrl() : m_currentApiAddress) + entry.path + suffix;
}

std::shared_ptr<ProvisioningRequest> ProvisioningManager::createRequest(const std::string& url, const std::string& body,
                                                                        const std::string& hashSalt,
                                                                        const std::string& hashKey)
{
    // The User-Agent is asked for through `userAgent()`, so a value stored by an earlier run is
    // loaded if none has been set yet.
    return std::make_shared<ProvisioningRequest>(d->scheduler, d->httpSession, url, userAgent(),
                                                 m_settings->acceptLanguage(false), body, hashSalt, hashKey);
}

void ProvisioningManager::sendRequest(std::shared_ptr<ProvisioningRequest> request)
{
    if (!request)
        return;
    // The callback holds a plain pointer to this manager, so it must not run after the manager is
    // gone.
    request->setCompletedCallback([this](const std::string& url, bool succeeded) { replyFinished(url, succeeded); });
    const std::string gateway = gatewayBackendUrl();
    const bool connected = d->stateProvider && d->stateProvider->isVpnConnected();
    // The VPN may have gone down since the URL was built, and the gateway is reachable only inside
    // the tunnel. An empty gateway address is excluded because every URL starts with the empty
    // string.
    if (!connected && !gateway.empty() && startsWith(request->url(), gateway)) {
        // The new address is set on the request itself, the same object whose URL `replyFinished`
        // compares with the finished one.
        request->setUrl(replaceAll(request->url(), gateway, m_currentApiAddress));
        OMLOG(OM::LogDebug) << "Send request to master instead of gw, url:" << ProvisioningRequest::shortName(request->url());
    }
    request->send();
}

bool ProvisioningManager::enqueueRequest(std::shared_ptr<ProvisioningRequest> request, SuccessCallback onSuccess,
                                         FailureCallback onFailure, bool force)
{
    if (!request)
        return false;
    // Callbacks are set before the request is queued, so it is complete whenever it is sent. An
    // empty one leaves the request's own callback in place.
    if (onSuccess)
        request->setSuccessCallback(onSuccess);
    if (onFailure)
        request->setFailureCallback(onFailure);
    if (m_queue.queueRequest(request, force))
        return true;
    // A refused request is reported twice: through `onFailure`, which runs before this method
    // returns, and by the false result. Callers should act on one of them. The 0 stands where an
    // HTTP status would be.
    if (onFailure)
        onFailure(PvpnErrorDuplicateRequest, 0);
    return false;
}

bool ProvisioningManager::enqueueJsonRequest(std::shared_ptr<ProvisioningRequest> request, JsonCallback onObject,
                                             FailureCallback onFailure, bool force)
{
    // Both callbacks are captured by value because the reply comes after this method has returned.
    auto onSuccess = [onObject, onFailure](const std::vector<uint8_t>& body) {
        // Parsed here rather than through getConfigAsJson, which turns text
        // that is not JSON into an empty object.
        const auto reply = std::make_shared<nlohmann::json>(
            nlohmann::json::parse(body.begin(), body.end(), nullptr, false));
        // With exceptions switched off, invalid text gives a discarded value. Valid JSON that is
        // not an object, such as an array, is refused too. The failure carries status 200 because
        // the exchange itself succeeded and only the content is unusable.
        if (body.empty() || reply->is_discarded() || !reply->is_object()) {
            OM::Log(OM::LogWarning, "enqueueJsonRequest") << "Reply is not a JSON object";
            if (onFailure)
                onFailure(PvpnErrorHttpStatus, 200);
            return;
        }
        // Covers a callback that meets a missing member or a wrong type. It may have done part of
        // its work before `onFailure` runs, so it should read what it needs before changing
        // anything. Exceptions of other kinds are not caught here.
        try {
            if (onObject)
                onObject(*reply);
        } catch (const nlohmann::json::exception& error) {
            OM::Log(OM::LogWarning, "enqueueJsonRequest") << "Unusable reply:" << error.what();
            if (onFailure)
                onFailure(PvpnErrorHttpStatus, 200);
        }
    };
    return enqueueRequest(std::move(request), onSuccess, onFailure, force);
}

void ProvisioningManager::replyFinished(const std::string& url, bool succeeded)
{
    // Only the request at the front may move the queue on. A late reply to one that is no longer
    // there is logged and otherwise ignored; advancing on it would drop or repeat the wrong
    // request.
    const auto front = m_queue.front();
    if (front && front->url() == url) {
        m_queue.processNextRequest(succeeded);
        return;
    }
    OMLOG(OM::LogWarning) << "finished request is not current: " << ProvisioningRequest::shortName(url);
}

std::shared_ptr<nlohmann::json> ProvisioningManager::getConfigAsJson(const std::vector<uint8_t>& bytes)
{
    // The result is never null. An empty body gives an empty object without a warning, and text
    // that cannot be parsed gives the same with one.
    if (bytes.empty())
        return std::make_shared<nlohmann::json>(nlohmann::json::object());
    try {
        // The last two arguments let the parser throw and make comments in the text an error.
        return std::make_shared<nlohmann::json>(nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false));
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's own text quotes the reply; replies may carry browsing
        // data, so only the error kind, its position and the size are logged.
        OMLOG(OM::LogWarning) << "config json parse error:" << error.id << " at byte " << error.byte
                              << ", size:" << bytes.size();
        return std::make_shared<nlohmann::json>(nlohmann::json::object());
    } catch (const nlohmann::json::exception& error) {
        // This handler has to stay second: parse_error derives from this type and would otherwise
        // be caught here, losing the byte position.
        OMLOG(OM::LogWarning) << "config json parse error:" << error.id << ", size:" << bytes.size();
        return std::make_shared<nlohmann::json>(nlohmann::json::object());
    }
}

bool ProvisioningManager::downloadConfig(bool force)
{
    // Without a hook the answer is false, as if the download had not been started.
    return d->hooks.downloadConfig ? d->hooks.downloadConfig(force) : false;
}

bool ProvisioningManager::uploadConfig(const std::string& config, const std::string& revision)
{
    return d->hooks.uploadConfig ? d->hooks.uploadConfig(config, revision) : false;
}

VELProtectionLogRequests& ProvisioningManager::protectionLogRequests()
{
    // Default settings are used if none were given before the first protection-log call, so a
    // caller with its own should set them ahead of it.
    if (!m_protectionLogRequests)
        setProtectionLogSettings(std::make_shared<VELProtectionLogSettings>());
    return *m_protectionLogRequests;
}

void ProvisioningManager::setProtectionLogSettings(std::shared_ptr<IProtectionLogSettings> settings)
{
    // Replaces the whole object, not just its settings. References obtained earlier from
    // `protectionLogRequests()` are no longer valid afterwards.
    m_protectionLogRequests = std::make_unique<VELProtectionLogRequests>(*this, d->stateProvider, std::move(settings));
}

ProtectionLog& ProvisioningManager::protectionLog() { return protectionLogRequests().protectionLog(); }

void ProvisioningManager::createProtectionLogConfigRequest(ProtLogClientInfo info, bool enable, bool isRestart,
                                                           bool isDeleting)
{
    protectionLogRequests().createProtectionLogConfigRequest(std::move(info), enable, isRestart, isDeleting);
}

void ProvisioningManager::stopCurrentProtectionLog() { protectionLogRequests().stopCurrentProtectionLog(); }

void ProvisioningManager::createProtectionLogRequest(ProtLogClientInfo info, bool forceUpdate)
{
    protectionLogRequests().createProtectionLogRequest(std::move(info), forceUpdate);
}

void ProvisioningManager::clearProtectionLogData(ProtLogClientInfo info)
{
    protectionLogRequests().clearProtectionLogData(std::move(info));
}

void ProvisioningManager::clearExpiredProtectionLogData() { protectionLogRequests().clearExpiredProtectionLogData(); }

// Like the other calls passed on here, this creates the protection-log object if there is none
// yet, so a VPN state change can be what brings it into being with default settings.
void ProvisioningManager::handleVpnStateChange() { protectionLogRequests().handleVpnStateChange(); }

void ProvisioningManager::getProtectionLogStatus(ProtLogClientInfo info, bool forced)
{
    protectionLogRequests().getProtectionLogStatus(std::move(info), forced);
}
