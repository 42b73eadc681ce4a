/*
 * Finds or creates the product's directory group and makes program files set-group-ID to it. The
 * two functions do not call each other: the caller takes the gid from ensureClientGroup() and
 * passes it to adoptClientPrograms().
 */
#include "helper/VELClientGroup.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "helper/VELDaemonAccount.h"
#include "platform/directory/Directory.h"
#include "platform/files/SetGidProgram.h"

#include <sys/stat.h>

namespace {

constexpr const char* kGroupFunction = "setupClientGroup";
constexpr const char* kGroupRealName = "OmVpn Clients";

} // namespace

bool ensureClientGroup(const OM::DirectoryTools& tools, gid_t& gid)
{
    const std::string name = getClientGroupName();
    bool existed = false;
    const int id = findFreeId(name, OM::DirectoryRecordType::Groups, kSystemAccountIds, existed);
    // Besides the -1 of a failed search this refuses a group already listed with id 0 or a
    // negative one; 0 would hand root's group to the programs.
    if (id <= 0) {
        OM::Log(OM::LogError, kGroupFunction) << "No id for the group " << name;
        return false;
    }
    // A listed group without a usable id also arrives here, because findFreeId() reports it as not
    // existing.
    if (!existed) {
        const OM::DirectoryWriter directory(tools);
        const OM::DirectoryResult made = directory.createRecord(OM::DirectoryRecordType::Groups, name);
        // The id is set only on a record that was made; otherwise the first failure is carried on,
        // so one check covers both steps.
        const OM::DirectoryResult numbered = made.ok()
            ? directory.setAttribute(OM::DirectoryRecordType::Groups, name, "PrimaryGroupID", std::to_string(id))
            : made;
        if (!numbered.ok()) {
            OM::Log(OM::LogError, kGroupFunction) << "Failed to create the group " << name << ": " << numbered.output;
            return false;
        }
        // Only a display name: its result is not checked, and the group counts as made without it.
        directory.setAttribute(OM::DirectoryRecordType::Groups, name, "RealName", kGroupRealName);
        OM::Log(OM::LogInfo, kGroupFunction) << "Created the group " << name << " with id " << id;
    }
    // Read back: the id the servers will find is the one to give.
    OM::GroupAccount group;
    if (!OM::Directory::groupByName(name, group)) {
        OM::Log(OM::LogError, kGroupFunction) << "The group " << name << " cannot be found";
        return false;
    }
    // Written only on success; on false the caller's value is unchanged.
    gid = group.gid;
    return true;
}

bool adoptClientPrograms(const std::vector<std::string>& programs, gid_t gid)
{
    bool ok = true;
    for (const std::string& program : programs) {
        struct stat info {};
        // An absent program is no failure. lstat does not follow links, so a dangling link still
        // counts as present and goes to adopt().
        if (program.empty() || ::lstat(program.c_str(), &info) != 0)
            continue;
        std::string error;
        if (!OM::SetGidProgram::adopt(program, gid, error)) {
            OM::Log(OM::LogError, kGroupFunction) << "Failed to install " << program << " for the product's group: "
                                             << error;
            ok = false;
            // One refusal does not stop the rest: with a missing, a refused and a good program,
            // the good one is still installed and the result is false.
            continue;
        }
        OM::Log(OM::LogInfo, kGroupFunction) << "Installed " << program << " set-group-ID";
    }
    return ok;
}
