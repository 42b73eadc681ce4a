// The checks the SDK makes of the processes at the other end of its
// connections: who runs them (the engine's service user) and whether their
// code is ours (the plugin's peer requirement with its minimum version).
// The SDK of a plain user may not read the program of the engine (another
// user's process) or of the helper (root's) or of a set-group-ID program of
// the product's; such a peer is vouched for by the ids the kernel recorded
// when it connected (checkProductPeerWithConnection).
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
// The engine on a connection to one of the SDK's listeners: it runs as the
// service user, and its code is ours.
bool isEngine(const std::shared_ptr<OM::Xpc::Connection>& connection, const char* component);
// One of the product's processes that report telemetry: the engine, the
// helper (root) or a program installed set-group-ID to the product's group
// (the IKE agent); its code is ours.
bool isProductPeer(const std::shared_ptr<OM::Xpc::Connection>& connection);

} // namespace OmVpnPeerChecks
