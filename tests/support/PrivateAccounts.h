// PrivateAccounts: a user (with a group of its own) and one more group that
// exist for this test only. The process moves into a mount namespace of its
// own and sees copies of /etc/passwd and /etc/group, with the records added,
// bind-mounted over the host's; every program it starts afterwards sees
// them too, the host never does. Programs that need their user to have an
// account (dbus-daemon refuses to run for one without) then run as it.
//
// Made before the test starts any program (those started earlier keep the
// host's view) and while the process has one thread; needs root. The ids
// are ones no account of the host uses.
#pragma once

#include "tests/support/TempDir.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class PrivateAccounts {
public:
    PrivateAccounts(const std::string& user, const std::string& group)
    {
        if (::geteuid() != 0) {
            m_error = "needs root for a mount namespace";
            return;
        }
        m_uid = unusedId(47100 + static_cast<unsigned>(::getpid() % 400) * 4);
        m_group = unusedId(m_uid + 1);
        const std::string passwd = readFile("/etc/passwd") + user + ":x:" + std::to_string(m_uid) + ":"
                                   + std::to_string(m_uid) + "::/nonexistent:/usr/sbin/nologin\n";
        const std::string groups = readFile("/etc/group") + user + ":x:" + std::to_string(m_uid) + ":\n" + group
                                   + ":x:" + std::to_string(m_group) + ":\n";
        if (!writeFile(m_dir.file("passwd"), passwd) || !writeFile(m_dir.file("group"), groups)) {
            m_error = "cannot write the account files";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(m_dir.file("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0
            || ::mount(m_dir.file("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
            m_error = std::string("no accounts of the test's own: ") + std::strerror(errno);
            return;
        }
        m_ok = true;
    }

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // The user's id, which is its group's id too.
    unsigned uid() const { return m_uid; }
    // The other group.
    unsigned group() const { return m_group; }

private:
    static unsigned unusedId(unsigned from)
    {
        for (unsigned id = from;; ++id)
            if (!::getpwuid(id) && !::getgrgid(id))
                return id;
    }

    TempDir m_dir{"omvpn-accounts"};
    unsigned m_uid = 0;
    unsigned m_group = 0;
    bool m_ok = false;
    std::string m_error;
};

} // namespace testsupport
