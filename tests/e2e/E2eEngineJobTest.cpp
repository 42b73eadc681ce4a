// The engine as the job the helper's set-up makes of it: the product
// installed into a temporary root prefix as the build installs it, set up by
// the framework's exported operations, the job supervisor running the helper
// and the engine (as its service user) in a network namespace of the test's
// own. The engine's job keeps the capabilities with which Linux lets it read
// its clients' processes, so it serves the SDK's command-line client, as the
// set-up installed it (set-group-ID) and run by a plain user, whose SDK in
// turn takes the engine and the helper it may not look into by the accounts
// they run as; killed, the engine is started again by the supervisor and
// serves the same client again.
#include "platform/launchd/PropertyList.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/InstalledProduct.h"
#include "tests/support/LaunchdSupervisor.h"
#include "tests/support/PreferencesSeed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#if !defined(OMTEST_LAUNCHD) || !defined(OMTEST_SDKCLIENT) || !defined(OMTEST_HOST)
#error "the test needs the paths of the programs it runs"
#endif

namespace {

using namespace std::chrono_literals;
using testsupport::LaunchdSupervisor;
using json = nlohmann::json;

// A user who is neither root nor the engine's.
constexpr uid_t kPlainUid = 65534;

class E2eEngineJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        ASSERT_TRUE(m_ns.ok());
        m_wrapper = {"/usr/sbin/ip", "netns", "exec", m_ns.name()};
        // The accounts the set-up adds the service user to.
        testsupport::writeFile(m_launchd.file("etc/shadow"), "root:*:19000:0:99999:7:::\n");
        testsupport::writeFile(m_launchd.file("etc/gshadow"), "root:*::\n");
        testsupport::writeFile(m_launchd.file("etc/login.defs"), "USERGROUPS_ENAB yes\n");
        std::string error;
        ASSERT_TRUE(testsupport::installProduct(OMTEST_CMAKE, OMTEST_BUILD_DIR, root(), error)) << error;
        // The helper makes the engine's keychain only for a signed
        // application: a program the build signed (the SDK's client, with
        // its signature) stands in for the application's executable.
        const std::string application = root() + "/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo";
        for (const char* suffix : {"", ".sig"}) {
            const std::string copy = application + suffix;
            ASSERT_TRUE(testsupport::writeFile(copy, testsupport::readFile(std::string(OMTEST_SDKCLIENT) + suffix)));
            ::chmod(copy.c_str(), 0755);
        }
        m_domain = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId");
        m_config = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config");
        ASSERT_TRUE(testsupport::seedLoopbackGateway(root(), m_domain));
        ASSERT_TRUE(testsupport::seedNoCaptivePortalChecks(root(), m_domain));
        m_env = {{"OMVPN_ROOT", root()},
                 {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                 {"XDG_CONFIG_HOME", m_launchd.file("config")}};
        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}}, m_wrapper)) << m_launchd.log();
    }
    void TearDown() override { m_launchd.stop(); }

    const std::string& root() const { return m_launchd.root(); }
    testsupport::RunResult inNamespace(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s) const
    {
        std::vector<std::string> all = m_wrapper;
        all.insert(all.end(), argv.begin(), argv.end());
        testsupport::RunOptions options;
        options.env = m_env;
        options.timeout = limit;
        return testsupport::run(all, options);
    }
    // The helper as a daemon job of the supervisor, started at load, as
    // scripts/run has it.
    void runHelperAsJob()
    {
        const std::string label = OMTEST_HELPER_NAME;
        const std::string plist = m_launchd.daemonsFolder() + "/" + label + ".plist";
        std::string error;
        ASSERT_TRUE(OM::PropertyList::writeFile(
            plist,
            OM::PlistValue(OM::PlistValue::Dictionary{
                {"Label", label},
                {"ProgramArguments", OM::PlistValue::Array{root() + "/usr/libexec/ombrix/" + label}},
                {"RunAtLoad", true},
                {"StandardOutPath", m_launchd.file("helper.out")},
                {"StandardErrorPath", m_launchd.file("helper.out")}}),
            error))
            << error;
        ::chmod(plist.c_str(), 0644);
        const auto booted = m_launchd.launchctl({"bootstrap", "system", plist});
        ASSERT_EQ(booted.exitCode, 0) << booted.err << m_launchd.log();
        const std::string socket = root() + "/run/ombrix/" + label + ".sock";
        ASSERT_TRUE(testsupport::waitUntil([&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; }, 30s))
            << m_launchd.log() << testsupport::readFile(m_launchd.file("helper.out"));
    }
    // The SDK's command-line client where the set-up installed it (standing
    // in for the application's executable), run by a plain user with folders
    // of their own, initialises and turns the kill switch on or off; its
    // lines, one JSON object each.
    std::vector<json> sdkClient(const char* killSwitch)
    {
        const std::string client = root() + "/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo";
        for (const std::string& folder : {std::string("home/omvpn-user"), "run/user/" + std::to_string(kPlainUid)}) {
            const std::string path = root() + "/" + folder;
            std::filesystem::create_directories(path);
            EXPECT_EQ(::chown(path.c_str(), kPlainUid, kPlainUid), 0);
            EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
        }
        const std::string id = std::to_string(kPlainUid);
        const auto ran = inNamespace({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                      "/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=/home/omvpn-user",
                                      "XDG_RUNTIME_DIR=/run/user/" + id, client, "--time-limit", "60", "killswitch",
                                      killSwitch},
                                     180s);
        std::vector<json> lines;
        std::istringstream out(ran.out);
        for (std::string line; std::getline(out, line);) {
            json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object())
                lines.push_back(parsed);
        }
        m_lastClient = ran.out + ran.err;
        return lines;
    }
    static bool succeeded(const std::vector<json>& lines, const std::string& command)
    {
        for (const json& line : lines)
            if (line.value("command", std::string()) == command)
                return line.value("result", false);
        return false;
    }
    // The kill-switch setting as the engine stored it for every user (null
    // when absent).
    json storedKillSwitch() const
    {
        const json all = json::parse(testsupport::readFile(root() + "/var/lib/ombrix/preferences/" + m_domain + ".json"),
                                     nullptr, false);
        return all.is_object() && all.contains("KillSwitchEnabled") ? all["KillSwitchEnabled"].value("value", json())
                                                                    : json();
    }
    // The engine's job started as `pid` wrote its log's opening line into
    // the product's system log, as its service user.
    bool loggedItsStart(int pid) const
    {
        std::istringstream log(testsupport::readFile(root() + "/var/log/ombrix/OmVpn.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find(" " + std::to_string(pid) + ":") != std::string::npos
                && line.find("[service] ***  LOGGING STARTED  ***") != std::string::npos)
                return true;
        return false;
    }
    std::string diagnostics() const
    {
        return "client:\n" + m_lastClient + "supervisor:\n" + m_launchd.log() + "engine and helper:\n"
            + testsupport::readFile(root() + "/var/log/ombrix/OmVpn.log");
    }

    testsupport::NetNamespace m_ns;
    std::vector<std::string> m_wrapper;
    std::map<std::string, std::string> m_env;
    std::string m_domain;
    std::string m_config;
    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
    std::string m_lastClient;
};

TEST_F(E2eEngineJobTest, TheEnginesJobServesTheSdkClientAlsoAfterTheSupervisorRestartedIt)
{
    // The set-up as the installer runs it, with the framework installed in
    // the prefix (not the build's, beside the host program): the engine's
    // job then runs the installed engine, the one the helper lets read the
    // engine's key.
    const auto installed = inNamespace(
        {"/usr/bin/env", "LD_LIBRARY_PATH=" + root() + "/var/lib/omvpn/" + m_config + "/Frameworks/OmVpnHelper.framework/Versions/A",
         OMTEST_HOST, "initialize", "install"});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err << diagnostics();
    ASSERT_NO_FATAL_FAILURE(runHelperAsJob());
    const std::string engine = OMTEST_SERVICE_NAME;
    int first = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (first = m_launchd.jobPid(engine)) != 0; }, 30s)) << diagnostics();
    // The job's own capabilities, and no others of root's.
    EXPECT_EQ(testsupport::readFile("/proc/" + std::to_string(first) + "/cmdline").find(root()), 0u)
        << "the job runs the installed engine";
    const std::string status = testsupport::readFile("/proc/" + std::to_string(first) + "/status");
    EXPECT_NE(status.find("CapAmb:\t0000000000080004"), std::string::npos) << status;
    EXPECT_NE(status.find("CapEff:\t0000000000080004"), std::string::npos) << status;
    // Its own lines reach its log.
    EXPECT_TRUE(testsupport::waitUntil([&] { return loggedItsStart(first); }, 30s)) << diagnostics();

    // The set-up installed the application's executable set-group-ID.
    struct stat application {};
    ASSERT_EQ(::stat((root() + "/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo").c_str(), &application), 0);
    EXPECT_EQ(application.st_mode & 07777, 02755u);
    // Served: the engine takes the client's command and stores its setting.
    auto served = sdkClient("on");
    EXPECT_TRUE(succeeded(served, "initialize")) << diagnostics();
    EXPECT_TRUE(succeeded(served, "killswitch")) << diagnostics();
    EXPECT_TRUE(testsupport::waitUntil([&] { return storedKillSwitch() == json(true); }, 20s)) << diagnostics();

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    int second = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (second = m_launchd.jobPid(engine)) != 0 && second != first; }, 30s))
        << diagnostics();
    EXPECT_TRUE(testsupport::waitUntil([&] { return loggedItsStart(second); }, 30s)) << diagnostics();
    served = sdkClient("off");
    EXPECT_TRUE(succeeded(served, "initialize")) << diagnostics();
    EXPECT_TRUE(succeeded(served, "killswitch")) << diagnostics();
    EXPECT_TRUE(testsupport::waitUntil([&] { return storedKillSwitch() == json(false); }, 20s)) << diagnostics();
}

} // namespace
