// The helper-tool client inside the test process, against a peer process
// that plays the helper (helpertool-wrong-helper) in a temporary root
// prefix. The prefix holds the helper's installed files (so the client sees
// the helper as installed), the application bundle folder and a root step
// of the installation that only counts its runs. A thread of the test turns
// a run loop that is the client's main queue.
#pragma once

#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/runloop/RunLoop.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace helpertooltest {

using namespace std::chrono_literals;

constexpr uid_t kOtherUid = 54331;
constexpr const char* kHelperName = "omvpn-service-helper";

// What an init callback received, and how often it ran.
struct InitOutcome {
    std::mutex mutex;
    int calls = 0;
    bool success = false;
    std::string secret;
    std::thread::id thread;

    VELHelperToolClient::InitCallback callback()
    {
        return [this](VELHelperToolInitResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            success = response.isSuccess();
            secret = response.keychainSecret;
        };
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    bool waitCalled(std::chrono::milliseconds limit = 20s)
    {
        return testsupport::waitUntil([&] { return count() > 0; }, limit);
    }
};

class WrongHelperFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "the helper's listener runs as root";
        ::chmod(m_root.path().c_str(), 0755);
        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        ::setenv("OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR, 1);
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        // A run folder any user may listen in, for the peer that is not root.
        ASSERT_EQ(std::system(("mkdir -p '" + m_root.file("run/ombrix") + "' '" + m_root.file("usr/libexec/ombrix")
                               + "' '" + m_root.file("etc/ombrix/launchd/daemons") + "' '"
                               + m_root.file("opt/ombrix/Tavelo.app") + "' && chmod 1777 '"
                               + m_root.file("run/ombrix") + "'")
                                  .c_str()),
                  0);
        markInstalled();
        testsupport::writeFile(m_root.file("install-step"),
                               "#!/bin/sh\necho \"$@\" >> '" + m_root.file("installs") + "'\nexit 0\n");
        ::chmod(m_root.file("install-step").c_str(), 0755);
        m_loopThread = std::thread([this] { m_loop.run(10ms); });
    }
    void TearDown() override
    {
        m_client.reset();
        m_loop.quit();
        if (m_loopThread.joinable())
            m_loopThread.join();
        m_peers.clear();
        ::unsetenv("OMVPN_ROOT");
    }

    void markInstalled()
    {
        testsupport::writeFile(m_root.file(std::string("usr/libexec/ombrix/") + kHelperName), "");
        testsupport::writeFile(m_root.file(std::string("etc/ombrix/launchd/daemons/") + kHelperName + ".plist"), "");
    }

    VELHelperToolClient::Options options() const
    {
        VELHelperToolClient::Options options;
        // Room for a slow machine (and the sanitizers); the tests that
        // show a limit set a short one themselves.
        options.commandTimeLimit = 5s;
        options.handshakeTimeLimit = 3s;
        options.retryInterval = 200ms;
        options.installTools.elevate.clear();
        options.installTools.rootStep = m_root.file("install-step");
        return options;
    }
    VELHelperToolClient& client(const VELHelperToolClient::Options& opts)
    {
        m_client = std::make_unique<VELHelperToolClient>(opts);
        m_client->setMainQueue(std::make_shared<VELHelperToolRunLoopQueue>(m_loop));
        return *m_client;
    }
    VELHelperToolClient& client() { return client(options()); }

    // The peer as `uid`, from `program`; waits until it listens.
    testsupport::Child& startPeer(const std::string& behaviour, const std::string& version = getVersion(),
                                  uid_t uid = 0, const std::string& program = OMTEST_PEER)
    {
        std::vector<std::string> argv = {program, kHelperName, behaviour, version};
        if (uid != 0) {
            const std::string id = std::to_string(uid);
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        const std::string out = m_root.file("peer" + std::to_string(m_peers.size()) + ".out");
        m_peers.push_back(std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{
                                                                          {"OMVPN_ROOT", m_root.path()}},
                                                               out));
        EXPECT_TRUE(m_peers.back()->waitForLine("listening")) << m_peers.back()->output();
        return *m_peers.back();
    }
    // An unsigned copy of the peer.
    std::string unsignedPeer()
    {
        const std::string copy = m_root.file("unsigned-helper");
        EXPECT_EQ(std::system(("cp '" OMTEST_PEER "' '" + copy + "'").c_str()), 0);
        return copy;
    }
    static size_t occurrences(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    size_t installs() const
    {
        return occurrences(testsupport::readFile(m_root.file("installs")), "\n");
    }
    // Connects as `user`; true when the init callback reported success.
    bool connect(VELHelperToolClient& c, bool user, InitOutcome& outcome)
    {
        c.init("/opt/ombrix/Tavelo.app", {}, user, outcome.callback());
        return outcome.waitCalled() && outcome.success;
    }

    testsupport::LogRecorder m_log;
    testsupport::TempDir m_root;
    OM::RunLoop m_loop;
    std::thread m_loopThread;
    std::vector<std::unique_ptr<testsupport::Child>> m_peers;
    std::unique_ptr<VELHelperToolClient> m_client;
};

} // namespace helpertooltest
