// omvpn-service as a real process: command line, exit codes, what it prints
// and logs, signals in service mode and the settings upgrade as root in a
// temporary OMVPN_ROOT.
#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
};

using testsupport::readFile;

// Expected values come from the customization text the tests were built with, so the checks follow
// the build instead of repeating its version or identifiers.
std::string customizationValue(const std::string& key)
{
    return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
}

// Each test gets its own folder as the service's root. A test prepares the store with seed(),
// starts the service through run() or command() and environment(), then reads the effects back
// from the files with log() and stored().
class EngineCliTest : public ::testing::Test {
protected:
    // Mode 0755 lets uid 65534 enter and read the folder in the asNobody runs, while writing stays
    // with the owner.
    void SetUp() override { ::chmod(m_root.c_str(), 0755); }

    // The service's command with `args`; `asNobody` drops to the unprivileged user.
    std::vector<std::string> command(const std::vector<std::string>& args, bool asNobody) const
    {
        std::vector<std::string> argv;
        // setpriv replaces itself with the service, so the exit code seen is the service's own.
        // The "--" keeps setpriv from reading the service's arguments as its options.
        if (asNobody)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        argv.push_back(OMTEST_SERVICE);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::map<std::string, std::string> environment(const std::string& libraryPath) const
    {
        // The fixed LANG keeps the expected answer "en" independent of the machine's locale.
        std::map<std::string, std::string> env{
            {"OMVPN_ROOT", m_root}, {"XDG_CONFIG_HOME", m_root + "/config"}, {"LANG", "C"}};
        // The loader searches this folder ahead of the default ones, which is how a test
        // substitutes another plugin or a damaged customization library without touching the built
        // ones.
        if (!libraryPath.empty())
            env["LD_LIBRARY_PATH"] = libraryPath;
        return env;
    }

    // Runs the service to its end (at most 10 s); an exit by a signal counts
    // as 128 + the signal, as a shell reports it.
    Result run(const std::vector<std::string>& args, const std::string& libraryPath = "", bool asNobody = false)
    {
        testsupport::RunOptions options;
        options.env = environment(libraryPath);
        options.timeout = std::chrono::seconds(10);
        const testsupport::RunResult ran = testsupport::run(command(args, asNobody), options);
        Result result;
        result.out = ran.out;
        // A negative code is the signal number negated: -15 becomes 128 + 15 = 143, while a plain
        // 255 passes unchanged.
        result.exitCode = ran.exitCode < 0 ? 128 - ran.exitCode : ran.exitCode;
        return result;
    }

    std::string log() { return readFile(m_root + "/var/log/ombrix/OmVpn.log"); }
    std::string prefsPath()
    {
        return m_root + "/var/lib/ombrix/preferences/" + customizationValue("BundleId") + ".json";
    }
    // One stored value as python's json sees it: "<type> <value>", or "absent".
    std::string stored(const std::string& key)
    {
        // The file is read by python, independent of the service's own JSON code. Values appear as
        // python prints them, so a JSON false reads "boolean False". A missing or broken file
        // makes the script fail before it prints "absent", so it cannot pass for a missing key.
        const std::string out = testsupport::run({"/usr/bin/python3", "-c",
                                                  "import json,sys\n"
                                                  "d=json.load(open(sys.argv[1]))\n"
                                                  "e=d.get(sys.argv[2])\n"
                                                  "print(\"absent\" if e is None else \"%s %s\" % (e[\"type\"], e[\"value\"]))",
                                                  prefsPath(), key})
                                    .out;
        // Cuts the newline that print adds, so the result compares equal to text such as "string
        // s".
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
    // A failed ASSERT here leaves only this helper: the test is marked failed but its caller goes
    // on.
    void seed(const std::string& json)
    {
        ASSERT_EQ(std::system(("mkdir -p '" + m_root + "/var/lib/ombrix/preferences'").c_str()), 0);
        std::ofstream(prefsPath()) << json;
    }

    // Must stay declared before m_root, which is initialised from it; members are built in
    // declaration order.
    testsupport::TempDir m_dir{"omvpn-cli"};
    const std::string m_root = m_dir.path();
};

TEST_F(EngineCliTest, CommandLineAnswers)
{
    // Each entry of logged has to occur somewhere in the log. An empty list checks nothing about
    // the log; it does not demand an empty one.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string libraryPath;
        bool asNobody;
        int exitCode;
        std::string out;
        std::vector<std::string> logged;
    };
    const std::string version = customizationValue("Version") + "\n";
    // The migration rows pin a match on the start of the argument: --migrate-settingsX is refused
    // with exit code 1, while x--migrate-settings is merely logged and ends with 0.
    const std::vector<Row> rows = {
        {"version", {"--version"}, "", false, 0, version, {}},
        {"version ignores further arguments", {"--version", "--upgrade-settings"}, "", false, 0, version, {}},
        {"version without a plugin object", {"--version"}, OMTEST_PLUGIN_FAILS_DIR, false, 0, version, {}},
        {"user language", {"--get-user-language"}, "", false, 0, "en\n", {"--get-user-language"}},
        {"plugin cannot be created", {"--get-user-language"}, OMTEST_PLUGIN_FAILS_DIR, false, 255, "",
         {"Failed to create plugin", "Plugin failure"}},
        {"plugin of another ABI", {"--get-user-language"}, OMTEST_PLUGIN_ABI2_DIR, false, 255, "",
         {"Plugin ABI version mismatch. expected:", "Plugin failure"}},
        {"plugin of another ABI in service mode", {}, OMTEST_PLUGIN_ABI2_DIR, false, 255, "", {"Plugin failure"}},
        {"migrate settings", {"--migrate-settings"}, "", false, 1, "", {"Migrate settings not supported anymore!"}},
        {"migrate settings with suffix", {"--migrate-settingsX"}, "", false, 1, "", {"Migrate settings not supported anymore!"}},
        {"text in front is no migration", {"x--migrate-settings"}, "", false, 0, "", {"x--migrate-settings"}},
        {"unknown argument", {"--whatever", "more"}, "", false, 0, "", {"--whatever more"}},
        {"migrate as a normal user", {"--migrate-settings"}, "", true, 0, "", {}},
        {"upgrade as a normal user", {"--upgrade-settings"}, "", true, 0, "", {}},
    };
    // The skip ends the whole test, so without root not even the version rows run; setpriv needs
    // root to change the user.
    if (::getuid() != 0)
        GTEST_SKIP() << "the root-only rows need root";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the log and store of the row before, so a line found below was written by this
        // row's run.
        EXPECT_EQ(std::system(("rm -rf '" + m_root + "/var'").c_str()), 0);
        const Result result = run(row.args, row.libraryPath, row.asNobody);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.out, row.out);
        const std::string logText = log();
        for (const auto& line : row.logged)
            EXPECT_NE(logText.find(line), std::string::npos) << line << "\n" << logText;
        // Exit code 0 with no output does not show that the action was left out, so the store and
        // the log are checked as well.
        if (row.asNobody) {
            EXPECT_FALSE(std::ifstream(prefsPath()).good()) << "nothing written";
            EXPECT_EQ(logText.find("Migrate settings not supported"), std::string::npos);
        }
    }
}

// A damaged customization section (a copy of the library with its data
// section rewritten) stops the program before anything else runs.
TEST_F(EngineCliTest, DamagedCustomizationFailsBeforeLogging)
{
    const std::string dir = m_root + "/lib";
    const std::string original = OMTEST_CUSTOMIZATION_LIB;
    // The copy keeps the library's file name, because the loader looks it up by name in the folder
    // given to run().
    const std::string name = original.substr(original.rfind('/') + 1);
    // The section is dumped, each byte is XORed with 0x5a and the result is put back. XOR with a
    // nonzero value changes every byte (0x41 becomes 0x1b) and keeps the size, so the rest of the
    // library stays loadable. With set -e a failing step fails the script, and the test stops
    // before it runs the service against an incomplete copy.
    const std::string script =
        "set -e; mkdir -p '" + dir + "'; objcopy -O binary --only-section=__omvpnconfig '" + original + "' '" + dir
        + "/section.bin'; /usr/bin/python3 -c 'import sys; p=sys.argv[1]; b=bytearray(open(p,\"rb\").read()); "
          "b[:] = bytes(x ^ 0x5a for x in b); open(p,\"wb\").write(b)' '" + dir + "/section.bin'; objcopy "
          "--update-section __omvpnconfig='" + dir + "/section.bin' '" + original + "' '" + dir + "/" + name + "'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    // --version is included because it answers even when the plugin cannot be created; here it has
    // to fail too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, std::vector<std::string>{}}) {
        const Result result = run(args, dir);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "ERROR: failed to initialize.\n");
        EXPECT_FALSE(std::ifstream(m_root + "/var/log/ombrix/OmVpn.log").good()) << "nothing logged";
    }
}

// Runs the service without arguments as a child and follows it from outside, through its log and
// /proc. The order matters: the start-up line, then the installed handlers, then the signals, and
// last the check that the process survived them.
TEST_F(EngineCliTest, ServiceModeRelaysSignalsOutOfSignalContext)
{
    testsupport::Child service(command({}, false), environment(""), m_root + "/service.out");
    ASSERT_GT(service.pid(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log().find("Initializing OmVpn Service") != std::string::npos; },
                                       std::chrono::seconds(10)))
        << log();
    // The signals go out once the service catches both.
    const auto caught = [&] {
        // The default action of SIGUSR1 and SIGTERM ends a process, so a signal sent before the
        // handlers are in place would kill the service.
        const std::string status = readFile("/proc/" + std::to_string(service.pid()) + "/status");
        const size_t at = status.find("SigCgt:");
        // SigCgt is a hexadecimal mask; at + 7 steps over "SigCgt:" and stoull skips the tab. When
        // the line is missing the mask is 0 and the wait goes on.
        const unsigned long long mask = at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
        // Signal n is bit n - 1: with SIGUSR1 as 10 and SIGTERM as 15 the bits are 0x200 and
        // 0x4000, together 0x4200.
        const unsigned long long both = (1ULL << (SIGUSR1 - 1)) | (1ULL << (SIGTERM - 1));
        return (mask & both) == both;
    };
    ASSERT_TRUE(testsupport::waitUntil(caught, std::chrono::seconds(10)));

    // SIGPIPE is ignored from start-up on.
    const std::string status = readFile("/proc/" + std::to_string(service.pid()) + "/status");
    const size_t at = status.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(status.substr(at + 7), nullptr, 16);
    // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of ending
    // the service.
    EXPECT_TRUE(ignored & (1ULL << (SIGPIPE - 1)));

    // With no agent running both signals are only logged; the service stays up.
    ASSERT_EQ(::kill(service.pid(), SIGUSR1), 0);
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    // Each may be taken by another thread of the service, so they may be
    // relayed in either order.
    testsupport::waitUntil(
        [&] {
            const std::string text = log();
            return text.find("signalHandler: SIGUSR1") != std::string::npos
                && text.find("signalHandler: SIGTERM") != std::string::npos;
        },
        std::chrono::seconds(20));
    // The result of the wait is not used; these checks show which of the two signals is missing,
    // along with the log.
    EXPECT_NE(log().find("signalHandler: SIGUSR1"), std::string::npos) << log();
    EXPECT_NE(log().find("signalHandler: SIGTERM"), std::string::npos) << log();
    // Gives a shutdown set off by SIGTERM time to finish. Without the pause a service that is just
    // ending could still count as running.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(service.running()) << "still serving";
}

// The root-run settings upgrade: first installation, a variant change, a
// flag left by a run that died, and a store it cannot write.
TEST_F(EngineCliTest, UpgradeSettingsAsRoot)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string version = customizationValue("Version");
    const std::string variant = customizationValue("config");
    // Builds one store entry, for example "SiteList":{"type":"string","value":"s"}. Nothing is
    // escaped, so a value must not contain quotes or backslashes.
    auto record = [](const char* key, const std::string& value) {
        return std::string("\"") + key + "\":{\"type\":\"string\",\"value\":\"" + value + "\"}";
    };
    struct Row {
        const char* name;
        std::string before; // JSON of the store, empty: none
        // What stored() must return afterwards: "absent" when the upgrade drops the list, "string
        // s" when it keeps it.
        std::string siteList;
        std::string warning;
    };
    // SiteList marks whether old settings survive. The second row keeps the version and changes
    // only the variant, and the list must go. In the third both match, so the list stays although
    // the flag is set, while the stale DPUrl must be replaced by the build's value.
    const std::vector<Row> rows = {
        {"first installation", "", "absent", ""},
        {"variant changed", "{" + record("Version", version) + "," + record("config", "old-variant") + ","
                                + record("SiteList", "s") + "}",
         "absent", ""},
        {"same build, flag left set", "{" + record("Version", version) + "," + record("config", variant) + ","
                                          + record("SiteList", "s") + "," + record("DPUrl", "stale")
                                          + ",\"OSX_UpgradeSettingsStarted\":{\"type\":\"boolean\",\"value\":true}}",
         "string s", "Detected previous installation failure! Reinstalling"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::system(("rm -rf '" + m_root + "/var'").c_str()), 0);
        if (!row.before.empty())
            seed(row.before);
        const Result result = run({"--upgrade-settings"});
        EXPECT_EQ(result.exitCode, 0) << log();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(stored("Version"), "string " + version);
        EXPECT_EQ(stored("config"), "string " + variant);
        EXPECT_EQ(stored("DPUrl"), "string " + customizationValue("DPUrl"));
        EXPECT_EQ(stored("SiteList"), row.siteList);
        // The flag has to be stored as false, not just be absent, in every row, even when the
        // store started with true.
        EXPECT_EQ(stored("OSX_UpgradeSettingsStarted"), "boolean False");
        if (!row.warning.empty()) {
            EXPECT_NE(log().find(row.warning), std::string::npos);
        }
    }

    EXPECT_EQ(std::system(("rm -rf '" + m_root + "/var'").c_str()), 0);
    ASSERT_EQ(std::system(("mkdir -p '" + m_root + "/var/lib/ombrix'").c_str()), 0);
    // A regular file where the preferences folder belongs blocks the store even for root, whom
    // permission bits would not stop. The log lies under var/log and can still be written, so the
    // message can be checked.
    std::ofstream(m_root + "/var/lib/ombrix/preferences") << "not a folder";
    const Result result = run({"--upgrade-settings"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(log().find("Did not upgrade settings!"), std::string::npos) << log();
}

} // namespace
