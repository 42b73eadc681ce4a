// An engine process fixture whose programs run in the end-to-end network:
// `InE2eNetwork<Fixture>` makes the network for each test (with the test's
// root prefix, so the engine's resolv.conf is the client namespace's) and runs
// the helper, the engine and the fixture's wrapped programs in the client
// namespace. The engine reaches the gateway's backend, which lists the site
// E2eGateway::kSiteId, and connects to it with the real OpenVPN tunnel.
// Clients run there too (the wrapper, or enterClientNamespace() for a client
// in the test's process): the engine calls back on sockets bound to their
// network. The engine and the helper end before the network goes, also when
// a test fails.
//
// `Fixture` derives from testsupport::EngineProcessFixture.
#pragma once

#include "tests/e2e/E2eNetwork.h"
#include "tests/support/EngineProcessFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

template <class Fixture>
class InE2eNetwork : public Fixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the end-to-end network needs root";
        Fixture::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        m_net = std::make_unique<E2eNetwork>(E2eNetworkOptions{this->m_root.path()});
        m_net->setBackendCa(m_backendCaCert, m_backendCaKey);
        ASSERT_TRUE(m_net->start()) << m_net->error();
        this->m_wrapper = m_net->clientWrapper();
    }
    void TearDown() override
    {
        // Their namespaces go with the network.
        this->m_engine.reset();
        this->m_helper.reset();
        Fixture::TearDown();
        m_inClient.reset();
        m_net.reset();
    }
    // Moves the test's thread (and the threads it starts from now on) into
    // the client namespace until the test ends: a client in this process
    // then shares the engine's network, where the engine reaches the
    // client's own listening sockets, which are bound to a network.
    void enterClientNamespace()
    {
        m_inClient = std::make_unique<testsupport::NetNamespace::Enter>(m_net->clientNamespace());
        ASSERT_TRUE(m_inClient->ok()) << "cannot enter " << m_net->clientNamespace().name();
    }

    E2eGateway& gateway() const { return m_net->gateway(); }
    std::string gatewayBackendUrl() const { return m_net->gateway().backendUrl(); }
    std::string gatewayCaPemFile() const { return m_net->gateway().pkiFile("ca.pem"); }
    std::string gatewayCaPem() const { return testsupport::readFile(gatewayCaPemFile()); }

    // A client's "init" request that names the gateway's backend to the
    // engine.
    nlohmann::json initNamingGatewayBackend() const
    {
        return {{"init",
                 {{"userId", "0"},
                  {"appUserAgent", "E2eTest/1.0"},
                  {"currentLanguage", "en"},
                  {"backendUrlFromClient", gatewayBackendUrl()},
                  {"backendCaPemFromClient", gatewayCaPem()}}},
                {"sentFromUserId", "0"}};
    }

    // The gateway's site under another id and long name: the same gateway
    // and connection entries, so any of them connects.
    nlohmann::json gatewaySite(const std::string& id, const std::string& longName) const
    {
        nlohmann::json site = backendScript()["routes"]["/vel-prov/0/a/config"]["json"]["sites"][0];
        site["id"] = id;
        site["display-name-long"] = longName;
        return site;
    }
    // Scripts the gateway's backend to list `sites` in `groups` (each
    // {"group", "display-name"}). A site is {"id", "long", "group"} and any
    // member to override ("flag-id", ...), made from the gateway's site so
    // that every one of them connects; `members` joins the configuration's
    // top level ("auto-selection", "config", ...).
    void scriptGatewaySiteList(const nlohmann::json& groups, const nlohmann::json& sites,
                               const nlohmann::json& members = nlohmann::json::object())
    {
        nlohmann::json config = gatewayConfig();
        config["groups"] = groups;
        config["sites"] = nlohmann::json::array();
        for (const nlohmann::json& given : sites) {
            nlohmann::json site = gatewaySite(given.at("id"), given.at("long"));
            for (const auto& [key, value] : given.items())
                if (key != "long")
                    site[key] = value;
            config["sites"].push_back(site);
        }
        for (const auto& [key, value] : members.items())
            config[key] = value;
        scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}});
    }
    // The configuration the gateway's backend answers (its site and group).
    nlohmann::json gatewayConfig() const { return backendScript()["routes"]["/vel-prov/0/a/config"]["json"]; }
    // Adds `routes` (path to answer, as the mock backend's script has them)
    // to what the gateway's backend answers, replacing those of the same
    // path; the backend reads its script afresh for every request.
    void scriptGatewayBackend(const nlohmann::json& routes)
    {
        nlohmann::json script = backendScript();
        for (const auto& [path, answer] : routes.items())
            script["routes"][path] = answer;
        ASSERT_TRUE(testsupport::writeFile(scriptPath(), script.dump()));
    }

    // The requests the gateway's backend received for `path`, in order.
    std::vector<nlohmann::json> gatewayBackendRequests(const std::string& path) const
    {
        std::vector<nlohmann::json> found;
        std::istringstream lines(testsupport::readFile(m_net->gateway().backendStateDir() + "/requests.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.value("path", std::string()) == path)
                found.push_back(std::move(record));
        }
        return found;
    }

    std::unique_ptr<E2eNetwork> m_net;
    // Set before SetUp: the CA of the backend (E2eNetwork::setBackendCa).
    std::string m_backendCaCert;
    std::string m_backendCaKey;

private:
    std::unique_ptr<testsupport::NetNamespace::Enter> m_inClient;

    std::string scriptPath() const { return m_net->gateway().backendStateDir() + "/script.json"; }
    nlohmann::json backendScript() const
    {
        nlohmann::json script = nlohmann::json::parse(testsupport::readFile(scriptPath()), nullptr, false);
        return script.is_object() ? script : nlohmann::json::object();
    }
};

} // namespace e2e
