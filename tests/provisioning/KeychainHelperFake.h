// KeychainHelperFake: the helper's credential commands as a recording fake
// inside the test process, for the provisioning logic's tests.
//
// It keeps the keychain files of one folder the way the privileged helper
// keeps the real ones (the real helper lets only itself and the installed
// engine near its keys, so the engine-level tests show it):
//   OmVpn.keychain      product keychain: the client key pair, the client
//                       certificate and the IPsec local identifier
//   OmVpnTemp.keychain  the renewal key, made once per fake
//   System.keychain     the IPsec identity and the product keychain's
//                       secret ("OmVpn Access")
// Every command is recorded by name. Behaviour::AnswerFalse refuses each
// one; Behaviour::Unanswered gives what the engine's client gives when no
// answer came in its time (a failure record, an empty key, false).
#pragma once

#include "engine/provisioning/IVELHelperToolClient.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace credentialstest {

class KeychainHelperFake : public IVELHelperToolClient {
public:
    enum class Behaviour { Serve, AnswerFalse, Unanswered };

    KeychainHelperFake(std::string keychainDir, Behaviour behaviour);

    void storeClientCertificate(const std::string& certificatePem, Completion completion) override;
    void storeIpsecData(const std::string& identityData, const std::string& password,
                        const std::string& localIdentifier, Completion completion) override;
    void createIkeAgentPlist(Completion completion) override;
    std::string createTemporaryPrivateKey() override;
    bool startUsingTemporaryPrivateKey(const std::string& certificatePem) override;

    std::vector<std::string> commands() const;

private:
    // Records the command; true when it is to be served.
    bool serves(const char* command);
    void answer(bool served, const Completion& completion);
    std::string path(const char* name) const;
    bool storeCertificate(const std::string& pem);
    std::string makeTemporaryKey();
    bool useTemporaryKey(const std::string& pem);
    bool storeIpsec(const std::string& identityData, const std::string& password, const std::string& localId);

    const std::string m_dir;
    const Behaviour m_behaviour;
    mutable std::mutex m_mutex; // one command at a time, as the helper's single worker
    std::vector<std::string> m_commands;
    std::string m_tempSecret;
    std::shared_ptr<EVP_PKEY> m_tempKey;
};

} // namespace credentialstest
