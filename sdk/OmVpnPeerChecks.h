// The checks the SDK makes of the processes at the other end of its
// connections: who runs them (the engine's service user) and whether their
// code is ours (the plugin's peer requirement with its minimum version).
#pragma once

#include <memory>
#include <string>

namespace OM::Xpc {
class Connection;
class PeerCredentials;
} // namespace OM::Xpc

namespace OmVpnPeerChecks {

// Logs " uid:<uid>(<name>) gid:<gid>" at debug level under `component` and
// answers whether the peer runs as the engine's service user; a mismatch
// logs "Invalid user:<name>. expecting:<service user>".
bool runsAsServiceUser(const OM::Xpc::PeerCredentials& peer, const char* component);
void logPeer(const OM::Xpc::PeerCredentials& peer, const char* component);
// The plugin's peer requirement with the minimum-version clause.
std::string peerRequirement();
bool isSignedPeer(const std::shared_ptr<OM::Xpc::Connection>& connection);

} // namespace OmVpnPeerChecks
