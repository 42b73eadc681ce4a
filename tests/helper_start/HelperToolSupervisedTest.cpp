// The helper tool as the job supervisor starts it, in a temporary root
// prefix with the real supervisor: the analytics agent runs for the console
// user as that user (a job of the user's gui domain, as the helper framework
// writes it), the helper tool is started without arguments from its
// property list, scans the crash reports once (a report python3 wrote with a
// chosen time reaches the console user's agent, which admits the tool,
// installed set-group-ID, by the product's group and caches the crash event
// for upload) and then serves the framework's clients on its own published
// name.
// The agent uses the build's own customization, so what it admits is what
// the product admits.
#include "platform/launchd/PropertyList.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/LaunchdSupervisor.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <sstream>

namespace helpertest {
namespace {

using testsupport::LaunchdSupervisor;
using testsupport::readFile;
using testsupport::waitUntil;
using Plist = OM::PlistValue;
using Dictionary = OM::PlistValue::Dictionary;
using Array = OM::PlistValue::Array;
using namespace std::chrono_literals;

constexpr uid_t kServiceUid = 54321;
// Console users: accounts every Debian system has (the console's user is
// looked up in the system's accounts), with homes in the prefix.
constexpr uid_t kAlice = 65534;
constexpr uid_t kBob = 1;
constexpr int64_t kDay = 86400;

std::string customization(const std::string& key)
{
    return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
}

// Whether `node` holds, at any depth, an object with both texts.
bool holdsCrash(const nlohmann::json& node, const std::string& message, const std::string& stacktrace)
{
    if (node.is_object()) {
        if (node.value("message", "") == message && node.value("stacktrace", "") == stacktrace)
            return true;
        for (const auto& item : node.items())
            if (holdsCrash(item.value(), message, stacktrace))
                return true;
    } else if (node.is_array()) {
        for (const auto& item : node)
            if (holdsCrash(item, message, stacktrace))
                return true;
    }
    return false;
}

class HelperToolSupervisedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the supervisor and the helper run as root";
        namespace fs = std::filesystem;
        // The service user, and Bob (Alice is the prefix's "nobody").
        appendTo("etc/passwd", serviceUser() + ":x:54321:54321::" + serviceHome() + ":/usr/sbin/nologin\n"
                                   "daemon:x:1:1::" + home(kBob) + ":/usr/sbin/nologin\n");
        appendTo("etc/group", serviceUser() + ":x:54321:\ndaemon:x:1:\n"
                                  + testsupport::clientGroupLine(customization("config")));
        fs::create_directories(file("etc/ombrix"));
        testsupport::writeFile(file("etc/ombrix/oslog.conf"), "* debug\nsyslog off\n");
        // Every job writes its own log file into the log folder.
        fs::create_directories(file("var/log/ombrix"));
        ::chmod(file("var/log/ombrix").c_str(), 01777);
        const std::pair<std::string, uid_t> owned[] = {{serviceHome(), kServiceUid},
                                                       {home(kAlice), kAlice},
                                                       {home(kBob), kBob},
                                                       {"/run/user/" + std::to_string(kAlice), kAlice},
                                                       {"/run/user/" + std::to_string(kBob), kBob}};
        for (const auto& [folder, owner] : owned) {
            fs::create_directories(file(folder));
            ASSERT_EQ(::chown(file(folder).c_str(), owner, owner), 0);
            ::chmod(file(folder).c_str(), 0700);
        }
        fs::create_directories(file("opt/ombrix/Tavelo.app"));

        // Uploads go to a loopback port that refuses them, so the crash
        // event stays in the service's cache, where the test reads it.
        m_refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(m_refusing, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::getsockname(m_refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_now = static_cast<int64_t>(std::time(nullptr));
        seed("DPUrl", "string", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
        // A scan three days ago: the reports of the last day are new.
        seed("LastCrashLogScanTime", "integer64", m_now - 3 * kDay);
        seed("LogLevel", "integer", 6);

        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}})) << m_launchd.log();
        ::setenv("OMVPN_ROOT", m_launchd.root().c_str(), 1);
    }
    void TearDown() override
    {
        m_launchd.stop();
        ::unsetenv("OMVPN_ROOT");
        if (m_refusing >= 0)
            ::close(m_refusing);
    }

    std::string file(const std::string& relative) const { return m_launchd.file(relative); }
    static std::string serviceUser() { return "_omvpn_" + customization("config"); }
    static std::string serviceHome() { return "/var/lib/omvpn/" + customization("config"); }
    static std::string analyticsName() { return "omvpn-upstream." + customization("config"); }
    static std::string helperName() { return "omvpn-service-helper"; }
    static std::string home(uid_t user) { return user == kAlice ? "/nonexistent" : "/home/daemon"; }
    std::string agentSocket(uid_t user) const
    {
        return file("run/user/" + std::to_string(user) + "/ombrix/" + analyticsName() + ".sock");
    }

    void appendTo(const std::string& relative, const std::string& text)
    {
        ASSERT_TRUE(testsupport::writeFile(file(relative), readFile(file(relative)) + text));
    }
    void seed(const std::string& key, const std::string& type, const nlohmann::json& value)
    {
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(file("var/lib/ombrix/preferences"), customization("BundleId"),
                                                        key, type, value));
    }

    // Every log file of the prefix, the service's and the helper's.
    // The root programs' log folder and the console user's own, where her
    // analytics agent logs.
    std::string logs() const
    {
        std::string text;
        for (const std::string& folder : {file("var/log/ombrix"), file(home(kAlice) + "/.local/state/ombrix/log")}) {
            if (DIR* dir = ::opendir(folder.c_str())) {
                while (dirent* entry = ::readdir(dir))
                    if (entry->d_name[0] != '.')
                        text += readFile(folder + "/" + entry->d_name);
                ::closedir(dir);
            }
        }
        return text;
    }
    size_t count(const std::string& text) const
    {
        const std::string all = logs();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    // The analytics agent, as the helper framework writes it, loaded for
    // `user` at the console; the test waits until it serves its user's name.
    void bootAgent(uid_t user)
    {
        const std::string plist = m_launchd.agentsFolder() + "/" + analyticsName() + ".plist";
        std::string error;
        ASSERT_TRUE(OM::PropertyList::writeFile(
            plist,
            Plist(Dictionary{{"Label", analyticsName()},
                             {"Program", OMTEST_UPSTREAM},
                             {"ProgramArguments", Array{Plist(OMTEST_UPSTREAM)}},
                             {"RunAtLoad", true},
                             {"ExitTimeOut", 5},
                             {"KeepAlive", false},
                             {"MachServices", Dictionary{{analyticsName(), true}}},
                             {"StandardErrorPath", file("jobs/upstream-" + std::to_string(user) + ".err")}}),
            error))
            << error;
        m_launchd.setConsoleUser(user);
        const std::string domain = "gui/" + std::to_string(user);
        const auto booted = m_launchd.launchctl({"bootstrap", domain, plist});
        ASSERT_EQ(booted.exitCode, 0) << booted.out << booted.err << m_launchd.log();
        ASSERT_TRUE(waitUntil([&] { struct stat s; return ::lstat(agentSocket(user).c_str(), &s) == 0; }, 20s))
            << logs() << readFile(file("jobs/upstream-" + std::to_string(user) + ".err")) << m_launchd.log();
        // The agent is its user's: the process and the name it serves.
        const auto printed = m_launchd.launchctl({"print", domain + "/" + analyticsName()});
        const size_t at = printed.out.find("pid = ");
        ASSERT_NE(at, std::string::npos) << printed.out;
        struct stat info {};
        ASSERT_EQ(::stat(("/proc/" + std::to_string(std::stol(printed.out.substr(at + 6)))).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user);
        ASSERT_EQ(::lstat(agentSocket(user).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user);
    }

    // The helper's own daemon, as the framework writes it: started without
    // arguments.
    void bootHelper()
    {
        // Installed set-group-ID, as the set-up leaves it (the agents know
        // root's helper tool by its group), with the build's framework where
        // a tool beside the build's finds it.
        const std::string tools = file("tool/bin");
        std::filesystem::create_directories(tools);
        const std::string helperTool = tools + "/" + helperName();
        for (const char* suffix : {"", ".sig"})
            std::filesystem::copy_file(std::string(OMTEST_HELPER) + suffix, helperTool + suffix);
        ASSERT_TRUE(testsupport::makeSetGid(helperTool));
        const std::string built = std::filesystem::path(OMTEST_HELPER).parent_path().string();
        std::filesystem::create_directory_symlink(built + "/../OmVpnHelper.framework", file("tool/OmVpnHelper.framework"));
        const std::string plist = m_launchd.daemonsFolder() + "/" + helperName() + ".plist";
        std::string error;
        ASSERT_TRUE(OM::PropertyList::writeFile(plist,
                                                Plist(Dictionary{{"Label", helperName()},
                                                                 {"Program", helperTool},
                                                                 {"ProgramArguments", Array{Plist(helperTool)}},
                                                                 {"MachServices", Dictionary{{helperName(), true}}},
                                                                 {"RunAtLoad", true},
                                                                 {"StandardErrorPath", file("jobs/helper.err")}}),
                                                error))
            << error;
        const auto booted = m_launchd.launchctl({"bootstrap", "system", plist});
        ASSERT_EQ(booted.exitCode, 0) << booted.out << booted.err << m_launchd.log();
        ASSERT_TRUE(waitUntil([&] { return count("Init with app path completed") > 0; }, 30s))
            << logs() << readFile(file("jobs/helper.err")) << m_launchd.log();
    }

    // python3 writes the report and gives it its modification time.
    void writeReport(const std::string& relative, const std::string& content, int64_t when)
    {
        const auto written = testsupport::run(
            {"/usr/bin/python3", "-c",
             "import os,sys\n"
             "path, when = sys.argv[1], int(sys.argv[2])\n"
             "os.makedirs(os.path.dirname(path), exist_ok=True)\n"
             "with open(path, 'w') as f: f.write(sys.stdin.read())\n"
             "os.utime(path, (when, when))\n",
             file(relative), std::to_string(when)},
            content);
        ASSERT_EQ(written.exitCode, 0) << written.err;
    }

    // The crash events the agent of a user holds for upload, from its cache file.
    std::vector<nlohmann::json> cached(uid_t user) const
    {
        const std::string home = HelperToolSupervisedTest::home(user);
        std::vector<nlohmann::json> records;
        std::istringstream lines(readFile(file(home + "/.local/share/ombrix/" + customization("SupportFolder")
                                               + "/upstream/DataPipeline.cache")));
        for (std::string line; std::getline(lines, line);) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded())
                records.push_back(std::move(record));
        }
        return records;
    }

    bool holdsCrashEvent(uid_t user, const std::string& message, const std::string& stacktrace) const
    {
        for (const auto& record : cached(user))
            if (holdsCrash(record, message, stacktrace))
                return true;
        return false;
    }

    testsupport::RunResult runClient(uid_t uid, const std::vector<std::string>& calls) const
    {
        std::vector<std::string> argv;
        if (uid != 0) {
            const std::string id = std::to_string(uid);
            argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
        }
        argv.push_back(uid != 0 ? testsupport::setGidCopy(OMTEST_CLIENT) : std::string(OMTEST_CLIENT));
        argv.insert(argv.end(), calls.begin(), calls.end());
        testsupport::RunOptions options;
        options.env = {{"OMVPN_ROOT", m_launchd.root()}, {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}};
        options.timeout = 30s;
        return testsupport::run(argv, options);
    }

    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
    int m_refusing = -1;
    int64_t m_now = 0;
};

TEST_F(HelperToolSupervisedTest, StartedByTheSupervisorItScansOnceThenServesTheFrameworksClients)
{
    const std::string type = "supervised crash " + std::to_string(::getpid());
    const std::string report = "Process: omvpn-service [7]\nException Type: EXC_BAD_ACCESS\n"
                               "Application Specific Information:\n" + type + "\n";
    writeReport("var/crash/omvpn-service_2026-01-01-000001_host.crash", report, m_now - kDay);
    bootAgent(kAlice);

    bootHelper();
    // The scan ran once and sent the one new report, as the crash event the
    // console user's agent caches with both texts: the agent admitted the
    // tool (root) by the product's group it runs set-group-ID to.
    const std::string text = "Process: omvpn-service [7]\nException Type: EXC_BAD_ACCESS\n"
                             "Application Specific Information:\n" + type;
    ASSERT_TRUE(waitUntil([&] { return holdsCrashEvent(kAlice, type, text); }, 20s)) << logs();
    EXPECT_EQ(count("found 1 crash logs"), 1u) << logs();
    EXPECT_EQ(count("trackCrash: crash, message " + std::to_string(type.size()) + " bytes"), 1u) << logs();
    EXPECT_EQ(count("Invalid signature"), 0u) << logs();

    // Being root admits nobody: a root program not installed as the
    // product's (the signed test client as built) is refused, and its event
    // goes nowhere.
    testsupport::RunOptions options;
    options.env = {{"OMVPN_ROOT", m_launchd.root()}, {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}};
    options.timeout = 30s;
    const auto intruder = testsupport::run({OMTEST_ANALYTICS_CLIENT, "--analytics", analyticsName(), "--user",
                                            std::to_string(kAlice), "--call", "trackCrashEvent:stacktrace:",
                                            "[\"root intruder\", \"x\"]"},
                                           options);
    // (A served client's barrier is answered: "unknown selector".)
    EXPECT_EQ(intruder.out.find("unknown selector"), std::string::npos) << "served:\n" << intruder.out;
    ASSERT_TRUE(waitUntil(
        [&] { return count("uid 0 gid 0: it does not run as the group " + serviceUser() + "_clients") == 1; }, 20s))
        << logs();
    EXPECT_FALSE(holdsCrashEvent(kAlice, "root intruder", "x"));

    // Then the framework serves its clients on the helper's published name:
    // root in the user role, the service user in the service role.
    const std::string version = customization("Version");
    const auto asRoot = runClient(0, {"getVersionAndEndpointWithReply:", "[]"});
    EXPECT_EQ(asRoot.exitCode, 0) << asRoot.out << asRoot.err << logs();
    EXPECT_NE(asRoot.out.find("\"reply\":[\"" + version + "\""), std::string::npos) << asRoot.out;
    const auto asService = runClient(kServiceUid, {"getKillSwitchStatusWithReply:", "[]"});
    EXPECT_EQ(asService.exitCode, 0) << asService.out << asService.err << logs();
    EXPECT_NE(asService.out.find("\"reply\":[false]"), std::string::npos) << asService.out;
    struct stat info {};
    EXPECT_EQ(::lstat(file("run/ombrix/" + helperName() + ".sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    // Still one scan: serving clients starts none.
    EXPECT_EQ(count("found 1 crash logs"), 1u);
}

// With two users' agents running, the tool's crash event goes to the agent
// of the user at the console alone.
TEST_F(HelperToolSupervisedTest, OnlyTheConsoleUsersAgentGetsTheCrashEvent)
{
    const std::string type = "console crash " + std::to_string(::getpid());
    writeReport("var/crash/omvpn-service_2026-01-01-000001_host.crash",
                "Process: omvpn-service [7]\nApplication Specific Information:\n" + type + "\n", m_now - kDay);
    bootAgent(kAlice);
    bootAgent(kBob);  // Bob has the console now; Alice's agent still runs
    bootHelper();
    const std::string text = "Process: omvpn-service [7]\nApplication Specific Information:\n" + type;
    ASSERT_TRUE(waitUntil([&] { return holdsCrashEvent(kBob, type, text); }, 20s)) << logs();
    EXPECT_EQ(count("found 1 crash logs"), 1u) << logs();
    EXPECT_FALSE(holdsCrashEvent(kAlice, type, text));
}

} // namespace
} // namespace helpertest
