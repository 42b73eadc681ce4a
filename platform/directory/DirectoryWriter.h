// DirectoryWriter: the writing half of the user and group accounts, with the
// operations of a directory service (create and delete a record, set, delete
// and read one attribute) carried out by the shadow tools: useradd, usermod,
// userdel, groupadd, groupmod and groupdel.
//
// Each tool runs from its path in DirectoryTools with an argument vector,
// never through a shell; a test points a tool at a script of its own (one
// that fails, say). Below a root prefix (OMVPN_ROOT, read on every call)
// every tool runs with "--root <prefix>": the tool then reads and writes the
// prefix's etc/passwd, group, shadow and gshadow and looks every account up
// there, so no account is ever added to the host. (Their "--prefix" form
// still checks group ids against the host's own database.)
//
// Attributes carry the directory service's names:
//   users:  UserShell, UniqueID, PrimaryGroupID, RealName, NFSHomeDirectory
//           (the passwd fields), PasswordPolicyOptions and
//           AuthenticationAuthority (the password: deleting the first locks
//           it, deleting the second drops the hash, so both together leave a
//           locked password without a hash);
//   groups: PrimaryGroupID (the group id) and RealName, which a group file
//           has no field for: it is accepted and kept nowhere.
// Setting an attribute of a missing record creates the record, as the
// directory service does: a user then starts as a system account without a
// home ("/nonexistent", which also stands for a deleted home), in the group
// "nogroup", with a locked password. Deleting an attribute the record does
// not have succeeds without running a tool: the record already ends up
// without it. Deleting a user never takes its group of the same name with it.
//
// Names and values are checked before they reach a tool: a name is a
// portable account name that cannot pass for an option, a value holds no
// field separator or control character, an id is decimal.
#pragma once

#include "platform/process/SystemTools.h"

#include <string>

namespace OM {

// Where the account tools are; every tool a DirectoryWriter runs. The
// defaults are the system tool table's.
struct DirectoryTools {
    std::string useradd = systemTools().useradd;
    std::string usermod = systemTools().usermod;
    std::string userdel = systemTools().userdel;
    std::string groupadd = systemTools().groupadd;
    std::string groupmod = systemTools().groupmod;
    std::string groupdel = systemTools().groupdel;
    // Copies a home folder with its owners, modes and times ("cp -a").
    std::string copy = systemTools().copy;
};

enum class DirectoryRecordType { Users, Groups };

// The ids Debian gives system accounts made at installation; its own tools
// (adduser --system, groupadd -r) take them from the top down.
constexpr unsigned kFirstSystemAccountId = 100;
constexpr unsigned kLastSystemAccountId = 999;

struct DirectoryResult {
    // 0 on success; the tool's exit status when it failed; -1 when no tool
    // could run or the request was refused before one ran.
    int exitCode = 0;
    // The tool's output on failure, our reason for a refusal, or the value
    // read.
    std::string output;

    bool ok() const { return exitCode == 0; }
};

class DirectoryWriter {
public:
    explicit DirectoryWriter(DirectoryTools tools = DirectoryTools());

    // Creates the record when it is missing; an existing record is left as
    // it is.
    DirectoryResult createRecord(DirectoryRecordType type, const std::string& name) const;
    // Removes the record; a missing record is a failure.
    DirectoryResult deleteRecord(DirectoryRecordType type, const std::string& name) const;
    DirectoryResult setAttribute(DirectoryRecordType type, const std::string& name, const std::string& attribute,
                                 const std::string& value) const;
    DirectoryResult deleteAttribute(DirectoryRecordType type, const std::string& name,
                                    const std::string& attribute) const;
    // The attribute's value in `output`; a failure when the record is
    // missing or does not have the attribute.
    DirectoryResult readAttribute(DirectoryRecordType type, const std::string& name,
                                  const std::string& attribute) const;

    // Copies the folder `from` to `to`, keeping owners, modes and times:
    // `to` becomes the copy (made when missing; a folder already there
    // receives the contents). Its parent folder must exist.
    DirectoryResult copyFolder(const std::string& from, const std::string& to) const;

    // The home value that stands for "no home".
    static constexpr const char* kNoHome = "/nonexistent";

private:
    DirectoryTools m_tools;
};

} // namespace OM
