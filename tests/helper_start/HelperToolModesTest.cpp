// The helper tool's command-line modes as a real process in a temporary
// root prefix: their exit codes and output as root and as an ordinary user,
// a damaged customization, and the tool without its framework (the
// framework-backed modes fail, uninstallation still works). Uninstallation
// touches routes and DNS, so it runs only inside a network namespace of the
// test's own.
#include "HelperProcessFixture.h"

#include "tests/netns/NetNamespace.h"

#include <filesystem>

namespace helpertest {
namespace {

namespace fs = std::filesystem;

class HelperToolModesTest : public HelperProcessFixture {
protected:
    testsupport::RunResult runTool(const std::vector<std::string>& arguments, uid_t uid = 0,
                                   const std::string& libraryPath = "", const std::string& program = OMTEST_HELPER,
                                   const std::string& netns = "")
    {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv = asUser(uid, argv);
        if (!netns.empty())
            argv.insert(argv.begin(), {"ip", "netns", "exec", netns});
        testsupport::RunOptions options;
        options.env = environment(libraryPath);
        options.timeout = 60s;
        return testsupport::run(argv, options);
    }
    // The tool copied where no framework lies beside it (and none is
    // installed in the prefix).
    std::string toolWithoutFramework()
    {
        const std::string copy = m_root.file("bin/omvpn-service-helper");
        fs::create_directories(m_root.file("bin"));
        fs::copy_file(OMTEST_HELPER, copy);
        return copy;
    }
    static std::string version()
    {
        return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "Version");
    }
};

TEST_F(HelperToolModesTest, ModesAnswerWithTheirExitCodesAsRootAndAsAnOrdinaryUser)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        uid_t uid;
        int exitCode;
        std::string out;    // standard output, exactly
        std::string logged; // in the log, standard output or standard error; "" for nothing asked
    };
    const std::string tool = OMTEST_HELPER;
    const Row rows[] = {
        {"version as root", {"--version"}, 0, 0, version() + "\n", ""},
        {"version as an ordinary user", {"--version"}, kOtherUid, 0, version() + "\n", ""},
        {"version only as the first argument", {"--other", "--version"}, 0, 0, "",
         "main: " + tool + " --other --version"},
        {"unknown mode with arguments", {"--no-such-mode", "a", "b"}, 0, 0, "", "main: " + tool + " --no-such-mode a b"},
        {"apply-update without a path", {"--apply-update"}, 0, 0, "", "main: " + tool + " --apply-update"},
        {"apply-update with an empty path", {"--apply-update", ""}, 0, 1, "", ""},
        {"uninstall as an ordinary user", {"--uninstall"}, kOtherUid, 1, "", "root required"},
        {"setup-network as an ordinary user", {"--setup-network"}, kOtherUid, 1, "", "root required"},
        {"unknown mode as an ordinary user", {"--no-such-mode"}, kOtherUid, 1, "", "root required"},
        {"no arguments as an ordinary user", {}, kOtherUid, 1, "", "root required"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        const auto result = runTool(row.arguments, row.uid);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err << log();
        if (row.logged != "root required") {
            EXPECT_EQ(result.out, row.out);
        }
        if (!row.logged.empty()) {
            EXPECT_NE((log() + result.out + result.err).find(row.logged), std::string::npos)
                << row.logged << "\n" << log() << result.out << result.err;
        }
        EXPECT_EQ(std::system(("rm -rf '" + m_root.path() + "'/*").c_str()), 0);
    }
}

// Right after the log is set up the tool names the crypto library it runs
// with: its version text and the file the loader mapped it from.
TEST_F(HelperToolModesTest, TheLogNamesTheCryptoLibraryBeforeTheCommandLine)
{
    const auto result = runTool({"--no-such-mode"});
    ASSERT_EQ(result.exitCode, 0) << log();
    const auto version = testsupport::run({OMTEST_OPENSSL, "version"});
    ASSERT_EQ(version.exitCode, 0);
    // "OpenSSL 3.0.x <date>" from the library; the CLI says the same first words.
    const std::string name = version.out.substr(0, version.out.find(' ', version.out.find(' ') + 1));
    const size_t line = log().find("main: Using " + name);
    ASSERT_NE(line, std::string::npos) << log();
    const std::string rest = log().substr(line, log().find('\n', line) - line);
    EXPECT_NE(rest.find("/libcrypto.so"), std::string::npos) << rest;
    EXPECT_LT(line, log().find("main: " + std::string(OMTEST_HELPER) + " --no-such-mode"));
}

TEST_F(HelperToolModesTest, DamagedCustomizationFailsEveryModeWithTheInitializationLine)
{
    const std::string damaged = damagedCustomization();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{}, std::vector<std::string>{"--uninstall"}}) {
        const auto result = runTool(arguments, 0, damaged);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "ERROR: failed to initialize.\n");
    }
}

TEST_F(HelperToolModesTest, WithoutTheFrameworkOnlyTheFrameworkBackedModesFail)
{
    const std::string tool = toolWithoutFramework();
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string logged;
    };
    const Row rows[] = {
        {"hand-over", {}, "main: Failed to load OmVpnHelper.framework"},
        {"ensure-services-running", {"--ensure-services-running"}, "main: Failed to start services"},
        {"setup-network", {"--setup-network"}, "main: Unable to setup. Failed to load SDK framework."},
        {"setup-app", {"--setup-app"}, "main: Unable to setup. Failed to load SDK framework."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = runTool(row.arguments, 0, "", tool);
        EXPECT_EQ(result.exitCode, 1) << log();
        EXPECT_EQ(result.out, "");
        EXPECT_NE(log().find(row.logged), std::string::npos) << log();
    }

    // The forced uninstallation needs no framework: the bundle and the
    // product's folders go.
    fs::create_directories(m_root.file("var/lib/omvpn/" + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config")));
    testsupport::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    const auto removed = runTool({"--uninstall-app"}, 0, "", tool, ns.name());
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err << log();
    EXPECT_FALSE(fs::exists(appPath()));
    EXPECT_FALSE(fs::exists(m_root.file("var/lib/omvpn/" + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config"))));
}

// "--uninstall" waits for the bundle to stay away: an update that puts it
// back (here: it never left) makes the run remove nothing.
TEST_F(HelperToolModesTest, UninstallRemovesNothingWhileTheBundleIsThere)
{
    const std::string product = m_root.file("var/lib/omvpn/" + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config"));
    fs::create_directories(product);
    testsupport::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    const auto result = runTool({"--uninstall"}, 0, "", OMTEST_HELPER, ns.name());
    EXPECT_EQ(result.exitCode, 1) << log();
    EXPECT_NE(log().find("Application '" + appPath() + "' exists, skip uninstall"), std::string::npos) << log();
    EXPECT_TRUE(fs::exists(product));
    EXPECT_TRUE(fs::exists(appPath()));
}

// A step that fails (here the tool's own file cannot be deleted, a folder
// stands in its place) is logged and fails the run, and every later step
// still runs.
TEST_F(HelperToolModesTest, AFailedStepFailsTheRunAfterEveryStepRan)
{
    const std::string product = m_root.file("var/lib/omvpn/" + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config"));
    fs::create_directories(product);
    // The name the plugin gives the installed tool.
    const std::string self = m_root.file("usr/libexec/ombrix/omvpn-service-helper");
    fs::create_directories(self + "/inside");
    testsupport::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    const auto result = runTool({"--uninstall-app"}, 0, "", OMTEST_HELPER, ns.name());
    EXPECT_EQ(result.exitCode, 1) << log();
    EXPECT_NE(log().find("uninstallFromSystem: Failed to remove self"), std::string::npos) << log();
    EXPECT_NE(log().find("uninstallFromSystem: Uninstallation done"), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(product));
    EXPECT_FALSE(fs::exists(appPath()));
}

} // namespace
} // namespace helpertest
