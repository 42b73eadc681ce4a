// The composed engine (omvpn-service) as a real process with real peers:
// the mock backend over HTTPS, the real helper (settings, initialisation
// and credential commands), a private system bus with a stand-in logind (and
// a stand-in NetworkManager where a test starts one) and test clients. Each
// test has its own OMVPN_ROOT, backend, bus and processes, all ended and
// removed also when it fails.
#pragma once

#include "common/VELCertificate.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "platform/prefs/PrefFileCodec.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace enginee2e {

using testsupport::Clock;
using nlohmann::json;
using testsupport::readFile;

using testsupport::Child;
using testsupport::waitUntil;

using testsupport::customizationValue;

// The events of one kind a client printed, in order.
inline std::vector<json> eventsIn(const std::string& output, const std::string& kind)
{
    std::vector<json> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto doc = json::parse(line, nullptr, false);
        if (doc.is_object() && doc.contains("event") && doc["event"].is_object() && doc["event"].contains(kind))
            events.push_back(doc["event"][kind]);
    }
    return events;
}

inline std::vector<std::string> siteIds(const json& siteListEvent)
{
    std::vector<std::string> ids;
    if (siteListEvent.contains("sites") && siteListEvent["sites"].is_array())
        for (const auto& site : siteListEvent["sites"])
            ids.push_back(site.value("id", std::string()));
    return ids;
}

inline size_t countLines(const std::string& text, const std::string& prefix)
{
    size_t n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        n += line.rfind(prefix, 0) == 0;
    return n;
}

inline json configWithSites(const std::vector<std::string>& ids)
{
    json sites = json::array();
    for (const auto& id : ids)
        sites.push_back({{"id", id}, {"name", "Site " + id}, {"rev-id", "1"}, {"dns", id + ".example.invalid"},
                         {"continent", "EU"}, {"country", "AA"}, {"latitude", 60.0}, {"longitude", 25.0},
                         {"group", "g"}, {"display-name-short", id}, {"display-name-long", id},
                         {"display-name-line1", id}, {"display-name-line2", id}});
    return {{"config", json::object()}, {"sites", sites},
            {"groups", json::array({{{"group", "g"}, {"display-name", "G"}}})}};
}

class EngineE2eTest : public testsupport::EngineProcessFixture {
protected:
    // The engine and the helper end before their peers (backend, bus) go.
    ~EngineE2eTest() override
    {
        m_engine.reset();
        m_helper.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_backend.running());
        EngineProcessFixture::SetUp();
        // The engine's system bus is a private one with a stand-in logind,
        // never the host's.
        ASSERT_TRUE(m_bus.running()) << "dbus-daemon did not start";
        m_busAddress = m_bus.address();
        m_logind = std::make_unique<Child>(std::vector<std::string>{OMTEST_FAKE_LOGIND}, m_bus.env(),
                                           m_bus.file("logind.out"));
        ASSERT_TRUE(m_logind->waitForOutput("ready", std::chrono::seconds(10))) << m_logind->output() << m_busAddress;
        m_env["DBUS_SYSTEM_BUS_ADDRESS"] = m_busAddress;
    }

    // The stand-in logind announces sleep (true) or wake (false).
    bool emitSleep(bool sleeping)
    {
        testsupport::RunOptions options;
        options.env["DBUS_SYSTEM_BUS_ADDRESS"] = m_busAddress;
        options.timeout = std::chrono::seconds(10);
        return testsupport::run({"/usr/bin/gdbus", "call", "--system", "--dest", "org.freedesktop.login1",
                                 "--object-path", "/org/freedesktop/login1", "--method", "test.FakeLogind.Emit",
                                 sleeping ? "true" : "false"},
                                options)
                   .exitCode == 0;
    }
    // How often the engine's log holds `text`.
    size_t logCount(const std::string& text) const
    {
        const std::string log = engineLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    void startAll()
    {
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(startEngine());
    }
    // A text or byte value stored for every user, as text ("" when absent).
    std::string storedText(const std::string& key) const
    {
        const json value = storedSetting(key);
        if (!value.is_string())
            return {};
        OM::PrefValue::Bytes bytes;
        if (OM::PrefFileCodec::base64Decode(value.get<std::string>(), bytes) && !bytes.empty())
            return std::string(bytes.begin(), bytes.end());
        return value.get<std::string>();
    }
    // The port clients name to the engine: the mock backend's, or another
    // one's over the same PKI.
    virtual int backendPort() const { return m_backend.port(); }
    // The backend address clients name to the engine.
    virtual std::string backendUrl() const { return "https://127.0.0.1:" + std::to_string(backendPort()); }
    // The CA bundle clients hand the engine for the backend.
    virtual std::string clientCaPem() const { return readFile(m_backend.pki("ca.pem")); }
    // A client that stays registered: it initialises the engine with the
    // mock backend's address and CA bundle (as the product's own client may),
    // then sends `requests`, printing every event until `until` or the limit.
    std::unique_ptr<Child> listener(const std::string& name, const std::string& until,
                                    const std::vector<json>& requests = {}, int timeLimit = 40)
    {
        const json init = {{"init",
                            {{"userId", "0"},
                             {"appUserAgent", "E2eTest/1.0"},
                             {"currentLanguage", "en"},
                             {"backendUrlFromClient", backendUrl()},
                             {"backendCaPemFromClient", clientCaPem()}}},
                           {"sentFromUserId", "0"}};
        std::vector<std::string> args = m_wrapper;
        args.insert(args.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request", init.dump()});
        for (const auto& r : requests)
            args.insert(args.end(), {"--request", r.dump()});
        args.insert(args.end(), {"--until", until, "--time-limit", std::to_string(timeLimit)});
        return std::make_unique<Child>(args, m_env, m_root.file(name + ".out"));
    }
    // Sends one request without registering for events; true when answered.
    bool request(const json& body, int timeLimit = 15)
    {
        std::vector<std::string> args = m_wrapper;
        args.insert(args.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--no-init", "--request",
                                 body.dump(), "--time-limit", std::to_string(timeLimit)});
        Child sender(args, m_env, m_root.file("sender.out"));
        return sender.waitExit(std::chrono::seconds(timeLimit + 5)) == 0;
    }
    // A client asks for the site list and waits for the answering event,
    // which the agent sends from its scheduler thread; the client's exit code.
    int siteListRoundTrip(int timeLimit)
    {
        std::vector<std::string> args = m_wrapper;
        args.insert(args.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request",
                                 json({{"get_site_list", json::object()}, {"sentFromUserId", "0"}}).dump(), "--until",
                                 "\"site_list\"", "--time-limit", std::to_string(timeLimit)});
        Child asker(args, m_env, m_root.file("asker.out"));
        const int code = asker.waitExit(std::chrono::seconds(timeLimit + 5));
        if (code != 0)
            ADD_FAILURE() << asker.output();
        return code;
    }
    std::vector<json> backendRequests(const std::string& path) const
    {
        std::vector<json> out;
        for (const auto& r : m_backend.requests())
            if (r.value("path", std::string()) == path)
                out.push_back(r);
        return out;
    }
    std::string diagnostics() const
    {
        return "engine and helper:\n" + (m_engine ? m_engine->output() : std::string()) + engineLog()
            + (m_helper ? m_helper->output() : std::string());
    }

    provisioningtest::MockBackend m_backend{{"--optional-client-cert"}};
    testsupport::PrivateSystemBus m_bus;
    std::unique_ptr<Child> m_logind;
    std::string m_busAddress;
};

} // namespace enginee2e
