#include "helper/VELHelperToolAuth.h"

#include "common/Log.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/authorization/AuthorizationDatabase.h"
#include "platform/authorization/PolkitActions.h"

#include <mutex>

const std::map<std::string, VELHelperToolRight>& VELHelperToolAuth::commandInfo()
{
    static std::map<std::string, VELHelperToolRight> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table[VELHelperToolSelectors::kGatherDiagnostics] =
            VELHelperToolRight{OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName), "authenticate-admin",
                               "Attempting to gather system information"};
    });
    return table;
}

std::string VELHelperToolAuth::authorizationRightForCommand(const std::string& selector)
{
    const auto& table = commandInfo();
    const auto entry = table.find(selector);
    return entry == table.end() ? std::string() : entry->second.name;
}

void VELHelperToolAuth::enumerateRightsUsingBlock(
    const std::function<void(const std::string&, const std::string&, const std::string&)>& block)
{
    for (const auto& entry : commandInfo())
        block(entry.second.name, entry.second.defaultRule, entry.second.description);
}

void VELHelperToolAuth::setupAuthorizationRights(const OM::Authorization& authorization)
{
    enumerateRightsUsingBlock([&](const std::string& name, const std::string& rule, const std::string& description) {
        if (OM::AuthorizationDatabase::rightGet(name) != OM::errAuthorizationDenied)
            return;
        // As the platform call it stands for, its status is not examined.
        OM::AuthorizationDatabase::rightSet(authorization, name, {rule, description, "Common"});
    });
}

bool VELHelperToolAuth::installPolkitActions()
{
    bool ok = true;
    enumerateRightsUsingBlock([&](const std::string& name, const std::string& rule, const std::string& description) {
        std::string error;
        if (OM::PolkitActions::install({name, rule, description}, error)) {
            OM::Log(OM::LogInfo, "installPolkitActions") << "Wrote " << OM::PolkitActions::path(name);
            return;
        }
        OM::Log(OM::LogError, "installPolkitActions") << "Failed to write the polkit action " << name << ": " << error;
        ok = false;
    });
    return ok;
}

bool VELHelperToolAuth::removePolkitActions()
{
    bool ok = true;
    enumerateRightsUsingBlock([&](const std::string& name, const std::string&, const std::string&) {
        // Without the plugin's name no action was ever written under it.
        if (name.empty())
            return;
        std::string error;
        if (!OM::PolkitActions::remove(name, error)) {
            OM::Log(OM::LogWarning, "removePolkitActions") << "Failed to remove the polkit action " << name << ": "
                                                           << error;
            ok = false;
        }
    });
    return ok;
}
