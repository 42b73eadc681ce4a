// InstallationVariables: the environment variables that choose which
// installation of the product a process acts on: OMVPN_ROOT (the root
// prefix of every path, OmPaths) and OMVPN_SIGNING_ANCHOR (the anchor
// signatures are checked against, platform/codesign).
//
// A process that runs set-id (a program of the product's installed
// set-group-ID, run by any user) holds what its user does not, and its user
// chose its environment; through these variables the user could hand it a
// tree of their own: the helper framework it loads, the anchor it trusts,
// the servers it speaks to, the settings it reads. Such a process takes a
// variable only where it names, by an absolute path, what only root can
// have made (RootOnlyPath): the prefix a folder closed to others in folders
// of root's alone, the anchor a file of root's alone in such folders. Then it
// is as good as the system's own installation, which the process takes
// otherwise; the refusal is said once on standard error. What is taken is
// the very text judged: a path without links, "." or "..", along folders only
// root can change, leads to the same place each time the kernel resolves it,
// wherever the process stands. Any other process takes the variables as
// they are.
#pragma once

#include <string>

namespace InstallationVariables {

// The value as this process takes it: empty when unset, empty or refused.
std::string rootPrefix();
std::string signingAnchor();

} // namespace InstallationVariables
