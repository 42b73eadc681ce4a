/*
 * Builds the interface descriptions that pair each selector with the kinds of its arguments and of
 * its reply. Each function returns a new Interface by value, and the requestor's exportedObject()
 * takes the client one.
 */
#include "personalvpn/VELPersonalVpnProtocols.h"

using namespace OM::Xpc;

namespace {
// (status dictionary or none, error or none)
const Signature kStatusReply{Arg::nullable(Arg::Map), Arg::nullable(Arg::Map)};
}  // namespace

Interface VELPersonalVpnServerProtocol()
{
    Interface i("VELPersonalVpnServerProtocol");
    i.method(VELPvpnSelectors::kForwardStatus, {}, kStatusReply);
    i.method(VELPvpnSelectors::kRemoveConfiguration, {}, kStatusReply);
    // The argument order is server, description, remote configuration, on-demand flag, on-demand
    // rules; saveVpnServer() in the requestor builds its list in the same order.
    i.method(VELPvpnSelectors::kSaveVpnServer,
             {Arg::String, Arg::String, Arg::Map, Arg::Bool, Arg::Map}, kStatusReply);
    i.method(VELPvpnSelectors::kDisconnect, {}, kStatusReply);
    i.method(VELPvpnSelectors::kSetTelemetryEndpoint, {Arg::Endpoint}, kStatusReply);
    return i;
}

Interface VELPersonalVpnClientProtocol()
{
    Interface i("VELPersonalVpnClientProtocol");
    // The reply is the acknowledgement; it carries nothing.
    i.method(VELPvpnSelectors::kDidReceiveStatus, {Arg::Map}, {});
    return i;
}

Interface VELRegisterToPersonalVpnAppProtocol()
{
    Interface i("VELRegisterToPersonalVpnAppProtocol");
    i.method(VELPvpnSelectors::kAddListenerEndpoint, {Arg::Endpoint}, kStatusReply);
    return i;
}
