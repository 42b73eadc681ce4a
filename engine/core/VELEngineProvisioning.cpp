/*
 * Joins the provisioning manager, configuration services, credentials and flag downloader into one
 * object, and forwards the agent's calls to whichever of them is responsible. attach creates the
 * pieces and ties them together with callbacks that hold raw pointers, so the order of
 * construction and destruction matters. Until attach has run the pointers are null, and the
 * forwarding methods answer with false, an empty value or an error code, or do nothing. Flag
 * downloads come back through the observer methods, which pass the result on to the agent's sites.
 */
#include "engine/core/VELEngineProvisioning.h"

#include "common/Log.h"
#include "engine/core/PvpnAgent.h"
#include "engine/core/VELDeviceInfoProvider.h"
#include "engine/provisioning/ProtectionLog.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELCachedDownloader.h"
#include "engine/provisioning/VELProvisioningConfigServices.h"
#include "engine/provisioning/VELProtectionLogRequests.h"
#include "engine/provisioning/VELProvisioningCredentials.h"

VELEngineProvisioning::VELEngineProvisioning(std::shared_ptr<VEL::TaskScheduler> scheduler, Options options)
    : m_scheduler(std::move(scheduler)), m_options(std::move(options))
{
    // Filled in once here, so attach can pass the function on without a check. The id itself is
    // read when the function is called, not at construction.
    if (!m_options.deviceId)
        m_options.deviceId = [] { return VELDeviceInfoProvider::instance().getDeviceId(); };
}

VELEngineProvisioning::~VELEngineProvisioning()
{
    // The order the pieces need: downloader and configuration services go
    // while the manager still exists, the credentials after the manager.
    m_downloader.reset();
    // The configuration services were built on a reference to the manager, and their
    // protection-log sink holds a raw pointer to it, so they must be gone before the next line
    // frees it.
    m_config.reset();
    m_manager.reset();
    m_credentials.reset();
}

void VELEngineProvisioning::attach(PvpnAgent& agent)
{
    // A second call changes nothing, even with a different agent: the first one stays in use.
    // Rebuilding here would replace the manager under pieces that still point to it.
    if (m_manager)
        return;
    m_agent = &agent;
    m_manager = std::make_unique<ProvisioningManager>(&agent, &agent, m_scheduler, m_options.settings);
    m_config = std::make_unique<VELProvisioningConfigServices>(*m_manager, m_options.deviceId);

    VELCredentialsContext context;
    context.manager = m_manager.get();
    context.helper = m_options.helper;
    // The two callbacks below ask the configuration at the moment they are called, so the
    // credentials see what is loaded then and not a copy from the time of attach.
    VELProvisioningConfigServices* config = m_config.get();
    context.ipsecDisabledByBackend = [config] { return config->configuration().ipsecDisabledByBackend(); };
    context.verifyFailWithMessage = [config](const nlohmann::json& reply) {
        return config->configuration().verifyIfServerResponseContainsFailWithMessage(reply);
    };
    m_credentials = std::make_unique<VELProvisioningCredentials>(context);

    // The hooks are read, extended and written back, so those the manager already has are kept
    // unless installHooks replaces them. Setting a fresh SetupHooks would lose them.
    ProvisioningManager::SetupHooks hooks = m_manager->setupHooks();
    m_credentials->installHooks(hooks);
    m_manager->setSetupHooks(hooks);

    // The sink captures the manager alone. That pointer stays valid for as long as the sink
    // exists, because the destructor drops m_config before m_manager.
    ProvisioningManager* manager = m_manager.get();
    m_config->configuration().setProtectionLogEnabledSink(
        [manager](bool enabled) { manager->protectionLog().enabled = enabled; });

    // The settings come from the manager and not from m_options.settings, which may be null.
    // Passing this as observer brings the results to onDownloadSucceeded and onDownloadFailed.
    m_downloader = std::make_unique<VELCachedDownloader>(m_scheduler, this, m_manager->settings(),
                                                         m_options.flagCacheFolder);
}

// Needs attach first; without it the call is logged as an error and returns false, which is also
// how a refusal by the manager looks to the caller.
bool VELEngineProvisioning::beginSetup()
{
    if (!m_manager) {
        OMLOG(OM::LogError) << "provisioning is not attached to an agent";
        return false;
    }
    return m_manager->beginSetup();
}

void VELEngineProvisioning::vpnStateChanged()
{
    if (!m_manager)
        return;
    // The upload that is due on connect is the agent's call, after the
    // tunnel's DNS and route monitoring are in place.
    m_manager->handleVpnStateChange();
}

// Before attach this is NoCredentials, the same state as a client that has none yet, so callers
// need no separate case.
int VELEngineProvisioning::credentialsState() const
{
    return m_manager ? m_manager->credentialsState() : ProvisioningManager::NoCredentials;
}

bool VELEngineProvisioning::isSetupFinished() const { return m_manager && m_manager->setupFinalized(); }

bool VELEngineProvisioning::createStatusRequest(const std::string& requestId, bool force)
{
    return m_config && m_config->clientStatus().createStatusRequest(requestId, force);
}

// A check that does not start leaves only a debug line, and before attach not even that; the
// caller gets no result either way.
void VELEngineProvisioning::sendConnectionHealthCheckRequest()
{
    if (m_manager && !m_manager->sendConnectionHealthCheckRequest())
        OMLOG(OM::LogDebug) << "health check not started";
}

std::string VELEngineProvisioning::ipsecLocalIdentifier() const
{
    return m_credentials ? m_credentials->ipsecInfo().ipsecLocalIdentifier() : std::string();
}

// False means "not disabled", so before attach IPsec counts as permitted. The TCP-only query below
// has the same default.
bool VELEngineProvisioning::isIpSecDisabledByBackend() const
{
    return m_config && m_config->configuration().ipsecDisabledByBackend();
}

bool VELEngineProvisioning::isOpenVpnTcpOnlyDisabledByBackend() const
{
    return m_config && m_config->configuration().openVpnTcpOnlyDisabled();
}

// Before attach the caller gets a default-constructed configuration and no error, so it has to
// look at the content to tell whether a site was found.
VELSiteConfigPriv VELEngineProvisioning::getSiteConfigById(const std::string& siteId) const
{
    return m_config ? m_config->configuration().sites().getSiteConfigById(siteId) : VELSiteConfigPriv();
}

std::string VELEngineProvisioning::protectionLogEnabledSetting() const
{
    // The configuration's own "enabled", not whether the backend permits a
    // log at all: once a stop has switched it off, the next check is quiet.
    return m_manager && m_manager->protectionLogRequests().configEnabled() ? "on" : "off";
}

void VELEngineProvisioning::stopCurrentProtectionLog()
{
    if (m_manager)
        m_manager->stopCurrentProtectionLog();
}

bool VELEngineProvisioning::isReady() const { return isSetupFinished(); }

// Before attach the result is PvpnErrorSetupFailed, as it is for finalizeSetup, so a set-up call
// that comes too early is reported as an error and not silently dropped.
int VELEngineProvisioning::updateSetup(const VELClientInitializationParams& params)
{
    return m_manager ? m_manager->updateSetup(params) : PvpnErrorSetupFailed;
}

int VELEngineProvisioning::finalizeSetup(const VELClientInitializationParams& params)
{
    return m_manager ? m_manager->finalizeSetup(params) : PvpnErrorSetupFailed;
}

// A configuration that is loaded but has no sites counts as having no list, just like no
// configuration at all.
bool VELEngineProvisioning::hasSiteList() const { return m_config && !m_config->siteList().empty(); }

// The debug line appears only when credentials exist and checkCertRenewal returns false; before
// attach the call passes without a trace.
void VELEngineProvisioning::doCertRenewal()
{
    if (m_credentials && !m_credentials->checkCertRenewal())
        OMLOG(OM::LogDebug) << "no certificate renewal started";
}

bool VELEngineProvisioning::createCredentialsRequest()
{
    return m_credentials && m_credentials->createCredentialsRequest();
}

// The handler takes a bool, so the flag bits are not told apart: 0 gives false, while 1, 2 and 3
// all give true.
void VELEngineProvisioning::updateServerConfig(const std::string& text, int flags)
{
    if (m_config)
        m_config->backendConfigHandler().updateServerConfig(text, flags != 0);
}

void VELEngineProvisioning::downloadConfigIfNeeded(bool force)
{
    if (m_config)
        m_config->backendConfigHandler().downloadConfigIfNeeded(force);
}

// Returned by value, so the caller's list stays as it is when the configuration changes later and
// must be fetched again to be current.
std::vector<VELSiteConfigPriv> VELEngineProvisioning::siteList() const
{
    return m_config ? m_config->siteList() : std::vector<VELSiteConfigPriv>();
}

std::vector<VELSiteGroupPriv> VELEngineProvisioning::siteGroups() const
{
    return m_config ? m_config->groupList() : std::vector<VELSiteGroupPriv>();
}

std::string VELEngineProvisioning::ipsecCertificateCommonName() const
{
    return m_credentials ? m_credentials->ipsecInfo().ipsecCertificateCommonName() : std::string();
}

std::string VELEngineProvisioning::userAgent() { return m_manager ? m_manager->userAgent() : std::string(); }

void VELEngineProvisioning::getProtectionLogStatus(const ProtLogClientInfo& client, bool forced)
{
    if (m_manager)
        m_manager->getProtectionLogStatus(client, forced);
}

void VELEngineProvisioning::createProtectionLogConfigRequest(const ProtLogClientInfo& client, bool enabled,
                                                             bool flag2, bool flag3)
{
    if (m_manager)
        m_manager->createProtectionLogConfigRequest(client, enabled, flag2, flag3);
}

void VELEngineProvisioning::clearProtectionLogData(const ProtLogClientInfo& client)
{
    if (m_manager)
        m_manager->clearProtectionLogData(client);
}

void VELEngineProvisioning::createProtectionLogRequest(const ProtLogClientInfo& client, bool force)
{
    if (m_manager)
        m_manager->createProtectionLogRequest(client, force);
}

void VELEngineProvisioning::clearExpiredProtectionLogData()
{
    if (m_manager)
        m_manager->clearExpiredProtectionLogData();
}

void VELEngineProvisioning::userInitiatedSettingsToggle()
{
    if (m_config)
        m_config->backendConfigHandler().userInitiatedSettingsToggle();
}

void VELEngineProvisioning::languageChanged()
{
    if (m_config)
        m_config->backendConfigHandler().languageChanged();
}

void VELEngineProvisioning::updateServerConfigIfNeeded()
{
    if (m_config)
        m_config->backendConfigHandler().updateServerConfigIfNeeded();
}

// The return value does not carry the image: the bytes arrive in onDownloadSucceeded, matched to
// the request by flagId. It is false before attach, and then no observer call follows.
bool VELEngineProvisioning::downloadSiteFlag(const std::string& flagId, const std::string& url,
                                             const std::string& userAgent, const std::string& targetPath, bool force)
{
    return m_downloader && m_downloader->downloadFile(flagId, url, userAgent, targetPath, force);
}

// The two flags to the agent are success and retry scheduled, so a finished download reports true
// and false. Only the id and the bytes are passed on; URL and path are not.
void VELEngineProvisioning::onDownloadSucceeded(const std::string& id, const std::string&, const std::string&,
                                                const std::vector<uint8_t>& data)
{
    if (m_agent)
        m_agent->sites().siteFlagDownloadFinished(id, true, false, data);
}

// retryScheduled goes to the agent unchanged, so it can tell a failure that will be tried again
// from a final one. The data is empty in both cases.
void VELEngineProvisioning::onDownloadFailed(const std::string& id, const std::string&, const std::string&,
                                             DownloadFailureReason reason, bool retryScheduled)
{
    OMLOG(OM::LogDebug) << "flag " << id << " failed, reason:" << static_cast<int>(reason);
    if (m_agent)
        m_agent->sites().siteFlagDownloadFinished(id, false, retryScheduled, {});
}
