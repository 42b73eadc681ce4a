#include "engine/provisioning/VELHelperToolCredentialsClient.h"

#include "helper/protocol/VELHelperToolProtocols.h"

using OM::Xpc::Value;
using OM::Xpc::ValueKind;
using OM::Xpc::ValueList;
namespace S = VELHelperToolSelectors;

namespace {

VELHelperToolConnection::Options credentialsOptions(bool requireRoot, std::chrono::milliseconds timeLimit)
{
    VELHelperToolConnection::Options options;
    options.requireRoot = requireRoot;
    options.timeLimit = timeLimit;
    return options;
}

} // namespace

VELHelperToolCredentialsClient::VELHelperToolCredentialsClient(std::string serviceName, bool requireRoot,
                                                               std::chrono::milliseconds timeLimit,
                                                               std::vector<uint8_t> authorization)
    : m_authorization(std::move(authorization)),
      m_helper(std::move(serviceName), credentialsOptions(requireRoot, timeLimit))
{
}

void VELHelperToolCredentialsClient::boolCommand(const char* caller, const char* selector, ValueList args,
                                                 const Completion& completion)
{
    VELHelperToolClientEventArgs event;
    ValueList reply;
    if (m_helper.callAndWait(caller, selector, std::move(args), reply)) {
        event.replied = true;
        event.success = !reply.empty() && reply.front().kind() == ValueKind::Bool && reply.front().asBool();
    }
    if (completion)
        completion(event);
}

void VELHelperToolCredentialsClient::storeClientCertificate(const std::string& certificatePem, Completion completion)
{
    boolCommand("storeClientCertificate", S::kStoreClientCertificate, {Value(certificatePem), Value(m_authorization)},
                completion);
}

void VELHelperToolCredentialsClient::storeIpsecData(const std::string& identityData, const std::string& password,
                                                    const std::string& localIdentifier, Completion completion)
{
    boolCommand("storeIpsecData", S::kStoreIpsecData, {Value(identityData), Value(password), Value(localIdentifier)},
                completion);
}

void VELHelperToolCredentialsClient::createIkeAgentPlist(Completion completion)
{
    boolCommand("createIkeAgentPlist", S::kCreateIkeAgentPlist, {}, completion);
}

std::string VELHelperToolCredentialsClient::createTemporaryPrivateKey()
{
    ValueList reply;
    if (!m_helper.callAndWait("createTemporaryPrivateKey", S::kCreateTemporaryPrivateKey, {}, reply))
        return std::string();
    if (reply.empty() || reply.front().kind() != ValueKind::String)
        return std::string();
    return reply.front().asString();
}

bool VELHelperToolCredentialsClient::startUsingTemporaryPrivateKey(const std::string& certificatePem)
{
    ValueList reply;
    if (!m_helper.callAndWait("startUsingTemporaryPrivateKey", S::kStartUsingTemporaryPrivateKey,
                              {Value(certificatePem)}, reply))
        return false;
    return !reply.empty() && reply.front().kind() == ValueKind::Bool && reply.front().asBool();
}
