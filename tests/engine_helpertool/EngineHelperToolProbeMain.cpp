// engine-helpertool-probe: the engine's own use of the helper-tool client
// (VELEngineHelperTool: the run loop as the main queue, the service
// connection) in a signed program of its own, which the test installs where
// the helper expects the engine and runs as the service user. It prints one
// line per outcome:
//
//   engine-helpertool-probe <openvpn configuration, "\n" for newlines>
//
//   "connected success=<0|1> secret=<empty|kept>"  after connecting as the engine
//   "seen <line>"                                  the client reconnected (or
//                                                  "not seen": 60 s passed)
//   "launch pid=<n> success=<0|1>"                 openvpn was launched
//   "config success=<0|1>"                         its configuration was handed over
//   "terminated pid=<n> exit=<n> main=<0|1>"       the termination callback ran
//                                                  (or "no termination": 30 s passed)
//
// Between the first two lines the test restarts the helper.
#include "common/Log.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/core/VELEngineHelperTool.h"
#include "platform/runloop/RunLoop.h"
#include "sdk/helpertool/VELHelperToolClient.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::mutex gLogMutex;
std::condition_variable gLogged;
std::string gLog;

bool waitForLog(const std::string& text, std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> lock(gLogMutex);
    return gLogged.wait_for(lock, limit, [&] { return gLog.find(text) != std::string::npos; });
}

// One outcome delivered from another thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    std::string text;
    void set(const std::string& value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            text = value;
            done = true;
        }
        arrived.notify_all();
    }
    std::string wait(std::chrono::seconds limit, const std::string& otherwise)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return done; }) ? text : otherwise;
    }
};

std::string unescape(std::string text)
{
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
        text.replace(at, 2, "\n");
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    OM::Log::setLevel(OM::LogDebug);
    OM::Log::setLineSink([](OM::LogLevel, const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog += line + "\n";
        }
        gLogged.notify_all();
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    // As the engine program: its customization and plugin first.
    if (!loadCustomization() || !OmVpnSDK::initializePlugin()) {
        say("customization or plugin failure");
        return 1;
    }
    OM::RunLoop loop;
    VELEngineHelperTool::setMainLoop(loop);
    VELHelperToolClient& client = VELHelperToolClient::instance();
    const std::string configuration = unescape(argv[1]);

    std::thread worker([&] {
        const VELHelperToolInitResponse response = VELEngineHelperTool::connect();
        say(std::string("connected success=") + (response.isSuccess() ? "1" : "0")
            + " secret=" + (response.keychainSecret.empty() ? "empty" : "kept"));
        Outcome termination;
        client.setOpenVpnTerminatedCallback([&termination, &loop](int32_t pid, int32_t exitCode) {
            termination.set("terminated pid=" + std::to_string(pid) + " exit=" + std::to_string(exitCode)
                            + " main=" + (loop.isCurrent() ? "1" : "0"));
        });

        const std::string reconnected = "Reconnected to helper tool";
        say((waitForLog(reconnected, std::chrono::seconds(60)) ? "seen " : "not seen ") + reconnected);

        // openvpn starts reading its configuration from its input, which the
        // helper then fills.
        Outcome launch;
        client.launchOpenVpn([&launch](VELHelperToolLaunchOpenVpnResponse& answer) {
            launch.set("launch pid=" + std::to_string(answer.pid) + " success=" + (answer.isSuccess() ? "1" : "0"));
        });
        say(launch.wait(std::chrono::seconds(30), "launch unanswered"));
        Outcome config;
        client.setOpenVpnConfig(configuration, [&config](VELHelperToolClientEventArgs& answer) {
            config.set(std::string("config success=") + (answer.isSuccess() ? "1" : "0"));
        });
        say(config.wait(std::chrono::seconds(30), "config unanswered"));
        say(termination.wait(std::chrono::seconds(30), "no termination"));
        // The callback refers to this frame's outcome.
        client.setOpenVpnTerminatedCallback({});
        client.uninit();
        loop.quit();
    });
    loop.run(std::chrono::milliseconds(50));
    worker.join();
    return 0;
}
