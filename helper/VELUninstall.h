// Removal of everything the helper installed: the jobs of the engine, the IKE
// agent, the GUI login agent, the uninstall agent and the helper itself;
// the framework's openvpn processes; the kill switch and the network changes;
// the engine's account; the support, preference and product folders; the
// keychains. The analytics job and the log folders stay.
//
// In shared-helper mode the helper's own job and file, the GUI login agent
// and the uninstall agent stay, and the helper object (when there is one) is
// marked with uninstallInProgress for the run.
//
// Every step is tried whatever the ones before gave. A step that fails is
// logged and makes the answer false; missing files and folders are no
// failure. Folders inside users' homes are removed with a walk that follows
// no link at any level (platform/directory's removeTreeBelow).
//
// Runs as root on the caller's thread, blocking it for the whole run.
#pragma once

#include <memory>
#include <string>
#include <vector>

class VELHelperTool;

namespace VELUninstall {

// The whole run, in the mode the plugin gives; `helper` may be null.
bool uninstall(const std::shared_ptr<VELHelperTool>& helper);

// Ends every process whose executable is `path` (signal ladder); false when
// one of them could not be ended.
bool terminateProcessesWithPath(const std::string& path);

// Stops the framework's openvpn and puts the kill switch, DNS, routes and
// the primary interface back; false when a step failed.
bool terminateVpnAndRestoreNetwork(const std::shared_ptr<VELHelperTool>& helper, const std::string& frameworkPath);

// The support folders of every home and of the system, the engine's job
// file and account; then the keychains.
bool removeFoldersAndUninstallServices(const std::string& engineDaemonPlist, const std::string& supportFolderName,
                                       bool removeLogs);

// start/parent.../name removed with its contents (no link followed), then
// start/parent... removed when it is left empty. An empty name removes
// nothing.
bool removeSupportFolder(const std::string& start, const std::vector<std::string>& parent, const std::string& name);

// The root support folder, the logs folder when asked, the settings domain
// and the product folder.
bool removeSupportPreferencesAndOmvpnFolder(const std::string& bundleIdentifier, const std::string& logsFolder,
                                            bool removeLogs);

// Marks the certificate for removal in the settings and takes the IPsec
// identity out of the system keychain.
bool requestCertificateRemoval();

} // namespace VELUninstall
