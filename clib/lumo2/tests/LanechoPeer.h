// The LAN peer of the tests (tests/lanecho/lanecho_peer.py) as a child
// process, on 127.0.0.1 or inside a network namespace, with the datagrams
// and HTTP requests it received. Stopped with its process group when the
// object goes, also when a test fails.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lumotest {

class LanechoPeer {
public:
    // config: the peer's configuration (see lanecho_peer.py); netns: run it
    // inside that namespace.
    explicit LanechoPeer(const nlohmann::json& config, const std::string& netns = std::string());
    bool running() const { return m_udp > 0 && m_http > 0; }
    int udpPort() const { return m_udp; }
    int httpPort() const { return m_http; }
    std::vector<nlohmann::json> events() const;
    // Datagrams of that packet type received so far.
    int datagrams(int type) const;
    // The HTTP request targets, oldest first, and the cookies handed out.
    std::vector<std::string> requests() const;
    std::vector<std::string> cookies() const;

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    int m_udp = 0;
    int m_http = 0;
};

} // namespace lumotest
