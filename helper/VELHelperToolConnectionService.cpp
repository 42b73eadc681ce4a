#include "helper/VELHelperToolConnectionService.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELProcess.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELSystemUtil.h"
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"
#include "helper/VELOpenVpnConfigPolicy.h"
#include "helper/VELOpenVpnLog.h"
#include "helper/protocol/VELHelperToolProtocols.h"

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

OM::Xpc::Interface VELHelperToolConnectionService::interface() const
{
    return VELHelperToolProtocolService();
}

void VELHelperToolConnectionService::addHandlers(ExportedObject& object)
{
    VELHelperToolConnectionUser::addHandlers(object);
    addEngineHandlers(object);
    auto self = std::static_pointer_cast<VELHelperToolConnectionService>(shared_from_this());
    object.on(S::kEnableKillSwitch, [self](Invocation& invocation) { self->enableKillSwitchCommand(invocation); });
    object.on(S::kGetKillSwitchStatus, [self](Invocation& invocation) { self->getKillSwitchStatus(invocation); });
    object.on(S::kSetupNetwork, [self](Invocation& invocation) { self->setupNetworkCommand(invocation); });
    object.on(S::kGetVpnInterfaceName, [self](Invocation& invocation) { self->getVpnInterfaceName(invocation); });
    // The authorization data of both openvpn commands is taken and not examined.
    object.on(S::kLaunchVpn, [self](Invocation& invocation) { invocation.reply({Value(self->launchVpn())}); });
    object.on(S::kSetOpenVpnConfig, [self](Invocation& invocation) {
        invocation.reply({Value(self->setOpenVpnConfig(invocation.args[0].asString()))});
    });
    object.on(S::kStopVpn, [self](Invocation&) {
        if (const auto helper = self->mainHelper())
            helper->stopVpn();
    });
}

namespace {

std::shared_ptr<VELProcess> createOpenVpnProcess(const std::string& path, const std::string& requirement)
{
    if (!isRegularFile(path)) {
        OM::Log(OM::LogError, "createOpenVpnProcess") << "openvpn not found: " << path;
        return nullptr;
    }
    if (!checkSignatureWithPath(path, requirement)) {
        OM::Log(OM::LogError, "createOpenVpnProcess") << "openvpn signature is invalid";
        return nullptr;
    }
    auto process = std::make_shared<VELProcess>();
    process->setupTask(path, {"--config", "stdin"});
    return process;
}

} // namespace

int VELHelperToolConnectionService::launchVpn()
{
    const auto helper = mainHelper();
    if (!helper)
        return 0;
    // Read, end, replace and start as one step: a launch beside another
    // would otherwise replace a process nobody stops, left running as root
    // (and its handle's last owner waiting for its end). The old process is
    // ended here, before the new one starts, not later on the task queue: a
    // storm of launches would queue an end for each, and leave that many
    // openvpn running as root until the queue got to them.
    const auto commands = helper->lockOpenVpnCommands();
    if (const auto old = helper->openVPNProcess()) {
        // Its end is not reported, and does not set the network up again.
        old->setCompletionCallback({});
        if (old->isRunning()) {
            OM::Log(OM::LogInfo, "launchVpn") << "terminating existing connection";
            helper->endOpenVpnProcess(old);
        }
    }
    const std::string requirement = openVpnSignatureRequirement(helper->allowedClientsSignature());
    const std::string path = getFrameworkFile(kFrameworkOpenVpnExecutable);
    const auto process = createOpenVpnProcess(path, requirement);
    helper->setOpenVPNProcess(process);
    if (!process) {
        OM::Log(OM::LogError, "launchVpn") << "Failed to launch openvpn at " << path;
        return 0;
    }
    // The helper does not collect openvpn's output (it is read and dropped).
    process->setOutputCallback({});
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!process->setWorkingDir(folder)) {
        OM::Log(OM::LogError, "launchVpn") << "Failed to set working dir: " << folder;
        return -1;
    }
    // In place before the start, so an openvpn that ends at once is
    // reported too; the pid comes with the end.
    auto self = std::static_pointer_cast<VELHelperToolConnectionService>(shared_from_this());
    process->setCompletionCallback([self](const VELProcessCompletionCallbackArgs& done) {
        // A program that never ran has no pid and nothing to report.
        if (done.pid > 0)
            self->onOpenVpnEnded(static_cast<int>(done.pid), done.exitCode);
    });
    // openvpn reads its configuration from standard input (writeConfig).
    process->keepInputOpen();
    if (!process->callAsync()) {
        OM::Log(OM::LogError, "launchVpn") << "Failed to start openvpn process: " << path;
        return -1;
    }
    const int pid = process->processInfo().pid;
    OM::Log(OM::LogDebug, "launchVpn") << "started openvpn with pid: " << pid;
    return process->isRunning() ? pid : -1;
}

void VELHelperToolConnectionService::onOpenVpnEnded(int pid, int exitCode)
{
    const auto helper = mainHelper();
    if (!helper)
        return;
    helper->postTask([helper = helper.get(), pid, exitCode] {
        OM::Log(OM::LogDebug, "onCompletion") << "openvpn: " << pid << " terminated with exit code: " << exitCode;
        for (const auto& listener : helper->eventQueues())
            listener->send(S::kOpenVpnTerminated, {Value(pid), Value(exitCode)});
        helper->setupNetwork();
    });
}

bool VELHelperToolConnectionService::setOpenVpnConfig(const std::string& config)
{
    const auto helper = mainHelper();
    if (!helper) {
        OM::Log(OM::LogError, "setOpenVpnConfig") << "openvpn not running";
        return false;
    }
    // The process written to is the one held until the write is done.
    auto commands = helper->lockOpenVpnCommands();
    const auto process = helper->openVPNProcess();
    if (!process || !process->isRunning()) {
        OM::Log(OM::LogError, "setOpenVpnConfig") << "openvpn not running";
        return false;
    }
    if (writeConfig(*process, config))
        return true;
    OM::Log(OM::LogError, "setOpenVpnConfig") << "Failed to send config";
    process->terminate();
    commands.unlock();
    enableKillSwitch(false, {}, true, false, false, false);
    return false;
}

bool VELHelperToolConnectionService::writeConfig(VELProcess& process, const std::string& config)
{
    // openvpn runs as root: a directive that would run a program or write a
    // file of the sender's choosing never reaches it.
    std::string refused;
    const bool allowed = VELOpenVpnConfigPolicy::forThisInstallation().accepts(config, refused);
    if (!allowed)
        OM::Log(OM::LogError, "writeConfig") << "Refused openvpn configuration directive: " << refused;
    else
        rotateOpenVpnLogs(config); // openvpn opens its log once it has read the text
    if (allowed && process.writeToStdin(config)) {
        OM::Log(OM::LogInfo, "writeConfig") << "Wrote " << static_cast<unsigned long>(config.size()) << " bytes of config";
        process.closeInput();
        return true;
    }
    OM::Log(OM::LogError, "writeConfig") << "Failed to configure openvpn";
    process.terminate();
    return false;
}

bool VELHelperToolConnectionService::enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses,
                                                      bool allowDnsBypass, bool isInitial, bool isLoweredProtection,
                                                      bool isIkev2InUse)
{
    const auto helper = mainHelper();
    if (!helper)
        return false;
    VELKillSwitchConfiguration killSwitch = helper->killSwitch();
    const auto settings = getSettingsDelegate();
    VELKillSwitchCommandContext context;
    context.killSwitch = &killSwitch;
    context.settings = settings.get();
    context.setupNetwork = [helper] { return helper->setupNetwork(); };
    context.vpnInterfaceInfo = [helper] { return helper->networkSetup().getVpnInterfaceInfo(); };
    VELKillSwitchRequest request;
    request.enable = enable;
    request.allowedAddresses = allowedAddresses;
    request.allowDnsBypass = allowDnsBypass;
    request.isInitial = isInitial;
    request.isLoweredProtection = isLoweredProtection;
    request.isIkev2InUse = isIkev2InUse;
    return runEnableKillSwitch(context, request);
}

void VELHelperToolConnectionService::enableKillSwitchCommand(Invocation& invocation)
{
    const ValueList& args = invocation.args;
    std::vector<std::string> addresses;
    for (const Value& item : args[1].asArray()) {
        if (item.kind() != ValueKind::String) {
            OM::Log(OM::LogError, "enableKillSwitch") << "An allowed address is not a string";
            invocation.reply({Value(false)});
            return;
        }
        addresses.push_back(item.asString());
    }
    OM::Log(OM::LogInfo, "enableKillSwitch")
        << "enable:" << (args[0].asBool() ? "yes" : "no") << " allowedAddresses:" << addresses.size()
        << " allowDnsBypass:" << (args[2].asBool() ? "yes" : "no") << " isInitial:" << (args[3].asBool() ? "yes" : "no")
        << " isLoweredProtection:" << (args[4].asBool() ? "yes" : "no") << " isIkev2InUse" << args[5].asBool();
    const bool result = enableKillSwitch(args[0].asBool(), addresses, args[2].asBool(), args[3].asBool(),
                                         args[4].asBool(), args[5].asBool());
    invocation.reply({Value(result)});
}

void VELHelperToolConnectionService::getKillSwitchStatus(Invocation& invocation)
{
    const auto helper = mainHelper();
    invocation.reply({Value(helper ? helper->killSwitch().isEnabled() : false)});
}

void VELHelperToolConnectionService::setupNetworkCommand(Invocation& invocation)
{
    const auto helper = mainHelper();
    invocation.reply({Value(helper ? helper->setupNetworkExplicit(invocation.args[0].asBool()) : false)});
}

void VELHelperToolConnectionService::getVpnInterfaceName(Invocation& invocation)
{
    OM::Log(OM::LogDebug, "getVpnInterfaceName") << "Get VPN interface name";
    const auto helper = mainHelper();
    const auto info = helper ? helper->networkSetup().getVpnInterfaceInfo() : nullptr;
    invocation.reply({Value(info ? info->interfaceName : std::string())});
}
