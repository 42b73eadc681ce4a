// Whether the process behind a connection is our helper, by its signature.
//
// The helper runs as root. A client that is not root may not look into a
// root process (its executable through /proc is closed to other users), so
// for a root peer whose executable cannot be opened the installed helper
// file in the privileged tools folder, which only root can write, is
// checked instead; a shared helper of another product has no such file of
// ours, and its root peer, listening where only root can, is taken as it is.
// Any other peer is checked through its own executable.
#pragma once

#include <string>

namespace OM::Xpc {
class PeerCredentials;
}

bool checkHelperPeerSignature(const OM::Xpc::PeerCredentials& peer, const std::string& requirement);
