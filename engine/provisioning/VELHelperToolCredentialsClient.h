// VELHelperToolCredentialsClient: IVELHelperToolClient over the process's
// helper-tool client (VELHelperToolClient, the engine's service connection).
//
// The helper writes the keychains as root; the client it goes through has
// checked that the listening process is the root helper before anything (a
// certificate, an IPsec archive and its password) went out.
//
// Every command blocks the calling thread (the scheduler's) at most the time
// limit (10 s unless a test shortens it) and calls back on it; a reply
// arriving later is dropped, and the engine goes on as if the helper had
// refused.
#pragma once

#include "engine/provisioning/IVELHelperToolClient.h"

#include <chrono>
#include <string>

class VELHelperToolClient;

class VELHelperToolCredentialsClient : public IVELHelperToolClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10000};

    explicit VELHelperToolCredentialsClient(VELHelperToolClient& client,
                                            std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

    void storeClientCertificate(const std::string& certificatePem, Completion completion) override;
    void storeIpsecData(const std::string& identityData, const std::string& password,
                        const std::string& localIdentifier, Completion completion) override;
    void createIkeAgentPlist(Completion completion) override;
    std::string createTemporaryPrivateKey() override;
    bool startUsingTemporaryPrivateKey(const std::string& certificatePem) override;

private:
    VELHelperToolClient& m_client;
    const std::chrono::milliseconds m_timeLimit;
};
