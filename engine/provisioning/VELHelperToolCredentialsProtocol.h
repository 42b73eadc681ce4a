// VELHelperToolCredentialsProtocol: the credential commands of the
// privileged helper's service interface, as both ends of the call see them.
#pragma once

#include "platform/xpc/XpcInterface.h"

class VELHelperToolCredentialsProtocol {
public:
    static constexpr const char* kStoreClientCertificate = "storeClientCertificate:authorization:reply:";
    static constexpr const char* kStoreIpsecData = "storeIpsecData:pass:localId:reply:";
    static constexpr const char* kCreateIkeAgentPlist = "createIkeAgentPlistWithReply:";
    static constexpr const char* kCreateTemporaryPrivateKey = "createTemporaryPrivateKey:";
    static constexpr const char* kStartUsingTemporaryPrivateKey = "startUsingTemporaryPrivateKey:reply:";

    static OM::Xpc::Interface interface();
};
