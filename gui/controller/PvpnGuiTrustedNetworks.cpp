// The trusted-networks dialog: the SDK's network list into the model, the
// user's toggles in the model only, and on saving each changed flag to the
// SDK.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"

using controllerlog::yesNo;

// Loads the SDK's current networks into the model and publishes the model to the window before the
// dialog is asked to open, so the dialog finds its rows already filled.
void PvpnGui::manageTrustedNetworks()
{
    OM::Log(OM::LogInfo, "manageTrustedNetworks");
    OmVpnSDK::NetworkInfoList* list = OmVpnSDK::OmVpn::instance()->getNetworkInfoList();
    trustedNetworkListModel.setNetworkInfoList(list);
    setRootProperty("pNetworkList", QVariant::fromValue(static_cast<QObject*>(&trustedNetworkListModel)));
    // The list is this method's to release. The model lives on after it, so nothing the dialog
    // reads later may point into the list.
    OmVpnSDK::OmVpn::freeNetworkInfoList(list);
    // Comes after the fill, so that changes are counted from the flags just fetched and not from
    // an earlier opening.
    trustedNetworkListModel.commitTrustedFlags();
    OM::Log(OM::LogDebug, "manageTrustedNetworks") << "Updated networks data model";
    invokeRoot("showTrustedNetworksManagementDialog");
}

void PvpnGui::toggleIsTrustedNetwork(int modelIndex, const QString& netId, bool wasTrusted)
{
    OM::Log(OM::LogDebug, "toggleIsTrustedNetwork") << "network:" << netId << ", was trusted:" << yesNo(wasTrusted);
    // The caller passes the state before the click, so its opposite is stored: true becomes false.
    // The SDK hears of it only in handleTrustedNetworksManagementCompleted.
    trustedNetworkListModel.setIsTrusted(modelIndex, netId, !wasTrusted);
}

void PvpnGui::handleTrustedNetworksManagementCompleted()
{
    OM::Log(OM::LogDebug, "handleTrustedNetworksManagementCompleted");
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    const TrustedNetworkListModel::NetInfoList changed = trustedNetworkListModel.changedNetworks();
    for (const TrustedNetworkListModel::NetInfoPtr& network : changed) {
        OM::Log(OM::LogInfo, "handleTrustedNetworksManagementCompleted")
            << "Setting network:" << network->getId() << " (" << network->displayName
            << ") is trusted:" << yesNo(network->trusted);
        // Each network is set on its own. A refusal is logged and the loop goes on, so one save
        // can succeed for some networks and fail for others.
        const bool succeeded = sdk->setTrustedNetwork(network->getId().c_str(), network->trusted);
        OM::Log(OM::LogInfo, "handleTrustedNetworksManagementCompleted") << "Set succeeded:" << yesNo(succeeded);
    }
    if (changed.empty())
        return;
    // Fetched again only to log the count; the model keeps its rows until manageTrustedNetworks
    // fills it anew.
    OmVpnSDK::NetworkInfoList* list = sdk->getNetworkInfoList();
    if (list) {
        OM::Log(OM::LogInfo, "handleTrustedNetworksManagementCompleted") << "Number of networks:" << list->numNetworks();
        OmVpnSDK::OmVpn::freeNetworkInfoList(list);
    } else {
        OM::Log(OM::LogWarning, "handleTrustedNetworksManagementCompleted") << "No networklist found";
    }
}
