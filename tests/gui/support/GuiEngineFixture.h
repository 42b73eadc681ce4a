// The fixture of the tests that run a GUI probe program (a test composition
// of the controller, placed in the application bundle of the test's root
// prefix) with the real SDK, engine and helper in the end-to-end harness's
// client namespace: an X server and a private bus of the test's own with the
// desktop stand-in (panel and notifications) on it, the probe started and
// driven through its command pipe, its JSON event lines read back.
//
// The including target defines OMTEST_APP (the probe), OMTEST_BUNDLE,
// OMTEST_DESKTOP_STANDIN, OMTEST_BUILD_CA_PEM, OMTEST_BUILD_CA_KEY,
// OMTEST_FAKE_NETWORKMANAGER and OMTEST_TRUSTED_NETWORKS.
#pragma once

#include "gui/app/tests/TaveloProcessFixture.h"
#include "tests/e2e/E2eEngineNetwork.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace guiprobe {

// The events of one kind among a probe's output lines.
inline std::vector<nlohmann::json> eventsOf(const std::string& output, const std::string& kind)
{
    std::vector<nlohmann::json> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == kind)
            found.push_back(event);
    }
    return found;
}

class GuiEngineFixture : public e2e::InE2eNetwork<testsupport::EngineProcessFixture> {
protected:
    GuiEngineFixture()
    {
        // The backend serves from the CA the build pins, so the window's own
        // downloads (flags) reach it too. A build given a CA bundle has no
        // key for it: the backend then has a CA of its own.
        if (std::filesystem::exists(OMTEST_BUILD_CA_KEY)) {
            m_backendCaCert = OMTEST_BUILD_CA_PEM;
            m_backendCaKey = OMTEST_BUILD_CA_KEY;
        }
    }
    void SetUp() override
    {
        InE2eNetwork::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_display.running()) << m_display.output();
        ASSERT_TRUE(m_bus.running());
        // The probe is the bundle's program from the start: the helper checks
        // the bundle's executable. The helper is where installation leaves it
        // (the engine fixture's set-up), so the SDK connects to it.
        ASSERT_NO_FATAL_FAILURE(tavelotest::TaveloBundle::make(m_root.path()));
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(seedBeforeEngine());
        ASSERT_NO_FATAL_FAILURE(startEngineProcess());
        ASSERT_TRUE(testsupport::writeFile(m_bus.file("desktop.py"), testsupport::readFile(OMTEST_DESKTOP_STANDIN)));
        m_desktop = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/bin/python3", m_bus.file("desktop.py"), m_bus.address()},
            std::map<std::string, std::string>{}, m_bus.file("desktop.out"));
        ASSERT_TRUE(m_desktop->waitForOutput("ready")) << m_desktop->output();
        ASSERT_TRUE(testsupport::writeFile(m_root.file("backend-ca.pem"), gatewayCaPem()));
        m_guiEnv = m_env;
        for (const auto& [name, value] : m_display.env())
            m_guiEnv[name] = value;
        m_guiEnv["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        m_guiEnv["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus.address();
        m_guiEnv["QT_QPA_PLATFORM"] = "xcb";
        m_guiEnv["XDG_DATA_HOME"] = m_root.file("data");
        m_guiEnv["XDG_RUNTIME_DIR"] = m_runtime.path();
    }
    void TearDown() override
    {
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_probe.reset();
        InE2eNetwork::TearDown();
        m_networkManager.reset();
    }

    // Before the engine starts: the client's link is a Wi-Fi network named
    // `wifiName` (a network manager on the private system bus that the
    // engine asks), and the engine's record of trusted networks holds one
    // row ([signature, adapter, name, extra information, type]), written by
    // an independent encoder.
    void seedWifiAndTrustedNetwork(const std::string& wifiName, const nlohmann::json& storedRow)
    {
        using namespace std::chrono_literals;
        m_networkManager = std::make_unique<testsupport::Child>(
            std::vector<std::string>{OMTEST_FAKE_NETWORKMANAGER, "--wifi",
                                     std::string(e2e::E2eNetwork::kClientLink) + "=" + wifiName},
            m_bus.env(), m_bus.file("nm.out"));
        ASSERT_TRUE(m_networkManager->waitForOutput("ready", 10s)) << m_networkManager->output();
        m_env["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus.address();
        const auto encoded = testsupport::run(
            {"/usr/bin/python3", OMTEST_TRUSTED_NETWORKS, "encode", nlohmann::json::array({storedRow}).dump()});
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        std::string record = encoded.out;
        while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
            record.pop_back();
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                        testsupport::customizationValue("BundleId"),
                                                        "TrustedNetworks", "bytes", record));
    }

    // Settings (and stand-ins on the system bus) the engine finds when it
    // starts.
    virtual void seedBeforeEngine() {}
    // The engine, or a peer that plays it.
    virtual void startEngineProcess() { ASSERT_NO_FATAL_FAILURE(startEngine()); }

    // The trusted flags the engine was sent, in the order it took them
    // ("<id>, is trusted:yes").
    std::vector<std::string> trustedFlagsTaken() const
    {
        static const std::string marker = "Set trusted network:";
        std::vector<std::string> sets;
        std::istringstream lines(engineLog());
        for (std::string line; std::getline(lines, line);)
            if (const size_t at = line.find(marker); at != std::string::npos)
                sets.push_back(line.substr(at + marker.size()));
        return sets;
    }

    // Starts the probe in the client namespace, naming the gateway's backend
    // to the SDK, and waits until it is bound. A later start (after the probe
    // ended or was reset) gets a pipe and an output file of its own.
    void startProbe()
    {
        using namespace std::chrono_literals;
        const std::string fifo = m_root.file("probe.commands");
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_pipe = -1;
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (m_probeUid != 0) {
            ASSERT_EQ(::chown(fifo.c_str(), m_probeUid, testsupport::kTestClientGid), 0);
        }
        m_pipe = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(m_pipe, 0);
        std::map<std::string, std::string> env = m_guiEnv;
        // Qt's QML compiler maps its code from a memfd, which the engine's
        // check of a client's loaded code refuses; a busy window reaches
        // that compiler within a test.
        env["QV4_FORCE_INTERPRETER"] = "1";
        env["OMTEST_BACKEND_URL"] = gatewayBackendUrl();
        env["OMTEST_BACKEND_CA_FILE"] = m_root.file("backend-ca.pem");
        // Where a probe the window started again ("-r") reads its commands.
        env["OMTEST_PROBE_PIPE"] = fifo;
        std::vector<std::string> argv = m_wrapper;
        if (m_probeUid != 0) {
            // A plain user's window: the product's group is the one its
            // installed, set-group-ID program runs with.
            argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_probeUid),
                                     "--regid=" + std::to_string(testsupport::kTestClientGid), "--clear-groups", "--"});
        }
        argv.insert(argv.end(), {tavelotest::TaveloBundle::programIn(m_root.path()), fifo});
        m_probe = std::make_unique<testsupport::Child>(argv, env, m_root.file("probe" + std::to_string(++m_probeStarts) + ".out"));
        ASSERT_TRUE(m_probe->waitForOutput("{\"event\":\"ready\"}", 120s)) << m_probe->output() << engineLog();
    }
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_pipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string output() const { return m_probe ? m_probe->output() : std::string(); }
    // Sends a command and returns the first event of `kind` it printed (null
    // when none came).
    nlohmann::json ask(const std::string& line, const std::string& kind)
    {
        using namespace std::chrono_literals;
        const size_t before = eventsOf(output(), kind).size();
        command(line);
        EXPECT_TRUE(testsupport::waitUntil([&] { return eventsOf(output(), kind).size() > before; }, 20s))
            << line << "\n"
            << output() << (m_probe && !m_probe->running() ? "(the probe ended)\n" + probeLog() : "");
        const auto all = eventsOf(output(), kind);
        return all.size() > before ? all[before] : nlohmann::json();
    }
    // The value of a root property, read through the probe.
    nlohmann::json property(const std::string& name) { return ask("get " + name, "property")["value"]; }
    // The GUI's log under the test's root prefix.
    std::string probeLog() const { return tavelotest::TaveloBundle::logTextUnder(m_root.path()); }

    // Calls a method of the desktop stand-in's control interface and returns
    // its JSON answer.
    nlohmann::json desktop(const std::string& method, const std::string& argument = "")
    {
        return desktop(method, argument.empty() ? std::vector<std::string>{} : std::vector<std::string>{argument});
    }
    // The same with several arguments, each in GVariant text ("['a', 'b']").
    nlohmann::json desktop(const std::string& method, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"/usr/bin/gdbus", "call", "--address", m_bus.address(), "--dest",
                                         "org.test.Desktop", "--object-path", "/Control", "--method",
                                         "org.test.Desktop." + method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto result = testsupport::run(command);
        // ('<json>',), with the GVariant text's escapes of backslash and quote.
        const size_t open = result.out.find('\'');
        const size_t close = result.out.rfind('\'');
        if (open == std::string::npos || close <= open)
            return nlohmann::json();
        std::string text;
        const std::string quoted = result.out.substr(open + 1, close - open - 1);
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size())
                ++i;
            text += quoted[i];
        }
        return nlohmann::json::parse(text, nullptr, false);
    }

    // The session's runtime folder, the user's own (mkdtemp: 0700). It lies
    // outside the prefix: each start of the engine hands the prefix to the
    // service user, and Qt turns down a runtime folder its user does not own
    // for a /tmp/runtime-<user> of its own making, which outlives the test.
    testsupport::TempDir m_runtime{"omvpn-gui-runtime"};
    testsupport::PrivateDisplay m_display{"1024x768x24"};
    testsupport::PrivateSystemBus m_bus;
    std::unique_ptr<testsupport::Child> m_desktop;
    std::unique_ptr<testsupport::Child> m_probe;
    std::unique_ptr<testsupport::Child> m_networkManager;
    std::map<std::string, std::string> m_guiEnv;
    int m_pipe = -1;
    int m_probeStarts = 0;
    // The user the probe runs as (root when 0).
    uid_t m_probeUid = 0;
};

} // namespace guiprobe
