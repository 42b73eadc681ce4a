// The composed engine (omvpn-service) with real peers: the mock backend over
// HTTPS, the stand-in helper (settings, initialisation and credential
// commands) and test clients. Each test has its own OMVPN_ROOT, backend and
// processes, all ended and removed also when it fails.
#include "common/VELCertificate.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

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

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testsupport::readFile;

const char kSecret[] = "e2e-keychain-secret";

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A background process in its own group, output to a file; killed with its
// group when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, std::string outFile)
        : m_out(std::move(outFile))
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setpgid(0, 0);
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string output() const { return readFile(m_out); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return waitUntil([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // The exit code, or -1 when it did not end within `limit`.
    int waitExit(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        int status = 0;
        while (m_pid > 0 && Clock::now() < end) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

std::string customizationValue(const std::string& key)
{
    std::istringstream text(readFile(OMTEST_CUSTOMIZATION_TEXT));
    std::string line;
    while (std::getline(text, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

// The events of one kind a client printed, in order.
std::vector<json> eventsIn(const std::string& output, const std::string& kind)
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

std::vector<std::string> siteIds(const json& siteListEvent)
{
    std::vector<std::string> ids;
    if (siteListEvent.contains("sites") && siteListEvent["sites"].is_array())
        for (const auto& site : siteListEvent["sites"])
            ids.push_back(site.value("id", std::string()));
    return ids;
}

size_t countLines(const std::string& text, const std::string& prefix)
{
    size_t n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        n += line.rfind(prefix, 0) == 0;
    return n;
}

json configWithSites(const std::vector<std::string>& ids)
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

class EngineE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_backend.running());
        ::chmod(m_root.path().c_str(), 0755);
        // The engine's system bus is a private one with a stand-in logind,
        // never the host's.
        const std::string config =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>custom</type><listen>unix:path=" + m_bus.file("bus") + "</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n";
        ASSERT_TRUE(testsupport::writeFile(m_bus.file("bus.conf"), config));
        m_busDaemon = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file="
                                                  + m_bus.file("bus.conf"), "--print-address", "--nofork"},
                                              std::map<std::string, std::string>{}, m_bus.file("daemon.out"));
        // The address is complete once its line is.
        ASSERT_TRUE(waitUntil([&] { return m_busDaemon->output().find('\n') != std::string::npos; },
                              std::chrono::seconds(10)));
        m_busAddress = m_busDaemon->output();
        m_busAddress.erase(m_busAddress.find('\n'));
        m_logind = std::make_unique<Child>(std::vector<std::string>{OMTEST_FAKE_LOGIND},
                                           std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", m_busAddress}},
                                           m_bus.file("logind.out"));
        ASSERT_TRUE(m_logind->waitForOutput("ready", std::chrono::seconds(10))) << m_logind->output() << m_busAddress;
        m_env = {{"OMVPN_ROOT", m_root.path()},
                 {"XDG_CONFIG_HOME", m_root.file("config")},
                 {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                 {"OMVPN_TEST_STANDIN_TUNNEL", "up"},
                 {"DBUS_SYSTEM_BUS_ADDRESS", m_busAddress}};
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
    std::string engineLog() const { return readFile(m_root.file("var/log/ombrix/OmVpn.log")); }

    void startHelper(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{OMTEST_HELPER, "--service", OMTEST_HELPER_NAME, "--domain",
                                      customizationValue("BundleId"), "--keychain-secret", kSecret,
                                      "--print-writes", "--lifetime", "240"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_helper = std::make_unique<Child>(argv, m_env, m_root.file("helper.out"));
        ASSERT_TRUE(m_helper->waitForOutput("ready")) << m_helper->output();
    }
    void startEngine()
    {
        m_engine = std::make_unique<Child>(std::vector<std::string>{OMTEST_SERVICE}, m_env, m_root.file("engine.out"));
        const std::string socket = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
        ASSERT_TRUE(waitUntil([&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; }, std::chrono::seconds(20)))
            << m_engine->output();
    }
    void startAll(const std::vector<std::string>& helperArgs = {})
    {
        ASSERT_NO_FATAL_FAILURE(startHelper(helperArgs));
        ASSERT_NO_FATAL_FAILURE(startEngine());
    }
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
                             {"backendUrlFromClient", "https://127.0.0.1:" + std::to_string(m_backend.port())},
                             {"backendCaPemFromClient", readFile(m_backend.pki("ca.pem"))}}},
                           {"sentFromUserId", "0"}};
        std::vector<std::string> args{OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request", init.dump()};
        for (const auto& r : requests)
            args.insert(args.end(), {"--request", r.dump()});
        args.insert(args.end(), {"--until", until, "--time-limit", std::to_string(timeLimit)});
        return std::make_unique<Child>(args, m_env, m_root.file(name + ".out"));
    }
    // Sends one request without registering for events; true when answered.
    bool request(const json& body, int timeLimit = 15)
    {
        Child sender({OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--no-init", "--request", body.dump(),
                      "--time-limit", std::to_string(timeLimit)},
                     m_env, m_root.file("sender.out"));
        return sender.waitExit(std::chrono::seconds(timeLimit + 5)) == 0;
    }
    // A client asks for the site list and waits for the answering event,
    // which the agent sends from its scheduler thread; the client's exit code.
    int siteListRoundTrip(int timeLimit)
    {
        Child asker({OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request",
                     json({{"get_site_list", json::object()}, {"sentFromUserId", "0"}}).dump(), "--until",
                     "\"site_list\"", "--time-limit", std::to_string(timeLimit)},
                    m_env, m_root.file("asker.out"));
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
        return "engine:\n" + (m_engine ? m_engine->output() : std::string()) + engineLog() + "\nhelper:\n"
            + (m_helper ? m_helper->output() : std::string());
    }

    provisioningtest::MockBackend m_backend{{"--optional-client-cert"}};
    testsupport::TempDir m_bus;
    std::unique_ptr<Child> m_busDaemon;
    std::unique_ptr<Child> m_logind;
    std::string m_busAddress;
    testsupport::TempDir m_root;
    std::map<std::string, std::string> m_env;
    std::unique_ptr<Child> m_helper;
    std::unique_ptr<Child> m_engine;
};

// First start: the engine posts its keychain key's public key, the backend's
// client CA signs it, the helper stores the certificate next to the key and
// the next backend request presents it.
TEST_F(EngineE2eTest, FirstStartObtainsClientCertificateAndPresentsIt)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"site_list\"");
    ASSERT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/config").empty(); }, std::chrono::seconds(40)))
        << diagnostics();

    const auto credentials = backendRequests("/vel-prov/0/id2");
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials[0].value("client_subject", std::string()), "") << "the first request has no identity yet";
    const json posted = json::parse(credentials[0].value("body", std::string()), nullptr, false);
    ASSERT_TRUE(posted.is_object() && posted.contains("key"));
    EXPECT_NE(m_helper->output().find("credentials storeClientCertificate"), std::string::npos) << diagnostics();

    // Every later request carries the issued certificate.
    bool afterCredentials = false;
    size_t later = 0;
    for (const auto& r : m_backend.requests()) {
        if (afterCredentials) {
            ++later;
            EXPECT_EQ(r.value("client_subject", std::string()), "commonName=mock-client") << r.dump();
        }
        afterCredentials = afterCredentials || r.value("path", std::string()) == "/vel-prov/0/id2";
    }
    EXPECT_GT(later, 0u);

    // The client status's backend time reached the clock that decides
    // certificate renewal (the mock reports its wall clock).
    ASSERT_TRUE(m_helper->waitForOutput("write SubscriptionNow=", std::chrono::seconds(20))) << diagnostics();
    const std::string helper = m_helper->output();
    const size_t at = helper.find("write SubscriptionNow=") + std::strlen("write SubscriptionNow=");
    const long long backendNow = std::atoll(helper.c_str() + at);
    EXPECT_LE(std::llabs(backendNow - static_cast<long long>(::time(nullptr))), 60) << helper.substr(at, 20);

    // The stored certificate is the mock client CA's, for the posted key.
    ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
    ASSERT_TRUE(loadCustomization());
    VELKeyChain keychain(false);
    ASSERT_TRUE(keychain.initializeForUserProcess(kSecret));
    const std::string certificate = keychain.clientCertificate().exportPem();
    ::unsetenv("OMVPN_ROOT");
    ASSERT_FALSE(certificate.empty());
    testsupport::writeFile(m_root.file("issued.pem"), certificate);
    const auto verified = testsupport::run({"openssl", "verify", "-CAfile", m_backend.pki("client-ca.pem"),
                                            m_root.file("issued.pem")});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    const auto publicKey = testsupport::run({"openssl", "x509", "-in", m_root.file("issued.pem"), "-noout", "-pubkey"});
    EXPECT_EQ(publicKey.out, posted["key"].get<std::string>());
}

// A configuration download reaches the client as its site list, is kept in
// the settings through the helper, and its message of the day reaches the
// client once it is ready for backend messages; the settings upload that
// follows carries the device id.
TEST_F(EngineE2eTest, ConfigurationDownloadDeliversSitesSettingsAndBackendMessage)
{
    json config = configWithSites({"alpha", "beta"});
    config["motd"] = {{"motd-id", "welcome-1"}, {"title", "Welcome"}, {"message", "Hello from the backend"}};
    m_backend.script({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    // The message of the day is handled before the sites of the same reply.
    auto client = listener("client", "\"site_list\"",
                           {{{"client_ready_for_event", "backend_message"}, {"sentFromUserId", "0"}}});
    ASSERT_EQ(client->waitExit(std::chrono::seconds(45)), 0) << client->output() << diagnostics();

    const auto lists = eventsIn(client->output(), "site_list");
    ASSERT_FALSE(lists.empty()) << client->output();
    EXPECT_EQ(siteIds(lists.back()), (std::vector<std::string>{"alpha", "beta"}));
    const auto messages = eventsIn(client->output(), "backend_error_with_text");
    ASSERT_EQ(messages.size(), 1u) << client->output();
    EXPECT_NE(messages[0].dump().find("Welcome"), std::string::npos) << messages[0].dump();

    // The engine's settings upload names this device.
    ASSERT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/client-config").empty(); },
                          std::chrono::seconds(20)));
    const json upload = json::parse(backendRequests("/vel-prov/0/a/client-config")[0].value("body", ""), nullptr, false);
    ASSERT_TRUE(upload.is_object() && upload.contains("sessionid") && upload["sessionid"].is_string());
    EXPECT_FALSE(upload["sessionid"].get<std::string>().empty());

    const std::string helper = m_helper->output();
    const size_t stored = helper.find("write SiteList=");
    ASSERT_NE(stored, std::string::npos) << helper;
    EXPECT_NE(helper.find("\"alpha\"", stored), std::string::npos);
}

// Configurations that must not replace the lists: the engine keeps the old
// ones, tells the client those, and does not store the bad reply.
TEST_F(EngineE2eTest, MalformedConfigurationKeepsTheOldLists)
{
    const struct {
        const char* name;
        json config;
    } rows[] = {
        {"site of the wrong shape", {{"sites", json::array({{{"id", 7}}})}, {"groups", json::array()}}},
        {"no group list", {{"sites", configWithSites({"gamma"})["sites"]}}},
        {"not an object", json::array({1, 2})},
    };
    m_backend.script({{"/vel-prov/0/a/config", {{"json", configWithSites({"alpha", "beta"})}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto first = listener("first", "\"site_list\"");
    ASSERT_EQ(first->waitExit(std::chrono::seconds(45)), 0) << first->output() << diagnostics();
    const size_t storedBefore = countLines(m_helper->output(), "write SiteList=");
    ASSERT_EQ(storedBefore, 1u) << m_helper->output();

    const char* languages[] = {"de", "fr", "es"};
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        m_backend.script({{"/vel-prov/0/a/config", {{"json", r.config}}}});
        const size_t downloads = backendRequests("/vel-prov/0/a/config").size();
        // A language change makes the engine download the configuration again.
        ASSERT_TRUE(request({{"change_current_language", {{"language", languages[row++]}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(waitUntil([&] { return backendRequests("/vel-prov/0/a/config").size() > downloads; },
                              std::chrono::seconds(20)))
            << diagnostics();
        auto check = listener("check", "\"site_list\"", {{{"get_site_list", json::object()}, {"sentFromUserId", "0"}}});
        ASSERT_EQ(check->waitExit(std::chrono::seconds(45)), 0) << check->output();
        const auto lists = eventsIn(check->output(), "site_list");
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(siteIds(lists.back()), (std::vector<std::string>{"alpha", "beta"}));
        EXPECT_EQ(countLines(m_helper->output(), "write SiteList="), storedBefore);
    }
}

// A helper that takes the certificate but never answers costs the engine
// the helper's time limit (10 s), no more; then it serves clients again.
TEST_F(EngineE2eTest, HelperThatNeverAnswersCostsTheTimeLimitAndTheEngineRecovers)
{
    ASSERT_NO_FATAL_FAILURE(startAll({"--credentials", "never-answer"}));
    auto client = listener("client", "never-printed", {}, 60);
    ASSERT_TRUE(m_helper->waitForOutput("credentials storeClientCertificate", std::chrono::seconds(40)))
        << diagnostics();
    // The engine's scheduler waits for the helper meanwhile: a client's
    // request is answered once the wait ends.
    const auto stuck = Clock::now();
    ASSERT_EQ(siteListRoundTrip(25), 0) << diagnostics();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stuck);
    EXPECT_GE(waited.count(), 7000) << "the engine did not wait for the helper";
    EXPECT_LE(waited.count(), 16000) << "the wait was not bounded by the time limit";
    // Then the engine is alive and answers at once again.
    const auto again = Clock::now();
    EXPECT_EQ(siteListRoundTrip(10), 0) << diagnostics();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count(), 5000);
    EXPECT_EQ(m_engine->waitExit(std::chrono::milliseconds(0)), -1) << "the engine ended";
}

// The host's sleep and wake notices reach the running agent, which handles
// the sleep state on its own thread while the stand-in tunnel is up.
TEST_F(EngineE2eTest, SleepAndWakeNoticesReachTheAgent)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"state\":4005",
                           {{{"connect", {{"site_id", "site-1"}}}, {"sentFromUserId", "0"}}});
    ASSERT_EQ(client->waitExit(std::chrono::seconds(45)), 0) << client->output() << diagnostics();
    for (const bool sleeping : {true, false}) {
        SCOPED_TRACE(sleeping ? "sleep" : "wake");
        const std::string handled = std::string("current is sleep state:") + (sleeping ? "yes" : "no");
        const size_t before = engineLog().find(handled) == std::string::npos ? 0 : 1;
        ASSERT_TRUE(emitSleep(sleeping));
        EXPECT_TRUE(waitUntil([&] { return engineLog().find(handled) != std::string::npos; }, std::chrono::seconds(10)))
            << diagnostics();
        EXPECT_EQ(before, 0u);
    }
}

// A loaded configuration's protection-log flag decides whether the engine
// asks the backend to change the client's protection log at all.
struct ProtectionLogRow {
    const char* name;
    json features;
    bool requestSent;
};

class ProtectionLogE2eTest : public EngineE2eTest, public ::testing::WithParamInterface<ProtectionLogRow> {};

TEST_P(ProtectionLogE2eTest, ConfigurationFlagGatesTheProtectionLogRequest)
{
    json config = configWithSites({"alpha"});
    config["config"] = GetParam().features;
    m_backend.script({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"site_list\"");
    ASSERT_EQ(client->waitExit(std::chrono::seconds(45)), 0) << client->output() << diagnostics();
    const size_t downloads = backendRequests("/vel-prov/0/a/config").size();
    ASSERT_TRUE(request({{"update_protection_log_config", {{"userAccountId", "0"}, {"enabled", true}}},
                         {"sentFromUserId", "0"}}));
    // A later request through the same queue: once it reached the backend,
    // an earlier protection-log request would have too.
    ASSERT_TRUE(request({{"change_current_language", {{"language", "de"}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return backendRequests("/vel-prov/0/a/config").size() > downloads; },
                          std::chrono::seconds(20)))
        << diagnostics();
    if (GetParam().requestSent)
        EXPECT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/protection-log-config").empty(); },
                              std::chrono::seconds(20)))
            << diagnostics();
    else
        EXPECT_TRUE(backendRequests("/vel-prov/0/a/protection-log-config").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ProtectionLogE2eTest,
    ::testing::Values(ProtectionLogRow{"enabled", {{"protection-log-mode", "enabled"}, {"prot-log-duration", 30}}, true},
                      ProtectionLogRow{"no_duration", {{"protection-log-mode", "enabled"}}, false},
                      ProtectionLogRow{"disabled", json::object(), false}),
    [](const ::testing::TestParamInfo<ProtectionLogRow>& info) { return std::string(info.param.name); });

} // namespace
