/*
 * Picks which executable to verify for a peer: its own when it can be opened, otherwise, for root
 * only, the installed helper file.
 */
#include "sdk/helpertool/VELHelperToolPeerSignature.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "platform/paths/OmPaths.h"
#include "platform/xpc/XpcPeerCredentials.h"
#include "sdk/helpertool/VELHelperToolInstaller.h"

#include <unistd.h>

bool checkHelperPeerSignature(const OM::Xpc::PeerCredentials& peer, const std::string& requirement)
{
    const int executable = peer.openExecutable();
    if (executable >= 0) {
        ::close(executable);
        return checkSignatureWithPeer(peer, requirement);
    }
    if (peer.uid() != 0)
        return false;
    if (!VELHelperToolInstaller::sharedHelperServiceName().empty())
        return true;
    const std::string name = VELHelperToolInstaller::helperToolName();
    // Without a plain file name there is nothing to check, so the peer is refused.
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    OM::Log(OM::LogDebug, "checkHelperPeerSignature") << "checking the installed helper of root peer " << peer.pid();
    return checkSignatureWithPath(OmPaths::join(OmPaths::privilegedHelperToolsFolder(), name), requirement);
}
