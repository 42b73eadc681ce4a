#include "helper/tool/InstallClient.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/directory/Directory.h"
#include "platform/files/ProgramSearchPath.h"
#include "platform/files/SetGidProgram.h"

#include <cstdio>

namespace {

constexpr const char* kInstallFunction = "installClient";

int refuseInstall(const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    OM::Log(OM::LogError, kInstallFunction) << why;
    return 1;
}

} // namespace

int installClientProgram(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: %s --install-client <program> <destination>\n",
                     arguments.empty() ? "omvpn-service-helper" : arguments[0].c_str());
        return 2;
    }
    const std::string& program = arguments[2];
    const std::string& destination = arguments[3];
    const std::string name = getClientGroupName();
    OM::GroupAccount group;
    if (!OM::Directory::groupByName(name, group))
        return refuseInstall("the product's group " + name + " does not exist: set the product up first");
    // What the engine asks of its clients: a program it would refuse gets
    // no group either.
    std::string requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
    addVersionCheckToSignatureRequirement(
        requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));
    // And it loads no library from a folder anyone but root may fill: run
    // with the group (or by root), such a library would run with them.
    const auto signedForUs = [&requirement](const std::string& path, std::string& error) {
        if (!checkSignatureWithPath(path, requirement)) {
            error = "its signature does not meet the clients' requirement";
            return false;
        }
        return OM::ProgramSearchPath::soundAt(path, error);
    };
    std::string error;
    if (!OM::SetGidProgram::install(program, destination, group.gid, signedForUs, error))
        return refuseInstall("cannot install " + program + " as " + destination + ": " + error);
    OM::Log(OM::LogInfo, kInstallFunction) << "Installed " << destination << " for the group " << name;
    return 0;
}
