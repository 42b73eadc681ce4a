#include "tests/netns/NetNamespace.h"

#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport {

namespace {
std::atomic<int> g_counter{0};
}

bool NetNamespace::haveRoot()
{
    return geteuid() == 0;
}

NetNamespace::NetNamespace(const std::string& prefix)
{
    m_name = prefix + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
    if (!haveRoot())
        return;
    RunResult r = run({"ip", "netns", "add", m_name});
    if (r.exitCode != 0 && ::access(("/run/netns/" + m_name).c_str(), F_OK) == 0) {
        // This process is alive and never used this counter: a namespace of
        // that name was left by a killed process that had the same id (ids
        // are reused), and nothing uses it any more.
        run({"ip", "netns", "del", m_name});
        r = run({"ip", "netns", "add", m_name});
    }
    m_ok = r.exitCode == 0;
    if (m_ok)
        ip({"link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace()
{
    if (m_ok)
        run({"ip", "netns", "del", m_name});
}

RunResult NetNamespace::exec(const std::vector<std::string>& argv, const std::string& input) const
{
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    return run(full, input);
}

bool NetNamespace::ip(const std::vector<std::string>& args, std::string* err) const
{
    std::vector<std::string> full{"ip", "-n", m_name};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = run(full);
    if (err)
        *err = r.err;
    return r.exitCode == 0;
}

bool NetNamespace::addLink(const std::string& name) const
{
    std::vector<std::string> links{name};
    if (!ip({"link", "add", name, "type", "dummy"})) {
        links.push_back(name + "p");
        if (!ip({"link", "add", name, "type", "veth", "peer", "name", links.back()}))
            return false;
    }
    // No automatic IPv6 link-local addresses: their duplicate detection
    // would add address changes of its own while a test counts changes.
    for (const auto& link : links)
        if (!ip({"link", "set", link, "addrgenmode", "none"}) || !ip({"link", "set", link, "up"}))
            return false;
    return true;
}

NetNamespace::Enter::Enter(const NetNamespace& ns)
{
    m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_original >= 0 && target >= 0)
        m_ok = setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

NetNamespace::Enter::~Enter()
{
    if (m_ok)
        setns(m_original, CLONE_NEWNET);
    if (m_original >= 0)
        close(m_original);
}

} // namespace testsupport
