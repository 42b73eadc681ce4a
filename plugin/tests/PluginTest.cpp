/*
 * Tests how the plugin layer logs, loads and reads strings. The first two tests and the product
 * load run inside this process and swap the global log sinks, so each one undoes its sink changes
 * when it ends. Loading is process-wide too: ProductPlugin expects a first read before anything
 * here has called initializePlugin, and no other test in the file calls it. ReadString bypasses
 * the loaded plugin by passing a scripted object, while PluginVariants starts one process per
 * library and judges it by its output and exit code.
 */
#include "cruntime/plugin/PluginInterface.h"

#include "common/Log.h"

#include "OmVpnPluginValues.h"
#include "PluginProbes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace OmVpnSDK;

// Collects what reaches the line sink as pairs of level and text while it lives. The sink holds
// this object's address, so the object must stay where it is until the destructor has put the
// console sink back.
class CapturedLog {
public:
    CapturedLog()
    {
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) { lines.push_back({level, line}); });
    }
    ~CapturedLog() { OM::Log::restoreConsoleSink(); }
    std::vector<std::pair<int, std::string>> lines;
};

// A plugin's message keeps its own text: tagged "plugin" for the tagged
// sink, unprefixed for the line sink.
TEST(PluginLog, MessagesGoToTheTaggedSinkElseTheLineSink)
{
    std::vector<std::string> tagged;
    CapturedLog log;
    // No tagged sink is set yet, so this one lands in log.lines.
    pluginLogCallback(4, "from the plugin");
    // From here on the tagged sink takes the messages instead of the line sink, which is why
    // log.lines ends with the level 4 entry alone.
    OM::Log::setCallback([&](OM::LogLevel level, const std::string& tag, const std::string& line) {
        tagged.push_back(std::to_string(level) + "|" + tag + "|" + line);
    });
    pluginLogCallback(2, "tagged");
    // A message of level 0 shows up in neither list.
    pluginLogCallback(0, "never");
    // A null message is delivered with empty text, giving "3|plugin|", and is not dropped.
    pluginLogCallback(3, nullptr);
    // The callback refers to the local vector, so it must be gone before the test returns; an
    // empty function removes it.
    OM::Log::setCallback({});
    EXPECT_EQ(log.lines, (std::vector<std::pair<int, std::string>>{{4, "from the plugin"}}));
    EXPECT_EQ(tagged, (std::vector<std::string>{"2|plugin|tagged", "3|plugin|"}));
}

// Reads the product plugin this test is linked with; the expectations are the
// values the build put into it.
TEST(ProductPlugin, LoadsOnceAndServesTheBuildsStrings)
{
    CapturedLog log;
    // Reading before the load gives an empty string and one line at level 1, not a crash or an
    // implicit load.
    EXPECT_EQ(readString(PluginStrings::ServiceName), "");
    EXPECT_EQ(log.lines.at(0), (std::pair<int, std::string>{1, "readString: Plugin not initialized"}));

    log.lines.clear();
    ASSERT_TRUE(initializePlugin());
    EXPECT_EQ(pluginLoadResult(), PluginLoadResult::Loaded);
    EXPECT_EQ(pluginAbiVersion(), kPluginAbiVersion);
    // The second call succeeds without loading again: it adds just the "already initialized" line
    // to the expected log.
    ASSERT_TRUE(initializePlugin());
    const std::vector<std::pair<int, std::string>> expectedLog = {
        {4, "initializePlugin: Load plugin"},
        {5, "plugin ready, ABI version 1"},
        {5, std::string("initializePlugin: Loaded plugin:") + OMVPN_PLUGIN_VERSION_TEXT},
        {5, "initializePlugin: Plugin already initialized"},
    };
    // The whole list is compared, so an extra line, another level or another order fails, not only
    // a missing line.
    EXPECT_EQ(log.lines, expectedLog);

    struct Row {
        const char* name;
        PluginString which;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"app path", PluginStrings::AppPath, OMVPN_PLUGIN_APP_PATH},
        {"vpn description", PluginStrings::VpnDescription, OMVPN_PLUGIN_VPN_DESCRIPTION},
        {"bundle id", PluginStrings::AppBundleId, OMVPN_PLUGIN_APP_BUNDLE_ID},
        {"service name", PluginStrings::ServiceName, OMVPN_PLUGIN_SERVICE_NAME},
        {"helper tool name", PluginStrings::HelperToolName, OMVPN_PLUGIN_HELPER_TOOL_NAME},
        {"shared helper", PluginStrings::SharedHelperToolServiceName, OMVPN_PLUGIN_SHARED_HELPER_TOOL_SERVICE_NAME},
        {"peer requirement", PluginStrings::PeerSignatureRequirement, OMVPN_PLUGIN_PEER_SIGNATURE_REQUIREMENT},
        {"min version", PluginStrings::MinAllowedVersionInSignatureRequirement, OMVPN_PLUGIN_MIN_ALLOWED_VERSION},
        {"helper framework", PluginStrings::HelperFrameworkPath, OMVPN_PLUGIN_HELPER_FRAMEWORK_PATH},
    };
    for (const auto& row : rows)
        EXPECT_EQ(readString(row.which), row.expected) << row.name;
    // The size is tested first because size() - 4 is unsigned and would wrap for a shorter path.
    // The bare name ".app" fails as well, since 4 is not above 4.
    EXPECT_TRUE(std::string(OMVPN_PLUGIN_APP_PATH).size() > 4 &&
                std::string(OMVPN_PLUGIN_APP_PATH).substr(std::string(OMVPN_PLUGIN_APP_PATH).size() - 4) == ".app");
}

// A plugin object whose one getter answers as the row says.
class ScriptedPlugin : public Plugin {
public:
    ScriptedPlugin(bool result, std::string bytes, size_t reported)
        : m_result(result), m_bytes(std::move(bytes)), m_reported(reported)
    {
    }
    // On entry length holds the buffer's capacity, on return the length the row claims. Bytes and
    // length are filled in even when the result is false, so "getter refuses" shows that the
    // result alone makes readString discard them.
    bool pluginServiceName(char* buffer, size_t* length) override
    {
        seenCapacity = *length;
        // The copy stays within the buffer whatever the row reports; an excessive length is only
        // claimed, never written.
        std::memcpy(buffer, m_bytes.data(), std::min(m_bytes.size(), *length));
        *length = m_reported;
        return m_result;
    }
    bool pluginAppPath(char*, size_t*) override { return false; }
    bool pluginVpnDescription(char*, size_t*) override { return false; }
    bool pluginAppBundleId(char*, size_t*) override { return false; }
    bool pluginHelperToolName(char*, size_t*) override { return false; }
    bool serviceNameOfSharedHelperTool(char*, size_t*) override { return false; }
    bool pluginPeerSignatureRequirement(char*, size_t*) override { return false; }
    bool pluginMinAllowedVersionInSignatureRequirement(char*, size_t*) override { return false; }
    bool pluginHelperFrameworkPath(char*, size_t*) override { return false; }
    // Stays 0 until the getter runs, so finding 256 here also proves that it was called.
    size_t seenCapacity = 0;

private:
    bool m_result;
    std::string m_bytes;
    size_t m_reported;
};

TEST(ReadString, TakesOnlyLengthsThatFitTheBuffer)
{
    struct Row {
        const char* name;
        bool result;
        std::string bytes;
        size_t reported;
        std::string expected;
    };
    // The limit is the capacity itself: 256 of 256 is accepted whole, with no room for a
    // terminator, while 257 yields an empty string. Within the length a NUL still ends the text,
    // so five bytes "ab\0cd" give "ab"; that row passes its size because a plain literal would
    // already stop at the NUL.
    const std::vector<Row> rows = {
        {"plain", true, "svc", 3, "svc"},
        {"getter refuses", false, "svc", 3, ""},
        {"length zero", true, "svc", 0, ""},
        {"length above buffer", true, "svc", 257, ""},
        {"exactly the buffer", true, std::string(256, 'a'), 256, std::string(256, 'a')},
        {"stops at NUL", true, std::string("ab\0cd", 5), 5, "ab"},
        {"shorter length wins", true, "abcdef", 2, "ab"},
    };
    for (const auto& row : rows) {
        ScriptedPlugin plugin(row.result, row.bytes, row.reported);
        EXPECT_EQ(readString(&plugin, PluginStrings::ServiceName.getter, PluginStrings::ServiceName.bufferSize),
                  row.expected)
            << row.name;
        EXPECT_EQ(plugin.seenCapacity, 256u) << row.name;
    }
}

// An exit code of -1 means that the probe could not be started or did not exit normally.
struct ProbeRun {
    int exitCode = -1;
    std::string output;
};

ProbeRun runProbe(const std::string& path)
{
    ProbeRun run;
    // Standard error is merged in so that log lines can be searched along with the printed ones. A
    // probe that hangs is ended after 20 seconds and then fails the exit code check.
    FILE* pipe = popen(("timeout 20 " + path + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    // A line longer than the buffer arrives in pieces, which appending joins again.
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.output += buffer;
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each variant is a real library loaded by a real process, as the engine
// loads the product plugin.
TEST(PluginVariants, ProbesReportLoadOutcome)
{
    struct Row {
        std::vector<std::string> expectedLines;
        std::vector<std::string> absentLines;
        int exitCode;
    };
    const std::string versionLine = std::string("initializePlugin: Loaded plugin:") + OMVPN_PLUGIN_VERSION_TEXT;
    // The number before a log line is its level, as in "5: plugin ready". The exit code is 0 only
    // for a loaded plugin, else 255. A plugin with the wrong ABI must fail on both attempts and
    // must not count as already initialized on the second.
    const std::map<std::string, Row> rows = {
        {"OmVpnPlugin",
         Row{{"attempt 1: ok loaded abi=1", "attempt 2: ok loaded abi=1", "5: plugin ready, ABI version 1",
          std::string("service=[") + OMVPN_PLUGIN_SERVICE_NAME + "]"},
         {},
         0}},
        {"OmVpnPluginAbi2",
         Row{{"1: initializePlugin: Plugin ABI version mismatch. expected:1returned:2", "attempt 1: failed abi-mismatch abi=2",
          "attempt 2: failed abi-mismatch abi=2", "1: readString: Plugin not initialized", "service=[]"},
         {"5: initializePlugin: Plugin already initialized"},
         255}},
        {"OmVpnPluginFails",
         Row{{"2: plugin refuses to start", "1: initializePlugin: Failed to create plugin",
          "attempt 1: failed create-failed abi=1", "attempt 2: failed create-failed abi=1", "service=[]"},
         {},
         255}},
        {"OmVpnPluginCustom",
         Row{{"attempt 1: ok loaded abi=1", "service=[]",
          "requirement=[identifier \"omvpn-service\" and anchor trusted \\ 100%]"},
         {},
         0}},
    };
    const std::vector<std::pair<std::string, std::string>> probes = {OMVPN_PLUGIN_PROBES};
    // Catches a variant that has a row but no probe; a probe without a row makes rows.at throw
    // below.
    ASSERT_EQ(probes.size(), rows.size());
    for (const auto& [variant, path] : probes) {
        const Row& row = rows.at(variant);
        const ProbeRun run = runProbe(path);
        EXPECT_EQ(run.exitCode, row.exitCode) << variant << "\n" << run.output;
        // The added newline pins the end of the line, so "abi=1" does not match "abi=12".
        for (const auto& line : row.expectedLines)
            EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << variant << " lacks: " << line << "\n" << run.output;
        for (const auto& line : row.absentLines)
            EXPECT_EQ(run.output.find(line), std::string::npos) << variant << " has: " << line;
        // The version line is expected even from the plugin refused for its ABI, but not from one
        // whose creation failed.
        if (variant != "OmVpnPluginFails") {
            EXPECT_NE(run.output.find(versionLine), std::string::npos) << variant;
        }
    }
}

} // namespace
