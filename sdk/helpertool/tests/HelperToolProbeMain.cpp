// helpertool-probe: runs the helper-tool client in a program of its own,
// signed like the product's programs so the real helper admits it, and
// prints what comes back, one line per outcome. Its main thread turns a run
// loop, which is the client's main queue.
//
//   helpertool-probe <user|service> <step>...
//
// Steps, run in order on a worker thread:
//   init                    "init <calls> success=<0|1> secret=<empty|kept> endpoint=<0|1>"
//                           (calls: how many times the callback ran, after a pause for a second one)
//   launch                  "launch pid=<n> success=<0|1>"
//   config=<text>           "config success=<0|1> set=<0|1>" (\n in text is a newline)
//   await-termination       "terminated pid=<n> exit=<n> main=<0|1>" (at most 30 s)
//   killswitch              "killswitch <0|1>"
//   ifname                  "ifname <name>"
//   setting=<key>=<value>   "setting <0|1>" (writeSettings)
//   tempkey                 "tempkey <empty|nonempty>"
//   stop                    "stop success=<0|1> set=<0|1>"
//   root-step=<path>        installs with that root step, run directly
//                           (the probe is root already); no output
//   wait=<text>             waits (at most 60 s) until the process's log
//                           has shown a line with <text>: "seen <text>"
// Exit code 0 once every step ran (whatever the helper answered).
#include "common/Log.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/runloop/RunLoop.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The process's log, kept for the "wait" step and printed as it comes.
std::mutex gLogMutex;
std::string gLog;

std::string unescape(std::string text)
{
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
        text.replace(at, 2, "\n");
    return text;
}

// One outcome delivered from another thread.
template <typename T>
struct Outcome {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    T value{};
    void set(const T& v)
    {
        std::lock_guard<std::mutex> lock(mutex);
        value = v;
        ++count;
        arrived.notify_all();
    }
    bool wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return count > 0; });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const bool user = std::string(argv[1]) == "user";
    OM::Log::setLevel(OM::LogDebug);
    OM::Log::setLineSink([](OM::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog += line + "\n";
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    if (!loadCustomization() || !OmVpnSDK::initializePlugin()) {
        say("customization or plugin failure");
        return 1;
    }
    OM::RunLoop loop;
    auto& client = VELHelperToolClient::instance();
    client.setMainQueue(std::make_shared<VELHelperToolRunLoopQueue>(loop));
    Outcome<std::string> termination;
    client.setOpenVpnTerminatedCallback([&](int32_t pid, int32_t exitCode) {
        termination.set("terminated pid=" + std::to_string(pid) + " exit=" + std::to_string(exitCode)
                        + " main=" + (loop.isCurrent() ? "1" : "0"));
    });
    std::vector<std::string> steps(argv + 2, argv + argc);
    std::thread worker([&] {
        for (const auto& step : steps) {
            if (step == "init") {
                Outcome<std::string> init;
                client.init("/opt/ombrix/Tavelo.app", {}, user, [&](VELHelperToolInitResponse& response) {
                    const std::string secret = !response.keychainSecret.empty() ? "kept" : "empty";
                    init.set(std::string("success=") + (response.isSuccess() ? "1" : "0") + " secret=" + secret
                             + " endpoint=" + (response.helperEndpoint.isValid() ? "1" : "0"));
                });
                init.wait(std::chrono::seconds(60));
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a second call would show now
                std::lock_guard<std::mutex> lock(init.mutex);
                say("init " + std::to_string(init.count) + " " + init.value);
            } else if (step == "launch") {
                Outcome<std::string> launched;
                client.launchOpenVpn([&](VELHelperToolLaunchOpenVpnResponse& response) {
                    launched.set("launch pid=" + std::to_string(response.pid)
                                 + " success=" + (response.isSuccess() ? "1" : "0"));
                });
                launched.wait(std::chrono::seconds(30));
                say(launched.value);
            } else if (step.rfind("config=", 0) == 0 || step == "stop") {
                Outcome<std::string> done;
                auto record = [&](VELHelperToolClientEventArgs& args) {
                    done.set(std::string(step == "stop" ? "stop" : "config") + " success="
                             + (args.isSuccess() ? "1" : "0") + " set=" + (args.isResultSet() ? "1" : "0"));
                };
                if (step == "stop")
                    client.stopOpenVpn(record);
                else
                    client.setOpenVpnConfig(unescape(step.substr(7)), record);
                done.wait(std::chrono::seconds(30));
                say(done.value);
            } else if (step.rfind("root-step=", 0) == 0) {
                VELHelperToolClient::Options options;
                options.installTools.elevate.clear();
                options.installTools.rootStep = step.substr(10);
                client.setOptions(options);
            } else if (step.rfind("wait=", 0) == 0) {
                const std::string text = step.substr(5);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                bool seen = false;
                while (!seen && std::chrono::steady_clock::now() < end) {
                    {
                        std::lock_guard<std::mutex> lock(gLogMutex);
                        seen = gLog.find(text) != std::string::npos;
                    }
                    if (!seen)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                say((seen ? "seen " : "not seen ") + text);
            } else if (step == "await-termination") {
                termination.wait(std::chrono::seconds(30));
                std::lock_guard<std::mutex> lock(termination.mutex);
                say(termination.count ? termination.value : "no termination");
            } else if (step == "killswitch") {
                say(std::string("killswitch ") + (client.isKillSwitchEnabled() ? "1" : "0"));
            } else if (step == "ifname") {
                say("ifname " + client.getVpnInterfaceName());
            } else if (step.rfind("setting=", 0) == 0) {
                const std::string assignment = step.substr(8);
                const size_t equals = assignment.find('=');
                OM::Preferences::ValueMap values;
                values[assignment.substr(0, equals)] = OM::PrefValue::string(assignment.substr(equals + 1));
                say(std::string("setting ") + (client.writeSettings(values, {}) ? "1" : "0"));
            } else if (step == "tempkey") {
                const std::string key = client.createTemporaryPrivateKey();
                say(std::string("tempkey ") + (key.empty() ? "empty" : "nonempty"));
            } else {
                say("unknown step " + step);
            }
        }
        client.uninit();
        loop.quit();
    });
    loop.run(std::chrono::milliseconds(50));
    worker.join();
    return 0;
}
