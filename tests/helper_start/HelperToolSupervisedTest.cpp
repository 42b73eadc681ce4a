// The helper tool as the job supervisor starts it, in a temporary root
// prefix with the real supervisor: the analytics service runs as the
// service user on the system-wide name the supervisor publishes for it, the
// helper tool is started without arguments from its property list, scans
// the crash reports once (a report python3 wrote with a chosen time reaches
// the real service, which caches the crash event for upload) and then serves
// the framework's clients on its own published name.
#include "platform/launchd/PropertyList.h"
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
constexpr uid_t kStrangerUid = 54323;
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
        // The service user, and a user that is neither root nor it.
        appendTo("etc/passwd", serviceUser() + ":x:54321:54321::" + serviceHome() + ":/usr/sbin/nologin\n"
                                   "stranger:x:54323:54323::/var/lib/omvpn/stranger:/usr/sbin/nologin\n");
        appendTo("etc/group", serviceUser() + ":x:54321:\nstranger:x:54323:\n");
        fs::create_directories(file("etc/ombrix"));
        testsupport::writeFile(file("etc/ombrix/oslog.conf"), "* debug\nsyslog off\n");
        // Every job writes its own log file into the log folder.
        fs::create_directories(file("var/log/ombrix"));
        ::chmod(file("var/log/ombrix").c_str(), 01777);
        for (const std::string& folder : {serviceHome(), std::string("/var/lib/omvpn/stranger")}) {
            fs::create_directories(file(folder));
            const uid_t owner = folder == serviceHome() ? kServiceUid : kStrangerUid;
            ASSERT_EQ(::chown(file(folder).c_str(), owner, owner), 0);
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
    std::string logs() const
    {
        std::string text;
        if (DIR* dir = ::opendir(file("var/log/ombrix").c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    text += readFile(file("var/log/ombrix/") + entry->d_name);
            ::closedir(dir);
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

    // The analytics job, as the helper framework writes it, running as
    // `user`; the test waits until it serves its published name.
    void bootAnalytics(const std::string& user, const std::string& home)
    {
        const std::string plist = m_launchd.daemonsFolder() + "/" + analyticsName() + ".plist";
        std::string error;
        ASSERT_TRUE(OM::PropertyList::writeFile(
            plist,
            Plist(Dictionary{{"Label", analyticsName()},
                             {"WorkingDirectory", file(home)},
                             {"Program", OMTEST_UPSTREAM},
                             {"ProgramArguments", Array{Plist(OMTEST_UPSTREAM)}},
                             {"RunAtLoad", true},
                             {"ExitTimeOut", 5},
                             {"KeepAlive", false},
                             {"MachServices", Dictionary{{analyticsName(), true}}},
                             {"UserName", user},
                             {"StandardErrorPath", file("jobs/upstream.err")}}),
            error))
            << error;
        const auto booted = m_launchd.launchctl({"bootstrap", "system", plist});
        ASSERT_EQ(booted.exitCode, 0) << booted.out << booted.err << m_launchd.log();
        ASSERT_TRUE(waitUntil([&] { return count("Starting XPC service: " + analyticsName()) > 0; }, 20s))
            << logs() << readFile(file("jobs/upstream.err")) << m_launchd.log();
    }

    // The helper's own daemon, as the framework writes it: started without
    // arguments.
    void bootHelper()
    {
        const std::string plist = m_launchd.daemonsFolder() + "/" + helperName() + ".plist";
        std::string error;
        ASSERT_TRUE(OM::PropertyList::writeFile(plist,
                                                Plist(Dictionary{{"Label", helperName()},
                                                                 {"Program", OMTEST_HELPER},
                                                                 {"ProgramArguments", Array{Plist(OMTEST_HELPER)}},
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

    // The crash events the service holds for upload, from its cache file.
    std::vector<nlohmann::json> cached(const std::string& home) const
    {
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

    testsupport::RunResult runClient(uid_t uid, const std::vector<std::string>& calls) const
    {
        std::vector<std::string> argv;
        if (uid != 0) {
            const std::string id = std::to_string(uid);
            argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
        }
        argv.push_back(OMTEST_CLIENT);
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
    bootAnalytics(serviceUser(), serviceHome());
    // The name is the supervisor's, made as root where only root makes names.
    struct stat info {};
    ASSERT_EQ(::lstat(file("run/ombrix/" + analyticsName() + ".sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);

    bootHelper();
    // The scan ran once and sent the one new report, as the crash event the
    // service caches with both texts.
    const std::string text = "Process: omvpn-service [7]\nException Type: EXC_BAD_ACCESS\n"
                             "Application Specific Information:\n" + type;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& record : cached(serviceHome()))
                if (holdsCrash(record, type, text))
                    return true;
            return false;
        },
        20s))
        << logs();
    EXPECT_EQ(count("found 1 crash logs"), 1u) << logs();
    EXPECT_EQ(count("trackCrash: crash, message " + std::to_string(type.size()) + " bytes"), 1u) << logs();
    EXPECT_EQ(count("Invalid signature"), 0u) << logs();

    // Then the framework serves its clients on the helper's published name:
    // root in the user role, the service user in the service role.
    const std::string version = customization("Version");
    const auto asRoot = runClient(0, {"getVersionAndEndpointWithReply:", "[]"});
    EXPECT_EQ(asRoot.exitCode, 0) << asRoot.out << asRoot.err << logs();
    EXPECT_NE(asRoot.out.find("\"reply\":[\"" + version + "\""), std::string::npos) << asRoot.out;
    const auto asService = runClient(kServiceUid, {"getKillSwitchStatusWithReply:", "[]"});
    EXPECT_EQ(asService.exitCode, 0) << asService.out << asService.err << logs();
    EXPECT_NE(asService.out.find("\"reply\":[false]"), std::string::npos) << asService.out;
    EXPECT_EQ(::lstat(file("run/ombrix/" + helperName() + ".sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    // Still one scan: serving clients starts none.
    EXPECT_EQ(count("found 1 crash logs"), 1u);
}

// The helper tool hands its events only to a service run by root or by the
// service user: one run by another user gets nothing.
TEST_F(HelperToolSupervisedTest, AnAnalyticsServiceRunByAnotherUserGetsNoCrashEvent)
{
    const std::string type = "misplaced crash " + std::to_string(::getpid());
    writeReport("var/crash/omvpn-service_2026-01-01-000001_host.crash",
                "Process: omvpn-service [7]\nApplication Specific Information:\n" + type + "\n", m_now - kDay);
    bootAnalytics("stranger", "/var/lib/omvpn/stranger");
    bootHelper();
    ASSERT_TRUE(waitUntil([&] { return count("peer requirement not met") > 0; }, 20s)) << logs();
    EXPECT_EQ(count("found 1 crash logs"), 1u) << logs();
    EXPECT_EQ(count("trackCrash:"), 0u) << logs();
    EXPECT_TRUE(cached("/var/lib/omvpn/stranger").empty());
}

} // namespace
} // namespace helpertest
