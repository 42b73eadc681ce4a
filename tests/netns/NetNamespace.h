// NetNamespace: a network namespace that a root test creates for itself and
// that is deleted when the object goes away, also when the test fails.
//
// Netlink work of the code under test runs inside it through
// NetNamespace::Enter, which moves only the calling thread into the
// namespace (threads it starts inherit it) and moves it back afterwards.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Subprocess.h"

namespace testsupport {

class NetNamespace {
public:
    // The name is `prefix`, this process's id and a counter, so that
    // leftovers of a killed run show whose they were.
    explicit NetNamespace(const std::string& prefix = "omvpn-t");
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // True when the namespace exists (creation needs root).
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }

    // Runs a program inside the namespace (ip netns exec).
    RunResult exec(const std::vector<std::string>& argv, const std::string& input = {}) const;
    // Runs `ip <args...>` inside the namespace; true on exit code 0.
    bool ip(const std::vector<std::string>& args, std::string* err = nullptr) const;
    // Adds a link that can carry addresses: a dummy link where the kernel
    // has them, else one end of a veth pair (the peer is "<name>p"). The
    // link is set up.
    bool addLink(const std::string& name) const;

    // Moves the calling thread into the namespace for its lifetime.
    class Enter {
    public:
        explicit Enter(const NetNamespace& ns);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        bool ok() const { return m_ok; }

    private:
        int m_original = -1;
        bool m_ok = false;
    };

    // True when the test process may create namespaces.
    static bool haveRoot();

private:
    std::string m_name;
    bool m_ok = false;
};

} // namespace testsupport
