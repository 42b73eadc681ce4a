#include "helper/protocol/VELHelperToolProtocols.h"

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

Interface VELHelperToolProtocolUser()
{
    Interface table("VELHelperToolProtocolUser");
    // The helper's version text; any client may ask it.
    table.method(S::kGetVersion, {}, {Arg::String});
    return table;
}

Interface VELHelperToolProtocolService()
{
    Interface table("VELHelperToolProtocolService");
    table.include(VELHelperToolProtocolUser())
        // The engine keychain's secret and the helper's own endpoint (null
        // when it has none). It hands over a secret, so only the engine's
        // role has it.
        .method(S::kGetEngineKeychainSecretAndEndpoint, {}, {Arg::String, Arg::nullable(Arg::Endpoint)})
        // Values to set (key to value) and keys to remove; the value forms
        // are VELHelperToolSettingsProtocol's.
        .method(S::kWriteSettings, {Arg::Map, Arg::Array}, {Arg::Bool})
        // The authorization travels as the opaque external form.
        .method(S::kStoreClientCertificate, {Arg::String, Arg::Bytes}, {Arg::Bool})
        .method(S::kStoreIpsecData, {Arg::String, Arg::String, Arg::String}, {Arg::Bool})
        .method(S::kCreateIkeAgentPlist, {}, {Arg::Bool})
        .method(S::kCreateTemporaryPrivateKey, {}, {Arg::String})
        .method(S::kStartUsingTemporaryPrivateKey, {Arg::String}, {Arg::Bool})
        .method(S::kSetTelemetryListenerEndpoint, {Arg::Endpoint}, {Arg::Bool});
    return table;
}

Interface VELHelperToolEventProtocol()
{
    // No event is sent yet; the helper's events join as rows of this table.
    return Interface("VELHelperToolEventProtocol");
}
