/*
 * Connects to the privileged helper synchronously on the caller's thread: init stores its
 * arguments, checks that the service is published, then makes a bounded number of attempts to get
 * the helper's version and the keychain secret. A secret switches settings writes to the helper.
 * The attempts and the later calls share one cached connection object, which helper() creates on
 * demand. m_mutex guards that object and the stored arguments, and is released before a call waits
 * for the helper.
 */
#include "engine/core/VELHelperToolClient.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCodeSignature.h"
#include "common/VELHelperToolSettingsXpcTransport.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/xpc/XpcSocket.h"

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

VELHelperToolClient& VELHelperToolClient::instance()
{
    static VELHelperToolClient client;
    return client;
}

// Read from the plugin on each call and not stored, which is how helper() notices that the name
// has changed.
std::string VELHelperToolClient::helperServiceName()
{
    std::string shared = OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName);
    return shared.empty() ? OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName) : shared;
}

void VELHelperToolClient::setPeerRequirementForTesting(std::string requirement)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_requirementOverride = std::move(requirement);
    m_helper.reset(); // the next connection checks the new requirement
}

void VELHelperToolClient::init(const std::string& appPath, const std::vector<uint8_t>& signatureData,
                               bool installAllowed, const InitCompletion& completion)
{
    OM::Log(OM::LogInfo, "init") << "Initialize helpertool client";
    {
        // The lock ends with this block, so other threads are not held up while the connection
        // below waits for the helper.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_appPath = appPath;
        m_signatureData = signatureData;
        m_installAllowed = installAllowed;
        m_initialised = true;
    }
    if (!isHelperToolInstalled()) {
        OM::Log(OM::LogInfo, "init") << "Helper tool is not installed";
        if (!installHelperTool())
            OM::Log(OM::LogError, "init") << "Failed to install helper tool";
        // No connection is attempted on this path, but the completion still runs once, with
        // connected false and an empty secret.
        completion(VELHelperToolInitResponse());
        return;
    }
    connectToHelperTool(completion);
}

bool VELHelperToolClient::isHelperToolInstalled() const
{
    return XpcSocket::servicePublished(helperServiceName());
}

bool VELHelperToolClient::installHelperTool()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_installAllowed || !m_initialised) {
        OM::Log(OM::LogWarning, "installHelperTool") << "Helper tool install not enabled";
        return false;
    }
    // Installing the helper is the application's job; the engine never has it.
    return false;
}

std::shared_ptr<VELHelperToolConnection> VELHelperToolClient::helper()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string service = helperServiceName();
    // The cached object serves only the service name it was made for. When it is replaced, callers
    // still holding the old shared_ptr can finish with it.
    if (m_helper && m_helper->serviceName() == service)
        return m_helper;
    std::string requirement = m_requirementOverride;
    // An override is used exactly as given; the minimum-version condition is added only to the
    // plugin's own requirement.
    if (requirement.empty()) {
        requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
        addVersionCheckToSignatureRequirement(
            requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));
    }
    VELHelperToolConnection::Options options;
    // The requirement is captured by value, so an existing connection keeps the one it was made
    // with. That is why setPeerRequirementForTesting has to drop m_helper.
    options.peerCheck = [requirement](const PeerCredentials& peer) {
        const bool ok = checkSignatureWithProcess(peer.process(), requirement);
        if (!ok)
            OM::Log(OM::LogError, "connectToHelperTool") << "helper tool signature invalid";
        return ok;
    };
    m_helper = std::make_shared<VELHelperToolConnection>(service, std::move(options));
    return m_helper;
}

bool VELHelperToolClient::tryConnect(VELHelperToolInitResponse& response)
{
    std::string error;
    const auto toHelper = helper();
    const auto connection = toHelper->connection(error);
    if (!connection) {
        OM::Log(OM::LogWarning, "connectToHelperTool") << "cannot connect: " << error;
        return false;
    }
    // The fields are set step by step and stay set on failure, so the response shows how far the
    // attempt came: a failed version check leaves connected true and versionChecked false.
    response.connected = true;
    const auto version = connection->callSync(S::kGetVersionAndEndpoint, {}, toHelper->timeLimit());
    if (!version.ok() || version.values[0].asString().empty()) {
        OM::Log(OM::LogWarning, "connectToHelperTool") << "helper version check failed: " << version.error.message;
        return false;
    }
    OM::Log(OM::LogDebug, "connectToHelperTool") << "helper version:" << version.values[0].asString();
    response.versionChecked = true;
    if (!version.values[1].isNull())
        response.endpoint = version.values[1].asEndpoint();
    // The engine has no certificate to migrate.
    const auto answer = connection->callSync(S::kInitWithCertificateForMigration, {Value()}, toHelper->timeLimit());
    if (!answer.ok()) {
        OM::Log(OM::LogWarning, "connectToHelperTool") << "no keychain answer: " << answer.error.message;
        return false;
    }
    // An empty secret is still an answer and ends the attempts, but connectToHelperTool then
    // leaves the settings transport as it was.
    response.keychainSecret = answer.values[0].asString();
    return true;
}

// Blocks until the completion has run. With three attempts of two calls, each waiting at most 10
// s, the calls alone can take 60 s. With attempts at zero or below, the completion gets an empty
// response.
void VELHelperToolClient::connectToHelperTool(const InitCompletion& completion, int attempts)
{
    VELHelperToolInitResponse response;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Starts each attempt clean, so the caller sees the last attempt's progress and not a
        // mixture of several.
        response = VELHelperToolInitResponse();
        if (tryConnect(response))
            break;
        // This is the connection object's own reset, not the shared_ptr's: m_helper stays, and the
        // next attempt asks the same object for a connection.
        helper()->reset();
    }
    if (!response.keychainSecret.empty()) {
        // From now on settings for any user are written by the helper.
        SettingsManager::setHelperTransport(std::make_shared<VELHelperToolSettingsXpcTransport>(helperServiceName()));
    }
    completion(response);
}

bool VELHelperToolClient::setTelemetryListenerEndpoint(const Endpoint& endpoint)
{
    OM::Log(OM::LogInfo, "setTelemetryListenerEndpoint") << "set listener";
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_initialised) {
            OM::Log(OM::LogInfo, "connectAndRun") << "Not initialized, skip helpertool connectAndRun";
            return false;
        }
    }
    ValueList reply;
    // False can mean that the call failed or that the helper itself answered false; the caller
    // cannot tell which.
    if (!helper()->callAndWait("setTelemetryListenerEndpoint", S::kSetTelemetryListenerEndpoint, {Value(endpoint)},
                               reply))
        return false;
    return reply[0].asBool();
}

std::string VELHelperToolClient::getVpnInterfaceName()
{
    ValueList reply;
    if (!helper()->callAndWait("getVpnInterfaceName", S::kGetVpnInterfaceName, {}, reply))
        return std::string();
    // The reply's kind was checked against the helper's table.
    return reply[0].asString();
}
