// omvpn-service in service mode with real peers: the stand-in helper, signed
// and mis-signed test clients, signals, and clients that misbehave. Each
// test runs everything in its own temporary OMVPN_ROOT and ends every
// process it started.
#include "platform/codesign/tests/CodesignFixture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::readFile;

// A background process whose output goes to a file.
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
    ~Child() { kill(SIGKILL); }
    std::string output() const { return readFile(m_out); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return waitUntil([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // The exit code, or -1 when it did not end within `limit`.
    int waitExit(std::chrono::milliseconds limit)
    {
        if (m_pid <= 0)
            return m_status;
        const auto end = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < end) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return m_status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void signal(int sig) const
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    void kill(int sig)
    {
        if (m_pid > 0) {
            ::kill(-m_pid, sig);
            ::kill(m_pid, sig);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    int m_status = -1;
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

// The VPN states a client's output shows, in order.
std::vector<int> statesIn(const std::string& output)
{
    std::vector<int> states;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto doc = nlohmann::json::parse(line, nullptr, false);
        if (doc.is_object() && doc.contains("event") && doc["event"].is_object()
            && doc["event"].contains("vpn_status_changed"))
            states.push_back(doc["event"]["vpn_status_changed"].value("state", 0));
    }
    return states;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class EngineServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_root.path().c_str(), 0755);
        auto made = testsupport::run({"/bin/sh", "-c",
                                      "cd '" + m_root.path() + "' && openssl req -x509 -newkey rsa:2048 -nodes "
                                      "-keyout id.key -subj /CN=client -days 2 -out id.crt 2>/dev/null && "
                                      "openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:pw -out id.p12"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        m_env = {{"OMVPN_ROOT", m_root.path()},
                 {"XDG_CONFIG_HOME", m_root.file("config")},
                 {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                 {"OMVPN_TEST_STANDIN_TUNNEL", "up"}};
    }

    void startHelper(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{OMTEST_HELPER, "--service", OMTEST_HELPER_NAME, "--domain",
                                      customizationValue("BundleId"), "--keychain-secret", "test-secret-1",
                                      "--identity-p12", m_root.file("id.p12"), "--p12-password", "pw",
                                      "--print-writes", "--lifetime", "240"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_helper = std::make_unique<Child>(argv, m_env, m_root.file("helper.out"));
        ASSERT_TRUE(m_helper->waitForOutput("ready")) << m_helper->output();
    }
    void startEngine()
    {
        m_engine = std::make_unique<Child>(std::vector<std::string>{OMTEST_SERVICE}, m_env, m_root.file("engine.out"));
        const std::string socket = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
        ASSERT_TRUE(Child::waitUntil([&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; },
                                     std::chrono::seconds(20)))
            << m_engine->output();
    }
    std::unique_ptr<Child> client(const std::string& name, std::vector<std::string> args,
                                  const std::string& program = OMTEST_CLIENT)
    {
        args.insert(args.begin(), {program, "--service", OMTEST_SERVICE_NAME});
        return std::make_unique<Child>(args, m_env, m_root.file(name + ".out"));
    }
    // Sends one request without registering for events; true when answered.
    bool request(const std::string& json)
    {
        auto sender = client("sender", {"--no-init", "--request", json, "--time-limit", "15"});
        return sender->waitExit(std::chrono::seconds(20)) == 0;
    }
    std::vector<std::string> vpnStateWrites() const
    {
        std::vector<std::string> values;
        std::istringstream lines(m_helper->output());
        std::string line;
        const std::string prefix = "write CurrentVpnState=";
        while (std::getline(lines, line))
            if (line.rfind(prefix, 0) == 0)
                values.push_back(line.substr(prefix.size()));
        return values;
    }

    testsupport::TempDir m_root;
    std::map<std::string, std::string> m_env;
    std::unique_ptr<Child> m_helper;
    std::unique_ptr<Child> m_engine;
};

const char* kConnect = R"({"connect":{"site_id":"de1"},"sentFromUserId":"0"})";
const char* kDisconnect = R"({"disconnect":{},"sentFromUserId":"0"})";

TEST_F(EngineServiceTest, SignedClientsShareOneAgentAndSeeEveryStateOnceInOrder)
{
    startHelper();
    startEngine();
    // A copy signed by a foreign anchor: same program, same identifier.
    OM::Test::TempDir kitDir;
    const auto foreign = OM::Test::makeSigningKit(kitDir.path(), "OMVPNDEV", "intruder");
    const std::string forged = m_root.file("forged-client");
    OM::Test::copyFile(OMTEST_CLIENT, forged);
    ::chmod(forged.c_str(), 0755);
    ASSERT_TRUE(OM::Test::signFile(foreign, forged, "com.ombrix.omvpn-testclient", "99.0"));
    auto intruder = client("intruder", {"--request", kConnect, "--time-limit", "10"}, forged);
    EXPECT_EQ(intruder->waitExit(std::chrono::seconds(15)), 1);
    EXPECT_NE(intruder->output().find("\"init\":\"error"), std::string::npos) << intruder->output();
    EXPECT_EQ(count(m_helper->output(), "engine init"), 0u) << "a refused peer started the agent";

    // Two clients initialise at once; one of them twice.
    auto first = client("first", {"--init-twice", "--until", "4004", "--time-limit", "40"});
    auto second = client("second", {"--until", "4004", "--time-limit", "40"});
    ASSERT_TRUE(first->waitForOutput("\"init\":true}\n{\"init\":true}")) << first->output() << m_engine->output();
    ASSERT_TRUE(second->waitForOutput("\"init\":true")) << second->output();
    EXPECT_EQ(count(m_helper->output(), "engine init"), 1u) << "one agent start, one helper hand-over";

    ASSERT_TRUE(request(kConnect));
    ASSERT_TRUE(first->waitForOutput("4005")) << first->output() << m_engine->output();
    ASSERT_TRUE(request(kDisconnect));
    EXPECT_EQ(first->waitExit(std::chrono::seconds(20)), 0) << first->output();
    EXPECT_EQ(second->waitExit(std::chrono::seconds(20)), 0) << second->output();

    const std::vector<int> expected{4003, 4005, 4004};
    EXPECT_EQ(statesIn(first->output()), expected) << first->output();
    EXPECT_EQ(statesIn(second->output()), expected) << second->output();
    const auto writes = vpnStateWrites();
    const std::vector<std::string> tail{"connecting", "connected", "off"};
    ASSERT_GE(writes.size(), 3u) << m_helper->output();
    EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()), tail) << m_helper->output();
}

struct SignalCase {
    const char* name;
    int signal;
    bool processEnds;
};

class EngineSignalTest : public EngineServiceTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EngineSignalTest, SignalEndsTheServiceOrOnlyStopsTheAgent)
{
    const SignalCase& row = GetParam();
    startHelper();
    startEngine();
    auto watcher = client("watcher", {"--until", "terminate", "--time-limit", "30"});
    ASSERT_TRUE(watcher->waitForOutput("\"init\":true")) << watcher->output() << m_engine->output();
    m_engine->signal(row.signal);
    if (row.processEnds) {
        EXPECT_EQ(m_engine->waitExit(std::chrono::seconds(10)), 255) << m_engine->output();
        EXPECT_EQ(watcher->waitExit(std::chrono::seconds(10)), 0) << watcher->output();
        EXPECT_NE(watcher->output().find(R"({"event":{"terminate":true},"type":3})"), std::string::npos)
            << watcher->output();
    } else {
        // The agent has stopped (it ignores a connect) while the process
        // keeps serving clients.
        EXPECT_EQ(m_engine->waitExit(std::chrono::seconds(2)), -1) << m_engine->output();
        auto late = client("late", {"--request", kConnect, "--until", "4003", "--time-limit", "4"});
        EXPECT_EQ(late->waitExit(std::chrono::seconds(10)), 3) << late->output() << m_engine->output();
        EXPECT_NE(late->output().find("\"init\":true"), std::string::npos) << late->output();
        EXPECT_TRUE(statesIn(late->output()).empty()) << late->output();
        EXPECT_EQ(watcher->output().find("terminate"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EngineSignalTest,
                         ::testing::Values(SignalCase{"SIGUSR1", SIGUSR1, true}, SignalCase{"SIGTERM", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineServiceTest, FailedAgentStartAnswersNoAndEndsTheProcess)
{
    m_env["OMVPN_TEST_STANDIN_TUNNEL"] = "fail-init";
    startHelper();
    startEngine();
    auto first = client("first", {"--time-limit", "15"});
    EXPECT_EQ(first->waitExit(std::chrono::seconds(20)), 1);
    EXPECT_NE(first->output().find("\"init\":false"), std::string::npos) << first->output();
    EXPECT_EQ(m_engine->waitExit(std::chrono::seconds(10)), 255) << m_engine->output();
}

TEST_F(EngineServiceTest, WithoutHelperInitialisationAnswersNoAndTheNextOneTriesAgain)
{
    startEngine();
    auto early = client("early", {"--time-limit", "15"});
    EXPECT_EQ(early->waitExit(std::chrono::seconds(20)), 1);
    EXPECT_NE(early->output().find("\"init\":false"), std::string::npos) << early->output();
    startHelper();
    auto later = client("later", {"--time-limit", "15"});
    EXPECT_EQ(later->waitExit(std::chrono::seconds(20)), 0) << later->output() << m_engine->output();
    EXPECT_NE(later->output().find("\"init\":true"), std::string::npos) << later->output();
}

TEST_F(EngineServiceTest, SilentHelperGivesNoWithinTheCommandTimeOutsAndFreesTheInitialisation)
{
    startHelper({"--hold-engine-init"});
    startEngine();
    // Three attempts of at most 10 s each, then NO; the client that waited
    // for the initialisation lock is served next (the same way) instead of
    // waiting for ever.
    const auto started = Clock::now();
    auto first = client("first", {"--time-limit", "60"});
    auto second = client("second", {"--time-limit", "100"});
    EXPECT_EQ(first->waitExit(std::chrono::seconds(80)), 1) << first->output() << m_engine->output();
    EXPECT_EQ(second->waitExit(std::chrono::seconds(80)), 1) << second->output();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(80));
    EXPECT_NE(first->output().find("\"init\":false"), std::string::npos) << first->output();
    EXPECT_NE(second->output().find("\"init\":false"), std::string::npos) << second->output();
}

TEST_F(EngineServiceTest, VanishingAndFloodingClientsDoNotStopServingOthers)
{
    startHelper();
    startEngine();
    auto steady = client("steady", {"--until", "4005", "--time-limit", "60"});
    ASSERT_TRUE(steady->waitForOutput("\"init\":true")) << steady->output() << m_engine->output();
    auto vanishing = client("vanishing", {"--disconnect-after-send", "--request", kDisconnect});
    auto flooding = client("flooding", {"--no-init", "--flood", "3000", "--request", kDisconnect, "--time-limit", "30"});
    EXPECT_EQ(vanishing->waitExit(std::chrono::seconds(20)), 0) << vanishing->output();
    EXPECT_EQ(flooding->waitExit(std::chrono::seconds(40)), 0) << flooding->output();
    ASSERT_TRUE(request(kConnect));
    EXPECT_EQ(steady->waitExit(std::chrono::seconds(40)), 0) << steady->output() << m_engine->output();
    EXPECT_EQ(statesIn(steady->output()).back(), 4005);
    EXPECT_EQ(m_engine->waitExit(std::chrono::milliseconds(100)), -1) << "the engine ended";
}

} // namespace
