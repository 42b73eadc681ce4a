// The real programs in the end-to-end network: the helper as root, the
// engine as its service user and a test client, all in the client namespace
// (its own resolv.conf under the test's root prefix), with the backend the
// gateway serves on its outer address.
#include "tests/e2e/E2eNetwork.h"
#include "tests/engine_e2e/EngineProcessFixture.h"

namespace {

using namespace enginee2e;
using e2e::E2eGateway;
using e2e::E2eNetwork;

class E2eEngineTest : public EngineE2eTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the harness makes network and mount namespaces";
        EngineE2eTest::SetUp();
        m_net = std::make_unique<E2eNetwork>(e2e::E2eNetworkOptions{m_root.path()});
        ASSERT_TRUE(m_net->start()) << m_net->error();
        m_wrapper = m_net->clientWrapper();
    }
    void TearDown() override
    {
        m_engine.reset(); // before their namespaces go
        m_helper.reset();
        m_net.reset();
    }
    std::string backendUrl() const override { return m_net->gateway().backendUrl(); }
    std::string clientCaPem() const override { return readFile(m_net->gateway().pkiFile("ca.pem")); }

    std::unique_ptr<E2eNetwork> m_net;
};

TEST_F(E2eEngineTest, TheEngineInTheClientNamespaceListsTheGatewaysSiteFromItsBackend)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    // The first site list the client hears may be the one the engine held
    // before the download; it listens until the gateway's site is named.
    auto client = listener("client", std::string("\"id\":\"") + E2eGateway::kSiteId + "\"", {}, 60);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto lists = eventsIn(client->output(), "site_list");
            return !lists.empty() && siteIds(lists.back()) == std::vector<std::string>{E2eGateway::kSiteId};
        },
        std::chrono::seconds(60)))
        << client->output() << diagnostics() << readFile(m_net->gateway().backendStateDir() + "/requests.jsonl");
    const std::string requests = readFile(m_net->gateway().backendStateDir() + "/requests.jsonl");
    EXPECT_NE(requests.find("\"/vel-prov/0/a/config\""), std::string::npos) << requests;
    EXPECT_TRUE(backendRequests("/vel-prov/0/a/config").empty()) << "the loopback backend was not asked";
    EXPECT_EQ(readFile(m_net->resolvConfPath()), E2eNetwork::initialResolvConf());
}

} // namespace
