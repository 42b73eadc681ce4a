/*
 * Each connection is judged on its own: the requirement function runs, the peer's signature is
 * checked against the text it returns, and only then does the connection receive the service's
 * exported object. The same plugin text, version clause included, is also the base of the IKE
 * agent's requirement, so a change in how it is read affects both checks.
 */
#include "engine/core/OmVpnServiceDelegate.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/core/VELService.h"

// An empty function selects pluginRequirement. The service is held by reference, so it must
// outlive this object.
OmVpnServiceDelegate::OmVpnServiceDelegate(VELService& service, std::function<std::string()> requirement)
    : m_service(service), m_requirement(requirement ? std::move(requirement) : &OmVpnServiceDelegate::pluginRequirement)
{
}

std::string OmVpnServiceDelegate::pluginRequirement()
{
    std::string requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
    addVersionCheckToSignatureRequirement(
        requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));
    return requirement;
}

std::string OmVpnServiceDelegate::ikeAgentRequirement()
{
    // The identifier omvpn-ikeagent is signed with by the build.
    static const char* const kIkeAgentIdentifier = "com.ombrix.ikeagent";
    const std::string requirement = pluginRequirement();
    if (requirement.empty())
        return std::string();
    // Bracketed: an "or" in the plugin's text must not widen past the identifier.
    return std::string("identifier \"") + kIkeAgentIdentifier + "\" and (" + requirement + ")";
}

bool OmVpnServiceDelegate::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    if (!checkSignatureWithConnection(connection, m_requirement())) {
        OM::Log(OM::LogWarning, "shouldAcceptNewConnection")
            << "refused peer pid " << connection->peer().pid() << " " << connection->peer().executablePath();
        return false;
    }
    connection->setExportedObject(m_service.exportedObject());
    return true;
}
