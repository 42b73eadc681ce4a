// The engine's side of the personal VPN client for the IKEv2 protocol's
// tests: a requestor and peer registry of the test's own, the registration
// service on a name unique to the test process in a temporary root, and IKE
// agent processes (our real agent, or the scripted one whose statuses the
// test chooses) signed for the test's own anchor. The protocol object under
// test talks to them through the requestor exactly as in the engine.
#pragma once

#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"
#include "engine/protocols/ikev2/tests/IpSecFakeAgent.h"
#include "personalvpn/VELPersonalVpnClientPeers.h"
#include "personalvpn/VELPersonalVpnProtocols.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ikev2test {

using namespace std::chrono_literals;

constexpr const char* kAgentIdentifier = "com.ombrix.ikeagent";
constexpr const char* kAgentRequirement =
    R"(identifier "com.ombrix.ikeagent" and anchor trusted and certificate leaf[subject.OU] = "TEAMI")";

class IpSecAgentFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_keys = new testsupport::TempDir("ikev2-keys");
        s_kit = OM::Test::makeSigningKit(s_keys->makeDirs("kit"), "TEAMI", "signer");
        for (const auto& [from, to] : {std::pair<std::string, std::string>{OMVPN_IKEAGENT, "ikeagent"},
                                       {OMVPN_SCRIPTED_AGENT, "scripted-agent"}}) {
            OM::Test::copyFile(from, s_keys->file(to));
            ::chmod(s_keys->file(to).c_str(), 0755);
            ASSERT_TRUE(OM::Test::signFile(s_kit, s_keys->file(to), kAgentIdentifier, "2.64.767.0"));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }

    void SetUp() override
    {
        m_anchor = std::make_unique<testsupport::ScopedEnv>("OMVPN_SIGNING_ANCHOR", s_kit.anchor);
        requestor = VELPersonalVpnRequestor::create();
        requestor->setStatusPollInterval(50ms);
        requestor->setRequestTimeLimit(5s);
        m_peers = VELPersonalVpnClientPeers::create(requestor);
        m_peers->setAgentRequirement(kAgentRequirement);

        std::string error;
        m_service = OM::Xpc::Listener::forService(m_serviceName, &error);
        ASSERT_TRUE(m_service) << error;
        m_service->setAcceptHook([this](const std::shared_ptr<OM::Xpc::Connection>& c) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(c);
            }
            OM::Xpc::ExportedObject object(VELRegisterToPersonalVpnAppProtocol());
            std::weak_ptr<VELPersonalVpnClientPeers> peers = m_peers;
            object.on(VELPvpnSelectors::kAddListenerEndpoint, [peers](OM::Xpc::Invocation& invocation) {
                if (auto p = peers.lock())
                    p->handleRegistration(invocation);
            });
            c->setExportedObject(std::move(object));
            return true;
        });
        m_service->resume();
    }

    void TearDown() override
    {
        protocol.reset();
        if (m_commands >= 0)
            ::close(m_commands);  // the scripted agent ends at the end of its commands
        m_commands = -1;
        m_agents.clear();
        for (const auto& peer : m_peers->peers()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(peer);
        }
        m_peers->invalidate();
        m_service->invalidate();
        requestor->setConnectionStatusHandler(nullptr);
        std::vector<std::weak_ptr<OM::Xpc::Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections.swap(m_connections);
        }
        for (const auto& weak : connections)
            if (auto c = weak.lock())
                c->invalidate();
        // The connections' handlers use this fixture: none may outlive it.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return std::all_of(connections.begin(), connections.end(), [](const auto& w) { return w.expired(); }); },
            10s))
            << "a connection outlived its test";
        m_anchor.reset();
    }

    // The protocol object under test, on the fake agent and our requestor.
    VELVpnProtocolIpSecMac& makeProtocol(std::string description = "Tavelo VPN", SettingsManager* settings = nullptr)
    {
        VELVpnProtocolIpSecMac::Options options;
        options.requestor = requestor;
        options.connectionDescription = [description] { return description; };
        options.random = [](int32_t, int32_t) { return 20; };
        protocol = std::make_unique<VELVpnProtocolIpSecMac>(settings, &agent, &agent, std::move(options));
        agent.current = protocol.get();
        return *protocol;
    }

    // Our IKE agent with its own state folder; returns once it has
    // registered and its first status has cleared "pending".
    testsupport::Child& startRealAgent(const std::string& stateFolder)
    {
        m_agents.push_back(std::make_unique<testsupport::Child>(
            std::vector<std::string>{s_keys->file("ikeagent"), "--engine-service", m_serviceName, "--state-folder",
                                     stateFolder},
            std::map<std::string, std::string>{{"OMVPN_ROOT", m_root.path()}}, m_root.file("agent-" + next())));
        testsupport::Child& child = *m_agents.back();
        EXPECT_TRUE(child.waitForOutput("ready")) << child.output();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !requestor->connectionStatusPending(); }, 30s));
        return child;
    }

    // The scripted agent; `command` then sends it one line.
    testsupport::Child& startScriptedAgent()
    {
        m_fifo = m_root.file("commands-" + next());
        EXPECT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
        m_agents.push_back(std::make_unique<testsupport::Child>(
            std::vector<std::string>{s_keys->file("scripted-agent"), "--engine-service", m_serviceName, "--commands",
                                     m_fifo},
            std::map<std::string, std::string>{{"OMVPN_ROOT", m_root.path()}}, m_root.file("scripted-" + next())));
        testsupport::Child& child = *m_agents.back();
        EXPECT_TRUE(child.waitForOutput("ready")) << child.output();
        // The pipe has a reader once the agent is ready; bounded either way.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                m_commands = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return m_commands >= 0;
            },
            30s));
        return child;
    }
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_commands, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Waits until the object has posted the handling of a status.
    bool waitStatusPosted()
    {
        return testsupport::waitUntil([&] { return agent.tasks->hasTask("FuncTask"); }, 30s, 2ms);
    }
    // Runs the due tasks, as the scheduler thread would, until `condition`
    // holds (bounded): an agent's push may still be on its way.
    bool runUntil(const std::function<bool()>& condition)
    {
        return testsupport::waitUntil(
            [&] {
                agent.runDue();
                return condition();
            },
            30s, 2ms);
    }

    testsupport::TempRoot m_root{"ikev2-root", testsupport::TempRoot::UserConfig::Inside};
    testsupport::LogRecorder log;
    FakeAgent agent;
    std::shared_ptr<VELPersonalVpnRequestor> requestor;
    std::unique_ptr<VELVpnProtocolIpSecMac> protocol;

    static testsupport::TempDir* s_keys;
    static OM::Test::SigningKit s_kit;

private:
    std::string next() { return std::to_string(++m_counter); }

    const std::string m_serviceName = "ikev2-test-" + std::to_string(::getpid());
    std::unique_ptr<testsupport::ScopedEnv> m_anchor;
    std::shared_ptr<VELPersonalVpnClientPeers> m_peers;
    std::unique_ptr<OM::Xpc::Listener> m_service;
    std::vector<std::unique_ptr<testsupport::Child>> m_agents;
    std::string m_fifo;
    int m_commands = -1;
    int m_counter = 0;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<OM::Xpc::Connection>> m_connections;
};

inline testsupport::TempDir* IpSecAgentFixture::s_keys = nullptr;
inline OM::Test::SigningKit IpSecAgentFixture::s_kit;

} // namespace ikev2test
