// What an end-to-end run that was killed (and so never cleaned up) left
// behind: network namespaces named "<prefix><pid>-<n>" and temporary folders
// "<prefix><pid>.<random>" of a process that is gone. The harness removes
// them, with every process still inside such a namespace, before it makes its
// own. Names of a live process (another run at the same time) are left alone.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// The namespaces among `names` that carry one of `prefixes` and the id of a
// process that no longer exists.
std::vector<std::string> staleNames(const std::vector<std::string>& names, const std::vector<std::string>& prefixes);

// Kills (SIGKILL) every process inside the network namespace `name`: a
// namespace lives on while a process is inside it, after its name is deleted.
void killProcessesIn(const std::string& name);

// Ends the processes inside the stale namespaces of `namespacePrefixes` and
// deletes the namespaces; removes the stale temporary folders of
// `folderPrefix`. Returns what it removed, for the log of the run.
std::vector<std::string> sweepStaleLeftovers(const std::vector<std::string>& namespacePrefixes,
                                             const std::string& folderPrefix);

} // namespace e2e
