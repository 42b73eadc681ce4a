// A temporary root prefix with account files of its own (etc/passwd, group,
// shadow, gshadow and a login.defs that, like Debian's, lets userdel remove
// a user's own group), set as OMVPN_ROOT while the object lives. The shadow
// tools work on these files when run with "--root", so no test adds an
// account to the host.
#pragma once

#include "tests/support/TempDir.h"

#include <string>

namespace testsupport {

class AccountRoot {
public:
    // Each text is the files' content after the fixed base records (root,
    // and the "nogroup" group).
    AccountRoot(const std::string& passwd = {}, const std::string& group = {}, const std::string& shadow = {});
    ~AccountRoot();
    AccountRoot(const AccountRoot&) = delete;
    AccountRoot& operator=(const AccountRoot&) = delete;

    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

    // The line of the record `name` in etc/<table> ("passwd", "group",
    // "shadow"), without its line feed; "" when there is none.
    std::string line(const std::string& table, const std::string& name) const;

    // An executable script at tools/<name> with `body` after "#!/bin/sh";
    // returns its path.
    std::string writeTool(const std::string& name, const std::string& body) const;

private:
    TempDir m_dir;
};

} // namespace testsupport
