/*
 * Builds the two XPC interface tables from the header's selector constants, returning a new table
 * by value on each call.
 */
#include "ipc/VELServiceProtocols.h"

#include "personalvpn/VELPersonalVpnProtocols.h"

using namespace OM::Xpc;

namespace VELServiceProtocols {

Interface serviceCompoundInterface()
{
    Interface table("OmVpnServiceCompoundProtocol");
    // The first list holds the argument kinds, the second those of the reply; a direct request may
    // be answered with null bytes.
    table.method(kInitSelector, {Arg::Endpoint}, {Arg::Bool})
        .method(kRequestSelector, {Arg::Bytes}, {Arg::Int})
        .method(kDirectRequestSelector, {Arg::Bytes}, {Arg::nullable(Arg::Bytes)})
        .method(kTelemetrySelector, {Arg::Endpoint}, {Arg::Bool})
        .include(VELRegisterToPersonalVpnAppProtocol());
    return table;
}

Interface serviceEventInterface()
{
    Interface table("OmVpnServiceEventProtocol");
    table.oneWay(kEventSelector, {Arg::Bytes, Arg::Int});
    return table;
}

} // namespace VELServiceProtocols
