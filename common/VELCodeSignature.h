// Code-signature checks: is a file, or the process behind a connection,
// signed by us and does it meet a requirement text?
//
// A requirement comes from the plugin or the customization data, usually as
//   identifier "X" and anchor trusted and certificate leaf[subject.OU] = "TEAM"
// and is narrowed with addVersionCheckToSignatureRequirement before a check.
// Every function answers false on any failure (logged under its own name): a
// false answer means "do not trust". An empty or unparsable requirement
// refuses everything.
//
// Peers are judged by the credentials captured when they connected, pinned
// with a pidfd, and by the executable file opened through that pin, hashed
// whole: never by a process id looked up again later. A peer process must
// also run no code but its executable, libraries signed by the signing
// anchor and protected system libraries (OM::LoadedCode); a connection's
// peer is checked for that again before privileged calls.
#pragma once

#include <memory>
#include <string>

namespace OM {
class PinnedProcess;
class StaticCode;
} // namespace OM

// Appends ' and info [CFBundleShortVersionString] >= "<minVersion>"'. False,
// leaving the requirement unchanged, when either text is empty.
bool addVersionCheckToSignatureRequirement(std::string& requirement, const std::string& minVersion);

// The file (or bundle) at path against the requirement.
bool checkSignatureWithPath(const std::string& path, const std::string& requirement);

// The process pinned by process, through the file it runs now.
bool checkSignatureWithProcess(const OM::PinnedProcess* process, const std::string& requirement);

// The shared last step: a null code or an empty requirement fails.
bool doSignatureCheck(const std::shared_ptr<OM::StaticCode>& code, const std::string& requirement);

namespace OM::Xpc {
class Connection;
class PeerCredentials;
} // namespace OM::Xpc

// A socket peer, judged by the credentials and executable captured when it
// connected (see OM::Xpc::PeerCredentials). A peer the listener let in by
// the product's group whose executable the kernel keeps closed to us (a
// user's agent and its user's set-group-ID programs) is known by that group
// alone; what else it runs is still checked (OM::LoadedCode).
bool checkSignatureWithPeer(const OM::Xpc::PeerCredentials& peer, const std::string& requirement);

// The process at the other end of a connection, judged by the credentials
// and executable captured when it connected. Meant for a listener's accept
// hook, which runs before any message of the peer is read.
bool checkSignatureWithConnection(const std::shared_ptr<OM::Xpc::Connection>& connection,
                                  const std::string& requirement);
