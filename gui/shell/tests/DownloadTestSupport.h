// What the download tests share: one Qt application for the process, a
// fresh test PKI (made by the openssl tool), python3 HTTPS file servers on
// loopback, and settings whose custom authorities are the test CA.
#pragma once

#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace downloadtest {

inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "gui_download_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `condition` holds, at most `limit`.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    return testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        limit, std::chrono::milliseconds(1));
}

// Whether the build made its own CA (no OMVPN_CA_BUNDLE given): its key
// then lies in the build tree, and test servers can be issued from the CA
// the desktop client pins.
inline bool buildCaKeyAvailable()
{
    return ::access(OMVPN_BUILD_CA_KEY, R_OK) == 0;
}

// The PKI of the mock backend: ca (the build's CA, which the client pins),
// server (from ca), other-ca and other-server (an unrelated CA).
class Pki {
public:
    Pki() : m_dir("omvpn-dl-pki")
    {
        const auto result = testsupport::run({"/usr/bin/env", std::string("CA_CERT=") + OMVPN_BUILD_CA_PEM,
                                              std::string("CA_KEY=") + OMVPN_BUILD_CA_KEY, "/bin/sh", OMVPN_MAKE_PKI,
                                              m_dir.path()},
                                             std::string());
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    testsupport::TempDir m_dir;
};

class FileServer {
public:
    FileServer(const Pki& pki, const std::string& certName, bool tls13Only = false) : m_dir("omvpn-dl-server")
    {
        std::vector<std::string> argv{"/usr/bin/python3", OMVPN_FILE_SERVER, pki.file(certName + ".pem"),
                                      pki.file(certName + ".key"), m_dir.file("requests.log")};
        if (tls13Only)
            argv.push_back("--tls13-only");
        m_child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                       m_dir.file("out"));
        // python3 and its TLS set-up start in well under a second; a
        // loaded machine running instrumented tests beside it may take far
        // longer.
        std::string line = m_child->readLine(std::chrono::seconds(90));
        EXPECT_EQ(line.rfind("PORT ", 0), 0u) << m_child->output();
        if (line.size() > 5)
            m_port = std::stoi(line.substr(5));
    }
    ~FileServer() { m_child->stop(std::chrono::seconds(2)); }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    // One JSON object per request, in arrival order.
    std::string requests() const { return testsupport::readFile(m_dir.file("requests.log")); }
    size_t requestCount(const std::string& path) const
    {
        const std::string text = requests();
        const std::string needle = "\"path\": \"" + path + "\"";
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    int m_port = 0;
};

// Debian's nginx on a loopback port, serving `docRoot` over TLS with the
// PKI's server certificate and a freshness of one hour ("expires 1h"). One
// process as the test's user, everything in a folder of its own.
class NginxServer {
public:
    NginxServer(const Pki& pki, const std::string& docRoot) : m_dir("omvpn-dl-nginx")
    {
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            // The port stays held (bound, never listening) until nginx has
            // gone, so no other program can take it meanwhile; nginx binds it
            // all the same.
            m_held = std::make_unique<testsupport::RefusingLoopbackPort>();
            m_port = m_held->port();
            const std::string conf = "daemon off;\nmaster_process off;\npid " + m_dir.file("nginx.pid")
                + ";\nerror_log " + m_dir.file("error.log") + ";\nevents {}\nhttp {\n"
                + "  access_log " + m_dir.file("access.log") + ";\n"
                + "  client_body_temp_path " + m_dir.file("tmp") + ";\n"
                + "  server {\n    listen 127.0.0.1:" + std::to_string(m_port) + " ssl;\n"
                + "    ssl_certificate " + pki.file("server.pem") + ";\n"
                + "    ssl_certificate_key " + pki.file("server.key") + ";\n"
                + "    root " + docRoot + ";\n    expires 1h;\n  }\n}\n";
            EXPECT_TRUE(testsupport::writeFile(m_dir.file("nginx.conf"), conf));
            m_child.reset();
            ::unlink(m_dir.file("nginx.pid").c_str());
            m_child = std::make_unique<testsupport::Child>(
                std::vector<std::string>{"/usr/sbin/nginx", "-p", m_dir.path(), "-c", m_dir.file("nginx.conf")},
                std::map<std::string, std::string>{}, m_dir.file("out"));
            // nginx writes its pid file once it listens: a connection alone
            // could reach the socket's own source port.
            const auto listening = [&] {
                return !testsupport::readFile(m_dir.file("nginx.pid")).empty()
                    && testsupport::acceptsOnLoopback(m_port);
            };
            m_ready = testsupport::waitUntil([&] { return listening() || !m_child->running(); },
                std::chrono::seconds(30))
                && m_child->running();
        }
        EXPECT_TRUE(m_ready) << testsupport::readFile(m_dir.file("error.log")) << m_child->output();
    }
    ~NginxServer() { m_child->stop(std::chrono::seconds(2)); }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    // How many GET requests of `path` reached the server.
    size_t requestCount(const std::string& path) const
    {
        const std::string text = testsupport::readFile(m_dir.file("access.log"));
        const std::string needle = "\"GET " + path + " ";
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    int m_port = 0;
    bool m_ready = false;
    std::unique_ptr<testsupport::RefusingLoopbackPort> m_held;
};

// Settings of a client whose customization lets the backend's authorities
// be given to the engine (as the build's does), with a client having handed
// it the unrelated CA: the desktop client still pins the build's CA.
class PinnedSettings {
public:
    explicit PinnedSettings(const Pki& pki, const std::string& language = "de_DE")
        : m_root("omvpn-dl-root", testsupport::TempRoot::UserConfig::Inside),
          m_domain("com.example.gui-downloads-" + std::to_string(::getpid()))
    {
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting({{"BundleId", m_domain},
                                           {"Version", "3.1.0.7"},
                                           {"UserAgentAppName", "Tavelo"},
                                           {"UserAgentPrefix", "OmVpn"},
                                           {"AllowProvisioningUrlOverride", "1"}});
        SettingsManager::setHelperTimeout(std::chrono::milliseconds(50));
        SettingsManager* settings = SettingsManager::initialize();
        EXPECT_TRUE(settings->storeBackendCasFromClient(testsupport::readFile(pki.file("other-ca.pem"))));
        settings->setStringValue("Language", language);
    }
    ~PinnedSettings()
    {
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }
    const testsupport::TempRoot& root() const { return m_root; }

private:
    testsupport::TempRoot m_root;
    std::string m_domain;
};

} // namespace downloadtest
