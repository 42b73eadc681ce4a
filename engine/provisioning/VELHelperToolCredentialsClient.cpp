/*
 * Turns the helper client's asynchronous credential commands into blocking ones. The two store
 * commands and the plist command go through answerCredentialsCommand, which waits for the record
 * and then runs the completion, so the completion has finished when the method returns. The two
 * temporary key commands pass straight to the client and return its answer.
 */
#include "engine/provisioning/VELHelperToolCredentialsClient.h"

#include "engine/provisioning/VELHelperToolWait.h"
#include "sdk/helpertool/VELHelperToolClient.h"

namespace {

using CredentialsCommandSend = std::function<void(std::function<void(VELHelperToolClientEventArgs&)>)>;

// Waits for the command's record at most `limit`, then calls back on this
// thread (the scheduler's), as the credential logic expects.
void answerCredentialsCommand(const char* name, std::chrono::milliseconds limit, const CredentialsCommandSend& send,
                              const IVELHelperToolClient::Completion& completion)
{
    // A silent helper still yields a record, with its success flag false, so a given completion
    // runs once in either case.
    const VELHelperToolClientEventArgs record = waitForHelperRecord<VELHelperToolClientEventArgs>(name, limit, send);
    if (completion)
        completion(record);
}

} // namespace

VELHelperToolCredentialsClient::VELHelperToolCredentialsClient(VELHelperToolClient& client,
                                                               std::chrono::milliseconds timeLimit)
    : m_client(client), m_timeLimit(timeLimit)
{
}

void VELHelperToolCredentialsClient::storeClientCertificate(const std::string& certificatePem, Completion completion)
{
    // Capturing by reference works because waitForHelperRecord calls the lambda before this method
    // returns. Only the reply can outlive the call, and it owns its state through shared pointers.
    answerCredentialsCommand(
        "storeClientCertificate", m_timeLimit,
        [&](auto reply) { m_client.storeClientCertificate(certificatePem, std::move(reply)); }, completion);
}

void VELHelperToolCredentialsClient::storeIpsecData(const std::string& identityData, const std::string& password,
                                                    const std::string& localIdentifier, Completion completion)
{
    answerCredentialsCommand(
        "storeIpsecData", m_timeLimit,
        [&](auto reply) {
            // C strings end at the first zero byte. The archive is passed on as Base64 text, which
            // contains none.
            m_client.storeIpsecData(identityData.c_str(), password.c_str(), localIdentifier.c_str(),
                                    std::move(reply));
        },
        completion);
}

void VELHelperToolCredentialsClient::createIkeAgentPlist(Completion completion)
{
    answerCredentialsCommand(
        "createIkeAgentPlist", m_timeLimit, [&](auto reply) { m_client.createIkeAgentPlist(std::move(reply)); },
        completion);
}

// The two synchronous commands wait the client's own command limit.
std::string VELHelperToolCredentialsClient::createTemporaryPrivateKey()
{
    return m_client.createTemporaryPrivateKey();
}

bool VELHelperToolCredentialsClient::startUsingTemporaryPrivateKey(const std::string& certificatePem)
{
    return m_client.startUsingTemporaryPrivateKey(certificatePem);
}
