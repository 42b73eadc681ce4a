// Directory: look-ups in the user and group accounts.
//
// Without a root prefix (OMVPN_ROOT unset or "/") the answers come from the
// system's account database (getpwnam_r and friends, so every configured
// source counts). Below a prefix they come from the files <prefix>/etc/passwd
// and <prefix>/etc/group alone: a test or a demo gives its processes
// accounts of their own without adding any to the host. The prefix is read
// on every call, like every other path of the system.
//
// This is the reading half (DirectoryWriter.h writes); nothing is cached, so
// an account added or removed is seen by the next look-up. Safe to call from
// any thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace OM {

struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0; // primary group
    std::string home;
    std::string shell;
};

// One record of a listing: its name and its id as the record holds it. The
// id text is kept as it is written (below a prefix a line may hold a
// non-numeric id), so each caller decides which ids it can use. A user's
// record also holds its primary group's id, a group's none: a user holds
// that group whether or not a group record names it.
struct DirectoryIdEntry {
    std::string name;
    std::string id;
    std::string primaryGroup;
};

// What a user's password field allows, without the field itself.
struct PasswordState {
    bool locked = false;  // "!" or "*" in front: no password is accepted
    bool hasHash = false; // a hash is kept (locked or not), or the field is empty
};

struct GroupAccount {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members; // supplementary members, by user name
};

class Directory {
public:
    // True, with the account, when one exists; false when none does or the
    // database cannot be read.
    static bool userByName(const std::string& name, UserAccount& account);
    static bool userById(uid_t uid, UserAccount& account);
    static bool groupByName(const std::string& name, GroupAccount& account);
    static bool groupById(gid_t gid, GroupAccount& account);

    // The state of the user's password: the shadow entry, else the passwd
    // entry's own field. False when the user has neither.
    static bool passwordState(const std::string& name, PasswordState& state);

    // Every user or group record with its id, in the order the database
    // gives them; false, with the reason in `error`, when the database cannot
    // be read. Compat lines ("+"/"-") and lines with the wrong number of
    // fields are no records.
    static bool listUsers(std::vector<DirectoryIdEntry>& records, std::string& error);
    static bool listGroups(std::vector<DirectoryIdEntry>& records, std::string& error);

    // True when the user's primary group is the group, or the group lists the
    // user as a member.
    static bool isMember(const UserAccount& user, const GroupAccount& group);
};

} // namespace OM
