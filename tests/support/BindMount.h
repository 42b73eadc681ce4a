// BindMount: a folder mounted over another for the object's lifetime, in
// this process's mount namespace, which must be one of the test's own
// (PrivateAccounts moves the process into one): every program the test
// starts then sees the folder in that place, the host never does. A
// set-group-ID program of ours finds its libraries by the absolute run path
// of the installed bundle (/opt/ombrix/...), since its loader ignores
// $ORIGIN: a test's prefix's opt folder mounted over /opt holds it.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class BindMount {
public:
    BindMount(const std::string& source, const std::string& target) : m_target(target)
    {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            m_error = "cannot mount " + source + " over " + target + ": " + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~BindMount()
    {
        if (m_mounted)
            ::umount2(m_target.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::string m_target;
    bool m_mounted = false;
    std::string m_error;
};

} // namespace testsupport
