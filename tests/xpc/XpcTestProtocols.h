// The protocols the cross-process tests speak between the test and its peer
// program.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace XpcTest {

// Served by the peer program in "service" mode (and by the test in the
// client-killed case).
inline OM::Xpc::Interface serviceInterface()
{
    using namespace OM::Xpc;
    Interface i("PeerServiceProtocol");
    i.method("echo:reply:", {Arg::Any}, {Arg::Any});
    i.oneWay("note:", {Arg::String});
    i.method("notesWithReply:", {}, {Arg::Array});
    i.method("makeEndpointWithReply:", {}, {Arg::Endpoint});
    i.method("subscribe:count:reply:", {Arg::Endpoint, Arg::Int}, {Arg::Bool});
    i.method("hang:reply:", {Arg::Int}, {Arg::Int});
    i.method("register:reply:", {Arg::Endpoint}, {Arg::Bool});
    return i;
}

// Served on an anonymous endpoint handed over in a message.
inline OM::Xpc::Interface endpointInterface()
{
    using namespace OM::Xpc;
    Interface i("PeerEndpointProtocol");
    i.method("pingWithReply:", {}, {Arg::Int, Arg::Int});  // pid, connection number
    return i;
}

// Exported by a client so that the other side can push events to it.
inline OM::Xpc::Interface eventInterface()
{
    using namespace OM::Xpc;
    Interface i("PeerEventProtocol");
    i.oneWay("event:", {Arg::Int});
    i.method("ack:reply:", {Arg::Int}, {Arg::Int});
    return i;
}

}  // namespace XpcTest
