// The helper's start-up as a real process: who may start it, every refusal
// with the line it logs, and the name it then listens on.
#include "HelperProcessFixture.h"

#include <sys/stat.h>

#include <functional>

namespace helpertest {
namespace {

// Runs the helper, or a small probe of its initialization, as a real process in a temporary root
// prefix and judges it by exit code, output, log and the socket path it leaves. The table tests go
// through one cycle for each row: SetUp() again, an optional change to the prefix, a run, the
// checks, then emptying the prefix. That cycle lets many start-ups share one test, and it works
// only while no row leaves files or a running helper behind.
class HelperStartTest : public HelperProcessFixture {
protected:
    // The framework's place under the prefix, where the tool loads it from.
    std::string installedFramework() const { return m_root.path() + OMTEST_FRAMEWORK_PATH "/Versions/A"; }
    // A copy of the framework's library at its installed place, whose
    // Helpers folder holds `engine` ("missing" or "link").
    std::string frameworkCopy(const std::string& engine)
    {
        // With "missing" the Helpers folder stays empty; "link" puts a symbolic link there, which
        // must be refused with the same "Missing:" line. The empty string returned serves as the
        // row's library path, so the copy is found by its installed place alone.
        const std::string dir = installedFramework();
        std::string script = "mkdir -p '" + dir + "/Helpers' && cp '" OMTEST_FRAMEWORK_LIBRARY "' '" + dir + "/'";
        const std::string real = std::string(OMTEST_FRAMEWORK_LIBRARY);
        // Cuts the library's file name off: "/b/A/Lib" gives "/b/A/Helpers/omvpn-service", the
        // engine beside the built library.
        const std::string engineFile = real.substr(0, real.rfind('/')) + "/Helpers/omvpn-service";
        if (engine == "link")
            script += " && ln -s '" + engineFile + "' '" + dir + "/Helpers/omvpn-service'";
        EXPECT_EQ(std::system(script.c_str()), 0);
        return std::string();
    }
};

TEST_F(HelperStartTest, RefusedStartUpsLogTheirReason)
{
    struct Row {
        const char* name;
        // A function and not a string, because it changes files that have to be laid out by the
        // SetUp() of its own row first.
        std::function<std::string()> libraryPath; // prepares the prefix, gives LD_LIBRARY_PATH
        const char* program;
        std::vector<std::string> logged; // in the log or on standard output
    };
    // The expected texts are built here, before any row runs, while the lambdas run later. Both
    // name the same paths only because the prefix keeps its path across the repeated SetUp()
    // calls.
    const Row rows[] = {
        {"no customization", [&] { return damagedCustomization(); }, OMTEST_HELPER, {"ERROR: failed to initialize."}},
        {"plugin of another ABI", [] { return pluginDir("abi2"); }, OMTEST_HELPER,
         {"Plugin ABI version mismatch. expected:", "initialize: Plugin failure"}},
        {"failing createPlugin", [] { return pluginDir("fails"); }, OMTEST_HELPER,
         {"plugin refuses to start", "Failed to create plugin", "initialize: Plugin failure"}},
        {"empty requirement", [] { return pluginDir("norequirement"); }, OMTEST_HELPER,
         {"Invalid signing requirement"}},
        {"empty application path", [] { return pluginDir("noapppath"); }, OMTEST_HELPER, {"Empty application path"}},
        {"application path without .app", [] { return pluginDir("notapp"); }, OMTEST_HELPER,
         {"App path is not app: /opt/ombrix/Tavelo"}},
        {"application path with a trailing slash", [] { return pluginDir("trailingslash"); }, OMTEST_HELPER,
         {"App path is not app: /opt/ombrix/Tavelo.app/"}},
        {"linked application path",
         [&] {
             // The link leads to a real folder, so a check that followed links would accept it;
             // the refusal shows that the link itself is examined.
             EXPECT_EQ(std::system(("mv '" + appPath() + "' '" + appPath() + ".real' && ln -s '" + appPath()
                                    + ".real' '" + appPath() + "'")
                                       .c_str()),
                       0);
             return std::string();
         },
         OMTEST_HELPER, {"App path is not directory: " + appPath()}},
        {"no application folder", [&] {
             EXPECT_EQ(std::system(("rm -rf '" + appPath() + "'").c_str()), 0);
             return std::string();
         },
         OMTEST_HELPER, {"App path is not directory: " + appPath()}},
        {"Helpers/omvpn-service missing", [&] { return frameworkCopy("missing"); }, OMTEST_HELPER,
         {"Missing: " + installedFramework() + "/Helpers/omvpn-service"}},
        {"Helpers/omvpn-service is a link", [&] { return frameworkCopy("link"); }, OMTEST_HELPER,
         {"Missing: " + installedFramework() + "/Helpers/omvpn-service"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        const auto result = runHelper(row.program, row.libraryPath());
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        // A start-up can fail before there is a log, so standard output is searched together with
        // it.
        const std::string seen = result.out + log();
        for (const std::string& line : row.logged)
            EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
        struct stat info {};
        EXPECT_NE(::stat(socketPath("omvpn-service-helper").c_str(), &info), 0) << "nothing listens";
        // The wildcard stands outside the quotes so that the shell expands it; the prefix folder
        // itself stays for the next row.
        EXPECT_EQ(std::system(("rm -rf '" + m_root.path() + "'/*").c_str()), 0);
    }
}

// A plugin of another ABI stays refused: a second initialize() in the same
// process never reads it through a table of unknown layout.
TEST_F(HelperStartTest, PluginOfAnotherAbiIsRefusedAgainOnASecondCall)
{
    // The probe exits with 0 although both calls are refused; the two results are read from its
    // output.
    const auto result = runHelper(OMTEST_INIT_PROBE, pluginDir("abi2"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("first 0\nsecond 0\n"), std::string::npos) << result.out;
    const std::string text = log();
    size_t failures = 0;
    // Steps one character past each match until none is left. Two matches mean that the second
    // call reached the plugin check again and did not return early.
    for (size_t at = text.find("initialize: Plugin failure"); at != std::string::npos;
         at = text.find("initialize: Plugin failure", at + 1))
        ++failures;
    EXPECT_EQ(failures, 2u) << text;
}

// Not root: refused once the customization is read, before the plugin is
// touched or a log is set up, even when the plugin would fail.
TEST_F(HelperStartTest, NotRootIsRefusedBeforeThePluginIsLoaded)
{
    // This plugin prints "plugin refuses to start" when it is created, as the table above expects,
    // so the absence of that text shows that the user check came first.
    const auto result = runHelper(OMTEST_HELPER, pluginDir("fails"), kOtherUid);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE((result.out + result.err).find("root required"), std::string::npos) << result.out << result.err;
    EXPECT_EQ((result.out + result.err).find("plugin refuses to start"), std::string::npos) << result.out;
    struct stat info {};
    // The log's folder would be created under the prefix, so its absence is checked on disk and
    // not through the log's text.
    EXPECT_NE(::stat(m_root.file("var/log/ombrix").c_str(), &info), 0) << "no log was set up";
}

TEST_F(HelperStartTest, RootListensOnThePluginsNameOrTheSharedHelpers)
{
    struct Row {
        const char* name;
        std::string libraryPath;
        std::string service;
        // The name that must stay unused: each row swaps the two, so a helper listening on both
        // would fail.
        std::string notService;
    };
    const Row rows[] = {
        {"own helper", "", "omvpn-service-helper", "com.example.shared-helper"},
        {"shared helper", pluginDir("shared"), "com.example.shared-helper", "omvpn-service-helper"},
    };
    const std::string version = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "Version");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        startHelper(row.libraryPath);
        ASSERT_TRUE(waitListening(row.service)) << log();
        struct stat info {};
        // Checked only after the wanted name is listening; earlier, a missing socket could just
        // mean that the helper was not ready.
        EXPECT_NE(::stat(socketPath(row.notService).c_str(), &info), 0);
        const auto client = runClient(0, {"--service", row.service, "getVersionAndEndpointWithReply:", "[]"});
        EXPECT_EQ(client.exitCode, 0) << client.out << client.err;
        EXPECT_NE(client.out.find("\"reply\":[\"" + version + "\",{\"endpoint\":"), std::string::npos) << client.out;
        // Tests both directions: the line must be there for the shared helper and absent for the
        // own one. The std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(logged("Shared HelperTool. So, using serviceNameOfSharedHelperTool."), row.name == std::string("shared helper"));
        // The helper is killed before its prefix is emptied and before the next row starts another
        // one in the same place.
        m_helper->kill(SIGKILL);
        m_helper.reset();
        EXPECT_EQ(std::system(("rm -rf '" + m_root.path() + "'/*").c_str()), 0);
    }
}

} // namespace
} // namespace helpertest
