// Tavelo's start-up outcomes as exit codes of the real program: each row
// starts it in a fresh root prefix with the settings, customization and
// answers the case needs, and checks the code, the log's reason and what the
// user was shown. No engine runs here, so the SDK's initialization fails.
#include "gui/app/tests/TaveloProcessFixture.h"

#include <chrono>

namespace tavelotest {
namespace {

using namespace std::chrono_literals;

struct Seed {
    std::string key;
    std::string type;
    nlohmann::json value;
};

struct ExitCase {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    std::vector<Seed> seeds;
    const char* customizationVariant; // a library folder, or null for the build's
    int exitCode;
    std::string logLine;    // in the GUI's log; empty: none expected
    std::string outputLine; // in the program's output (dialogs, seams); empty: none
};

void PrintTo(const ExitCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string variantFolder(const char* variant)
{
    return std::string(OMTEST_VARIANTS) + "/" + variant + "/lib";
}

const std::string kVersion = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "Version");

const ExitCase kExitCases[] = {
    {"NoCustomizationRefusesQuietly", {}, {}, {}, "damaged", 0, "", "exit code 0"},
    {"UnusableSettingsStoreFails", {}, {}, {}, "nostore", kStartFailed,
     "Exiting because app is not initialized properly", "exit code -1"},
    {"MinimizedStartNotAllowedAtStartup",
     {"-m"},
     {},
     {{"Version", "string", kVersion}, {"LaunchTaveloWhenSystemStarts", "boolean", false}},
     nullptr, 0, "Exiting because not allowed to run at startup", "exit code 0"},
    {"LegacyIdentityEndsWithReinstallError",
     {},
     {{"OMTEST_LEGACY_IDENTITY", "0"}, {"OMTEST_DIALOG_BUTTON", "OK"}},
     {},
     nullptr, kStartFailed,
     "Found key and certificate to migrate, migration not supported anymore",
     "| Data required to run Tavelo is missing or corrupted. Please reinstall the software."},
    {"RefusedKeychainAccessEndsLikeAnIdentity",
     {},
     {{"OMTEST_LEGACY_IDENTITY", "2"}, {"OMTEST_DIALOG_BUTTON", "OK"}},
     {},
     nullptr, kStartFailed,
     "Found key and certificate to migrate, migration not supported anymore", "dialog: Tavelo error |"},
    {"SdkFailureAfterRestartFails",
     {"-r"},
     {{"OMTEST_FAST_RESTART_WAIT", "1"}, {"OMTEST_DIALOG_BUTTON", "OK"}},
     {},
     nullptr, kStartFailed,
     "Exiting because app is not initialized properly after app restart",
     "| Unfortunately restarting the application didn't solve the problem. Please reboot your machine and try "
     "again."},
    {"SdkFailureWithFailedUpdateInstallsIt",
     {},
     {{"OMTEST_UPDATE_INSTALLS", "1"}},
     {{"LastUpdateAttemptFailed", "boolean", true}, {"LastUpdateAttemptPkgVersion", "string", kVersion}},
     nullptr, kStartFailed, "Started manual recovery installation",
     "update install " + kVersion},
    {"SdkFailureRunsTheRecovery",
     {},
     {{"OMTEST_DIALOG_BUTTON", "Cancel"}},
     {},
     nullptr, 0, "Doing SDK init failure recovery, UI not set visible",
     "| Tavelo could not reach its background service. Restart the service now?"},
};

class TaveloExitTest : public TaveloProcessFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TaveloExitTest, EndsWithTheCodeOfItsOutcome)
{
    const ExitCase& row = GetParam();
    for (const Seed& seedRow : row.seeds)
        ASSERT_NO_FATAL_FAILURE(seed(seedRow.key, seedRow.type, seedRow.value));
    std::map<std::string, std::string> env = row.env;
    if (row.customizationVariant)
        env["LD_LIBRARY_PATH"] = variantFolder(row.customizationVariant);
    auto tavelo = launch(row.arguments, env, "tavelo.out");
    const int code = tavelo->waitExit(90s);
    const std::string output = tavelo->output();
    EXPECT_EQ(code, row.exitCode) << output << logText();
    if (!row.logLine.empty()) {
        EXPECT_TRUE(contains(logText(), row.logLine)) << row.logLine << "\n" << logText();
    }
    if (!row.outputLine.empty()) {
        EXPECT_TRUE(contains(output, row.outputLine)) << row.outputLine << "\n" << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TaveloExitTest, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(TaveloExitTest, NoCustomizationWritesNoLog)
{
    auto tavelo = launch({}, {{"LD_LIBRARY_PATH", variantFolder("damaged")}}, "tavelo.out");
    ASSERT_EQ(tavelo->waitExit(60s), 0) << tavelo->output();
    EXPECT_EQ(logText(), "");
}

TEST_F(TaveloExitTest, RestartWaitsFiveSecondsBeforeGoingOn)
{
    auto tavelo = launch({"-r"}, {{"OMTEST_FAST_RESTART_WAIT", "1"}, {"OMTEST_DIALOG_BUTTON", "OK"}}, "tavelo.out");
    ASSERT_EQ(tavelo->waitExit(90s), kStartFailed) << tavelo->output();
    const std::string log = logText();
    const size_t found = log.find("Found -r, wait while before continuing restart of the app");
    const size_t continues = log.find("Restart continues");
    ASSERT_NE(found, std::string::npos) << log;
    ASSERT_NE(continues, std::string::npos) << log;
    EXPECT_LT(found, continues);
    EXPECT_TRUE(contains(tavelo->output(), "restart wait 5000")) << tavelo->output();
}

TEST_F(TaveloExitTest, SecondStartOfTheSameUserLeavesTheFirstRunning)
{
    // The first start waits in its recovery offer (nobody answers it).
    auto first = launch({}, {}, "first.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logText(), "Offering an engine service restart"); }, 90s))
        << first->output() << logText();
    auto second = launch({}, {}, "second.out");
    EXPECT_EQ(second->waitExit(90s), 0) << second->output() << logText();
    EXPECT_TRUE(contains(logText(), "application already running, exiting")) << logText();
    EXPECT_TRUE(first->running());
}

} // namespace
} // namespace tavelotest
