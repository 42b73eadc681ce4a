/*
 * Keeps one table that maps helper command selectors to the administrator rights guarding them,
 * and carries those rights into two places: the rights database and polkit's action files. Lookups
 * by command and the walk over all rights both read this table, so a right added there reaches the
 * database, the installer and the remover without further changes. Installing and removing the
 * polkit actions also clear the single older action, and both report through the log and a
 * combined result.
 */
#include "helper/VELHelperToolAuth.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/authorization/AuthorizationDatabase.h"
#include "platform/authorization/PolkitActions.h"

#include <mutex>

const std::map<std::string, VELHelperToolRight>& VELHelperToolAuth::commandInfo()
{
    // Both statics live until the program ends, so the returned reference and the entries found
    // through it stay valid for callers on any thread.
    static std::map<std::string, VELHelperToolRight> table;
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the table is filled, which is why
    // later reads need no lock.
    std::call_once(once, [] {
        // polkit's convention: the product's reverse domain, one action per right.
        const std::string domain = getBundleId();
        // Joins domain and suffix with a dot: a domain of "org.example" and "set-up" give
        // "org.example.set-up".
        const auto right = [&](const char* name, const char* description) {
            return VELHelperToolRight{domain + "." + name, "authenticate-admin", description};
        };
        table[VELHelperToolSelectors::kGatherDiagnostics] =
            right("gather-diagnostics", "Attempting to gather system information");
        table[VELHelperToolSelectors::kInitWithCertificateForMigration] =
            right("migrate-identity", "Attempting to make a user's certificate the identity of this computer");
        table[VELHelperToolSelectors::kSetupApp] = right("set-up", "Attempting to set up the VPN service");
        table[VELHelperToolSelectors::kUpdateWithPkg] = right("install-update", "Attempting to install an update");
    });
    return table;
}

std::string VELHelperToolAuth::authorizationRightForCommand(const std::string& selector)
{
    const auto& table = commandInfo();
    // A lookup with find leaves the shared table untouched when the selector is unknown; indexing
    // would insert an empty right that the enumeration would then hand out.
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
        // Only the denied status leads to a write. Success or any other status skips the right, so
        // repeated calls do not overwrite a rule that is already defined.
        if (OM::AuthorizationDatabase::rightGet(name) != OM::errAuthorizationDenied)
            return;
        // As the platform call it stands for, its status is not examined.
        OM::AuthorizationDatabase::rightSet(authorization, name, {rule, description, "Common"});
    });
}

namespace {

// The one action of earlier versions, named after the helper tool, which
// stood for every right: it goes wherever the actions of today are written
// or removed.
bool removeLegacyPolkitAction(const char* function)
{
    const std::string legacy = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    std::string error;
    // An empty name counts as success, since there is nothing to remove, and the short circuit
    // keeps it from reaching the removal call.
    if (legacy.empty() || OM::PolkitActions::remove(legacy, error))
        return true;
    OM::Log(OM::LogWarning, function) << "Failed to remove the polkit action " << legacy << ": " << error;
    return false;
}

} // namespace

bool VELHelperToolAuth::installPolkitActions()
{
    // Cleared by any failure but never set again, so one failed action does not stop the remaining
    // ones from being written.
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
    // The removal stands left of && so that it runs even when ok is already false; swapping the
    // operands would skip it after a failed install.
    return removeLegacyPolkitAction("installPolkitActions") && ok;
}

bool VELHelperToolAuth::removePolkitActions()
{
    bool ok = true;
    enumerateRightsUsingBlock([&](const std::string& name, const std::string&, const std::string&) {
        std::string error;
        if (!OM::PolkitActions::remove(name, error)) {
            OM::Log(OM::LogWarning, "removePolkitActions") << "Failed to remove the polkit action " << name << ": "
                                                           << error;
            ok = false;
        }
    });
    // As in the install, the older action is tried first in the expression, whatever happened to
    // the others.
    return removeLegacyPolkitAction("removePolkitActions") && ok;
}
