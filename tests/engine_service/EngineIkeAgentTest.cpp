// omvpn-service with real IKE agent processes: which agent may register its
// endpoint, and so receive the gateway, the identity and the telemetry
// endpoint later. The build's own signed omvpn-ikeagent run by root or by
// the console user is taken; a foreign-signed copy, a copy signed by us
// under another identifier, and the signed agent of a user who is not at
// the console are refused, and the agent exits 3.
#include "platform/codesign/tests/CodesignFixture.h"
#include "tests/engine_service/EngineServiceFixture.h"
#include "tests/personalvpn/AgentProcess.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace enginetest;

const char* kAgentIdentifier = "com.ombrix.ikeagent";
const char* kAgentVersion = "2.64.767.0";
constexpr uid_t kNobody = 65534;

enum class Program {
    Built,            // the build's omvpn-ikeagent as it is
    ForeignSigned,    // a copy signed under another anchor, same identifier
    OtherIdentifier,  // a copy signed by the build's signer as another program
};

enum class Console { NoOne, Nobody };

struct AgentCase {
    const char* name;
    Program program;
    bool asNobody;
    Console console;
    bool accepted;
    const char* engineLogs;  // a line the engine writes for this agent, or null
};

void PrintTo(const AgentCase& row, std::ostream* out)
{
    *out << row.name;
}

class EngineIkeAgentTest : public EngineFixture, public ::testing::WithParamInterface<AgentCase> {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // AgentProcess hands the test's own environment to the agent.
        for (const auto& [key, value] : m_env)
            ::setenv(key.c_str(), value.c_str(), 1);
    }
    void TearDown() override
    {
        m_agent.reset();
        for (const auto& entry : m_env)
            ::unsetenv(entry.first.c_str());
    }

    std::string program(Program which)
    {
        if (which == Program::Built)
            return OMTEST_IKEAGENT;
        const std::string copy = m_root.file("agent-copy");
        OM::Test::copyFile(OMTEST_IKEAGENT, copy);
        ::chmod(copy.c_str(), 0755);
        if (which == Program::ForeignSigned) {
            const auto foreign = OM::Test::makeSigningKit(m_kits.path(), "OMVPNDEV", "intruder");
            EXPECT_TRUE(OM::Test::signFile(foreign, copy, kAgentIdentifier, kAgentVersion));
        } else {
            const OM::Test::SigningKit ours{OMTEST_ANCHOR, OMTEST_SIGNER_CERT, OMTEST_SIGNER_KEY};
            EXPECT_TRUE(OM::Test::signFile(ours, copy, "com.ombrix.omvpn-testclient", kAgentVersion));
        }
        return copy;
    }

    void seatConsole(Console console)
    {
        if (console == Console::NoOne)
            return;
        const std::string seats = m_root.file("run/systemd/seats");
        std::filesystem::create_directories(seats);
        testsupport::writeFile(seats + "/seat0", "IS_SEAT0=1\nACTIVE_UID=" + std::to_string(kNobody) + "\n");
    }

    AgentProcess& startAgent(const std::string& exe, bool asNobody)
    {
        const std::string folder = m_root.file("agent-state");
        std::filesystem::create_directories(folder);
        if (asNobody && ::chown(folder.c_str(), kNobody, kNobody) != 0)
            ADD_FAILURE() << "cannot hand the state folder to nobody";
        std::vector<std::string> args{"--engine-service", OMTEST_SERVICE_NAME, "--state-folder", folder};
        std::string launcher = exe;
        if (asNobody) {
            // A user runs the agent as the product installs it, set-group-ID.
            args.insert(args.begin(), {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                       "--clear-groups", "--", testsupport::setGidCopy(exe)});
            launcher = "/usr/bin/setpriv";
        }
        m_agent = std::make_unique<AgentProcess>(launcher, args);
        return *m_agent;
    }

    // The engine's log file and its output: the personal VPN library keeps
    // a log sink of its own, which writes to the output.
    std::string engineLog() const
    {
        return readFile(m_root.file("var/log/ombrix/OmVpn.log")) + m_engine->output();
    }

    OM::Test::TempDir m_kits;
    std::unique_ptr<AgentProcess> m_agent;
};

TEST_P(EngineIkeAgentTest, RegistrationIsTakenOnlyFromOurAgentOfRootOrTheConsoleUser)
{
    const AgentCase& row = GetParam();
    if (row.asNobody && ::geteuid() != 0) {
        GTEST_SKIP() << "running the agent as another user needs root";
    }
    seatConsole(row.console);
    startEngine();
    const std::string exe = program(row.program);
    AgentProcess& agent = startAgent(exe, row.asNobody);

    if (row.accepted) {
        // The engine answers without an error only once its connection to
        // the agent's endpoint is up and has passed the checks.
        ASSERT_TRUE(agent.waitFor("registered", std::chrono::seconds(20))) << m_engine->output();
        EXPECT_EQ(count(engineLog(), "Client validation failed"), 0u) << engineLog();
    } else {
        EXPECT_EQ(agent.waitExit(std::chrono::seconds(30)), 3) << engineLog();
        EXPECT_EQ(agent.count("registered"), 0u);
    }
    // The engine knows what to ask of an agent: it never fails closed for want of it.
    EXPECT_EQ(count(engineLog(), "Invalid clients signature"), 0u) << engineLog();
    if (row.engineLogs) {
        EXPECT_TRUE(waitUntil([&] { return engineLog().find(row.engineLogs) != std::string::npos; },
                              std::chrono::seconds(10)))
            << row.engineLogs << "\n" << engineLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Agents, EngineIkeAgentTest,
    ::testing::Values(
        AgentCase{"BuiltAgentOfRoot", Program::Built, false, Console::NoOne, true, nullptr},
        // Refused as it connects: the front door's own check.
        AgentCase{"ForeignSigned", Program::ForeignSigned, false, Console::NoOne, false,
                  "shouldAcceptNewConnection: refused peer pid"},
        // Passes the front door; the endpoint's check wants our agent.
        AgentCase{"OursUnderAnotherIdentifier", Program::OtherIdentifier, false, Console::NoOne, false,
                  "Client validation failed with requirement:identifier \"com.ombrix.ikeagent\" and ("},
        AgentCase{"BuiltAgentOfTheConsoleUser", Program::Built, true, Console::Nobody, true, nullptr},
        // Signed as it should be, refused for its user alone.
        AgentCase{"BuiltAgentOfAUserNotAtTheConsole", Program::Built, true, Console::NoOne, false, nullptr}),
    testsupport::NameOfRow());

} // namespace
