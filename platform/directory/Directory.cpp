/*
 * Answers look-ups and listings of user and group accounts from one of two sources, picked anew on
 * each call by whether the root prefix is empty. Below a prefix, scanFile splits an account file
 * line by line and hands the fields to a callback that parses, matches or collects them. Without
 * one, the C library's reentrant calls run through systemLookup for a single record and through
 * enumerate for a listing. Both ways copy what they find into the caller's own strings before the
 * line or buffer is reused. The one state shared between calls here is the mutex around the
 * enumeration cursor.
 */
#include "platform/directory/Directory.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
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
    // getline yields no last field after a closing separator, so it is added here. "bin:x:2:2:::"
    // gives six fields from the loop and the empty shell as the seventh; without this, the field
    // count would reject the line.
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

bool parseId(const std::string& text, unsigned long& value)
{
    // strtoul would accept blanks, a sign or trailing text, so digits are required first. Ten
    // digits are enough for the largest accepted id, 4294967294; 4294967295 also passes here and
    // is refused by the range check below.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= 0xfffffffeUL; // (uid_t)-1 means "no id" to the kernel
}

// Calls `take` for each well-formed line of an account file below the
// prefix until it returns true. Comment lines, compat entries ("+"/"-") and
// lines with the wrong number of fields or a non-numeric id are skipped.
// `error`, when given, receives why the file could not be read.
bool scanFile(const std::string& file, size_t fieldCount, const std::function<bool(std::vector<std::string>&)>& take,
              std::string* error = nullptr)
{
    const std::string path = OmPaths::underRoot(file);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because logging may change errno before the reason is built.
        const int code = errno;
        OMLOG(LogDebug) << "cannot read " << path;
        if (error)
            *error = "cannot read " + path + ": " + std::strerror(code);
        return false;
    }
    // The size is measured by seeking to the end, so the position must be put back to the start
    // before any line is read.
    in.seekg(0, std::ios::end);
    if (in.tellg() > kMaxFileSize) {
        OMLOG(LogWarning) << path << " is too large to be an account file";
        if (error)
            *error = path + " is too large to be an account file";
        return false;
    }
    in.seekg(0);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-')
            continue;
        std::vector<std::string> fields = splitFields(line, ':');
        // The exact count lets callbacks index up to fieldCount - 1 without checks of their own,
        // such as f[6] of a passwd line.
        if (fields.size() != fieldCount || fields[0].empty())
            continue;
        // Ids are not checked here: the find callbacks return false for a bad one, which moves on
        // to the next line, while a listing keeps it.
        if (take(fields))
            return true;
    }
    // False covers both "no line was taken" and "could not be read"; only `error` tells them
    // apart.
    return false;
}

// Needs the seven fields of a passwd line. The password and comment fields are not carried over,
// and `account` stays untouched when either id is bad.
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
    // Empty names are dropped, so "ann,,bob," gives ann and bob, and an empty list gives no
    // members.
    for (const std::string& member : splitFields(f[3], ','))
        if (!member.empty())
            account.members.push_back(member);
    return true;
}

// The first matching line wins when a name or id occurs twice. Matching works on a candidate, so
// `account` changes only on success.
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
        // The buffer grows from 4096 bytes by fours to 1048576. ERANGE at that size is no longer
        // retried: it is logged and ends as a failed look-up, which bounds the loop.
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A missing account shows up as success with a null `found`, or as ENOENT or ESRCH. None
        // of these is worth a warning, yet all return false.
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
    // The strings still point into the local buffer, so they are copied before it goes. A null
    // pointer becomes "", since a std::string cannot be built from null.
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
    // The member list is an array ended by a null pointer, and may itself be null.
    for (char** member = record.gr_mem; member && *member; ++member)
        account.members.emplace_back(*member);
    return true;
}

bool usesPrefix()
{
    return !OmPaths::root().empty();
}

// The listing of a prefix's account file: every well-formed line, whatever
// its id fields hold (a passwd line's primary group too).
bool listFile(const std::string& file, size_t fieldCount, std::vector<DirectoryIdEntry>& records, std::string& error)
{
    records.clear();
    error.clear();
    // The callback returns false for every line to keep the scan going to the end. The result of
    // scanFile therefore says nothing, and `error` alone decides success.
    scanFile(
        file, fieldCount,
        [&](std::vector<std::string>& fields) {
            // Seven fields mean a passwd line, whose fourth field is the primary group. In a group
            // line that field is the member list, so it is left out.
            records.push_back(DirectoryIdEntry{fields[0], fields[2], fieldCount == 7 ? fields[3] : std::string()});
            return false;
        },
        &error);
    return error.empty();
}

// The system database's enumeration keeps one cursor per process: one
// listing at a time.
std::mutex& enumerationMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Walks the system database with the reentrant enumeration, the buffer
// grown on ERANGE. `next` returns 0, ENOENT at the end, or an error.
template <typename Record>
bool enumerate(void (*open)(), void (*close)(), const std::function<int(Record*, char*, size_t, Record**)>& next,
               const std::function<void(const Record&)>& take, std::string& error)
{
    // Held from open to close, so that another listing cannot rewind or advance the cursor midway.
    // `take` runs under this lock and must not start a listing itself, which would deadlock.
    std::lock_guard<std::mutex> lock(enumerationMutex());
    std::vector<char> buffer(4096);
    error.clear();
    open();
    for (;;) {
        Record record{};
        Record* found = nullptr;
        const int code = next(&record, buffer.data(), buffer.size(), &found);
        if (code == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
            continue; // the same entry again, with room for it
        }
        if (code == ENOENT || (code == 0 && found == nullptr))
            break;
        // Leaves the loop rather than the function, so close still runs. Records taken before the
        // error stay in the caller's list, although false is returned.
        if (code != 0) {
            error = std::string("account enumeration failed: ") + std::strerror(code);
            break;
        }
        // The record's strings live in `buffer`, which the next round overwrites, so `take` has to
        // copy what it keeps.
        take(*found);
    }
    close();
    return error.empty();
}

} // namespace

bool Directory::listUsers(std::vector<DirectoryIdEntry>& records, std::string& error)
{
    if (usesPrefix())
        return listFile("/etc/passwd", 7, records, error);
    // enumerate clears only `error`; without this, a reused vector would keep its old records.
    records.clear();
    // The record type is named because it cannot be deduced from lambdas passed as std::function.
    return enumerate<passwd>(
        setpwent, endpwent, [](passwd* r, char* b, size_t n, passwd** f) { return getpwent_r(r, b, n, f); },
        [&](const passwd& record) {
            records.push_back(DirectoryIdEntry{record.pw_name ? record.pw_name : "", std::to_string(record.pw_uid),
                                               std::to_string(record.pw_gid)});
        },
        error);
}

bool Directory::listGroups(std::vector<DirectoryIdEntry>& records, std::string& error)
{
    if (usesPrefix())
        return listFile("/etc/group", 4, records, error);
    records.clear();
    return enumerate<group>(
        setgrent, endgrent, [](group* r, char* b, size_t n, group** f) { return getgrent_r(r, b, n, f); },
        [&](const group& record) {
            records.push_back(
                DirectoryIdEntry{record.gr_name ? record.gr_name : "", std::to_string(record.gr_gid), std::string()});
        },
        error);
}

namespace {

// Leading "!" marks are stripped to see what lies behind them. "!abc" is locked with a hash, "!!"
// and "*" are locked without one, and "" is unlocked but counts as having one.
PasswordState stateOfField(const std::string& field)
{
    PasswordState state;
    state.locked = !field.empty() && (field[0] == '!' || field[0] == '*');
    const size_t start = field.find_first_not_of('!');
    const std::string rest = start == std::string::npos ? std::string() : field.substr(start);
    // An empty field lets anyone in without a password: it counts as a
    // password to remove. A bare "!" or a "*" form keeps none.
    state.hasHash = field.empty() || (!rest.empty() && rest[0] != '*');
    return state;
}

bool prefixPasswordField(const std::string& name, std::string& field)
{
    const auto take = [&](std::vector<std::string>& fields) {
        if (fields[0] != name)
            return false;
        field = fields[1];
        return true;
    };
    // The shadow line takes precedence; passwd is scanned only when shadow gave no match. Both
    // files hold the name first and the password second, so one callback serves both.
    return scanFile("/etc/shadow", 9, take) || scanFile("/etc/passwd", 7, take);
}

bool systemPasswordField(const std::string& name, std::string& field)
{
    spwd shadow{};
    std::vector<char> buffer;
    // The shadow entry is asked first, and the passwd entry's own field is used when that look-up
    // fails for whatever reason. Each field is copied while `buffer` still holds its record.
    if (systemLookup([&](spwd* r, char* b, size_t n, spwd** f) { return getspnam_r(name.c_str(), r, b, n, f); },
                     shadow, buffer)) {
        field = shadow.sp_pwdp ? shadow.sp_pwdp : "";
        return true;
    }
    passwd record{};
    if (!systemLookup([&](passwd* r, char* b, size_t n, passwd** f) { return getpwnam_r(name.c_str(), r, b, n, f); },
                      record, buffer))
        return false;
    field = record.pw_passwd ? record.pw_passwd : "";
    return true;
}

} // namespace

bool Directory::passwordState(const std::string& name, PasswordState& state)
{
    if (name.empty())
        return false;
    std::string field;
    const bool found = usesPrefix() ? prefixPasswordField(name, field) : systemPasswordField(name, field);
    // `state` is left as the caller had it when no entry is found.
    if (found)
        state = stateOfField(field);
    // The hash itself never leaves this function.
    std::fill(field.begin(), field.end(), '\0');
    return found;
}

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
    // The id (uid_t)-1 matches nothing in a file, since parseId refuses it in each line.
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

// Compares only the two given structs and reads no database, so the answer is as current as they
// are. The primary group is checked by id, as a member list need not name such users: gid 50
// belongs to group 50 even with an empty list.
bool Directory::isMember(const UserAccount& user, const GroupAccount& group)
{
    return user.gid == group.gid
        || std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

} // namespace OM
