// The in-house SDK initialises the real helper-tool client before it
// connects to the engine: the real helper runs as root, installed in the
// test's root prefix, and a peer plays the engine as its service user.
#include "tests/sdk/SdkChannelFixture.h"

#include "sdk/OmVpnHelperToolSetup.h"
#include "sdk/OmVpnRequestBuilders.h"
#include "sdk/helpertool/VELHelperToolClient.h"

#include <filesystem>
#include <thread>

namespace sdktest {
namespace {

class SdkHelperToolInitTest : public SdkChannelFixture {
protected:
    void SetUp() override
    {
        SdkChannelFixture::SetUp();
        if (IsSkipped())
            return;
        // The SDK's own client in place of the fixture's stand-in; its retries
        // come quicker, and it never installs a helper here.
        manager().setHelperToolClient(OmVpnHelperToolSetup::makeClient());
        VELHelperToolClient::Options options;
        options.retryInterval = 200ms;
        options.installTools.elevate.clear();
        options.installTools.rootStep = "/bin/false";
        VELHelperToolClient::instance().setOptions(options);

        // The helper as installed, with its framework and the application
        // bundle it serves (root-owned, as installation leaves them).
        const std::string framework = m_root.path() + OMTEST_FRAMEWORK_PATH "/Versions/A";
        const std::string app = m_root.file("opt/ombrix/Tavelo.app/Contents/MacOS");
        const std::string installed = m_root.file("usr/libexec/ombrix");
        const std::string script =
            "mkdir -p '" + framework + "/Helpers' '" + app + "' '" + installed + "' '"
            + m_root.file("etc/ombrix/launchd/daemons") + "' && cp '" OMTEST_FRAMEWORK_LIBRARY "' '" OMTEST_FRAMEWORK_LIBRARY ".sig' '" + framework
            + "/' && cp '" OMTEST_PEER "' '" + framework + "/Helpers/omvpn-service' && cp '" OMTEST_PEER ".sig' '"
            + framework + "/Helpers/omvpn-service.sig' && cp '" OMTEST_PEER "' '" + app + "/Tavelo' && cp '" OMTEST_PEER
            ".sig' '" + app + "/Tavelo.sig' && cp '" OMTEST_REAL_HELPER "' '" OMTEST_REAL_HELPER ".sig' '" + installed
            + "/' && chown -R 0:0 '" + m_root.file("var/lib/omvpn") + "' && touch '"
            + m_root.file("etc/ombrix/launchd/daemons/" OMTEST_HELPER_NAME ".plist") + "'";
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
    }
    void TearDown() override
    {
        SdkChannelFixture::TearDown();
        VELHelperToolClient::instance().setOptions(VELHelperToolClient::Options());
    }

    void startRealHelper()
    {
        m_helperProcess = std::make_unique<Child>(std::vector<std::string>{OMTEST_REAL_HELPER}, m_env,
                                           m_root.file("realhelper.out"));
        const std::string socket = m_root.file("run/ombrix/" OMTEST_HELPER_NAME ".sock");
        ASSERT_TRUE(eventually("the helper listens", [&] {
            struct stat info {};
            return ::stat(socket.c_str(), &info) == 0
                && engineLog().find("Init with app path completed") != std::string::npos;
        }, 20s)) << m_helperProcess->output() << engineLog();
    }

    std::unique_ptr<Child> m_helperProcess;
};

TEST_F(SdkHelperToolInitTest, InitialisesTheRealHelperToolClientFirstThenConnectsToTheEngine)
{
    auto engine = peer("engine", {"engine", OMTEST_SERVICE_NAME, "yes", "60"}, kServiceUid);
    ASSERT_TRUE(engine->waitForOutput("ready")) << engine->output();

    // No helper to reach: the client's attempts end, and the initialisation
    // with them, before the engine sees a connection.
    EXPECT_FALSE(manager().initUIResponseChannel());
    EXPECT_TRUE(logged("2 OmVpnServiceEventListener: Failed to init\n")) << log();
    EXPECT_TRUE(logged("Helpertool init failed")) << log();
    EXPECT_FALSE(logged("Connecting to OmVpn Service:")) << log();
    EXPECT_FALSE(manager().isConnected());
    EXPECT_EQ(engine->output().find("connected"), std::string::npos) << engine->output();

    // The real helper answers the handshake of this process's user
    // connection; only then does the engine see the client.
    ASSERT_NO_FATAL_FAILURE(startRealHelper());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log() << engineLog();
    EXPECT_TRUE(engine->waitForOutput("connected 1")) << engine->output();
    const std::string helperLog = engineLog();
    EXPECT_NE(helperLog.find("initWithCertificateForMigration:reply:"), std::string::npos) << helperLog;
    ASSERT_TRUE(VELHelperToolClient::instance().connection()) << helperLog;
    EXPECT_FALSE(manager().isReinstallationNeeded());
    EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), 0);
}

// The threads of this process.
size_t threadCount()
{
    size_t n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// A stop ends every thread the channel started, and joins it before it
// returns: the engine's connection, both listeners and what they accepted
// (here one peer pushing an event, one sending telemetry), the helper-tool
// client's connection, its listener with the helper's connection back, and
// its queues. Twice, so a second registration leaves nothing either.
TEST_F(SdkHelperToolInitTest, StoppingJoinsEveryThreadOfTheChannel)
{
    auto engine = peer("engine", {"engine", OMTEST_SERVICE_NAME, "yes", "120"}, kServiceUid);
    ASSERT_TRUE(engine->waitForOutput("ready")) << engine->output();
    ASSERT_NO_FATAL_FAILURE(startRealHelper());
    // A sanitizer's runtime starts a thread of its own with the first thread
    // a program makes: that one is there before counting.
    std::thread([] {}).join();
    const size_t before = threadCount();
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(manager().initUIResponseChannel()) << log() << engineLog();
        ASSERT_TRUE(manager().startTelemetryListener()) << log();
        EXPECT_EQ(runPeer("push", {"push", manager().eventEndpointForTesting(), "2", R"({"from":"service"})"},
                          kServiceUid),
                  "open");
        EXPECT_EQ(runPeer("telemetry", {"telemetry", manager().telemetryEndpointForTesting(), "event", "e", "d"},
                          kServiceUid),
                  "open");
        ASSERT_TRUE(eventually("both delivered", [&] { return receivedWith("\"from\":\"service\"") == size_t(round)
                                                              && receivedWith("telemetry_event") == size_t(round); },
                               10s)) << log();
        EXPECT_GT(threadCount(), before);
        manager().stop();
        EXPECT_EQ(threadCount(), before) << "round " << round;
    }
}

} // namespace
} // namespace sdktest
