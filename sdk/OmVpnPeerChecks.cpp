/*
 * Decides whether a connected process is one the SDK will deal with. Each of the two connection
 * checks fills in a rule of admissible users, group and root, and hands it with the signature
 * requirement to checkProductPeerWithConnection, which gives the verdict. The engine check first
 * compares the peer's user name itself, so a wrong user is logged and refused before the rule is
 * applied.
 */
#include "sdk/OmVpnPeerChecks.h"

#include "common/VELAccounts.h"
#include "common/VELCodeSignature.h"
#include "cruntime/plugin/PluginInterface.h"
#include "cruntime/sdk/VELSdkCustomization.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/OmVpnLog.h"

namespace OmVpnPeerChecks {

void logPeer(const OM::Xpc::PeerCredentials& peer, const char* component)
{
    OmVpnLog::debug(component, " uid:%u(%s) gid:%u", static_cast<unsigned>(peer.uid()),
                    getUserNameForUid(peer.uid()).c_str(), static_cast<unsigned>(peer.gid()));
}

bool runsAsServiceUser(const OM::Xpc::PeerCredentials& peer, const char* component)
{
    logPeer(peer, component);
    // Credentials that are not valid leave the name empty, and an empty name is refused below even
    // if the expected name were empty too.
    const std::string name = peer.isValid() ? getUserNameForUid(peer.uid()) : std::string();
    const std::string expected = VELSdk::getServiceUserName();
    if (name.empty() || name != expected) {
        OmVpnLog::error(component, "Invalid user:%s. expecting:%s", name.c_str(), expected.c_str());
        return false;
    }
    return true;
}

std::string peerRequirement()
{
    std::string requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
    // The version clause is added to the local string in place, so each call starts from the
    // plugin's plain requirement.
    addVersionCheckToSignatureRequirement(
        requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));
    return requirement;
}

bool isEngine(const std::shared_ptr<OM::Xpc::Connection>& connection, const char* component)
{
    // The null test must come first, because the user check dereferences the connection.
    if (!connection || !runsAsServiceUser(connection->peer(), component))
        return false;
    OM::Xpc::PeerGroup::Rule engine;
    engine.users = {VELSdk::getServiceUserName()};
    engine.root = false;
    return checkProductPeerWithConnection(connection, engine, peerRequirement());
}

bool isProductPeer(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    OM::Xpc::PeerGroup::Rule product;
    product.group = VELSdk::getClientGroupName();
    product.users = {VELSdk::getServiceUserName()};
    product.root = true;
    return checkProductPeerWithConnection(connection, product, peerRequirement());
}

} // namespace OmVpnPeerChecks
