// Questions to Debian's polkitd on a bus of the test's own about a process
// of a plain user (a sleeping program), with a text agent registered for it:
// what polkitd answers without asking anyone, and a question nobody answers,
// which ends at its time limit and is withdrawn from the agent.
#include "platform/authorization/PolkitActions.h"
#include "platform/authorization/PolkitAuthority.h"
#include "platform/process/ProcFs.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>

namespace {

using namespace OM;
using namespace std::chrono_literals;

// Installed by SetUp and asked about by the tests, so both must use this one id.
constexpr char kAction[] = "test-omvpn.diagnostics";

// Starts a polkitd of its own and a process of bob's to ask about. The order in SetUp counts: the
// action file is there before the daemon starts, and the subject is identified only after it has
// become the sleeping program.
class PolkitAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Running the subject as another user takes root. A skip in SetUp also keeps the test body
        // from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        std::filesystem::create_directories(PolkitActions::folder());
        std::string error;
        ASSERT_TRUE(PolkitActions::install({kAction, "authenticate-admin", "Attempting to test"}, error)) << error;
        m_polkit = std::make_unique<testsupport::PrivatePolkit>(
            std::vector<testsupport::PolkitUser>{{"ada", true, "ada's secret"}, {"bob", false, "bob's secret"}},
            PolkitActions::folder());
        ASSERT_TRUE(m_polkit->ok()) << m_polkit->error();
        ASSERT_TRUE(m_polkit->start()) << m_polkit->log();
        const std::string bob = std::to_string(m_polkit->uid("bob"));
        m_subject = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + bob, "--regid=" + bob, "--clear-groups", "--",
                                     "/bin/sleep", "600"},
            std::map<std::string, std::string>{}, m_root.file("subject.out"));
        // Asked about once it runs the program (setpriv keeps the process).
        const std::string cmdline = "/proc/" + std::to_string(m_subject->pid()) + "/cmdline";
        // The command line starts with setpriv's path until the exec and with /bin/sleep after it;
        // rfind with position 0 is a "starts with" test. Asked earlier, the process could still
        // have root's uid.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return testsupport::readFile(cmdline).rfind("/bin/sleep", 0) == 0; }, 10s));
        // The start time survives the exec, so it fits the pid for the subject's whole life.
        uint64_t started = 0;
        ASSERT_EQ(ProcFs::readStartTicks(m_subject->pid(), started), 0);
        m_process = {m_subject->pid(), started, m_polkit->uid("bob")};
    }

    testsupport::TempRoot m_root;
    // The bus as this process finds it.
    testsupport::ScopedEnv m_bus{"DBUS_SYSTEM_BUS_ADDRESS", testsupport::PrivatePolkit::busAddress()};
    // Members are destroyed in reverse order: the subject first, then the daemon, then the bus
    // address is restored, and the folder goes last.
    std::unique_ptr<testsupport::PrivatePolkit> m_polkit;
    std::unique_ptr<testsupport::Child> m_subject;
    PolkitSubject m_process;
};

TEST_F(PolkitAuthorityTest, AnswersWithoutAskingAnyone)
{
    // An agent is registered, so a question could be asked; the empty screen checked below shows
    // that none was.
    testsupport::PolkitTextAgent agent(m_process.uid, m_process.pid);
    ASSERT_TRUE(agent.registered()) << agent.screen() << m_polkit->log();
    PolkitSubject replaced = m_process;
    // One tick later with the same pid is enough to name a different process.
    replaced.startTime += 1;
    struct Row {
        const char* name;
        std::string action;
        PolkitSubject subject;
        bool interaction;
        PolkitResult expected;
    };
    const Row rows[] = {
        {"only a question would grant it, and none may be asked", kAction, m_process, false,
         PolkitResult::ChallengeNeeded},
        {"an action polkit does not know", "test-omvpn.unknown", m_process, true, PolkitResult::Failed},
        {"a process that started after the one named (its pid taken over)", kAction, replaced, true,
         PolkitResult::Failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PolkitAnswer answer = polkitCheckAuthorization(row.action, row.subject, row.interaction, 20s);
        // Compared as numbers, so a failure prints readable values for the enum class.
        EXPECT_EQ(static_cast<int>(answer.result), static_cast<int>(row.expected)) << answer.detail;
    }
    EXPECT_EQ(agent.screen().find("AUTHENTICATING"), std::string::npos) << "nobody was asked";

    // Points to a socket that does not exist. It takes effect at once because each check opens its
    // own connection, even though the test's daemon is still running.
    testsupport::ScopedEnv elsewhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_root.file("no-bus"));
    const PolkitAnswer unreachable = polkitCheckAuthorization(kAction, m_process, true, 20s);
    EXPECT_EQ(static_cast<int>(unreachable.result), static_cast<int>(PolkitResult::Unreachable)) << unreachable.detail;
}

TEST_F(PolkitAuthorityTest, AQuestionNobodyAnswersEndsAtItsLimitAndIsWithdrawn)
{
    testsupport::PolkitTextAgent agent(m_process.uid, m_process.pid);
    ASSERT_TRUE(agent.registered()) << agent.screen() << m_polkit->log();
    const auto began = std::chrono::steady_clock::now();
    const PolkitAnswer answer = polkitCheckAuthorization(kAction, m_process, true, 4s);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(static_cast<int>(answer.result), static_cast<int>(PolkitResult::TimedOut)) << answer.detail;
    // The lower bound shows the check waited for the person its full time. The upper one leaves
    // room for withdrawing the question, which may take up to 5 s more.
    EXPECT_GE(took, 4s);
    EXPECT_LT(took, 20s);
    // The agent asked, and polkitd withdrew the question from it.
    EXPECT_NE(agent.screen().find("Attempting to test"), std::string::npos) << agent.screen();
    // The daemon writes its log on its own schedule, so the line is waited for rather than
    // expected at once.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return m_polkit->log().find("Operation was cancelled") != std::string::npos; }, 20s))
        << m_polkit->log();
}

// A question that was asked ends in one of three ways a person can tell
// apart: nobody could be asked (no agent serves the process), the person
// cancelled, or the password given was not an administrator's.
TEST_F(PolkitAuthorityTest, NoAgentACancelAndARefusalAreToldApart)
{
    // Must come before an agent is registered below, or there would be someone to ask.
    const PolkitAnswer unasked = polkitCheckAuthorization(kAction, m_process, true, 60s);
    EXPECT_EQ(static_cast<int>(unasked.result), static_cast<int>(PolkitResult::NoAgent)) << unasked.detail;

    {
        // Lives only in this block, so it is gone before the text agent registers for the same
        // process.
        testsupport::PolkitCancellingAgent cancelling(m_process.pid);
        ASSERT_TRUE(cancelling.registered()) << cancelling.error() << m_polkit->log();
        const PolkitAnswer cancelled = polkitCheckAuthorization(kAction, m_process, true, 60s);
        EXPECT_EQ(static_cast<int>(cancelled.result), static_cast<int>(PolkitResult::Dismissed)) << cancelled.detail;
        EXPECT_EQ(cancelling.asked(), 1);
    }

    testsupport::PolkitTextAgent agent(m_process.uid, m_process.pid);
    ASSERT_TRUE(agent.registered()) << agent.screen() << m_polkit->log();
    PolkitAnswer refused;
    // The check blocks until the question is answered, so it runs in a thread while this one plays
    // the person. Its result is read only after the join.
    std::thread asking([&] { refused = polkitCheckAuthorization(kAction, m_process, true, 120s); });
    // Without a prompt the agent hangs up, so that the join need not wait out the 120 s. The
    // assertion on it stands after the join, because leaving the test with a joinable thread would
    // end the program.
    const bool prompted = agent.waitFor("Password:", 60s);
    if (prompted)
        agent.type("bob's secret");
    else
        agent.hangUp();
    asking.join();
    ASSERT_TRUE(prompted) << agent.screen() << m_polkit->log();
    EXPECT_EQ(static_cast<int>(refused.result), static_cast<int>(PolkitResult::NotAuthorized)) << refused.detail;
}

} // namespace
