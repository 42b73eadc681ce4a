// VELEngineAgentFactory: builds the engine's PvpnAgent with its neighbours.
//
// Real pieces where the engine has them: the settings manager, the client
// IPC server with IPCManager as the event sink, the provisioning
// (VELEngineProvisioning: backend configuration, credentials through the
// privileged helper, protection log, flag downloads), the VPN status
// monitor over the route monitor with the tunnel's name from the helper,
// the host's addresses and networks from the dynamic store (the Wi-Fi name
// from NetworkManager) for the agent and for "get_networks", the
// captive-portal checks on their own HTTP session with the build's probe
// hosts. The tunnel protocols are the OpenVPN objects (UDP and TCP only) and
// IKEv2 where IPsec is supported; the OpenVPN objects reach the privileged
// helper through VELOpenVpnHelperToolLink over the process-wide helper-tool
// client. The kill switch and the DNS restore go through that client too;
// the OpenVPN configuration's gateway addresses are the list the kill
// switch lets through. A protocol type the build cannot make (IKEv2 where
// IPsec is not supported, an unknown type) has no object.
#pragma once

#include <memory>

class IPCManager;
class PvpnAgent;
namespace VEL {
class TaskScheduler;
}

namespace VELEngineAgentFactory {
std::shared_ptr<PvpnAgent> createAgent(std::shared_ptr<VEL::TaskScheduler> scheduler, IPCManager& ipcManager);
}
