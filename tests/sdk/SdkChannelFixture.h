// The SDK's channel in this test process against the real engine run as
// its service user (the real helper as root), or against a test peer
// that plays the engine. The process records what the SDK logs and every
// buffer its event dispatch receives.
//
// The temporary root holds the accounts (root and the service user); the
// engine's folders belong to the service user, as installation leaves them.
#pragma once

#include "tests/engine_service/EngineServiceFixture.h"

#include "cruntime/plugin/PluginInterface.h"
#include "cruntime/sdk/VELSdkCustomization.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sdktest {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::eventually;
using testsupport::waitUntil;

constexpr uid_t kServiceUid = testsupport::kHelperTestServiceUid;
constexpr uid_t kNobodyUid = 65534;
using testsupport::asUser;

inline std::string serviceUserName()
{
    return testsupport::serviceUserNameFor(testsupport::customizationValue("config"));
}

struct Received {
    int type;
    std::string text;
};

class SdkChannelFixture : public enginetest::EngineFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the engine runs as its service user, which needs root";
        EngineFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(giveRootToServiceUser());
        // The SDK in this process reads the same root and trusts the same anchor.
        for (const auto& [name, value] : m_env)
            ::setenv(name.c_str(), value.c_str(), 1);
        OmVpnLog::setLogger([this](int level, const char* component, const char* text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log += std::to_string(level) + " " + component + ": " + text + "\n";
        });
        setSdkEventDispatcher([this](const OmVpnSDK::OmVpnIpcData& buffer) {
            size_t size = 0;
            const uint8_t* data = buffer.getData(size);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back({buffer.getMessageType(), std::string(reinterpret_cast<const char*>(data), size)});
        });
        // The in-house build initialises its helper-tool client first; this
        // stands in for it (SdkHelperToolInitTest runs the real one against
        // the real helper).
        manager().setHelperToolClient(
            {[](const std::string&, OmVpnIpcManager::HelperToolInitCallback callback) { callback({true, false}); },
             [] {}});
        OmVpnIpcManager::Timing timing;
        timing.request = 15s;
        manager().setTiming(timing);
    }
    void TearDown() override
    {
        if (::geteuid() != 0)
            return;
        manager().stop();
        manager().stopTelemetryListener();
        OmVpnLog::setLogger({});
        setSdkEventDispatcher({});
    }

    static OmVpnIpcManager& manager() { return OmVpnIpcManager::instance(); }


    void startHelperAndEngine()
    {
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(startServiceUserEngine());
    }
    void startServiceUserEngine() { ASSERT_NO_FATAL_FAILURE(startEngine()); }
    // The helper's file and job where installation puts them, which an
    // in-house SDK looks for before it talks to the helper (and would
    // install it otherwise).
    void markHelperInstalled()
    {
        const std::string folder = m_root.file("usr/libexec/ombrix");
        const std::string jobs = m_root.file("etc/ombrix/launchd/daemons");
        const auto made = testsupport::run({"/bin/sh", "-c",
                               "mkdir -p \"$1\" \"$2\" && cp \"$3\" \"$3.sig\" \"$1/\" && touch \"$2/$4.plist\"",
                               "sh", folder, jobs, OMTEST_HELPER, OMTEST_HELPER_NAME});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // A test peer in the background, as `uid`.
    std::unique_ptr<Child> peer(const std::string& name, const std::vector<std::string>& args, uid_t uid,
                                const char* program = OMTEST_PEER)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(asUser(uid, argv), m_env, m_root.file(name + ".out"));
    }
    // A push or telemetry peer run to its end; its verdict ("open": kept,
    // "closed": refused).
    std::string runPeer(const std::string& name, const std::vector<std::string>& args, uid_t uid,
                        const char* program = OMTEST_PEER)
    {
        auto child = peer(name, args, uid, program);
        EXPECT_EQ(child->waitExit(15s), 0) << child->output();
        const std::string out = child->output();
        return out.find("open") != std::string::npos ? "open" : out.find("closed") != std::string::npos ? "closed" : out;
    }

    std::string log() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    size_t loggedCount(const std::string& text) const { return enginetest::count(log(), text); }
    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // Received buffers whose text holds `what`.
    size_t receivedWith(const std::string& what) const
    {
        size_t n = 0;
        for (const auto& r : received())
            n += r.text.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
    size_t connectionLostEvents() const { return receivedWith(R"({"error":{"error":104}})"); }

    // The engine's answer of a request built by `build` into a buffer of `type`.
    std::unique_ptr<OmVpnSDK::OmVpnIpcData> send(const std::function<bool(OmVpnSDK::OmVpnIpcData&)>& build,
                                                 OmVpnSDK::OmVpnIpcData::MessageType type = OmVpnSDK::OmVpnIpcData::UiRequest)
    {
        OmVpnSDK::OmVpnIpcData request(type);
        EXPECT_TRUE(build(request));
        return std::unique_ptr<OmVpnSDK::OmVpnIpcData>(manager().sendRequest(request));
    }

    mutable std::mutex m_mutex;
    std::string m_log;
    std::vector<Received> m_received;
};

} // namespace sdktest
