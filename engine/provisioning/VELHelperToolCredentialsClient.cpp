#include "engine/provisioning/VELHelperToolCredentialsClient.h"

#include "common/Log.h"
#include "engine/provisioning/VELHelperToolCredentialsProtocol.h"

using OM::Xpc::Value;
using OM::Xpc::ValueKind;
using OM::Xpc::ValueList;

VELHelperToolCredentialsClient::VELHelperToolCredentialsClient(std::string serviceName, bool requireRoot,
                                                               std::chrono::milliseconds timeLimit,
                                                               std::vector<uint8_t> authorization)
    : m_serviceName(std::move(serviceName)),
      m_requireRoot(requireRoot),
      m_timeLimit(timeLimit),
      m_authorization(std::move(authorization))
{
}

VELHelperToolCredentialsClient::~VELHelperToolCredentialsClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection)
        m_connection->invalidate();
}

std::shared_ptr<OM::Xpc::Connection> VELHelperToolCredentialsClient::connection(const char* caller)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection && m_connection->isActive())
        return m_connection;
    if (m_connection)
        m_connection->invalidate();
    OM::Xpc::Connection::Options options;
    options.privileged = m_requireRoot;
    options.ioLimit = m_timeLimit;
    auto connection = OM::Xpc::Connection::toService(m_serviceName, options);
    connection->setRemoteInterface(VELHelperToolCredentialsProtocol::interface());
    connection->resume(); // connects and checks the listener before anything is sent
    if (!connection->isActive()) {
        OM::Log(OM::LogWarning, caller) << "Cannot reach helper tool " << m_serviceName << ": "
                                        << connection->failure().message;
        m_connection.reset();
        return nullptr;
    }
    m_connection = connection;
    return connection;
}

bool VELHelperToolCredentialsClient::call(const char* caller, const char* selector, ValueList args, ValueList& reply)
{
    auto conn = connection(caller);
    if (!conn)
        return false;
    OM::Xpc::SyncResult result = conn->callSync(selector, std::move(args), m_timeLimit);
    if (result.error.code == OM::Xpc::ErrorCode::TimedOut) {
        OM::Log(OM::LogWarning, caller) << "wait timeout.";
        return false;
    }
    if (!result.ok()) {
        OM::Log(OM::LogWarning, caller) << "helper tool call failed: " << OM::Xpc::errorCodeName(result.error.code)
                                        << " " << result.error.message;
        return false;
    }
    reply = std::move(result.values);
    return true;
}

void VELHelperToolCredentialsClient::boolCommand(const char* caller, const char* selector, ValueList args,
                                                 const Completion& completion)
{
    VELHelperToolClientEventArgs event;
    ValueList reply;
    if (call(caller, selector, std::move(args), reply)) {
        event.replied = true;
        event.success = !reply.empty() && reply.front().kind() == ValueKind::Bool && reply.front().asBool();
    }
    if (completion)
        completion(event);
}

void VELHelperToolCredentialsClient::storeClientCertificate(const std::string& certificatePem, Completion completion)
{
    boolCommand("storeClientCertificate", VELHelperToolCredentialsProtocol::kStoreClientCertificate,
                {Value(certificatePem), Value(m_authorization)}, completion);
}

void VELHelperToolCredentialsClient::storeIpsecData(const std::string& identityData, const std::string& password,
                                                    const std::string& localIdentifier, Completion completion)
{
    boolCommand("storeIpsecData", VELHelperToolCredentialsProtocol::kStoreIpsecData,
                {Value(identityData), Value(password), Value(localIdentifier)}, completion);
}

void VELHelperToolCredentialsClient::createIkeAgentPlist(Completion completion)
{
    boolCommand("createIkeAgentPlist", VELHelperToolCredentialsProtocol::kCreateIkeAgentPlist, {}, completion);
}

std::string VELHelperToolCredentialsClient::createTemporaryPrivateKey()
{
    ValueList reply;
    if (!call("createTemporaryPrivateKey", VELHelperToolCredentialsProtocol::kCreateTemporaryPrivateKey, {}, reply))
        return std::string();
    if (reply.empty() || reply.front().kind() != ValueKind::String)
        return std::string();
    return reply.front().asString();
}

bool VELHelperToolCredentialsClient::startUsingTemporaryPrivateKey(const std::string& certificatePem)
{
    ValueList reply;
    if (!call("startUsingTemporaryPrivateKey", VELHelperToolCredentialsProtocol::kStartUsingTemporaryPrivateKey,
              {Value(certificatePem)}, reply))
        return false;
    return !reply.empty() && reply.front().kind() == ValueKind::Bool && reply.front().asBool();
}
