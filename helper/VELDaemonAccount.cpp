#include "helper/VELDaemonAccount.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELSettingsDelegate.h"
#include "helper/VELHelperFileUtil.h"
#include "platform/directory/Directory.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using OM::DirectoryRecordType;
using OM::DirectoryResult;

namespace {

constexpr const char* kRealName = "OmVpn Daemon";
constexpr const char* kShell = "/usr/bin/false";

// The id an id text stands for, read the way the directory service reads a
// number: an optional sign and the digits up to the first other character.
// Only texts of digits and "-" count; anything else is no usable id.
bool usableId(const std::string& text, long long& id)
{
    if (text.empty() || text.find_first_not_of("0123456789-") != std::string::npos)
        return false;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    // Far above any id: a longer number only has to stay out of range.
    constexpr long long kCap = 1LL << 40;
    long long value = 0;
    for (; i < text.size() && text[i] != '-'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), kCap);
    id = negative ? -value : value;
    return true;
}

// "no value: " is an error the first time a process meets a record without
// an id, a warning after that.
void logNoValue(const std::string& record)
{
    static std::atomic<bool> reported{false};
    const OM::LogLevel level = reported.exchange(true) ? OM::LogWarning : OM::LogError;
    OM::Log(level, "findFreeId") << "no value: " << record << " holds no id";
}

bool listRecords(DirectoryRecordType type, std::vector<OM::DirectoryIdEntry>& records, std::string& error)
{
    return type == DirectoryRecordType::Groups ? OM::Directory::listGroups(records, error)
                                               : OM::Directory::listUsers(records, error);
}

// Whether a record of the name is there at all, a usable id or not.
bool recordListed(DirectoryRecordType type, const std::string& name)
{
    std::vector<OM::DirectoryIdEntry> records;
    std::string error;
    if (!listRecords(type, records, error))
        return false;
    for (const OM::DirectoryIdEntry& record : records)
        if (record.name == name)
            return true;
    return false;
}

// A call whose failure is only logged.
bool dsclNoThrow(const DirectoryResult& result)
{
    if (!result.ok())
        OM::Log(OM::LogError, "dsclNoThrow") << "dscl failed with exitcode: " << result.exitCode;
    return result.ok();
}

// The record steps of one run, in order: a failing strict step stops every
// step after it.
class RecordSteps {
public:
    explicit RecordSteps(const OM::DirectoryWriter& directory) : m_directory(directory) {}

    void setStrict(bool strict) { m_strict = strict; }
    bool failed() const { return m_failed; }

    void create(DirectoryRecordType type, const std::string& name)
    {
        run([&] { return m_directory.createRecord(type, name); });
    }
    void set(DirectoryRecordType type, const std::string& name, const std::string& attribute, const std::string& value)
    {
        run([&] { return m_directory.setAttribute(type, name, attribute, value); });
    }
    void remove(DirectoryRecordType type, const std::string& name, const std::string& attribute)
    {
        run([&] { return m_directory.deleteAttribute(type, name, attribute); });
    }

private:
    // dsclSelectThrowType: a failure is an error on a strict step, a warning
    // otherwise.
    void run(const std::function<DirectoryResult()>& step)
    {
        if (m_failed)
            return;
        const DirectoryResult result = step();
        if (result.ok())
            return;
        OM::Log(m_strict ? OM::LogError : OM::LogWarning, "dsclSelectThrowType")
            << "dscl failed with exitcode: " << result.exitCode;
        m_failed = m_strict;
    }

    const OM::DirectoryWriter& m_directory;
    bool m_strict = false;
    bool m_failed = false;
};

std::string withoutTrailingSlashes(const std::string& path)
{
    const size_t end = path.find_last_not_of('/');
    return end == std::string::npos ? (path.empty() ? path : "/") : path.substr(0, end + 1);
}

// Two homes are one folder when their texts name the same place, or when
// both exist and are the same file.
bool sameFolder(const std::string& first, const std::string& second)
{
    if (fs::path(withoutTrailingSlashes(first)).lexically_normal() ==
        fs::path(withoutTrailingSlashes(second)).lexically_normal())
        return true;
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

// `inner` is `outer` or lies inside it (both real paths).
bool within(const fs::path& inner, const fs::path& outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

// Why the old home cannot be moved to the new place, or "" when it can.
std::string moveRefusal(const std::string& from, const std::string& to, uid_t owner)
{
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "the old home is no folder";
    if (info.st_uid != owner || owner == 0)
        return "the old home does not belong to the account";
    std::error_code error;
    const fs::path realFrom = fs::canonical(from, error);
    if (error)
        return "the old home cannot be resolved";
    // The new home may not exist yet: resolve what does.
    const fs::path realTo = fs::weakly_canonical(to, error);
    if (error)
        return "the new home cannot be resolved";
    if (within(realTo, realFrom) || within(realFrom, realTo))
        return "one home lies inside the other";
    return {};
}

// Copies the old home to the new one and removes the old one; whatever
// fails leaves the old home where it is.
void moveHome(const OM::DirectoryWriter& directory, const std::string& current, const std::string& home, uid_t owner)
{
    const std::string from = withoutTrailingSlashes(current);
    const std::string to = withoutTrailingSlashes(home);
    const std::string refusal = moveRefusal(from, to, owner);
    if (!refusal.empty()) {
        OM::Log(OM::LogWarning, "createDaemonUserAndGroup") << "Failed to move old daemon folder to new: " << refusal;
        return;
    }
    // The new place is emptied only now that a copy is sure to follow, and
    // it is never the folder copied from (checked above).
    rmtree(to);
    mktree(fs::path(to).parent_path().string());
    const DirectoryResult copied = directory.copyFolder(from, to);
    if (!copied.ok()) {
        OM::Log(OM::LogWarning, "moveFolder") << "failed to move '" << current << "' ==> '" << home << "'";
        OM::Log(OM::LogWarning, "createDaemonUserAndGroup") << "Failed to move old daemon folder to new";
        return;
    }
    rmtree(from);
}

void writeOutcome(const VELDaemonAccountEnvironment& environment, bool failed)
{
    if (!environment.settings) {
        OM::Log(OM::LogError, "createDaemonUserAndGroup") << "no settings to record the outcome in";
        return;
    }
    environment.settings->setBool("LastUpdateAttemptFailed", failed);
    environment.settings->setString("LastUpdateAttemptPkgVersion", failed ? getVersion() : std::string());
    environment.settings->synchronize();
}

} // namespace

int findFreeId(const std::string& name, DirectoryRecordType type, IdRange range, bool& existed)
{
    existed = false;
    const char* kind = type == DirectoryRecordType::Groups ? "group" : "user";
    std::vector<OM::DirectoryIdEntry> records;
    std::string error;
    if (!listRecords(type, records, error)) {
        OM::Log(OM::LogError, "findFreeId") << "Failed to query: " << error;
        return -1;
    }
    std::set<long long> used;
    if (type == DirectoryRecordType::Groups) {
        // A user's primary group is theirs by its id alone: a group given an
        // id some user has as primary group would be held by that user.
        std::vector<OM::DirectoryIdEntry> users;
        if (!listRecords(DirectoryRecordType::Users, users, error)) {
            OM::Log(OM::LogError, "findFreeId") << "Failed to query: " << error;
            return -1;
        }
        for (const OM::DirectoryIdEntry& user : users) {
            long long id = 0;
            if (usableId(user.primaryGroup, id))
                used.insert(id);
        }
    }
    for (const OM::DirectoryIdEntry& record : records) {
        if (record.name.empty())
            continue;
        if (record.id.empty()) {
            logNoValue(record.name);
            continue;
        }
        long long id = 0;
        if (!usableId(record.id, id))
            continue;
        if (record.name == name) {
            OM::Log(OM::LogInfo, "findFreeId") << "Found existing " << kind << " with id: " << id;
            existed = true;
            return static_cast<int>(std::max<long long>(std::min<long long>(id, INT_MAX), INT_MIN));
        }
        used.insert(id);
    }
    for (unsigned id = range.highest; id >= range.lowest && id > 0; --id) {
        if (used.count(id) == 0) {
            OM::Log(OM::LogInfo, "findFreeId") << "Found free " << kind << " id " << id << " for daemon: " << name;
            return static_cast<int>(id);
        }
    }
    OM::Log(OM::LogError, "findFreeId") << "Unable to find free " << kind << " id for daemon: " << name;
    return -1;
}

VELDaemonAccountEnvironment hostDaemonAccountEnvironment()
{
    VELDaemonAccountEnvironment environment;
    environment.settings = getSettingsDelegate();
    return environment;
}

bool createDaemonUserAndGroup(const std::string& user, const std::string& group, const std::string& homeFolder)
{
    return createDaemonUserAndGroup(hostDaemonAccountEnvironment(), user, group, homeFolder);
}

bool createDaemonUserAndGroup(const VELDaemonAccountEnvironment& environment, const std::string& user,
                              const std::string& group, const std::string& homeFolder)
{
    bool userExisted = false;
    bool groupExisted = false;
    const int uid = findFreeId(user, DirectoryRecordType::Users, kSystemAccountIds, userExisted);
    const int gid = findFreeId(group, DirectoryRecordType::Groups, kSystemAccountIds, groupExisted);
    if (uid == -1 || gid == -1) {
        OM::Log(OM::LogError, "createDaemonUserAndGroup") << "Failed to resolve daemon user ids";
        return false;
    }
    // What a failure may remove: only records that were not there before,
    // with a usable id or without.
    const bool userWasThere = userExisted || recordListed(DirectoryRecordType::Users, user);
    const bool groupWasThere = groupExisted || recordListed(DirectoryRecordType::Groups, group);

    const OM::DirectoryWriter directory(environment.tools);
    const std::string home = homeFolder + "/";
    const DirectoryResult read = directory.readAttribute(DirectoryRecordType::Users, user, "NFSHomeDirectory");
    dsclNoThrow(read);
    const std::string currentHome = read.ok() ? read.output : std::string();

    bool userStrict = !userExisted;
    if (!currentHome.empty() && !sameFolder(currentHome, home)) {
        OM::Log(OM::LogInfo, "createDaemonUserAndGroup")
            << "moving " << user << " home folder " << currentHome << " to " << home;
        moveHome(directory, currentHome, home, static_cast<uid_t>(uid));
        dsclNoThrow(directory.deleteAttribute(DirectoryRecordType::Users, user, "NFSHomeDirectory"));
        userStrict = true;
    }
    const bool groupStrict = !groupExisted;

    RecordSteps steps(directory);
    const std::string gidText = std::to_string(gid);
    OM::Log(OM::LogInfo, "createDaemonUserAndGroup") << "setup group, thrown on error: " << (groupStrict ? "yes" : "no");
    steps.setStrict(groupStrict);
    steps.create(DirectoryRecordType::Groups, group);
    steps.set(DirectoryRecordType::Groups, group, "PrimaryGroupID", gidText);
    steps.set(DirectoryRecordType::Groups, group, "RealName", kRealName);

    if (!steps.failed())
        OM::Log(OM::LogInfo, "createDaemonUserAndGroup") << "setup user, thrown on error: " << (userStrict ? "yes" : "no");
    steps.setStrict(userStrict);
    steps.set(DirectoryRecordType::Users, user, "UserShell", kShell);
    steps.set(DirectoryRecordType::Users, user, "UniqueID", std::to_string(uid));
    steps.set(DirectoryRecordType::Users, user, "PrimaryGroupID", gidText);
    steps.set(DirectoryRecordType::Users, user, "RealName", kRealName);
    steps.set(DirectoryRecordType::Users, user, "NFSHomeDirectory", home);
    steps.remove(DirectoryRecordType::Users, user, "PasswordPolicyOptions");
    steps.remove(DirectoryRecordType::Users, user, "AuthenticationAuthority");

    if (!steps.failed()) {
        const std::string library = home + "Library";
        mktree(library);
        chown(withoutTrailingSlashes(home), user, group);
        chown(library, user, group);
        writeOutcome(environment, false);
        return true;
    }

    OM::Log(OM::LogError, "createDaemonUserAndGroup") << "Failed to create daemon user";
    if (!userWasThere && recordListed(DirectoryRecordType::Users, user))
        dsclNoThrow(directory.deleteRecord(DirectoryRecordType::Users, user));
    if (!groupWasThere && recordListed(DirectoryRecordType::Groups, group))
        dsclNoThrow(directory.deleteRecord(DirectoryRecordType::Groups, group));
    writeOutcome(environment, true);
    return false;
}
