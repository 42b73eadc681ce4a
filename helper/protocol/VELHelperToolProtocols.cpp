#include "helper/protocol/VELHelperToolProtocols.h"

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

Interface VELHelperToolProtocolUser()
{
    Interface table("VELHelperToolProtocolUser");
    // The helper's version and the endpoint of its listener (null when its
    // listener has none to give).
    table.method(S::kGetVersionAndEndpoint, {}, {Arg::String, Arg::nullable(Arg::Endpoint)})
        // A certificate to migrate, or none; replies the product keychain's
        // secret (empty on failure) and whether a reinstallation is needed.
        .method(S::kInitWithCertificateForMigration, {Arg::nullable(Arg::Bytes)}, {Arg::String, Arg::Bool})
        .method(S::kSetupApp, {Arg::String, Arg::Bytes}, {Arg::Bool})
        .method(S::kUpdateWithPkg, {Arg::String, Arg::Bytes}, {Arg::Bool})
        .oneWay(S::kAddListenerEndPoint, {Arg::Endpoint})
        // Success and the path of the result (or why it failed).
        .method(S::kGatherDiagnostics, {Arg::Bytes}, {Arg::Bool, Arg::String})
        .method(S::kStartVpnService, {}, {Arg::Bool});
    return table;
}

Interface VELHelperToolProtocolService()
{
    Interface table("VELHelperToolProtocolService");
    table.include(VELHelperToolProtocolUser())
        // The engine hands over a package one of its clients named, with
        // the uid of that client's user, whose rights open it.
        .method(S::kUpdateWithPkg, {Arg::String, Arg::Bytes, Arg::Int}, {Arg::Bool})
        .oneWay(S::kStopVpn, {})
        // The new openvpn process id (0 or -1 when it could not be started).
        .method(S::kLaunchVpn, {Arg::Bytes}, {Arg::Int})
        .method(S::kSetOpenVpnConfig, {Arg::String, Arg::Bytes}, {Arg::Bool})
        .method(S::kStoreClientCertificate, {Arg::String, Arg::Bytes}, {Arg::Bool})
        .method(S::kStoreIpsecData, {Arg::String, Arg::String, Arg::String}, {Arg::Bool})
        .method(S::kCreateIkeAgentPlist, {}, {Arg::Bool})
        // Values to set (key to value) and keys to remove; the value forms
        // are VELHelperToolSettingsProtocol's.
        .method(S::kWriteSettings, {Arg::Map, Arg::Array}, {Arg::Bool})
        // Enable, allowed addresses, DNS bypass allowed, initial, lowered
        // protection, IKEv2 in use.
        .method(S::kEnableKillSwitch, {Arg::Bool, Arg::Array, Arg::Bool, Arg::Bool, Arg::Bool, Arg::Bool},
                {Arg::Bool})
        .method(S::kGetKillSwitchStatus, {}, {Arg::Bool})
        .method(S::kSetupNetwork, {Arg::Bool}, {Arg::Bool})
        // The running tunnel's interface name; empty when no tunnel runs.
        .method(S::kGetVpnInterfaceName, {}, {Arg::String})
        .method(S::kCreateTemporaryPrivateKey, {}, {Arg::String})
        .method(S::kStartUsingTemporaryPrivateKey, {Arg::String}, {Arg::Bool})
        .method(S::kSetTelemetryListenerEndpoint, {Arg::Endpoint}, {Arg::Bool});
    return table;
}

Interface VELHelperToolEventProtocol()
{
    Interface table("VELHelperToolEventProtocol");
    table.oneWay(S::kOpenVpnTerminated, {Arg::Int, Arg::Int})
        .oneWay(S::kAboutToInstallUpdate, {})
        .oneWay(S::kErrorMessage, {Arg::String});
    return table;
}
