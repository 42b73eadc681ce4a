// VELAllowedAddresses: the gateway addresses the kill switch must let
// through while it blocks everything else.
//
// The OpenVPN configuration writes them once it has resolved the site's
// gateway name (an empty list when nothing resolved); the kill-switch policy
// reads them when it builds its rules. Both run on the scheduler thread, but
// the list is guarded anyway, since the policy may be asked from a helper
// event.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class VELAllowedAddresses {
public:
    void replace(std::vector<std::string> addresses)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_addresses = std::move(addresses);
    }
    std::vector<std::string> addresses() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_addresses;
    }
    bool empty() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_addresses.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_addresses;
};
