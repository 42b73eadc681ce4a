// Tavelo's start-up outcomes as exit codes of the real program: each row
// starts it in a fresh root prefix with the settings, customization and
// answers the case needs, and checks the code, the log's reason and what the
// user was shown. No engine runs here, so the SDK's initialization fails.
#include "gui/app/tests/TaveloProcessFixture.h"

#include "tests/support/Subprocess.h"

#include <chrono>
#include <filesystem>
#include <unistd.h>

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
    // Closing the offer quits, as every quit of the GUI does, with code 1.
    {"SdkFailureRunsTheRecovery",
     {},
     {{"OMTEST_DIALOG_BUTTON", "Close"}},
     {},
     nullptr, 1, "Doing SDK init failure recovery, UI not set visible",
     "dialog: Tavelo cannot reach its VPN service | Tavelo could not reach its background service. Restart the service now?"},
    // The offered restart cannot start an engine here (no helper runs, no
    // helper tool is installed): the restart is cancelled, the user told, the
    // GUI ends through its event loop.
    {"SdkFailureRecoveryWhoseRestartFailsQuits",
     {},
     {{"OMTEST_DIALOG_BUTTON", "Restart service"}},
     {},
     nullptr, 1, "Quit the app due service restart failure",
     "| Tavelo could not reach its background service. Please restart your computer and try again."},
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

// A legacy identity as an older installation left it in the user's support
// folder (root's is the shared one): a certificate and its key, made by the
// openssl tool. Start-up ends with the reinstall error, unless the
// system-wide installation's keychain is there.
TEST_F(TaveloExitTest, LegacyIdentityEndsWithReinstallErrorUnlessInstalled)
{
    const std::string folder = m_root.file("var/lib/ombrix/" + customizationValue("SupportFolder"));
    std::filesystem::create_directories(folder);
    const auto made = testsupport::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                                        "30", "-subj", "/CN=legacy-user", "-keyout", folder + "/client.key", "-out",
                                        folder + "/client.crt"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    {
        auto tavelo = launch({}, {{"OMTEST_DIALOG_BUTTON", "OK"}}, "legacy.out");
        EXPECT_EQ(tavelo->waitExit(90s), kStartFailed) << tavelo->output() << logText();
        EXPECT_TRUE(contains(logText(), "Found key and certificate to migrate, migration not supported anymore"))
            << logText();
        EXPECT_TRUE(contains(tavelo->output(),
                             "| Data required to run Tavelo is missing or corrupted. Please reinstall the software."))
            << tavelo->output();
    }
    // With the product's keychain in place the identity is not looked for:
    // the start goes on (to the SDK's recovery here, closed: a quit).
    std::filesystem::create_directories(folder + "/admin");
    ASSERT_TRUE(testsupport::writeFile(folder + "/admin/OmVpn.keychain", "keychain"));
    auto tavelo = launch({}, {{"OMTEST_DIALOG_BUTTON", "Close"}}, "installed.out");
    EXPECT_EQ(tavelo->waitExit(90s), 1) << tavelo->output() << logText();
    EXPECT_TRUE(contains(tavelo->output(), "Restart the service now?")) << tavelo->output();
}

// Where the application folder is no folder of its own (here a link to the
// bundle), the SDK's failure is no error to show: the GUI quits, with the
// code of every quit, and no box.
TEST_F(TaveloExitTest, SdkFailureWithoutTheApplicationFolderQuitsWithoutABox)
{
    const std::filesystem::path installed = m_root.file("opt/ombrix/Tavelo.app");
    const std::filesystem::path elsewhere = m_root.file("elsewhere.app");
    std::filesystem::rename(installed, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, installed);
    auto tavelo = launch({}, {{"OMTEST_DIALOG_BUTTON", "Close"}}, "tavelo.out");
    EXPECT_EQ(tavelo->waitExit(90s), 1) << tavelo->output() << logText();
    EXPECT_TRUE(contains(logText(), "Application not installed, skipping error")) << logText();
    EXPECT_FALSE(contains(tavelo->output(), "dialog:")) << tavelo->output();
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

// The shipped Tavelo without its runtime folder: no single-instance lock can
// be made, so no instance could ever run. It says so in its log and on its
// error output, and fails, rather than ending quietly as if another instance
// ran.
TEST_F(TaveloExitTest, NoRuntimeFolderForTheInstanceLockFailsAndSaysSo)
{
    for (const char* suffix : {"", ".sig"}) {
        std::error_code error;
        fs::copy_file(std::string(OMTEST_TAVELO) + suffix, program() + suffix, fs::copy_options::overwrite_existing,
                      error);
        ASSERT_FALSE(error) << error.message();
    }
    ASSERT_EQ(::rmdir(m_root.file("runtime").c_str()), 0);
    auto tavelo = launch({}, {}, "tavelo.out");
    EXPECT_EQ(tavelo->waitExit(90s), kStartFailed) << tavelo->output() << logText();
    const std::string folder = m_root.file("runtime/ombrix");
    EXPECT_TRUE(contains(logText(), "Exiting because the single-instance lock cannot be made in " + folder))
        << logText();
    EXPECT_TRUE(contains(tavelo->output(), "Tavelo cannot start: no private runtime folder for its single-instance "
                                           "lock (" + folder + ")"))
        << tavelo->output();
    EXPECT_FALSE(contains(logText(), "application already running")) << logText();
}

TEST_F(TaveloExitTest, SecondStartOfTheSameUserLeavesTheFirstRunning)
{
    // The first start waits in its recovery offer (nobody answers it).
    auto first = launch({}, {}, "first.out");
    ASSERT_TRUE(testsupport::waitUntil([&] { return contains(logText(), "show restart service dialog"); }, 90s))
        << first->output() << logText();
    auto second = launch({}, {}, "second.out");
    EXPECT_EQ(second->waitExit(90s), 0) << second->output() << logText();
    EXPECT_TRUE(contains(logText(), "application already running, exiting")) << logText();
    EXPECT_TRUE(first->running());
}

} // namespace
} // namespace tavelotest
