// The real privileged helper for the kill-switch tests: run as root inside a
// network namespace this test makes (its packet filter lives there only),
// in a temporary root prefix, and a helper-tool client of this process
// connected to it as the engine's service user. The namespace, the helper
// and the prefix go with the fixture, also when a test fails.
#pragma once

#include "cruntime/plugin/PluginInterface.h"
#include "engine/protocols/killswitch/tests/KillswitchTestState.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/RealHelper.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace killswitchtest {

using namespace std::chrono_literals;

class HelperClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root in a network namespace";
        ASSERT_TRUE(m_ns.ok());
        m_root.emplace("omvpn-ks-helper", testsupport::TempRoot::UserConfig::Inside);
        m_anchor.emplace("OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR);
        // Any program the build signed stands for the application, whose
        // signature the helper checks before it opens the engine's keychain.
        ASSERT_TRUE(testsupport::prepareHelperRoot(
            m_root->path(), testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config"), OMTEST_APP_PATH,
            OMTEST_HELPER));
        // The helper's debug lines name every kill-switch request it got.
        ASSERT_TRUE(testsupport::writeFile(m_root->file("etc/ombrix/oslog.conf"), "* debug\nsyslog off\n"));
        // The client finds the helper installed where installation puts it
        // and checks the signature of that file.
        const std::string installed = m_root->file("usr/libexec/ombrix/" OMTEST_HELPER_NAME);
        ASSERT_EQ(std::system(("mkdir -p '" + m_root->file("usr/libexec/ombrix") + "' '"
                               + m_root->file("etc/ombrix/launchd/daemons") + "' && cp '" OMTEST_HELPER "' '"
                               + installed + "' && cp '" OMTEST_HELPER ".sig' '" + installed + ".sig'")
                                  .c_str()),
                  0);
        ASSERT_TRUE(testsupport::writeFile(m_root->file("etc/ombrix/launchd/daemons/" OMTEST_HELPER_NAME ".plist"), ""));
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        // The client asks the helper for this build's version.
        m_settings.emplace("com.example.killswitch-helper",
                           CustomizationMap{{"Version", testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT,
                                                                                          "Version")}});
        ASSERT_NE(m_settings->get(), nullptr);

        m_helper = std::make_unique<testsupport::RealHelper>(
            OMTEST_HELPER, OMTEST_HELPER_NAME, m_root->path(),
            std::map<std::string, std::string>{{"OMVPN_ROOT", m_root->path()},
                                               {"XDG_CONFIG_HOME", m_root->file("config")},
                                               {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}},
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_ns.name()});
        ASSERT_TRUE(m_helper->start()) << m_helper->output() << m_helper->log();

        VELHelperToolClient::Options options;
        options.commandTimeLimit = 5s;
        // The first answer comes once the helper has made the engine's
        // keychain (a key pair generated, the application's signatures
        // checked): seconds on a loaded machine.
        options.handshakeTimeLimit = 60s;
        options.retryInterval = 200ms;
        options.connectRetries = 1;
        options.installTools.elevate.clear();
        options.installTools.rootStep = "/bin/false";
        m_client = std::make_unique<VELHelperToolClient>(options);
        ASSERT_NO_FATAL_FAILURE(connectAsServiceUser());
    }
    void TearDown() override
    {
        m_client.reset();
        m_helper.reset();
        m_settings.reset();
    }

    SettingsManager& settings() { return *m_settings->get(); }
    VELHelperToolClient& client() { return *m_client; }
    testsupport::RealHelper& helper() { return *m_helper; }
    const testsupport::NetNamespace& ns() const { return m_ns; }
    testsupport::TempRoot& root() { return *m_root; }

    // The helper's table in the namespace, "" when there is none.
    std::string table() const
    {
        const auto listed = m_ns.exec({"nft", "list", "table", "inet", "omvpn_killswitch"});
        return listed.exitCode == 0 ? listed.out : "";
    }
    // Kill-switch requests the helper received so far.
    size_t requests() const { return m_helper->logCount("enableKillSwitch, enabled:"); }
    // The helper's words for the last request.
    std::string lastRequest() const
    {
        const std::string log = m_helper->log();
        const size_t at = log.rfind("enableKillSwitch, enabled:");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }

private:
    // The connection is made while this process acts as the service user,
    // so the helper meets the engine's role on it for its whole life.
    void connectAsServiceUser()
    {
        // Shared with the callback, which may still come after a failed wait.
        auto outcome = std::make_shared<std::atomic<int>>(0);
        {
            testsupport::EffectiveIds service(testsupport::kHelperTestServiceUid, testsupport::kHelperTestServiceUid);
            ASSERT_TRUE(service.ok());
            m_client->init("", {}, false, [outcome](VELHelperToolInitResponse& response) {
                *outcome = response.isSuccess() ? 1 : -1;
            });
            // Above the handshake's limit with its one retry.
            ASSERT_TRUE(testsupport::waitUntil([&] { return *outcome != 0; }, 150s));
        }
        ASSERT_EQ(*outcome, 1) << m_helper->log();
        ASSERT_TRUE(m_client->connection());
    }

    testsupport::NetNamespace m_ns;
    std::optional<testsupport::TempRoot> m_root;
    std::optional<testsupport::ScopedEnv> m_anchor;
    std::optional<ScopedSettings> m_settings;
    std::unique_ptr<testsupport::RealHelper> m_helper;
    std::unique_ptr<VELHelperToolClient> m_client;
};

} // namespace killswitchtest
