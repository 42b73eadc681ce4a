// The real programs in the end-to-end network: the helper as root, the
// engine as its service user and test clients, all in the client namespace
// (its own resolv.conf under the test's root prefix), with the backend the
// gateway serves on its outer address. Everything ends before the network
// goes, also when a test fails.
#pragma once

#include "tests/e2e/E2eNetwork.h"
#include "tests/e2e/NamespaceProcesses.h"
#include "tests/engine_e2e/EngineProcessFixture.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

class E2eEngineTest : public enginee2e::EngineE2eTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the harness makes network and mount namespaces";
        EngineE2eTest::SetUp();
        m_net = std::make_unique<E2eNetwork>(E2eNetworkOptions{m_root.path()});
        ASSERT_TRUE(m_net->start()) << m_net->error();
        m_wrapper = m_net->clientWrapper();
    }
    void TearDown() override
    {
        m_engine.reset(); // before their namespaces go
        m_helper.reset();
        m_net.reset();
    }
    // Waits until the newest site list `listener` heard names the gateway's
    // site alone: the first list a client hears may be the one the engine
    // held before its download.
    bool waitForTheGatewaysSite(const testsupport::Child& listener)
    {
        return testsupport::waitUntil(
            [&] {
                const auto lists = enginee2e::eventsIn(listener.output(), "site_list");
                return !lists.empty()
                    && enginee2e::siteIds(lists.back()) == std::vector<std::string>{E2eGateway::kSiteId};
            },
            std::chrono::seconds(60));
    }
    // The log the engine's openvpn processes append to (somewhere under the
    // root prefix; "" until the first one wrote it).
    std::string clientOpenVpnLog() const
    {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(m_root.path(), error), end; !error && it != end;
             it.increment(error))
            if (it->path().filename() == "openvpn.log")
                return testsupport::readFile(it->path().string());
        return {};
    }
    std::string backendUrl() const override { return m_net->gateway().backendUrl(); }
    std::string clientCaPem() const override
    {
        return testsupport::readFile(m_net->gateway().pkiFile("ca.pem"));
    }

    std::unique_ptr<E2eNetwork> m_net;
};

} // namespace e2e
