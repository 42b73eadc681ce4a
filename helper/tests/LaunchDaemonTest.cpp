// The helper's launchd jobs: the six property lists as Python's plistlib
// reads them, and the job operations against the real supervisor and its
// tool, as root in a temporary root prefix.
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELHelperToolConnectionService.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/VELLaunchDaemonPlists.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "tests/support/LaunchdSupervisor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

using testsupport::LaunchdSupervisor;
using testsupport::readFile;
using testsupport::waitUntil;
using nlohmann::json;
using namespace std::chrono_literals;

// The expected lists are built from these values: config ends the service labels, DaemonPrefix
// begins the GUI and uninstall labels, SupportFolder is part of the admin folder. A change here
// has to be carried into the expected texts.
const CustomizationMap kInHouse = {{"config", "testcfg"},
                                   {"DaemonPrefix", "com.ombrix.testcfg"},
                                   {"BundleId", "com.ombrix.testcfg.app"},
                                   {"SupportFolder", "TestSupport"},
                                   {"UserAgentAppName", "omvel-test"},
                                   {"ServiceUserName", "jobuser"}};

class LaunchDaemonTest : public ::testing::Test {
protected:
    // A skip returns from SetUp before anything is installed, but gtest still calls TearDown, so
    // each step there has to work without its counterpart here.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        ::setenv("OMVPN_ROOT", m_launchd.root().c_str(), 1);
        installCustomizationMapForTesting(kInHouse);
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        // The tests look for lines of level 4 as well as warnings, so the threshold is lowered
        // before the sink is set.
        OM::Log::setLevel(OM::LogTrace);
        // Each stored line starts with its level as a number and a space, which is why tests
        // search for texts such as "4 enable:" or "2 launch:". The lock lets lines arrive from
        // other threads.
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += std::to_string(level) + " " + line + "\n";
        });
    }
    void TearDown() override
    {
        // The sink holds a pointer to this fixture, so it has to be gone before m_log and its
        // mutex are destroyed.
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
        ::unsetenv("OMVPN_ROOT");
    }
    // Searches everything logged since SetUp, as the text is not cleared in between. A line that
    // an earlier step has already written would satisfy a later check too, so the tests look for
    // texts that differ in path, level or exit code.
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log.find(text) != std::string::npos;
    }
    std::string log()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }
    // A program for jobs that runs until it is stopped.
    std::string sleeper()
    {
        // The exec makes sleep take the place of the shell, so the job is a single process and a
        // stop signal reaches it directly. Its 300 seconds outlast the 30-second waits of the
        // tests.
        const std::string path = m_launchd.file("jobs/sleeper.sh");
        testsupport::writeFile(path, "#!/bin/sh\nexec sleep 300\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // The folder the framework's files are looked for in: this program's.
    static std::string programFolder()
    {
        // The name passed is arbitrary, as only the folder part of the answer is used.
        return std::filesystem::path(getFrameworkFile("x")).parent_path().string();
    }

    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
    std::mutex m_logMutex;
    std::string m_log;
};

// Each list as plistlib reads it: key -> [type, value].
json readWithPython(const std::string& path)
{
    // The type is stored beside each value so that true and 1, or a string and a number, cannot
    // pass for each other. The lookup uses the exact type because Python's bool is a subclass of
    // int. A type outside the five raises an error, and the exit code reports it.
    const auto python = testsupport::run({"/usr/bin/python3", "-c", R"(
import json, plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML)
kind = {bool: "bool", int: "integer", str: "string", list: "array", dict: "dict"}
print(json.dumps({k: [kind[type(v)], v] for k, v in d.items()}))
)",
                                          path});
    // This check does not stop the test. The null JSON returned after a failure then fails the
    // caller's comparison as well, where parsing the empty output would throw.
    EXPECT_EQ(python.exitCode, 0) << path << ": " << python.err;
    return python.exitCode == 0 ? json::parse(python.out) : json();
}

TEST_F(LaunchDaemonTest, EveryPropertyListCarriesItsKeysWithTheirTypes)
{
    const std::string root = m_launchd.root();
    const std::string daemons = root + "/etc/ombrix/launchd/daemons";
    const std::string agents = root + "/etc/ombrix/launchd/agents";
    const std::string helperTool = root + "/usr/libexec/ombrix/omvpn-test-helper";
    const std::string app = root + "/opt/ombrix/Tavelo.app";
    const std::string admin = root + "/var/lib/ombrix/TestSupport/admin";
    const std::string bundleId = "com.ombrix.testcfg.assoc";

    std::string ikeProgram;
    ASSERT_TRUE(VELHelperToolConnectionService::copyIkeAgentPath(ikeProgram, "testcfg"));
    // Four levels above the framework's own folder, inside "Agents".
    const std::string expectedIke =
        (std::filesystem::path(programFolder()) / "../../../../Agents/omvpn-ike-agent.testcfg.macos.xpc/Contents/MacOS"
         / "omvpn-ike-agent.testcfg.macos")
            .lexically_normal()
            .string();
    // Normalising works on the text alone and needs no such folders on disk. From a program folder
    // /a/b/c/d/e the four steps up lead to /a, and the path goes on with /a/Agents.
    EXPECT_EQ(ikeProgram, expectedIke);
    EXPECT_EQ(ikeProgram.find(".."), std::string::npos);
    const std::string ikeAgent = std::filesystem::path(ikeProgram).filename().string();
    // The engine's path is handed to its list by the caller, so any path will do here. The
    // analytics path is worked out by the code under test and must therefore match the real
    // program folder.
    const std::string engine = root + "/framework/Helpers/omvpn-service";
    const std::string analytics = programFolder() + "/Helpers/omvpn-upstream";

    ASSERT_TRUE(createEngineServicePlist(daemons + "/omvpn-service.testcfg.plist", engine,
                                         root + "/var/lib/omvpn/jobuser", "jobuser", "omvpn-service.testcfg", bundleId));
    ASSERT_TRUE(createIkeAgentPlist(ikeAgent, ikeProgram, bundleId));
    ASSERT_TRUE(createGuiAgentPlist(app));
    ASSERT_TRUE(createUninstallAgentPlist(app, "omvpn-test-helper"));
    ASSERT_TRUE(createAnalyticsServicePlist(bundleId));
    ASSERT_TRUE(createHelperDaemonPlist("omvpn-test-helper", bundleId));
    // The file name carries the prefix "com.ombrix." before the agent's name, while the Label
    // inside the list is the bare name. The Mach service name has the prefix again.
    EXPECT_EQ(getIkeAgentPlistPath(), agents + "/com.ombrix." + ikeAgent + ".plist");

    // In these braces nlohmann makes an object of a list whose items are all pairs beginning with
    // a string, and an array of any other list. So {"bool", true} stays a pair, while a doubly
    // braced Mach service entry becomes a dictionary.
    const struct {
        const char* name;
        std::string path;
        json expected;
    } rows[] = {
        {"engine service", daemons + "/omvpn-service.testcfg.plist",
         {{"AmbientCapabilities", {"array", {"CAP_SYS_PTRACE", "CAP_DAC_READ_SEARCH"}}},
          {"AssociatedBundleIdentifiers", {"string", bundleId}},
          {"Label", {"string", "omvpn-service.testcfg"}},
          {"WorkingDirectory", {"string", root + "/var/lib/omvpn/jobuser"}},
          {"Program", {"string", engine}},
          {"ProgramArguments", {"array", {engine}}},
          {"RunAtLoad", {"bool", false}},
          {"ProcessType", {"string", "Adaptive"}},
          {"KeepAlive", {"bool", true}},
          {"MachServices", {"dict", {{"omvpn-service.testcfg", true}}}},
          {"UserName", {"string", "jobuser"}}}},
        {"IKE agent", getIkeAgentPlistPath(),
         {{"AssociatedBundleIdentifiers", {"string", bundleId}},
          {"Label", {"string", "omvpn-ike-agent.testcfg.macos"}},
          {"Program", {"string", ikeProgram}},
          {"ProgramArguments", {"array", {ikeProgram}}},
          {"ProcessType", {"string", "Adaptive"}},
          {"KeepAlive", {"dict", {{"SuccessfulExit", false}}}},
          {"MachServices", {"dict", {{"com.ombrix.omvpn-ike-agent.testcfg.macos", true}}}}}},
        {"GUI login agent", agents + "/com.ombrix.testcfg.gui.plist",
         {{"Label", {"string", "com.ombrix.testcfg.gui"}},
          {"WorkingDirectory", {"string", app + "/Contents/MacOS"}},
          {"Program", {"string", app + "/Contents/MacOS/Tavelo"}},
          {"ProgramArguments", {"array", {app + "/Contents/MacOS/Tavelo", "-m"}}},
          {"RunAtLoad", {"bool", true}},
          {"ProcessType", {"string", "Interactive"}},
          {"KeepAlive", {"bool", false}}}},
        {"uninstall agent", daemons + "/com.ombrix.testcfg.uninstall.plist",
         {{"Label", {"string", "com.ombrix.testcfg.uninstall"}},
          {"WatchPaths", {"array", {app}}},
          {"StandardOutPath", {"string", admin + "/Log/uninstall_std.log"}},
          {"StandardErrorPath", {"string", admin + "/Log/uninstall_err.log"}},
          {"WorkingDirectory", {"string", admin}},
          {"Program", {"string", helperTool}},
          {"ProgramArguments", {"array", {helperTool, "--uninstall"}}},
          {"RunAtLoad", {"bool", false}},
          {"ProcessType", {"string", "Interactive"}},
          {"KeepAlive", {"bool", false}}}},
        // An agent of the console user, run as that user.
        {"analytics agent", agents + "/omvpn-upstream.testcfg.plist",
         {{"AssociatedBundleIdentifiers", {"string", bundleId}},
          {"Label", {"string", "omvpn-upstream.testcfg"}},
          {"Program", {"string", analytics}},
          {"ProgramArguments", {"array", {analytics}}},
          {"ProcessType", {"string", "Adaptive"}},
          {"RunAtLoad", {"bool", true}},
          {"ExitTimeOut", {"integer", 5}},
          {"LowPriorityIO", {"bool", true}},
          {"KeepAlive", {"bool", false}},
          {"MachServices", {"dict", {{"omvpn-upstream.testcfg", true}}}}}},
        {"helper daemon", daemons + "/omvpn-test-helper.plist",
         {{"AssociatedBundleIdentifiers", {"string", bundleId}},
          {"Label", {"string", "omvpn-test-helper"}},
          {"Program", {"string", helperTool}},
          {"ProgramArguments", {"array", {helperTool}}},
          {"MachServices", {"dict", {{"omvpn-test-helper", true}}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Whole objects are compared, so a key too many fails just like a missing one or a wrong
        // type; the order of keys does not count.
        EXPECT_EQ(readWithPython(row.path), row.expected);
        struct stat info {};
        ASSERT_EQ(::stat(row.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        // The leading space is the one after the level number, so the line must begin with "Wrote"
        // while its level is left open.
        EXPECT_TRUE(logged(" Wrote " + row.path));
    }

    // Outside the in-house build there is no analytics service, and the IKE
    // agent lies in the application's own services folder.
    CustomizationMap outside = kInHouse;
    // Only this entry differs from the in-house map, so it alone decides both changes checked
    // below.
    outside["UserAgentAppName"] = "app";
    installCustomizationMapForTesting(outside);
    EXPECT_FALSE(createAnalyticsServicePlist(bundleId));
    ASSERT_TRUE(VELHelperToolConnectionService::copyIkeAgentPath(ikeProgram, "testcfg"));
    // The expected path now starts from the plugin's application path, no longer from the program
    // folder.
    const std::string application = OmVpnSDK::readString(OmVpnSDK::PluginStrings::AppPath);
    EXPECT_EQ(ikeProgram, (std::filesystem::path(application) / "Contents/XPCServices/omvpn-ike-agent.testcfg.macos.xpc"
                           / "Contents/MacOS/omvpn-ike-agent.testcfg.macos")
                              .lexically_normal()
                              .string());

    // A list that cannot be written is reported.
    testsupport::writeFile(root + "/blocker", "");
    // The parent of the target is a regular file, so the write fails even for root, whom missing
    // permissions would not stop.
    EXPECT_FALSE(createEngineServicePlist(root + "/blocker/x.plist", engine, "/", "jobuser", "x", bundleId));
    EXPECT_TRUE(logged("createEngineServicePlist: Failed to write " + root + "/blocker/x.plist"));
}

TEST_F(LaunchDaemonTest, LabelIsReadFromTheListOrLoggedAsMissing)
{
    const std::string folder = m_launchd.file("jobs");
    testsupport::writeFile(folder + "/labelled.plist", "<plist><dict><key>Label</key><string>a.b</string></dict></plist>");
    testsupport::writeFile(folder + "/unlabelled.plist", "<plist><dict><key>Program</key><string>/x</string></dict></plist>");
    testsupport::writeFile(folder + "/array.plist", "<plist><array><string>a.b</string></array></plist>");
    testsupport::writeFile(folder + "/number.plist", "<plist><dict><key>Label</key><integer>3</integer></dict></plist>");
    // An empty label stands for every kind of failure: no such key, a top level that is no
    // dictionary, a label that is no string, and no file. The loop expects the same "could not be
    // found" line for each of them.
    const struct {
        const char* file;
        std::string label;
    } rows[] = {{"labelled.plist", "a.b"}, {"unlabelled.plist", ""}, {"array.plist", ""}, {"number.plist", ""},
                {"missing.plist", ""}};
    for (const auto& row : rows) {
        const std::string path = folder + "/" + row.file;
        EXPECT_EQ(getLabelFromPlist(path), row.label) << row.file;
        EXPECT_TRUE(logged(row.label.empty() ? "getLabelFromPlist: Plist:" + path + " Label: could not be found."
                                             : "getLabelFromPlist: Plist:" + path + " Label:" + row.label))
            << row.file;
    }
    // An empty label has to give an empty path; joining it blindly would name a file called
    // ".plist".
    EXPECT_EQ(getLaunchDaemonPlistPath(""), "");
    EXPECT_EQ(getLaunchDaemonPlistPath("x.y"), m_launchd.daemonsFolder() + "/x.y.plist");
    EXPECT_EQ(getHelperToolPath("tool"), m_launchd.root() + "/usr/libexec/ombrix/tool");
}

TEST_F(LaunchDaemonTest, ListWithoutLabelRunsNoLaunchctl)
{
    // A tool that only records that it ran.
    const std::string record = m_launchd.file("jobs/launchctl-ran");
    // The path is unlinked before it is written, so if a link stands there the script replaces the
    // link and not the file it leads to.
    const std::string tool = m_launchd.file("usr/sbin/omvpn-launchctl");
    ::unlink(tool.c_str());
    // Each run appends its arguments as one line, so the record shows how often the tool ran and
    // in what order. The script ends with the status of echo, 0, which the caller takes as
    // success.
    testsupport::writeFile(tool, "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
    ::chmod(tool.c_str(), 0755);
    const std::string unlabelled = m_launchd.file("jobs/unlabelled.plist");
    testsupport::writeFile(unlabelled, "<plist><dict><key>Program</key><string>/bin/true</string></dict></plist>");
    EXPECT_FALSE(VELLaunchDaemon::launchPlist(unlabelled, "system"));
    // The record file comes into being with the tool's first run, so its absence means that not
    // even the enable step was tried.
    EXPECT_FALSE(std::filesystem::exists(record));
    // The same tool does run for a list with a label.
    const std::string labelled = m_launchd.file("jobs/labelled.plist");
    testsupport::writeFile(labelled, "<plist><dict><key>Label</key><string>x.y</string></dict></plist>");
    EXPECT_TRUE(VELLaunchDaemon::launchPlist(labelled, "system"));
    // The job is enabled first and bootstrapped second. The enable call names the job by domain
    // and label, the bootstrap call by domain and file.
    EXPECT_EQ(readFile(record), "enable system/x.y\nbootstrap system " + labelled + "\n");
}

TEST_F(LaunchDaemonTest, JobsAreLaunchedCheckedAndRemovedThroughTheSupervisor)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    const std::string program = sleeper();
    const std::string plist = getLaunchDaemonPlistPath("omvpn-service.testcfg");
    ASSERT_TRUE(createEngineServicePlist(plist, program, m_launchd.file("jobs"), "jobuser", "omvpn-service.testcfg",
                                         "com.ombrix.testcfg.assoc"));
    // Given only a label and true, the object takes the system domain and works out the list's
    // path from the label.
    const VELLaunchDaemon engine("omvpn-service.testcfg", true);
    EXPECT_EQ(engine.mPlistPath(), plist);
    EXPECT_EQ(engine.mDomain(), "system");
    // The list is already on disk here, so being installed means being loaded in the supervisor
    // and not having a file.
    EXPECT_FALSE(engine.isInstalled());
    EXPECT_FALSE(engine.isRunning());

    ASSERT_TRUE(engine.launch()) << log() << m_launchd.log();
    EXPECT_TRUE(logged("4 enable: mDaemonName:omvpn-service.testcfg, enable exit code:0"));
    EXPECT_TRUE(logged("4 launch: plist:" + plist + ", bootstrap exit code:0"));
    EXPECT_TRUE(engine.isInstalled());
    // Loading and starting are separate steps, so the running state is waited for while the
    // installed state is checked at once. The list says RunAtLoad false; it is KeepAlive that
    // brings the program up.
    EXPECT_TRUE(waitUntil([&] { return engine.isRunning(); }, 30s)) << m_launchd.log();
    EXPECT_TRUE(logged("isRunning: daemon:omvpn-service.testcfg, list exit code:0, op:{"));

    // A bootstrap that fails after a good enable fails the launch.
    EXPECT_FALSE(engine.launch());
    EXPECT_TRUE(logged("2 launch: plist:" + plist + ", bootstrap exit code:17"));

    // Loaded, but nothing runs: the helper's own job has no reason to start.
    ASSERT_TRUE(createHelperDaemonPlist("omvpn-test-helper", "com.ombrix.testcfg.assoc"));
    // This list has neither RunAtLoad nor KeepAlive, only a Mach service, so the job stays loaded
    // without a process until something asks for that service.
    const VELLaunchDaemon helper("omvpn-test-helper", true);
    ASSERT_TRUE(helper.launch());
    EXPECT_TRUE(helper.isInstalled());
    EXPECT_FALSE(helper.isRunning());

    // A job of a gui domain is looked for in "system" all the same.
    const VELLaunchDaemon guiRecord("omvpn-service.testcfg", false, plist, "gui/65534");
    EXPECT_TRUE(guiRecord.isInstalled());

    EXPECT_TRUE(VELLaunchDaemon::unlaunchPlist(plist, "system"));
    EXPECT_TRUE(logged("4 unlaunchPlist: plistPath:" + plist + ", bootout exit code:0"));
    EXPECT_FALSE(engine.isInstalled());
    // Nothing is loaded under that label any more, so the second removal fails and is logged at
    // level 2 with its own exit code, 113.
    EXPECT_FALSE(VELLaunchDaemon::unlaunchPlist(plist, "system"));
    EXPECT_TRUE(logged("2 unlaunchPlist: plistPath:" + plist + ", bootout exit code:113"));

    // Takes the label, where unlaunchPlist takes the path of the list and a domain.
    VELLaunchDaemon::removePlist("omvpn-test-helper");
    EXPECT_TRUE(logged("4 removePlist: label:omvpn-test-helper, remove exit code:0"));
    EXPECT_FALSE(helper.isInstalled());

    // Without the supervisor every question is answered "no".
    ASSERT_TRUE(engine.launch());
    ASSERT_TRUE(waitUntil([&] { return engine.isRunning(); }, 30s));
    EXPECT_EQ(m_launchd.terminate(), 0);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(logged("isRunning: daemon:omvpn-service.testcfg, list exit code:69"));
    EXPECT_FALSE(engine.isInstalled());
}

TEST_F(LaunchDaemonTest, GuiAgentNeedsTheConsoleUser)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    ASSERT_TRUE(createIkeAgentPlist("omvpn-ike-agent.testcfg.macos", sleeper(), "com.ombrix.testcfg.assoc"));
    const std::string domain = "gui/" + std::to_string(LaunchdSupervisor::kNobodyUid);
    // Nobody has a console session yet, so the gui domain does not exist for the supervisor and
    // the bootstrap is refused.
    EXPECT_FALSE(VELLaunchDaemon::launchPlist(getIkeAgentPlistPath(), domain));
    EXPECT_TRUE(logged("2 launch: plist:" + getIkeAgentPlistPath() + ", bootstrap exit code:125"));
    EXPECT_NE(m_launchd.log().find("no console session"), std::string::npos);

    m_launchd.setConsoleUser(LaunchdSupervisor::kNobodyUid);
    std::string name;
    // Both ids start as root's, which differ from the expected ones, so a call that returned true
    // without filling them would be noticed.
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(getCurrentUser(name, uid, gid));
    EXPECT_EQ(uid, LaunchdSupervisor::kNobodyUid);
    EXPECT_EQ(gid, static_cast<gid_t>(65534));
    EXPECT_FALSE(name.empty());
    // The domain is built from the uid just reported, so the lookup and the launch have to agree
    // on the same user.
    EXPECT_TRUE(VELLaunchDaemon::launchPlist(getIkeAgentPlistPath(), "gui/" + std::to_string(uid)))
        << m_launchd.log();

    m_launchd.clearConsoleUser();
    // The name still holds the user found above, so the check after this one shows that a failed
    // lookup empties it.
    EXPECT_FALSE(getCurrentUser(name, uid, gid));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(logged("3 getCurrentUser: Unable to get current user"));
    // At the login window the console belongs to no person, so that name is turned into an empty
    // one while others pass unchanged.
    EXPECT_EQ(consoleUserName("loginwindow"), "");
    EXPECT_EQ(consoleUserName("alice"), "alice");
}

TEST_F(LaunchDaemonTest, HelperJobIsReportedInstalledOnlyOnceLoaded)
{
    ASSERT_TRUE(m_launchd.start()) << m_launchd.log();
    // The shared service name comes first and the tool's own name is the fallback. The test needs
    // the same name as the function under test, or it would load one job and ask about another.
    std::string name = OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName);
    if (name.empty())
        name = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    ASSERT_FALSE(name.empty());
    EXPECT_FALSE(VELHelperTool::isHelperLaunchDaemonInstalled());
    EXPECT_TRUE(logged("isHelperLaunchDaemonInstalled: Daemon:" + name + " not installed"));
    ASSERT_TRUE(createHelperDaemonPlist(name, "com.ombrix.testcfg.assoc"));
    // Writing the list alone would not be enough: the answer changes once the job is loaded, and
    // no process of the helper has to run for it.
    ASSERT_TRUE(VELLaunchDaemon(name, true).launch());
    EXPECT_TRUE(VELHelperTool::isHelperLaunchDaemonInstalled());
    EXPECT_TRUE(logged("isHelperLaunchDaemonInstalled: Daemon:" + name + " is installed"));
}

} // namespace
