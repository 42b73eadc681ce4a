// Real peers for the HTTP and TLS tests, each a child process on loopback
// that lives in a temporary folder and is stopped with its whole process
// group when the object goes (also when a test fails):
//  - ScriptedHttpPeer: python3, answers by request target from a table of
//    actions and records every request head as it arrived (peers/http_peer.py);
//  - ScriptedProxy: python3, forwards absolute-URL requests and CONNECT
//    tunnels to mapped backends, optionally demanding Basic credentials;
//  - TestPki: certificates made with the openssl CLI (peers/make_tls_pki.sh);
//  - OpensslServer: openssl s_server;
//  - NginxPeer: nginx serving a folder, over HTTP or HTTPS.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace clibtest {

// One scripted action of a route (see peers/http_peer.py).
struct PeerAction {
    std::string kind; // "send", "repeat", "drip", "sleep", "drain", "unwrap"
    std::string text;
    long count = 0;
    double seconds = 0;
};
using PeerRoutes = std::map<std::string, std::vector<PeerAction>>;

inline PeerAction send(std::string text)
{
    return {"send", std::move(text), 0, 0};
}
inline PeerAction repeat(std::string text, long count)
{
    return {"repeat", std::move(text), count, 0};
}
inline PeerAction drip(std::string text, long count, double interval)
{
    return {"drip", std::move(text), count, interval};
}
inline PeerAction pause(double seconds)
{
    return {"sleep", "", 0, seconds};
}
inline PeerAction drain(long count)
{
    return {"drain", "", count, 0};
}
inline PeerAction unwrap()
{
    return {"unwrap", "", 0, 0};
}

class ScriptedHttpPeer {
public:
    // host: "127.0.0.1" or "::1"; certificate and key make it a TLS peer,
    // which waits handshakeDelay seconds before its handshake.
    explicit ScriptedHttpPeer(const PeerRoutes& routes, const std::string& host = "127.0.0.1",
                              const std::string& certificate = std::string(), const std::string& key = std::string(),
                              double handshakeDelay = 0);
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:<port><path>" ("https" for a TLS peer, "[::1]" on ::1).
    std::string url(const std::string& path) const;
    // Every request head received, oldest first.
    std::vector<std::string> requests() const;
    std::string output() const { return m_child ? m_child->output() : std::string(); }

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    std::string m_host;
    bool m_tls = false;
    int m_port = 0;
};

class ScriptedProxy {
public:
    // map: "host:port" as the client names it -> backend port on host.
    ScriptedProxy(const std::map<std::string, int>& map, const std::string& user = std::string(),
                  const std::string& password = std::string(), const std::string& backendHost = "127.0.0.1");
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    std::vector<std::string> requests() const;

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    int m_port = 0;
};

class TestPki {
public:
    TestPki();
    bool made() const { return m_made; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    testsupport::TempDir m_dir;
    bool m_made = false;
};

class OpensslServer {
public:
    // Answers every request with its status page (-www); extra arguments
    // follow, e.g. {"-tls1_2"}.
    OpensslServer(const std::string& certificate, const std::string& key, const std::vector<std::string>& extra);
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    int m_port = 0;
};

class NginxPeer {
public:
    // Serves root() on 127.0.0.1 over HTTP, or over HTTPS with the
    // certificate and key.
    explicit NginxPeer(const std::string& certificate = std::string(), const std::string& key = std::string());
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string root() const { return m_dir.file("www"); }
    std::string url(const std::string& path) const;

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    bool m_tls = false;
    int m_port = 0;
};

// The port number in a peer's "port N" or s_server's "ACCEPT host:N" line,
// waited for at most 20 s; 0 when it did not come.
int waitForPortLine(const testsupport::Child& child, const std::string& marker);

} // namespace clibtest
