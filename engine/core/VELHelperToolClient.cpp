#include "engine/core/VELHelperToolClient.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCodeSignature.h"
#include "common/VELHelperToolSettingsXpcTransport.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/core/VELServiceProtocols.h"
#include "platform/paths/OmPaths.h"

#include <sys/stat.h>

using namespace OM::Xpc;

void VELHelperToolCommandCompletion::complete()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_cv.notify_all();
}

bool VELHelperToolCommandCompletion::wait(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, limit, [this] { return m_done; }))
        m_timedOut = true;
    return !m_timedOut;
}

bool VELHelperToolCommandCompletion::timedOut() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timedOut;
}

VELHelperToolClient& VELHelperToolClient::instance()
{
    static VELHelperToolClient client;
    return client;
}

std::string VELHelperToolClient::helperServiceName()
{
    std::string shared = OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName);
    return shared.empty() ? OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName) : shared;
}

void VELHelperToolClient::setPeerRequirementForTesting(std::string requirement)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_requirementOverride = std::move(requirement);
}

void VELHelperToolClient::init(const std::string& appPath, const std::vector<uint8_t>& signatureData,
                               bool installAllowed, const InitCompletion& completion)
{
    OM::Log(OM::LogInfo, "init") << "Initialize helpertool client";
    {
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
        completion(VELHelperToolInitResponse());
        return;
    }
    connectToHelperTool(completion);
}

bool VELHelperToolClient::isHelperToolInstalled() const
{
    struct stat info;
    const std::string socket = OmPaths::serviceSocket(helperServiceName());
    return !socket.empty() && ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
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

std::shared_ptr<Connection> VELHelperToolClient::connection(std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_connection && m_connection->isActive())
        return m_connection;
    Connection::Options options;
    options.privileged = true;
    options.ioLimit = VELHelperToolCommandCompletion::kTimeout;
    auto connection = Connection::toService(helperServiceName(), options);
    connection->setRemoteInterface(VELServiceProtocols::helperEngineInterface());
    std::string requirement = m_requirementOverride;
    if (requirement.empty()) {
        requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
        addVersionCheckToSignatureRequirement(
            requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));
    }
    connection->setPeerRequirement([requirement](const PeerCredentials& peer) {
        const bool ok = checkSignatureWithProcess(peer.process(), requirement);
        if (!ok)
            OM::Log(OM::LogError, "connectToHelperTool") << "helper tool signature invalid";
        return ok;
    });
    connection->resume();
    if (!connection->isActive()) {
        error = connection->failure().message;
        return nullptr;
    }
    m_connection = connection;
    return connection;
}

bool VELHelperToolClient::tryConnect(VELHelperToolInitResponse& response)
{
    std::string error;
    auto helper = connection(error);
    if (!helper) {
        OM::Log(OM::LogWarning, "connectToHelperTool") << "cannot connect: " << error;
        return false;
    }
    response.connected = true;
    const auto version = helper->callSync(VELServiceProtocols::kHelperVersionSelector, {},
                                          VELHelperToolCommandCompletion::kTimeout);
    if (!version.ok() || version.values[0].asString().empty()) {
        OM::Log(OM::LogWarning, "connectToHelperTool") << "helper version check failed: " << version.error.message;
        return false;
    }
    OM::Log(OM::LogDebug, "connectToHelperTool") << "helper version:" << version.values[0].asString();
    response.versionChecked = true;
    const auto answer = helper->callSync(VELServiceProtocols::kHelperEngineInitSelector, {},
                                         VELHelperToolCommandCompletion::kTimeout);
    if (!answer.ok()) {
        OM::Log(OM::LogWarning, "connectToHelperTool") << "no keychain answer: " << answer.error.message;
        return false;
    }
    response.keychainSecret = answer.values[0].asString();
    if (!answer.values[1].isNull())
        response.endpoint = answer.values[1].asEndpoint();
    return true;
}

void VELHelperToolClient::connectToHelperTool(const InitCompletion& completion, int attempts)
{
    VELHelperToolInitResponse response;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        response = VELHelperToolInitResponse();
        if (tryConnect(response))
            break;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_connection.reset();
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
    std::string error;
    auto helper = connection(error);
    if (!helper)
        return false;
    auto completion = std::make_shared<VELHelperToolCommandCompletion>();
    auto result = std::make_shared<std::atomic<bool>>(false);
    helper->call(
        VELServiceProtocols::kHelperTelemetrySelector, {Value(endpoint)},
        [completion, result](const ValueList& values) {
            if (completion->timedOut()) {
                OM::Log(OM::LogWarning, "setTelemetryListenerEndpoint") << "wait timeout. ignore callback";
                return;
            }
            result->store(values[0].asBool());
            completion->complete();
        },
        [completion](const Error&) { completion->complete(); });
    if (!completion->wait()) {
        OM::Log(OM::LogWarning, "setTelemetryListenerEndpoint") << "wait timeout.";
        return false;
    }
    return result->load();
}
