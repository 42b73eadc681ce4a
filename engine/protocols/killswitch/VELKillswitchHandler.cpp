/*
 * Turns the helper's packet-filter block on or off according to the VPN state, the kill-switch
 * setting and whether the host is on a trusted network. The public entry points make the decision,
 * and startBlocking and stopBlocking turn it into one enableKillSwitch call. What a start sends is
 * gathered from state that outlives single calls: the shared address list, the last DNS bypass
 * answer, the lowered-protection flag and the one-shot initial flag. A state provider has to be
 * attached first, since without one the entry points start and stop nothing.
 */
#include "engine/protocols/killswitch/VELKillswitchHandler.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/protocols/VELAllowedAddresses.h"
#include "sdk/helpertool/VELHelperToolClient.h"

VELKillswitchHandler::VELKillswitchHandler(SettingsManager& settings,
                                           std::shared_ptr<VELAllowedAddresses> allowedAddresses)
    : VELKillswitchHandler(settings, std::move(allowedAddresses), VELHelperToolClient::instance())
{
}

// A null list is replaced by an empty one, so the other methods dereference m_allowedAddresses
// without a check.
VELKillswitchHandler::VELKillswitchHandler(SettingsManager& settings,
                                           std::shared_ptr<VELAllowedAddresses> allowedAddresses,
                                           VELHelperToolClient& helper,
                                           VELTrustedNetworkCheck::KnownNetworks knownNetworks)
    : m_settings(settings),
      m_allowedAddresses(allowedAddresses ? std::move(allowedAddresses) : std::make_shared<VELAllowedAddresses>()),
      m_helper(helper), m_trustedNetworks(std::move(knownNetworks))
{
}

VELKillswitchHandler::~VELKillswitchHandler() = default;

void VELKillswitchHandler::attach(IVELServiceStateProvider& stateProvider)
{
    // Only the address is kept, so the provider must outlive every later call that reads the
    // state.
    m_state = &stateProvider;
}

bool VELKillswitchHandler::hasAllowedAddresses() const
{
    return !m_allowedAddresses->empty();
}

bool VELKillswitchHandler::killSwitchSetting() const
{
    return m_settings.useKillSwitchByDefault();
}

bool VELKillswitchHandler::isPfActive() const
{
    return m_helper.isKillSwitchEnabled();
}

// The two answers of the current protocol the policy reads.
bool VELKillswitchHandler::isIkev2InUse() const
{
    return m_state && m_state->currentVpnProtocol().getProtocolType() == IVELVpnProtocolBase::kTypeIkev2;
}

bool VELKillswitchHandler::currentProtocolAllowsDnsBypass() const
{
    return m_state && m_state->currentVpnProtocol().isDnsBypassAllowed();
}

bool VELKillswitchHandler::isConnectedToTrustedNetwork() const
{
    return m_trustedNetworks.isConnectedToTrustedNetwork(m_settings);
}

void VELKillswitchHandler::startBlocking()
{
    const bool ikev2 = isIkev2InUse();
    const std::vector<std::string> addresses = m_allowedAddresses->addresses();
    if (!ikev2 && m_state && m_state->isVpnConnectingOrConnected() && addresses.empty())
        OMLOG(OM::LogWarning) << "VPN active but allowed addresses empty";
    // Without a gateway address name resolution must still work, or the
    // next configuration could never resolve one.
    const bool dnsBypassAllowed = addresses.empty() || m_dnsBypass;
    // With no addresses the bypass goes out as true even if m_dnsBypass is false; with one address
    // and m_dnsBypass false it goes out as false.
    m_helper.enableKillSwitch(true, addresses, dnsBypassAllowed, m_isInitial, m_loweredProtection, ikev2);
    // The initial mark goes out with one start only; later starts send false until
    // setInitialBlocking sets it again.
    m_isInitial = false;
}

void VELKillswitchHandler::stopBlocking()
{
    // The false flags here are just arguments: m_isInitial and m_loweredProtection keep their
    // values for the next start.
    m_helper.enableKillSwitch(false, {}, true, false, false, isIkev2InUse());
}

void VELKillswitchHandler::startBlockingIfNeeded(bool dnsBypass)
{
    // Stored ahead of the early returns, because a later start from handleConnectedStateBlocking
    // or setLoweredProtectionEnabled reads it even when this call starts nothing.
    m_dnsBypass = dnsBypass;
    if (!killSwitchSetting() || !m_state || m_state->isShuttingDown() || !m_state->isVpnConnectingOrConnected())
        return;
    // While connecting the block goes on even on a trusted network.
    if (!m_state->isVpnConnecting() && isConnectedToTrustedNetwork())
        return;
    OMLOG(OM::LogInfo) << "Start blocking while VPN active";
    startBlocking();
}

void VELKillswitchHandler::removeBlockIfNotNeeded()
{
    if (!m_state)
        return;
    m_dnsBypass = currentProtocolAllowsDnsBypass();
    const bool setting = killSwitchSetting();
    if (m_state->isVpnConnected()) {
        if (setting && isConnectedToTrustedNetwork()) {
            OMLOG(OM::LogInfo) << "Stop blocking while VPN connected due trusted network";
            stopBlocking();
        } else if (setting) {
            // IKEv2 gets its block refreshed; OpenVPN's stays as it is.
            if (isIkev2InUse() && isPfActive()) {
                OMLOG(OM::LogInfo) << "Refresh blocking while VPN connected";
                startBlocking();
            }
        } else if (isPfActive()) {
            OMLOG(OM::LogInfo) << "Stop blocking while VPN connected due killswitch disabled";
            stopBlocking();
        }
        return;
    }
    // A state that is neither connected nor off, such as connecting, leaves the block as it
    // stands.
    if (!m_state->isVpnOff())
        return;
    // An unrequested drop with the setting on keeps both the block and the address list; a manual
    // turn-off, or the setting being off, goes on to clear both.
    if (!m_state->isManuallyTurnedOff() && setting) {
        OMLOG(OM::LogInfo) << "Don't stop blocking while VPN is off as user has not turned it off";
        return;
    }
    OMLOG(OM::LogDebug) << "Stop blocking while VPN is off";
    // The list is shared, so whoever else holds it sees it emptied too, and the next start allows
    // DNS bypass until addresses are written again.
    m_allowedAddresses->replace({});
    stopBlocking();
}

void VELKillswitchHandler::handleConnectedStateBlocking(bool force)
{
    OMLOG(OM::LogDebug) << "handleConnectedStateBlocking";
    if (!m_state || !m_state->isVpnConnected() || !killSwitchSetting())
        return;
    // The helper is asked only where its answer decides: a forced start on
    // an untrusted network goes out whatever it holds.
    if (isConnectedToTrustedNetwork()) {
        if (isPfActive()) {
            OMLOG(OM::LogInfo) << "Stop blocking while VPN connected due trusted network";
            stopBlocking();
        }
    } else if (force || !isPfActive()) {
        OMLOG(OM::LogInfo) << "Start blocking while VPN connected due untrusted network";
        startBlocking();
    }
}

// Returns whether the level changed, not whether a block was sent. With no block active the new
// level is only stored, and the next startBlocking passes it on.
bool VELKillswitchHandler::setLoweredProtectionEnabled(bool enabled)
{
    if (enabled == m_loweredProtection)
        return false;
    m_loweredProtection = enabled;
    OMLOG(OM::LogDebug) << "is lowered protection enabled:" << (enabled ? "yes" : "no");
    if (isPfActive()) {
        OMLOG(OM::LogDebug) << "Reset block with new blocking level";
        // Only the level changes: the current protocol's DNS bypass stays,
        // or an IKEv2 tunnel would lose its name resolution.
        startBlockingIfNeeded(m_dnsBypass);
    }
    return true;
}
