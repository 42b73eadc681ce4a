// The members the feature models fill (sites and recent sites, protocols,
// trusted networks, bypass applications, the protection log) and the
// updater's. Not built yet: each logs that it was asked; the ones with a
// plain answer from the engine's state give it.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/IpcClient.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

#include <memory>

using controllerlog::notBuilt;

bool PvpnGui::isSiteAutomaticallySelected(const QString& siteId)
{
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    if (siteId.isEmpty() || !sdk->isAutomaticSiteSelectionEnabled())
        return false;
    const std::unique_ptr<OmVpnSDK::Site, void (*)(OmVpnSDK::Site*)> site(sdk->getDefaultSite(),
                                                                         &OmVpnSDK::OmVpn::freeSite);
    return site && site->getId() && siteId == QString::fromUtf8(site->getId());
}

void PvpnGui::updateSiteList(bool /*force*/) { notBuilt("updateSiteList"); }

void PvpnGui::handleSdkSiteChange(const QString& siteId)
{
    OM::Log(OM::LogDebug, "handleSdkSiteChange") << siteId << "not shown: site list not available in this build";
}

void PvpnGui::handleSdkSiteConfigChange()
{
    OM::Log(OM::LogInfo, "handleSdkSiteConfigChange");
    updateSiteList(true);
}

void PvpnGui::siteChanged(const QString& siteId, bool /*fromRecent*/, bool automatic)
{
    // The selection's publication comes with the site list; the choice
    // itself goes to the engine.
    ipcClient->setCurrentSiteID(siteId, automatic);
}

void PvpnGui::updateRecentSiteList() { notBuilt("updateRecentSiteList"); }
void PvpnGui::updateRecentSiteListIfNeeded() { notBuilt("updateRecentSiteListIfNeeded"); }
void PvpnGui::initProtocolLocalizations() { notBuilt("initProtocolLocalizations"); }

bool PvpnGui::updateSupportedProtocolsList(bool /*force*/)
{
    notBuilt("updateSupportedProtocolsList");
    return false;
}

bool PvpnGui::setCurrentProtocol(int protocol)
{
    currentProtocol = protocol;
    notBuilt("setCurrentProtocol");
    return false;
}

void PvpnGui::handleSupportedVpnProtocolsChange()
{
    OM::Log(OM::LogInfo, "handleSupportedVpnProtocolsChange");
    updateSupportedProtocolsList(false);
}

void PvpnGui::handleVpnProtocolChange()
{
    OM::Log(OM::LogInfo, "handleVpnProtocolChange");
    setCurrentProtocol(static_cast<int>(OmVpnSDK::OmVpn::instance()->getVpnProtocol()));
}

void PvpnGui::vpnProtocolSelected(int /*modelIndex*/, int /*protocolId*/) { notBuilt("vpnProtocolSelected"); }
void PvpnGui::saveProtocolConfiguration(int /*protocolId*/) { notBuilt("saveProtocolConfiguration"); }
void PvpnGui::handleUpdateCheck()
{
    OM::Log(OM::LogInfo, "handleUpdateCheck");
    notBuilt("checkUpdatesFromUI");
}

void PvpnGui::installLatestAvailableUpdate()
{
    OM::Log(OM::LogInfo, "installLatestAvailableUpdate");
    notBuilt("installLatestAvailableUpdate");
}

void PvpnGui::onUpdateCheckStateChanged(bool /*isUpdateCheckOngoing*/) { notBuilt("onUpdateCheckStateChanged"); }
void PvpnGui::updateUpdateCheckedLastTime() { notBuilt("updateUpdateCheckedLastTime"); }
void PvpnGui::refreshUpdateStateInfo(bool /*updateCheckOngoing*/) { notBuilt("refreshUpdateStateInfo"); }
