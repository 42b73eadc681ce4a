#include "helper/VELHelperToolAuth.h"

#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/authorization/AuthorizationDatabase.h"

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
