// The engine restart with real processes: the engine stand-in is found by
// its path, the helper tool stand-in is signed and checked, the elevation
// tool stand-in is run with an argument vector. Intervals are shortened; the
// relaunch and the exit are recorded instead of ending the test process.
#include "gui/restart/ServiceStateController.h"

#include "RestartTestKit.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

using namespace std::chrono_literals;
using restarttest::Elevation;
using restarttest::RestartTestKit;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "gui_restart_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The initial delay is a delayed event of the state machine, which Qt times
// with a coarse timer: it may fire up to 5 % of its interval early, and its
// due time is cut to whole milliseconds (47.9 ms seen for 50 ms). A lower
// bound on an attempt allows for that much.
constexpr std::chrono::milliseconds kInitialDelay = 50ms;
constexpr std::chrono::microseconds kInitialDelayEarliest =
    std::chrono::microseconds(kInitialDelay) * 19 / 20 - std::chrono::microseconds(1ms);

// How an attempt ended.
struct Outcome {
    bool relaunched = false;
    std::string program;
    std::vector<std::string> arguments;
    std::optional<int> exitCode;
    bool canceled = false;
    std::chrono::milliseconds took{0};
};

class ServiceStateControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        ASSERT_TRUE(m_kit.ok());
        ServiceStateController::setRelaunchHooks(
            {[this](const std::string& program, const std::vector<std::string>& arguments) {
                 m_outcome.relaunched = true;
                 m_outcome.program = program;
                 m_outcome.arguments = arguments;
                 return true;
             },
             [this](int code) {
                 m_outcome.exitCode = code;
                 if (m_loop)
                     m_loop->quit();
             }});
    }
    void TearDown() override
    {
        ServiceStateController::setRelaunchHooks({});
        if (HasFailure())
            for (const std::string& line : m_log.lines())
                std::fprintf(stderr, "%s\n", line.c_str());
    }

    ServiceRestartOptions options(Elevation elevation, std::function<bool()> helper)
    {
        ServiceRestartOptions o;
        o.initialDelay = kInitialDelay;
        o.retryInterval = 30ms;
        o.servicePath = m_kit.enginePath();
        o.helperToolPath = m_kit.helperToolPath();
        o.signatureRequirement = RestartTestKit::requirement();
        o.elevationTool = m_kit.elevationTool(elevation);
        o.elevationLimit = 10s;
        o.startServiceViaHelper = std::move(helper);
        return o;
    }

    // Runs one attempt to its end (bounded).
    Outcome runAttempt(ServiceStateController& controller, std::chrono::milliseconds limit = 20s)
    {
        m_outcome = Outcome();
        QEventLoop loop;
        m_loop = &loop;
        const auto connection = QObject::connect(&controller, &ServiceStateController::serviceRestartCanceled, [&] {
            m_outcome.canceled = true;
            loop.quit();
        });
        QTimer::singleShot(static_cast<int>(limit.count()), &loop, &QEventLoop::quit);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(controller.initiateServiceAndAppRestart());
        loop.exec();
        m_outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        QObject::disconnect(connection);
        m_loop = nullptr;
        return m_outcome;
    }

    static void expectRelaunched(const Outcome& outcome)
    {
        EXPECT_TRUE(outcome.relaunched);
        EXPECT_EQ(outcome.program, QCoreApplication::applicationFilePath().toStdString());
        EXPECT_EQ(outcome.arguments, std::vector<std::string>{"-r"});
        EXPECT_EQ(outcome.exitCode, std::optional<int>(0));
        EXPECT_FALSE(outcome.canceled);
    }

    testsupport::TempRoot m_root{"restart-root"};
    testsupport::ScopedEnv m_anchor{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR};
    RestartTestKit m_kit{"tools with space; $(touch pwned)"};
    testsupport::LogRecorder m_log;
    Outcome m_outcome;
    QEventLoop* m_loop = nullptr;
};

TEST_F(ServiceStateControllerTest, RunningEngineNeedsNoRestartAndTheGuiRelaunches)
{
    const int engine = m_kit.startEngine();
    int helperCalls = 0;
    ServiceStateController controller(options(Elevation::Cancelled, [&] { return ++helperCalls, true; }));
    const Outcome outcome = runAttempt(controller);
    expectRelaunched(outcome);
    EXPECT_EQ(helperCalls, 0);
    EXPECT_TRUE(m_log.contains("Service is running, pid:" + std::to_string(engine)));
    EXPECT_TRUE(m_log.contains("Service already running, no need to restart"));
    EXPECT_GE(outcome.took, kInitialDelayEarliest) << "the restart waits its initial delay";
    EXPECT_FALSE(controller.isActive());
}

TEST_F(ServiceStateControllerTest, StoppedEngineIsStartedByTheHelperAndTheGuiRelaunches)
{
    int helperCalls = 0;
    ServiceStateController controller(options(Elevation::Cancelled, [&] {
        ++helperCalls;
        m_kit.startEngine();
        return true;
    }));
    const Outcome outcome = runAttempt(controller);
    expectRelaunched(outcome);
    EXPECT_EQ(helperCalls, 1);
    EXPECT_TRUE(m_log.contains("Correct state reached, proceed to next state"));
    EXPECT_EQ(m_kit.elevationRecord(), "") << "the fallback did not run";
}

// The helper refuses: the helper tool runs through the elevation tool, its
// path one element of the argument vector (spaces and shell characters
// included, never parsed by a shell).
TEST_F(ServiceStateControllerTest, RefusingHelperFallsBackToTheHelperToolThroughTheElevationTool)
{
    ServiceStateController controller(options(Elevation::RunsTheCommand, [] { return false; }));
    const Outcome outcome = runAttempt(controller);
    expectRelaunched(outcome);
    EXPECT_EQ(m_kit.elevationRecord(), m_kit.helperToolPath() + "\n--ensure-services-running\n");
    EXPECT_TRUE(m_kit.waitForEngine()) << "the helper tool started the engine";
    EXPECT_FALSE(std::filesystem::exists(m_kit.shellWitness()));
    EXPECT_TRUE(m_log.contains("Service start via helpertool succeeded:no"));
    EXPECT_TRUE(m_log.contains("pkexec completed with exit code:0"));
}

TEST_F(ServiceStateControllerTest, FailedFallbackCancelsTheRestartWithoutRelaunch)
{
    struct Row {
        const char* name;
        Elevation elevation;
        std::function<void(RestartTestKit&, ServiceRestartOptions&)> change;
        bool elevationRuns;
        const char* logged;
    } rows[] = {
        {"the user cancels the administrator prompt", Elevation::Cancelled, {}, true,
         "pkexec completed with exit code:126"},
        {"helper tool missing", Elevation::RunsTheCommand,
         [](RestartTestKit&, ServiceRestartOptions& o) { o.helperToolPath += ".missing"; }, false,
         "Helper tool not found in:"},
        {"helper tool is a symbolic link", Elevation::RunsTheCommand,
         [](RestartTestKit& kit, ServiceRestartOptions& o) {
             o.helperToolPath = kit.helperToolPath() + ".link";
             std::filesystem::create_symlink(kit.helperToolPath(), o.helperToolPath);
         },
         false, "Helper tool not found in:"},
        {"helper tool signed by another party", Elevation::RunsTheCommand,
         [](RestartTestKit&, ServiceRestartOptions& o) {
             o.signatureRequirement = "identifier \"com.ombrix.someone-else\" and anchor trusted";
         },
         false, "Helpertool signing check failed"},
        {"elevation tool missing", Elevation::RunsTheCommand,
         [](RestartTestKit&, ServiceRestartOptions& o) { o.elevationTool += ".missing"; }, false, "Failed to launch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServiceRestartOptions o = options(row.elevation, [] { return false; });
        if (row.change)
            row.change(m_kit, o);
        ServiceStateController controller(o);
        const Outcome outcome = runAttempt(controller);
        EXPECT_TRUE(outcome.canceled);
        EXPECT_FALSE(outcome.relaunched);
        EXPECT_FALSE(controller.isActive());
        EXPECT_EQ(!m_kit.elevationRecord().empty(), row.elevationRuns);
        EXPECT_TRUE(m_log.contains(row.logged)) << row.logged;
        EXPECT_TRUE(m_log.contains("service restart state machine error"));
        EXPECT_TRUE(m_kit.runningEngines().empty());
        std::filesystem::remove(m_kit.helperToolPath() + ".link");
    }
}

// An elevation tool that never ends (an administrator prompt left open) is
// ended at the limit and the attempt fails: the GUI thread is never held
// beyond it.
TEST_F(ServiceStateControllerTest, ElevationBeyondItsLimitIsEndedAndCountsAsFailed)
{
    ServiceRestartOptions o = options(Elevation::NeverEnds, [] { return false; });
    // Long enough for the tool's shell to start and note its pid first, on
    // a loaded machine too.
    o.elevationLimit = 3s;
    ServiceStateController controller(o);
    const Outcome outcome = runAttempt(controller);
    EXPECT_TRUE(outcome.canceled);
    EXPECT_FALSE(outcome.relaunched);
    EXPECT_LT(outcome.took, 10s);
    const int pid = m_kit.elevationPid();
    ASSERT_NE(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the elevation tool was ended";
    EXPECT_TRUE(m_log.contains("Helpertool run took too long, ended"));
}

TEST_F(ServiceStateControllerTest, EngineThatNeverAppearsGetsNineLooksThenTheGuiRelaunches)
{
    ServiceStateController controller(options(Elevation::Cancelled, [] { return true; }));
    const Outcome outcome = runAttempt(controller);
    expectRelaunched(outcome);
    EXPECT_EQ(m_log.count("Wait for start:"), 9u);
    EXPECT_EQ(m_log.count("Waited for service state change too long, proceed to next state"), 1u);
    EXPECT_GE(outcome.took, kInitialDelayEarliest + 8 * 30ms);
}

TEST_F(ServiceStateControllerTest, SecondInitiationWhileActiveIsRefused)
{
    ServiceRestartOptions o = options(Elevation::Cancelled, [] { return true; });
    o.initialDelay = 200ms;
    ServiceStateController controller(o);
    EXPECT_TRUE(controller.initiateServiceAndAppRestart());
    EXPECT_TRUE(controller.isActive());
    EXPECT_FALSE(controller.initiateServiceAndAppRestart());
    EXPECT_TRUE(m_log.contains("Restart already active"));
}

// A failed attempt leaves the controller ready: the next one runs from the
// start with what it finds then (here the engine runs meanwhile).
TEST_F(ServiceStateControllerTest, AttemptAfterAFailedOneStartsAfresh)
{
    bool helperStarts = false;
    ServiceStateController controller(options(Elevation::Cancelled, [&] {
        if (helperStarts)
            m_kit.startEngine();
        return helperStarts;
    }));
    EXPECT_TRUE(runAttempt(controller).canceled);
    helperStarts = true;
    const Outcome second = runAttempt(controller);
    expectRelaunched(second);
    m_kit.stopEngines();
    m_kit.startEngine();
    const Outcome third = runAttempt(controller);
    expectRelaunched(third);
    EXPECT_EQ(m_log.count("Service already running, no need to restart"), 1u);
}

} // namespace
