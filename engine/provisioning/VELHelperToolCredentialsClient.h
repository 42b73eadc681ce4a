// VELHelperToolCredentialsClient: IVELHelperToolClient over the helper's
// connection (VELHelperToolConnection).
//
// The helper writes the keychains as root, so the connection checks that
// the listening process runs as root before anything (a certificate, an
// IPsec archive and its password) goes out. One connection is kept and made
// again when the helper went away.
//
// Every command blocks the calling thread for at most the time limit (10 s
// unless a test shortens it); a reply arriving later is dropped, and the
// engine goes on as if the helper had refused.
#pragma once

#include "engine/provisioning/IVELHelperToolClient.h"
#include "helper/protocol/VELHelperToolConnection.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class VELHelperToolCredentialsClient : public IVELHelperToolClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit = VELHelperToolConnection::kTimeLimit;

    // requireRoot stays true in the product; tests that run unprivileged turn
    // it off. authorization: the client's authorization external form.
    explicit VELHelperToolCredentialsClient(std::string serviceName, bool requireRoot = true,
                                            std::chrono::milliseconds timeLimit = kDefaultTimeLimit,
                                            std::vector<uint8_t> authorization = {});

    void storeClientCertificate(const std::string& certificatePem, Completion completion) override;
    void storeIpsecData(const std::string& identityData, const std::string& password,
                        const std::string& localIdentifier, Completion completion) override;
    void createIkeAgentPlist(Completion completion) override;
    std::string createTemporaryPrivateKey() override;
    bool startUsingTemporaryPrivateKey(const std::string& certificatePem) override;

private:
    void boolCommand(const char* caller, const char* selector, OM::Xpc::ValueList args, const Completion& completion);

    const std::vector<uint8_t> m_authorization;
    VELHelperToolConnection m_helper;
};
