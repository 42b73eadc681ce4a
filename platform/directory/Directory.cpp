#include "platform/directory/Directory.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace OM {
namespace {

// Account files are small; a larger one is not an account file we trust.
constexpr std::streamoff kMaxFileSize = 16 * 1024 * 1024;

std::vector<std::string> splitFields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

bool parseId(const std::string& text, unsigned long& value)
{
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= 0xfffffffeUL; // (uid_t)-1 means "no id" to the kernel
}

// Calls `take` for each well-formed line of an account file below the
// prefix until it returns true. Comment lines, compat entries ("+"/"-") and
// lines with the wrong number of fields or a non-numeric id are skipped.
bool scanFile(const std::string& file, size_t fieldCount, const std::function<bool(std::vector<std::string>&)>& take)
{
    const std::string path = OmPaths::underRoot(file);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        OMLOG(LogDebug) << "cannot read " << path;
        return false;
    }
    in.seekg(0, std::ios::end);
    if (in.tellg() > kMaxFileSize) {
        OMLOG(LogWarning) << path << " is too large to be an account file";
        return false;
    }
    in.seekg(0);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-')
            continue;
        std::vector<std::string> fields = splitFields(line, ':');
        if (fields.size() != fieldCount || fields[0].empty())
            continue;
        if (take(fields))
            return true;
    }
    return false;
}

bool userFromFields(const std::vector<std::string>& f, UserAccount& account)
{
    unsigned long uid = 0;
    unsigned long gid = 0;
    if (!parseId(f[2], uid) || !parseId(f[3], gid))
        return false;
    account = UserAccount{f[0], static_cast<uid_t>(uid), static_cast<gid_t>(gid), f[5], f[6]};
    return true;
}

bool groupFromFields(const std::vector<std::string>& f, GroupAccount& account)
{
    unsigned long gid = 0;
    if (!parseId(f[2], gid))
        return false;
    account = GroupAccount{f[0], static_cast<gid_t>(gid), {}};
    for (const std::string& member : splitFields(f[3], ','))
        if (!member.empty())
            account.members.push_back(member);
    return true;
}

bool findUser(const std::function<bool(const UserAccount&)>& match, UserAccount& account)
{
    return scanFile("/etc/passwd", 7, [&](std::vector<std::string>& fields) {
        UserAccount candidate;
        if (!userFromFields(fields, candidate) || !match(candidate))
            return false;
        account = candidate;
        return true;
    });
}

bool findGroup(const std::function<bool(const GroupAccount&)>& match, GroupAccount& account)
{
    return scanFile("/etc/group", 4, [&](std::vector<std::string>& fields) {
        GroupAccount candidate;
        if (!groupFromFields(fields, candidate) || !match(candidate))
            return false;
        account = candidate;
        return true;
    });
}

// The system database's reentrant look-ups, with a buffer grown on ERANGE.
// The record's strings point into `buffer`.
template <typename Record, typename Lookup>
bool systemLookup(Lookup lookup, Record& record, std::vector<char>& buffer)
{
    buffer.assign(4096, '\0');
    for (;;) {
        Record* found = nullptr;
        const int error = lookup(&record, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 && error != ENOENT && error != ESRCH)
            OMLOG(LogWarning) << "account look-up failed, errno " << error;
        return error == 0 && found != nullptr;
    }
}

bool systemUser(const std::function<int(passwd*, char*, size_t, passwd**)>& lookup, UserAccount& account)
{
    passwd record{};
    std::vector<char> buffer;
    if (!systemLookup(lookup, record, buffer))
        return false;
    account = UserAccount{record.pw_name ? record.pw_name : "", record.pw_uid, record.pw_gid,
                          record.pw_dir ? record.pw_dir : "", record.pw_shell ? record.pw_shell : ""};
    return true;
}

bool systemGroup(const std::function<int(group*, char*, size_t, group**)>& lookup, GroupAccount& account)
{
    group record{};
    std::vector<char> buffer;
    if (!systemLookup(lookup, record, buffer))
        return false;
    account = GroupAccount{record.gr_name ? record.gr_name : "", record.gr_gid, {}};
    for (char** member = record.gr_mem; member && *member; ++member)
        account.members.emplace_back(*member);
    return true;
}

bool usesPrefix()
{
    return !OmPaths::root().empty();
}

} // namespace

bool Directory::userByName(const std::string& name, UserAccount& account)
{
    if (name.empty())
        return false;
    if (usesPrefix())
        return findUser([&](const UserAccount& candidate) { return candidate.name == name; }, account);
    return systemUser([&](passwd* r, char* b, size_t n, passwd** f) { return getpwnam_r(name.c_str(), r, b, n, f); },
                      account);
}

bool Directory::userById(uid_t uid, UserAccount& account)
{
    if (usesPrefix())
        return findUser([&](const UserAccount& candidate) { return candidate.uid == uid; }, account);
    return systemUser([&](passwd* r, char* b, size_t n, passwd** f) { return getpwuid_r(uid, r, b, n, f); }, account);
}

bool Directory::groupByName(const std::string& name, GroupAccount& account)
{
    if (name.empty())
        return false;
    if (usesPrefix())
        return findGroup([&](const GroupAccount& candidate) { return candidate.name == name; }, account);
    return systemGroup([&](group* r, char* b, size_t n, group** f) { return getgrnam_r(name.c_str(), r, b, n, f); },
                       account);
}

bool Directory::groupById(gid_t gid, GroupAccount& account)
{
    if (usesPrefix())
        return findGroup([&](const GroupAccount& candidate) { return candidate.gid == gid; }, account);
    return systemGroup([&](group* r, char* b, size_t n, group** f) { return getgrgid_r(gid, r, b, n, f); }, account);
}

bool Directory::isMember(const UserAccount& user, const GroupAccount& group)
{
    return user.gid == group.gid
        || std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

} // namespace OM
