// omvpn-upstream's start-up as a real process: the command line, exit codes,
// what it prints and logs, for each customization variant, and an agent
// without a service name that keeps running without publishing anything.
#include "tests/upstream/UpstreamFixture.h"

#include <filesystem>

namespace upstreamtest {
namespace {

class UpstreamCommandLine : public UpstreamFixture {};

TEST_F(UpstreamCommandLine, StartUpAnswers)
{
    struct Row {
        const char* name;
        const char* variant;  // "": the build's own customization library
        std::vector<std::string> args;
        bool dpUrlSetting;  // point the "DPUrl" setting at 127.0.0.1:1
        int exitCode;
        std::string out;
        std::vector<std::string> logged;  // empty: nothing logged at all
    };
    const std::string version = customizationValue("Version") + "\n";
    const std::vector<Row> rows = {
        {"version", "admits", {"--version"}, false, 0, version, {}},
        {"version of the build's own customization", "", {"--version"}, false, 0, version, {}},
        {"further arguments are ignored", "admits", {"--version", "--other"}, false, 0, version, {}},
        {"no version in the customization", "noversion", {"--version"}, false, 0, "9.9.9.9\n", {}},
        {"damaged customization, version", "damaged", {"--version"}, false, 1, "ERROR: failed to initialize.\n", {}},
        {"damaged customization, service", "damaged", {}, false, 1, "ERROR: failed to initialize.\n", {}},
        {"no upload host", "nodpurl", {}, false, 255, "", {"main: Invalid server url:"}},
        {"no upload host, other arguments ignored", "nodpurl", {"--whatever"}, false, 255, "",
         {"main: Invalid server url:"}},
        {"no BundleId", "nobundleid", {}, true, 1, "", {"main: No BundleId in the customization: cannot start"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_root.file("var/log"));
        if (row.dpUrlSetting)
            setSetting("DPUrl", "string", "127.0.0.1:1");
        else
            removeSetting("DPUrl");
        std::vector<std::string> argv{OMTEST_UPSTREAM};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        testsupport::RunOptions options;
        options.env = agentEnv(row.variant);
        options.timeout = 20s;
        const auto result = testsupport::run(argv, options);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_EQ(result.out, row.out);
        const std::string log = agentLog();
        if (row.logged.empty()) {
            EXPECT_EQ(log, "") << "nothing logged";
        }
        for (const auto& line : row.logged)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        struct stat st;
        EXPECT_NE(::stat(cacheFolder().c_str(), &st), 0) << "nothing set up";
    }
}

TEST_F(UpstreamCommandLine, WithoutTheInHouseMarkerNothingIsPublishedAndTheAgentRuns)
{
    startReceiver();
    useReceiver();
    m_agent = std::make_unique<Child>(std::vector<std::string>{OMTEST_UPSTREAM}, agentEnv("nomarker"),
                                      m_root.file("agent.out"));
    ASSERT_TRUE(waitForLog("cannot listen on user service")) << agentLog();
    const std::string log = agentLog();
    EXPECT_NE(log.find("setup: Starting XPC service: \n"), std::string::npos) << "an empty name\n" << log;
    EXPECT_EQ(countOf(log, "invalid service name"), 1u) << log;
    // Still running a while later, and nothing bound in the user's run folder.
    EXPECT_EQ(m_agent->waitExit(2s), -1) << log;
    DIR* dir = ::opendir(runFolder().c_str());
    size_t entries = 0;
    if (dir) {
        while (dirent* entry = ::readdir(dir))
            entries += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    EXPECT_EQ(entries, 0u);
    // The framework was set up all the same: its private cache folder is there.
    struct stat st {};
    ASSERT_EQ(::stat(cacheFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
} // namespace upstreamtest
