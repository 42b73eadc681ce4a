#include "platform/directory/DirectoryWriter.h"

#include "common/Log.h"
#include "platform/directory/Directory.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/ToolRun.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <vector>

namespace OM {
namespace {

// Account tools wait for the account files' lock; one stuck behind another
// program's lock for this long has failed.
constexpr std::chrono::milliseconds kToolLimit(30000);

constexpr const char* kDefaultGroup = "nogroup";
constexpr const char* kDefaultShell = "/usr/sbin/nologin";

// A user attribute that is a passwd field, and the option of useradd and
// usermod that writes it.
struct FieldAttribute {
    const char* attribute;
    const char* option;
    bool numeric;
};
const FieldAttribute kUserFields[] = {
    {"UserShell", "-s", false},
    {"UniqueID", "-u", true},
    {"PrimaryGroupID", "-g", true},
    {"RealName", "-c", false},
    {"NFSHomeDirectory", "-d", false},
};

// A user attribute that can be deleted: the usermod arguments that delete
// it, and whether the record still has it.
struct UserDeletion {
    const char* attribute;
    std::vector<std::string> arguments;
    bool (*present)(const UserAccount& user, const PasswordState& password);
};
const UserDeletion kUserDeletions[] = {
    {"NFSHomeDirectory", {"-d", DirectoryWriter::kNoHome},
     [](const UserAccount& user, const PasswordState&) {
         return !user.home.empty() && user.home != DirectoryWriter::kNoHome;
     }},
    // The password policy is what lets a password in: without it the
    // password is locked.
    {"PasswordPolicyOptions", {"-L"}, [](const UserAccount&, const PasswordState& password) { return !password.locked; }},
    // The authentication authority is the hash a password is checked
    // against: without it only the lock remains.
    {"AuthenticationAuthority", {"-p", "!"},
     [](const UserAccount&, const PasswordState& password) { return password.hasHash; }},
};

const FieldAttribute* userField(const std::string& attribute)
{
    for (const FieldAttribute& field : kUserFields)
        if (attribute == field.attribute)
            return &field;
    return nullptr;
}

const UserDeletion* userDeletion(const std::string& attribute)
{
    for (const UserDeletion& deletion : kUserDeletions)
        if (attribute == deletion.attribute)
            return &deletion;
    return nullptr;
}

DirectoryResult refused(const std::string& reason)
{
    OMLOG(LogWarning) << reason;
    return DirectoryResult{-1, reason};
}

// A portable account name: it cannot be read as an option, a path or a
// second field.
bool validName(const std::string& name)
{
    if (name.empty() || name.size() > 32 || name == "." || name == ".." || name[0] == '-')
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool last = i + 1 == name.size();
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-' || (last && c == '$' && i > 0)))
            return false;
    }
    return true;
}

bool validValue(const std::string& value, bool numeric)
{
    if (numeric) {
        if (value.empty() || value.size() > 10 || !std::all_of(value.begin(), value.end(), ::isdigit))
            return false;
        return std::stoull(value) <= 0xfffffffeULL; // (uid_t)-1 means "no id"
    }
    return std::none_of(value.begin(), value.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return c == ':' || u < 0x20 || u == 0x7f;
    });
}

// Runs one account tool on the record `name`: the prefix first, then the
// options, then the name after "--".
DirectoryResult runAccountTool(const std::string& tool, std::vector<std::string> options, const std::string& name)
{
    std::vector<std::string> arguments;
    const std::string root = OmPaths::root();
    if (!root.empty())
        arguments = {"--root", root};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("--");
    arguments.push_back(name);
    const ToolResult result = runTool(tool, arguments, {}, kToolLimit);
    if (!result.ran) {
        const std::string reason = result.timedOut ? "timed out" : "could not be started";
        OMLOG(LogError) << tool << " " << reason;
        return DirectoryResult{-1, tool + " " + reason};
    }
    if (!result.ok())
        OMLOG(LogWarning) << tool << " exit code " << result.exitCode << ": " << result.output;
    return DirectoryResult{result.exitCode, result.ok() ? std::string() : result.output};
}

bool userExists(const std::string& name)
{
    UserAccount user;
    return Directory::userByName(name, user);
}

bool groupExists(const std::string& name, GroupAccount* group = nullptr)
{
    GroupAccount found;
    const bool exists = Directory::groupByName(name, found);
    if (exists && group)
        *group = found;
    return exists;
}

// A number of an account file's id field; false for anything else.
bool idNumber(const std::string& text, unsigned long& id)
{
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    id = std::stoul(text);
    return true;
}

// The id a group made without one gets: the highest system account id that
// no group has and no user holds as its primary group. groupadd -r alone
// looks at the groups only, and a user whose primary group has no group
// record holds such an id; the id the group is given afterwards (groupmod
// -g) would then become that user's primary group too, since groupmod moves
// a group's users along with it. "" when the accounts cannot be listed or
// every such id is held.
std::string unheldSystemGroupId()
{
    std::vector<DirectoryIdEntry> groups;
    std::vector<DirectoryIdEntry> users;
    std::string error;
    if (!Directory::listGroups(groups, error) || !Directory::listUsers(users, error))
        return {};
    std::set<unsigned long> held;
    unsigned long id = 0;
    for (const DirectoryIdEntry& group : groups)
        if (idNumber(group.id, id))
            held.insert(id);
    for (const DirectoryIdEntry& user : users)
        if (idNumber(user.primaryGroup, id))
            held.insert(id);
    for (id = kLastSystemAccountId; id >= kFirstSystemAccountId; --id)
        if (held.count(id) == 0)
            return std::to_string(id);
    return {};
}

// A new user: a system account without home or password, in the default
// group, with the given attribute already set.
DirectoryResult addUser(const DirectoryTools& tools, const std::string& name, const FieldAttribute* field,
                        const std::string& value)
{
    std::map<std::string, std::string> options = {{"-g", kDefaultGroup}, {"-d", DirectoryWriter::kNoHome},
                                                  {"-s", kDefaultShell}};
    if (field)
        options[field->option] = value;
    std::vector<std::string> arguments = {"-r", "-M", "-N"};
    for (const auto& option : options) {
        arguments.push_back(option.first);
        arguments.push_back(option.second);
    }
    return runAccountTool(tools.useradd, arguments, name);
}

} // namespace

DirectoryWriter::DirectoryWriter(DirectoryTools tools) : m_tools(std::move(tools)) {}

DirectoryResult DirectoryWriter::createRecord(DirectoryRecordType type, const std::string& name) const
{
    if (!validName(name))
        return refused("not an account name");
    if (type == DirectoryRecordType::Users)
        return userExists(name) ? DirectoryResult{} : addUser(m_tools, name, nullptr, {});
    if (groupExists(name))
        return DirectoryResult{};
    const std::string id = unheldSystemGroupId();
    return runAccountTool(m_tools.groupadd, id.empty() ? std::vector<std::string>{"-r"}
                                                       : std::vector<std::string>{"-r", "-g", id},
                          name);
}

DirectoryResult DirectoryWriter::deleteRecord(DirectoryRecordType type, const std::string& name) const
{
    if (!validName(name))
        return refused("not an account name");
    if (type == DirectoryRecordType::Groups) {
        if (!groupExists(name))
            return DirectoryResult{-1, "no group " + name};
        return runAccountTool(m_tools.groupdel, {}, name);
    }
    UserAccount user;
    if (!Directory::userByName(name, user))
        return DirectoryResult{-1, "no user " + name};
    // userdel also removes a group of the user's name that is its primary
    // group and has no members; that group is a record of its own here.
    GroupAccount group;
    const bool ownGroup = groupExists(name, &group) && group.gid == user.gid && group.members.empty();
    DirectoryResult result = runAccountTool(m_tools.userdel, {}, name);
    if (!result.ok() || !ownGroup || groupExists(name))
        return result;
    OMLOG(LogInfo) << "giving back the group " << name << " that the user's removal took";
    result = runAccountTool(m_tools.groupadd, {"-g", std::to_string(group.gid)}, name);
    if (!result.ok())
        OMLOG(LogError) << "the group " << name << " is lost with its user";
    return result;
}

DirectoryResult DirectoryWriter::setAttribute(DirectoryRecordType type, const std::string& name,
                                              const std::string& attribute, const std::string& value) const
{
    if (!validName(name))
        return refused("not an account name");
    if (type == DirectoryRecordType::Groups) {
        if (attribute == "PrimaryGroupID") {
            if (!validValue(value, true))
                return refused("not a group id");
            return groupExists(name) ? runAccountTool(m_tools.groupmod, {"-g", value}, name)
                                     : runAccountTool(m_tools.groupadd, {"-g", value}, name);
        }
        if (attribute == "RealName") {
            if (!validValue(value, false))
                return refused("not a value for " + attribute);
            // The group file has no field for it; the record is all there is.
            return createRecord(type, name);
        }
        return refused("groups have no attribute " + attribute + " here");
    }
    const FieldAttribute* field = userField(attribute);
    if (!field)
        return refused("users have no attribute " + attribute + " here");
    if (!validValue(value, field->numeric))
        return refused("not a value for " + attribute);
    if (!userExists(name))
        return addUser(m_tools, name, field, value);
    std::string written = value;
    // usermod drops one trailing "/" of a home (useradd keeps it); the
    // record keeps the value as it was given.
    if (std::string(field->option) == "-d" && !written.empty() && written.back() == '/')
        written += '/';
    return runAccountTool(m_tools.usermod, {field->option, written}, name);
}

DirectoryResult DirectoryWriter::deleteAttribute(DirectoryRecordType type, const std::string& name,
                                                 const std::string& attribute) const
{
    if (!validName(name))
        return refused("not an account name");
    const UserDeletion* deletion = type == DirectoryRecordType::Users ? userDeletion(attribute) : nullptr;
    if (!deletion)
        return refused("cannot delete the attribute " + attribute + " here");
    UserAccount user;
    PasswordState password;
    if (!Directory::userByName(name, user) || !Directory::passwordState(name, password))
        return DirectoryResult{-1, "no user " + name};
    if (!deletion->present(user, password)) {
        OMLOG(LogDebug) << name << " has no " << attribute;
        return DirectoryResult{};
    }
    return runAccountTool(m_tools.usermod, deletion->arguments, name);
}

DirectoryResult DirectoryWriter::readAttribute(DirectoryRecordType type, const std::string& name,
                                               const std::string& attribute) const
{
    if (type == DirectoryRecordType::Groups) {
        GroupAccount group;
        if (!Directory::groupByName(name, group))
            return DirectoryResult{-1, "no group " + name};
        if (attribute == "PrimaryGroupID")
            return DirectoryResult{0, std::to_string(group.gid)};
        return DirectoryResult{-1, "no attribute " + attribute};
    }
    UserAccount user;
    if (!Directory::userByName(name, user))
        return DirectoryResult{-1, "no user " + name};
    const std::map<std::string, std::string> values = {
        {"UserShell", user.shell},
        {"UniqueID", std::to_string(user.uid)},
        {"PrimaryGroupID", std::to_string(user.gid)},
        {"NFSHomeDirectory", user.home == kNoHome ? std::string() : user.home},
    };
    const auto it = values.find(attribute);
    if (it == values.end() || it->second.empty())
        return DirectoryResult{-1, "no attribute " + attribute};
    return DirectoryResult{0, it->second};
}

DirectoryResult DirectoryWriter::copyFolder(const std::string& from, const std::string& to) const
{
    // -T: `to` itself becomes the copy, never a folder inside it.
    const ToolResult result = runTool(m_tools.copy, {"-a", "-T", "--", from, to}, {}, std::chrono::minutes(5));
    if (!result.ran)
        return DirectoryResult{-1, m_tools.copy + (result.timedOut ? " timed out" : " could not be started")};
    return DirectoryResult{result.exitCode, result.output};
}

} // namespace OM
