// Test helpers that run real HTTPS peers as child processes: the mock
// backend (python3) and nginx with a configuration of the test's own. Each
// lives in a temporary folder and is stopped (SIGTERM, then SIGKILL) when the
// object goes away, also when a test fails.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace provisioningtest {

// The mock backend on a loopback port with a fresh test PKI.
class MockBackend {
public:
    // extraArgs: e.g. {"--tls-max", "1.1"} or {"--server-cert", "other-server"}.
    explicit MockBackend(const std::vector<std::string>& extraArgs = {}, const std::string& pkiDir = std::string());
    ~MockBackend();
    MockBackend(const MockBackend&) = delete;
    MockBackend& operator=(const MockBackend&) = delete;

    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const;
    const std::string& pkiDir() const { return m_pki; }
    std::string pki(const std::string& name) const { return m_pki + "/" + name; }

    // Replaces the scripted answers (see tests/backend/README.md);
    // subjectCn: path -> common name of what that path issues.
    void script(const nlohmann::json& routes, const nlohmann::json& subjectCn = nlohmann::json());
    // Every request the backend received, oldest first.
    std::vector<nlohmann::json> requests() const;

    static std::string sourceDir();
    // Makes a PKI in dir with make_pki.sh.
    static bool makePki(const std::string& dir);

private:
    testsupport::TempDir m_dir;
    std::string m_pki;
    std::unique_ptr<testsupport::Child> m_process;
    int m_port = 0;
};

// nginx as a child with its own configuration, serving `root` over TLS on a
// loopback port and requiring a client certificate of `clientCa`.
class Nginx {
public:
    Nginx(const std::string& serverCert, const std::string& serverKey, const std::string& clientCa,
          const std::string& extraServerConfig = std::string());
    ~Nginx();

    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string root() const { return m_dir.file("www"); }
    std::string url(const std::string& path) const;

private:
    testsupport::TempDir m_dir;
    // nginx cannot take port 0 and tell which it got: its port is held from
    // before nginx starts until after it has gone, so that no other program
    // takes it in between.
    testsupport::RefusingLoopbackPort m_reserved;
    std::unique_ptr<testsupport::Child> m_process;
    int m_port = 0;
};

} // namespace provisioningtest
