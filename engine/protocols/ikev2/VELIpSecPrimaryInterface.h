// The interface that carries the host's IPv4 default route, as the IKEv2
// protocol sees it: while the platform's IKEv2 tunnel is up that is the
// tunnel's own "ipsec" interface, so its name and byte counters are the
// tunnel's.
//
// Read afresh at every call from the dynamic store (platform/sysconfig) of
// the calling thread's network namespace.
#pragma once

#include <string>

namespace VELIpSecInterface {

// The tunnel interfaces of the platform's IKEv2 client are named so.
constexpr const char* kTunnelPrefix = "ipsec";

// True with the name of the primary interface; false (logged) when there is
// none.
bool getPrimaryInterfaceName(std::string& name);

bool isTunnelName(const std::string& name);

} // namespace VELIpSecInterface
