// Test kit for the OpenVPN protocol objects: the agent as a recording fake
// (its state queries answer from fields the test sets, its state control
// writes to a journal), a recording helper that answers launches and
// configurations as the test says (or never), a kill switch that records,
// real settings in a temporary root, and a scheduler on a manual clock whose
// tasks the test thread runs. The management server is the real one on a
// socket of the test's own; the test process itself can play openvpn's side
// of it (it is signed by the build like a deliverable).
#pragma once

#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELCustomization.h"
#include "common/tests/ManualSchedulerClock.h"
#include "common/tests/SettingsTestSupport.h"
#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/VELAllowedAddresses.h"
#include "engine/protocols/openvpn/config/tests/ConfigFixture.h"
#include "engine/protocols/openvpn/management/tests/ManagementFixture.h"
#include "engine/protocols/openvpn/protocol/IVELOpenVpnHelperTool.h"
#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpn.h"
#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpnTcp.h"
#include "tests/support/Journal.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace protocoltest {

using namespace std::chrono_literals;
using testsupport::Journal;

class RecordingKillswitch : public IVELKillswitchHandler {
public:
    explicit RecordingKillswitch(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    void startBlockingIfNeeded(bool dnsBypass) override
    {
        m_journal->add(std::string("ks:start dnsbypass=") + (dnsBypass ? "1" : "0"));
    }
    void removeBlockIfNotNeeded() override { m_journal->add("ks:remove"); }
    void handleConnectedStateBlocking(bool) override {}
    bool setLoweredProtectionEnabled(bool) override { return false; }
    bool isLoweredProtectionEnabled() const override { return false; }
    void setInitialBlocking(bool) override {}
    bool hasAllowedAddresses() const override { return true; }
    bool isBlocking() const override { return false; }

private:
    std::shared_ptr<Journal> m_journal;
};

// The agent: state queries from fields, state control into the journal.
class RecordingAgent : public IVELServiceStateProvider, public IVELServiceStateControl {
public:
    RecordingAgent(std::shared_ptr<Journal> journal, std::shared_ptr<VEL::TaskScheduler> scheduler)
        : m_journal(journal), m_scheduler(std::move(scheduler)), m_killswitch(journal)
    {
    }

    // IVELServiceStateProvider
    bool isVpnNotStarted() const override { return state == VELVpnState::VpnNotStarted; }
    bool isVpnConnected() const override { return state == VELVpnState::VpnConnected; }
    bool isVpnConnecting() const override { return state == VELVpnState::VpnConnecting; }
    bool isVpnConnectingOrConnected() const override { return isVpnConnecting() || isVpnConnected(); }
    bool isVpnOff() const override { return state == VELVpnState::VpnOff; }
    bool isShuttingDown() const override { return shuttingDown; }
    bool isManuallyTurnedOff() const override { return manuallyOff; }
    bool isAgentFlagSet() const override { return false; }
    IVELVpnProtocolBase& currentVpnProtocol() override { return *current; }
    bool isVpnOperationsAllowed(const IVELVpnProtocolBase& requester) override
    {
        return !shuttingDown && current && current->isSameProtocol(requester);
    }
    bool isDelayedConnecting() const override { return delayed; }
    bool isInSleepState() const override { return sleeping; }
    int64_t timeSinceResumeMs() const override { return -1; }
    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override { return {}; }

    // IVELServiceStateControl
    void setVpnState(VELVpnState newState) override
    {
        state = newState;
        m_journal->add("state:" + std::to_string(static_cast<int>(newState)));
    }
    bool startVpn() override
    {
        m_journal->add("startVpn");
        if (onStartVpn)
            onStartVpn();
        return true;
    }
    bool tryVpnReconnect(int errorCode) override
    {
        m_journal->add("retry:" + std::to_string(errorCode));
        return true;
    }
    bool checkCaptivePortalIfNeeded(int flag) override
    {
        m_journal->add("captive:" + std::to_string(flag));
        return true;
    }
    void changeDnsSettings() override { m_journal->add("dns:change"); }
    void restoreDnsSettings() override
    {
        m_journal->add("dns:restore");
        if (onRestoreDns) {
            auto hook = std::move(onRestoreDns);
            onRestoreDns = nullptr;
            hook();
        }
    }
    IVELKillswitchHandler& killswitchHandler() override { return m_killswitch; }
    int healthCheckState() const override { return 0; }
    bool doConnectionHealthCheckAsync(int delayMs) override
    {
        m_journal->add("health:" + std::to_string(delayMs));
        return true;
    }
    void updateTrafficCount(int64_t in, int64_t out) override
    {
        m_journal->add("traffic:" + std::to_string(in) + "/" + std::to_string(out));
    }
    void exitService() override { m_journal->add("exitService"); }
    void updateCurrentIpAddresses() override { m_journal->add("updateAddresses"); }
    std::shared_ptr<VEL::TaskScheduler> scheduler() override { return m_scheduler; }
    void updateProtocolStatus(const VELProtocolStatus&) override {}

    std::atomic<VELVpnState> state{VELVpnState::VpnConnecting};
    bool shuttingDown = false;
    bool manuallyOff = false;
    bool delayed = false;
    bool sleeping = false;
    IVELVpnProtocolBase* current = nullptr;
    std::function<void()> onStartVpn;
    // Runs once, inside the next DNS restore: the connect restores DNS while
    // it launches, so this plays whatever happens meanwhile.
    std::function<void()> onRestoreDns;

private:
    std::shared_ptr<Journal> m_journal;
    std::shared_ptr<VEL::TaskScheduler> m_scheduler;
    RecordingKillswitch m_killswitch;
};

// The helper: records commands and answers them as told, on a thread of its
// own as the real client does; an answer of "never" leaves the caller
// waiting for its bound.
class RecordingHelper : public IVELOpenVpnHelperTool {
public:
    enum class Answer { Yes, No, Never };

    explicit RecordingHelper(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    ~RecordingHelper() override
    {
        for (auto& thread : m_threads)
            thread.join();
    }
    void launchOpenVpn(LaunchReply reply) override
    {
        m_journal->add("helper:launch");
        if (onLaunch)
            onLaunch();
        const int32_t pid = launchPid;
        switch (launchAnswer.load()) {
        case Answer::Yes:
            answer([reply, pid] { reply(false, pid); });
            break;
        case Answer::No:
            answer([reply] { reply(false, 0); });
            break;
        case Answer::Never:
            keep([reply, pid] { reply(false, pid); });
            break;
        }
    }
    void setOpenVpnConfig(const std::string& configText, Reply reply) override
    {
        m_journal->add("helper:config");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            configs.push_back(configText);
        }
        switch (configAnswer.load()) {
        case Answer::Yes:
            answer([reply] { reply(true); });
            break;
        case Answer::No:
            answer([reply] { reply(false); });
            break;
        case Answer::Never:
            keep([reply] { reply(true); });
            break;
        }
    }
    void stopOpenVpn() override { m_journal->add("helper:stop"); }
    void setOpenVpnTerminatedCallback(TerminationCallback callback) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_termination = std::move(callback);
    }
    bool isKillSwitchEnabled() override { return killSwitchEnabled; }
    void enableKillSwitch(bool enable, const std::vector<std::string>& addresses, bool, bool, bool, bool) override
    {
        m_journal->add(std::string("helper:killswitch ") + (enable ? "on" : "off") +
                       (addresses.empty() ? "" : " with addresses"));
    }

    // The helper reports that openvpn `pid` ended, from its own thread.
    void reportTermination(int32_t pid, int32_t exitCode)
    {
        TerminationCallback callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback = m_termination;
        }
        ASSERT_TRUE(callback) << "no termination callback set";
        std::thread([callback, pid, exitCode] { callback(pid, exitCode); }).join();
    }
    // Answers the replies kept back, late.
    void answerLate()
    {
        std::vector<std::function<void()>> kept;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            kept.swap(m_kept);
        }
        for (auto& reply : kept)
            answer(reply);
    }

    std::atomic<Answer> launchAnswer{Answer::Yes};
    std::atomic<Answer> configAnswer{Answer::Yes};
    std::atomic<int32_t> launchPid{4242};
    std::atomic<bool> killSwitchEnabled{false};
    std::function<void()> onLaunch;
    std::vector<std::string> configs;

private:
    void answer(std::function<void()> reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back(std::move(reply));
    }
    void keep(std::function<void()> reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.push_back(std::move(reply));
    }
    std::shared_ptr<Journal> m_journal;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<std::function<void()>> m_kept;
    TerminationCallback m_termination;
};

class ProtocolFixture : public ::testing::Test {
public:
    // A CA certificate made once by the openssl CLI: the configuration
    // writes only certificates into <ca>, so a stand-in text would not do.
    static const std::string& caCertificate()
    {
        static const std::string pem = [] {
            testsupport::TempDir dir("omvpn-protocol-ca");
            const auto made = testsupport::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir.file("ca.key"),
                                                "-out", dir.file("ca.crt"), "-days", "2", "-subj", "/CN=test-ca"});
            EXPECT_EQ(made.exitCode, 0) << made.err;
            return testsupport::readFile(dir.file("ca.crt"));
        }();
        return pem;
    }

    void SetUp() override
    {
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting({{"BundleId", settingstest::kDomain}, {"Version", "3.1.0.7"}});
        SettingsManager::setHelperTransport(std::make_shared<settingstest::FakeHelper>());
        SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
            generated = false;
            return std::string("4C4C4544-0042-3510-8052-B4C04F4E3132");
        });
        settings = SettingsManager::initialize();
        ASSERT_NE(settings, nullptr);
        ::chmod(m_dir.path().c_str(), 0755);
        mgmttest::useBuildTrust();
        clock = std::make_shared<VELTest::ManualSchedulerClock>();
        scheduler = std::make_shared<VEL::TaskScheduler>(clock);
        agent = std::make_unique<RecordingAgent>(journal, scheduler);
        helper = std::make_shared<RecordingHelper>(journal);
    }
    void TearDown() override
    {
        closePeer();
        protocol.reset();
        agent.reset();
        scheduler.reset();
        helper.reset();
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }

    VELVpnProtocolOpenVpn::Options options(const std::string& socketName = "mgmt")
    {
        VELVpnProtocolOpenVpn::Options o;
        o.helper = helper;
        o.allowedAddresses = allowed;
        o.managementSocketPath = m_dir.file(socketName);
        o.helperReplyLimit = helperReplyLimit;
        o.terminateLimit = 2s;
        VELOpenVpnConfigEnvironment& e = o.configEnvironment;
        e.settings = [this] {
            VELOpenVpnConfigSettings s;
            s.logFolder = m_dir.path();
            s.rundownFile = m_dir.file("rundown");
            return s;
        };
        e.cas = [] { return caCertificate(); };
        e.encryptedPrivateKey = [](const std::string&) { return std::string("KEY"); };
        e.clientCertificate = [] { return std::string("CERT"); };
        e.deviceId = [] { return std::string("device"); };
        e.hardwareValue = [] { return std::string("hardware"); };
        e.storeDefaultSite = [this](const std::string& id) { defaultSites.push_back(id); };
        e.pause = [](std::chrono::milliseconds) {};
        o.lookups = [this](const std::string&) {
            ++lookups;
            return std::make_unique<configtest::FakeLookup>(gatewayAnswer, false);
        };
        return o;
    }
    // The UDP object (or the TCP one), current and listening.
    void makeProtocol(bool tcp = false)
    {
        if (tcp)
            protocol = std::make_unique<VELVpnProtocolOpenVpnTcp>(settings, *agent, *agent, options("mgmt_2"));
        else
            protocol = std::make_unique<VELVpnProtocolOpenVpn>(settings, *agent, *agent, options(), false);
        agent->current = protocol.get();
        ASSERT_TRUE(protocol->initialize()) << log.text();
    }
    void runTasks() { scheduler->runDueTasksNow(false); }
    // The journal's entries since the last call, without the helper's.
    std::vector<std::string> effects()
    {
        std::vector<std::string> all = journal->entries();
        if (m_seen > all.size())
            m_seen = 0; // the journal was cleared
        std::vector<std::string> fresh(all.begin() + static_cast<long>(m_seen), all.end());
        m_seen = all.size();
        return fresh;
    }
    VELSiteConfigPriv site(const std::string& id) { return configtest::site(id, configtest::kUdpAndTcp); }

    // The fake openvpn: this process connects to the object's management
    // socket and plays openvpn's lines. The server's check logs "appears to
    // be valid" before it adopts the client; "client accepted connection"
    // comes once it has.
    void connectPeer()
    {
        const size_t before = log.count("appears to be valid openvpn process");
        const size_t accepted = log.count("client accepted connection");
        m_peer = mgmttest::connectUnix(protocol->managementServer().socketPath());
        ASSERT_GE(m_peer, 0);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return log.count("appears to be valid openvpn process") > before
                    && log.count("client accepted connection") > accepted;
            },
            10s))
            << log.text();
    }
    void closePeer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
    }
    // Closes the peer and returns once the management server has handled
    // the end. Its "socket disconnected" comes first; the flag and the post
    // of the report to this object follow under the server's lock, so
    // taking that lock once the flag shows is after both.
    void closePeerAndWaitForTheEnd()
    {
        closePeer();
        ASSERT_TRUE(testsupport::waitUntil([&] { return protocol->managementServer().isSocketDisconnected(); }, 10s))
            << log.text();
        protocol->managementServer().hasClient();
    }
    // Sends openvpn's lines and runs the events they gave: the marker's log
    // line comes after everything sent before it.
    void play(const std::string& lines)
    {
        const std::string marker = ">NEED-OK:sync-" + std::to_string(++m_syncs);
        const std::string bytes = lines + marker + "\n";
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_peer, bytes.data(), bytes.size()));
        ASSERT_TRUE(log.waitFor("processMessage: " + marker)) << log.text();
        runTasks();
    }

    testsupport::TempRoot root{"omvpn-protocol-root"};
    testsupport::LogRecorder log;
    SettingsManager* settings = nullptr;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<VELTest::ManualSchedulerClock> clock;
    std::shared_ptr<VEL::TaskScheduler> scheduler;
    std::unique_ptr<RecordingAgent> agent;
    std::shared_ptr<RecordingHelper> helper;
    std::shared_ptr<VELAllowedAddresses> allowed = std::make_shared<VELAllowedAddresses>();
    std::unique_ptr<VELVpnProtocolOpenVpn> protocol;
    std::vector<OmHostAddress> gatewayAnswer = configtest::kTwoAddresses;
    std::atomic<int> lookups{0};
    std::vector<std::string> defaultSites; // each "DefaultSite" stored, in order
    std::chrono::milliseconds helperReplyLimit{5000};

private:
    testsupport::TempDir m_dir{"omvpn-protocol"};
    size_t m_seen = 0;
    int m_peer = -1;
    int m_syncs = 0;
};

} // namespace protocoltest
