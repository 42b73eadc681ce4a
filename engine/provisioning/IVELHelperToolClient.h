// IVELHelperToolClient: the privileged helper's commands that keep the
// engine's credentials. The engine runs as the service user and cannot write
// the keychains itself, so every change of a client identity, a renewal key
// or the IPsec identity is the helper's work.
//
// Contract for every command:
// - The callback forms call back exactly once, before or after returning,
//   with the helper-tool client's record: `resultSet` true when the helper
//   answered and `success` the helper's answer. A helper that cannot be
//   reached, refuses the call or does not answer within the client's time
//   limit calls back with both false.
// - Secrets (keychain secrets, the IPsec archive and its password) cross
//   only inside the call, never into a log record.
#pragma once

#include "sdk/helpertool/VELHelperToolResponses.h"

#include <functional>
#include <string>

class IVELHelperToolClient {
public:
    using Completion = std::function<void(VELHelperToolClientEventArgs)>;

    virtual ~IVELHelperToolClient() = default;

    // The helper stores the certificate next to the product keychain's key.
    virtual void storeClientCertificate(const std::string& certificatePem, Completion completion) = 0;
    // The helper imports the PKCS#12 archive (Base64 text as the backend sent
    // it) into the system keychain and keeps the local identifier.
    virtual void storeIpsecData(const std::string& identityData, const std::string& password,
                                const std::string& localIdentifier, Completion completion) = 0;
    virtual void createIkeAgentPlist(Completion completion) = 0;
    // The temporary keychain's secret (the helper makes the keychain and its
    // key once per run); empty on any failure or time-out.
    virtual std::string createTemporaryPrivateKey() = 0;
    // The helper makes the temporary key with this certificate the client
    // identity; false on any failure or time-out.
    virtual bool startUsingTemporaryPrivateKey(const std::string& certificatePem) = 0;
};
