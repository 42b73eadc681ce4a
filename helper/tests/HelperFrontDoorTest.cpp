// The helper's front door in this process: clients on several threads at
// once pass the peer check (this program is signed like a client), get the
// user role's table, and are kept under their user while the shared state
// changes on other threads; what the helper keeps of their event
// connections.
#include "helper/VELHelperTool.h"

#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace OM::Xpc;
using namespace std::chrono_literals;
namespace S = VELHelperToolSelectors;

class HelperFrontDoorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::SigningAnchor::setPath(OMTEST_ANCHOR);
        ::mkdir(m_root.file("etc").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/passwd"),
                               "tester:x:" + std::to_string(::getuid()) + ":0::/:/bin/sh\n");
        installCustomizationMapForTesting({{"config", "test"}, {"Version", "4.5.6.7"},
                                           {"MinAllowedVersionInSignatureRequirement", "1.0"}});
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        m_helper = VELHelperTool::initWithAppPath(m_root.path(), OmVpnSDK::readString(
                                                                     OmVpnSDK::PluginStrings::PeerSignatureRequirement));
        ASSERT_TRUE(m_helper);
        m_helper->resumeListener();
    }
    void TearDown() override
    {
        m_helper.reset();
        clearCustomizationForTesting();
        OM::SigningAnchor::setPath("");
    }

    static SyncResult askVersion(const std::shared_ptr<Connection>& connection)
    {
        connection->resume();
        return connection->callSync(S::kGetVersionAndEndpoint, {}, 10s);
    }

    testsupport::TempRoot m_root;
    std::shared_ptr<VELHelperTool> m_helper;
};

TEST_F(HelperFrontDoorTest, ConcurrentClientsAreCheckedAndKeptUnderTheirUser)
{
    EXPECT_EQ(m_helper->serviceName(), OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName));
    constexpr int kClients = 8;
    std::atomic<int> answered{0};
    std::atomic<int> tasks{0};
    std::atomic<bool> clientsDone{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&] {
            auto connection = Connection::toService(m_helper->serviceName());
            const SyncResult result = askVersion(connection);
            if (result.ok() && result.values[0].asString() == "4.5.6.7" && !result.values[1].isNull())
                ++answered;
            // The user role has no service command.
            const SyncResult refused = connection->callSync(S::kGetKillSwitchStatus, {}, 10s);
            EXPECT_EQ(refused.error.code, ErrorCode::UnknownSelector);
            connection->invalidate();
        });
    }
    // Meanwhile the shared state changes on the task queue and another thread.
    std::thread state([&] {
        while (!clientsDone) {
            m_helper->postTask([&] { ++tasks; });
            m_helper->setOpenVPNConfig("config " + std::to_string(tasks.load()));
            uint64_t client = 0;
            for (const auto& entry : m_helper->connections())
                m_helper->addEventListener(++client, 0, entry.second);
            for (const auto& listener : m_helper->eventListeners())
                m_helper->removeEventListener(listener);
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads)
        thread.join();
    clientsDone = true;
    state.join();
    // The posted tasks touch this frame: the queue runs them in order, so one
    // last task shows they have all run before the frame goes.
    std::promise<void> drained;
    ASSERT_TRUE(m_helper->postTask([&drained] { drained.set_value(); }));
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answered.load(), kClients);
    const auto connections = m_helper->connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.begin()->first, std::to_string(::getuid()));
}

TEST_F(HelperFrontDoorTest, ALaterConnectionOfTheSameUserReplacesTheEntry)
{
    auto first = Connection::toService(m_helper->serviceName());
    ASSERT_TRUE(askVersion(first).ok());
    const auto kept = m_helper->connections().at(std::to_string(::getuid()));

    // Through the endpoint the helper hands out: the same check, the same table.
    const SyncResult version = askVersion(Connection::toService(m_helper->serviceName()));
    ASSERT_TRUE(version.ok());
    ASSERT_EQ(version.values[1].kind(), ValueKind::Endpoint);
    auto second = Connection::toEndpoint(version.values[1].asEndpoint());
    ASSERT_TRUE(askVersion(second).ok());

    const auto connections = m_helper->connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_NE(connections.begin()->second, kept);
    first->invalidate();
    second->invalidate();
}

TEST_F(HelperFrontDoorTest, TasksRunOneAtATimeInOrder)
{
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(m_helper->postTask([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            running.fetch_sub(1);
            finished.notify_all();
        }));
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(finished.wait_for(lock, 10s, [&] { return order.size() == 20; }));
    EXPECT_FALSE(overlapped.load());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// A client's event listener stays registered while its connection lives,
// and leaves the helper's list when the client goes away.
TEST_F(HelperFrontDoorTest, AListenerThatGoesAwayLeavesTheEventListeners)
{
    std::unique_ptr<Listener> events = Listener::anonymous();
    ASSERT_TRUE(events);
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> accepted;
    events->setAcceptHook([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(ExportedObject(VELHelperToolEventProtocol()));
        std::lock_guard<std::mutex> lock(mutex);
        accepted.push_back(connection);
        return true;
    });
    events->resume();
    auto client = Connection::toService(m_helper->serviceName());
    client->resume();
    client->send(S::kAddListenerEndPoint, {Value(events->endpoint())});
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_helper->eventListeners().size() == 1; }, 10s));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !accepted.empty();
        },
        10s));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(accepted.size(), 1u);
        accepted.front()->invalidate(); // the client's end closes, as when the client is killed
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_helper->eventListeners().empty(); }, 10s));
    client->invalidate();
    events->invalidate();
}

// While a shared helper uninstalls itself the keychain is not opened for a
// client: it is told a reinstallation is needed, with no secret.
// What the helper keeps of the clients' event connections: one per client
// connection, the later one replacing the earlier; per user the latest
// kMaxEventListenersPerUser, the user's oldest going first; no user's
// registrations ever drop another user's.
TEST_F(HelperFrontDoorTest, EventConnectionsAreKeptOnePerClientAndAFewPerUser)
{
    constexpr size_t kMax = VELHelperTool::kMaxEventListenersPerUser;
    std::vector<std::shared_ptr<Connection>> made;
    const auto listener = [&] {
        made.push_back(Connection::toEndpoint(Endpoint::random()));
        return made.back();
    };
    const auto kept = [&] { return m_helper->eventListeners(); };

    // Users 100 and 200 register one each, on client connections 1 and 2.
    const auto first = listener();
    const auto other = listener();
    EXPECT_TRUE(m_helper->addEventListener(1, 100, first).empty());
    EXPECT_TRUE(m_helper->addEventListener(2, 200, other).empty());
    // Client connection 1 registers again: its earlier one goes.
    const auto again = listener();
    EXPECT_EQ(m_helper->addEventListener(1, 100, again), std::vector<std::shared_ptr<Connection>>{first});
    EXPECT_EQ(kept(), (std::vector<std::shared_ptr<Connection>>{other, again}));
    // User 100 registers on many client connections: its oldest go, one
    // for each beyond the bound, and user 200's stays.
    std::vector<std::shared_ptr<Connection>> ofUser{again};
    for (uint64_t client = 10; client < 10 + 2 * kMax; ++client) {
        const auto next = listener();
        const auto dropped = m_helper->addEventListener(client, 100, next);
        ofUser.push_back(next);
        if (ofUser.size() > kMax) {
            EXPECT_EQ(dropped, std::vector<std::shared_ptr<Connection>>{ofUser.front()});
            ofUser.erase(ofUser.begin());
        } else {
            EXPECT_TRUE(dropped.empty());
        }
    }
    std::vector<std::shared_ptr<Connection>> expected{other};
    expected.insert(expected.end(), ofUser.begin(), ofUser.end());
    EXPECT_EQ(kept(), expected);
    // A removed one leaves only its own place.
    m_helper->removeEventListener(other);
    expected.erase(expected.begin());
    EXPECT_EQ(kept(), expected);
}

TEST_F(HelperFrontDoorTest, TheMigrationCommandAnswersReinstallDuringAnUninstall)
{
    m_helper->uninstallStarted();
    auto client = Connection::toService(m_helper->serviceName());
    client->resume();
    const SyncResult answer = client->callSync(S::kInitWithCertificateForMigration, {Value()}, 10s);
    ASSERT_TRUE(answer.ok()) << answer.error.message;
    EXPECT_EQ(answer.values[0].asString(), "");
    EXPECT_TRUE(answer.values[1].asBool());
    m_helper->uninstallEnded();
    client->invalidate();
}

} // namespace
