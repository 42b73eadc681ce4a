/*
 * Lists the credential commands for the XPC layer, each with its argument types first and the type
 * of its reply second.
 */
#include "engine/provisioning/VELHelperToolCredentialsProtocol.h"

OM::Xpc::Interface VELHelperToolCredentialsProtocol::interface()
{
    using namespace OM::Xpc;
    Interface i("VELHelperToolProtocolService");
    // The authorization travels as the opaque external form.
    i.method(kStoreClientCertificate, {Arg::String, Arg::Bytes}, {Arg::Bool});
    // Archive, password and local identifier all travel as strings, the archive still in Base64.
    i.method(kStoreIpsecData, {Arg::String, Arg::String, Arg::String}, {Arg::Bool});
    i.method(kCreateIkeAgentPlist, {}, {Arg::Bool});
    i.method(kCreateTemporaryPrivateKey, {}, {Arg::String});
    i.method(kStartUsingTemporaryPrivateKey, {Arg::String}, {Arg::Bool});
    return i;
}
