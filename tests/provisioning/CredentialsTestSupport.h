// The pieces the credential tests share: keychain files in a test folder as
// the helper leaves them at installation, a recording fake of the helper's
// credential commands working on them in this process, the mock backend (a lenient
// one for first contact and a strict one that requires a client
// certificate), a manager on a scheduler thread and a recorder of what the
// agent hears. Everything lives in temporary folders and child processes
// that end with the fixture, also when a test fails. How the engine reaches
// the real helper, and what a silent one costs, the engine's own tests show.
#pragma once

#include "common/FuncTask.h"
#include "common/tests/ManualSchedulerClock.h"
#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPublicKey.h"
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/tests/BackendTimeFakes.h"
#include "engine/provisioning/tests/ServiceStateFake.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELProvisioningCredentials.h"
#include "platform/keychain/SystemKeychain.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"
#include "tests/provisioning/KeychainHelperFake.h"
#include "tests/provisioning/RecordingObserver.h"
#include "tests/support/Subprocess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

namespace credentialstest {

using namespace provisioningtest;

const char kSecret[] = "test-product-keychain-secret";

// The product keychain (a fresh RSA key pair, optionally a certificate) and
// the system keychain holding its secret, as installation leaves them.
inline bool prepareKeychains(const std::string& dir, const std::string& certPem = std::string(),
                             const std::string& keyPem = std::string())
{
    std::shared_ptr<OM::Keychain> system;
    if (OM::SystemKeychain::openOrCreate(dir + "/System.keychain", system) != OM::errSecSuccess)
        return false;
    const std::string secret = kSecret;
    if (system->addGenericPassword(getKeychainServiceName(), "OmVpn Access", "OmVpn Access", secret.data(),
                                   secret.size()) != OM::errSecSuccess)
        return false;
    system->lock();
    const auto password = VELKeyChain::makeKeychainPassword(secret, getSupportFolder());
    std::shared_ptr<OM::Keychain> product;
    if (OM::Keychain::create(dir + "/OmVpn.keychain", password.data(), password.size(), product) != OM::errSecSuccess)
        return false;
    VELPrivateKey key;
    if (!keyPem.empty())
        key.initWithPem(keyPem, std::string());
    else
        key.setEvpPkey(EVP_RSA_gen(2048));
    if (!key.isInitialized() || product->addKey(key.evpPkey().get(), OM::KeychainKeyClass::Private, "client") != 0
        || product->addKey(key.evpPkey().get(), OM::KeychainKeyClass::Public, "client") != 0)
        return false;
    if (!certPem.empty()) {
        VELCertificate cert;
        cert.init(certPem);
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert.x509().get(), &der);
        const std::vector<uint8_t> bytes(der, der + length);
        OPENSSL_free(der);
        if (product->addCertificate(bytes, "client") != OM::errSecSuccess)
            return false;
    }
    product->lock();
    return true;
}

using provisioningtest::RecordingObserver;

struct StateProvider : ServiceStateFake {
    bool isVpnConnected() const override { return false; }
    bool isVpnConnecting() const override { return false; }
    bool isVpnConnectingOrConnected() const override { return false; }
    bool isShuttingDown() const override { return false; }
};

// The helper's credential commands through a client the test can replace
// once set-up is done, e.g. by one that no longer answers, so that a
// behaviour meant for one step never governs the steps before it. Replaced
// and used on the scheduler thread.
struct ReplaceableHelperClient : IVELHelperToolClient {
    std::shared_ptr<IVELHelperToolClient> client;

    void storeClientCertificate(const std::string& certificatePem, Completion completion) override
    {
        client->storeClientCertificate(certificatePem, std::move(completion));
    }
    void storeIpsecData(const std::string& identityData, const std::string& password,
                        const std::string& localIdentifier, Completion completion) override
    {
        client->storeIpsecData(identityData, password, localIdentifier, std::move(completion));
    }
    void createIkeAgentPlist(Completion completion) override { client->createIkeAgentPlist(std::move(completion)); }
    std::string createTemporaryPrivateKey() override { return client->createTemporaryPrivateKey(); }
    bool startUsingTemporaryPrivateKey(const std::string& certificatePem) override
    {
        return client->startUsingTemporaryPrivateKey(certificatePem);
    }
};

// The manager's settings over the test's product keychain object.
struct KeychainSettings : IProvisioningSettings {
    std::string api, caPem;
    VELKeyChain* keychain = nullptr;
    std::map<std::string, std::string> values;

    std::string apiAddress() override { return api; }
    std::string cas() override { return caPem; }
    bool storeBackendUrlFromClient(const std::string& url) override { api = url; return true; }
    bool storeBackendCasFromClient(const std::string& pem) override { caPem = pem; return true; }
    bool allowProvisioningUrlOverride() override { return false; }
    std::string gatewayBackendUrl() override { return "https://127.0.0.1:1"; }
    std::string stringValue(const std::string& key, const std::string& def) override
    {
        const auto it = values.find(key);
        return it == values.end() ? def : it->second;
    }
    void setStringValue(const std::string& key, const std::string& value) override { values[key] = value; }
    std::string userAgent(const std::string& app) override { return app + " Test/1"; }
    std::string acceptLanguage(bool) override { return "en;q=1.0, en;q=0.5"; }
    std::string rid() override { return "rid-test"; }
    bool identityExists() override { return keychain->clientCertificate().isInitialized(); }
    bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) override
    {
        certificate = keychain->clientCertificate();
        key = keychain->privateKey();
        return certificate.isInitialized() && key.isInitialized();
    }
};

using provisioningtest::ManualClocks;
using provisioningtest::MemoryTimeSettings;

using LogCapture = testsupport::LogRecorder;

class CredentialsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadCustomization();
        ASSERT_TRUE(lenient.running());
        ASSERT_TRUE(strict.running());
        keychainDir = root.file("keychains");
    }
    void TearDown() override
    {
        if (manager)
            onScheduler([this] {
                manager.reset();
                credentials.reset();
            });
    }

    // From now on the helper's commands meet a fake that behaves so.
    void useHelper(KeychainHelperFake::Behaviour behaviour)
    {
        onScheduler([&] {
            helper = std::make_shared<KeychainHelperFake>(keychainDir, behaviour);
            helperClient->client = helper;
        });
    }

    // The keychains, the helper and a manager set up against the lenient
    // backend; `certPem`/`keyPem`: an identity already installed.
    void setUpManager(KeychainHelperFake::Behaviour behaviour = KeychainHelperFake::Behaviour::Serve,
                      const std::string& certPem = std::string(), const std::string& keyPem = std::string())
    {
        ASSERT_TRUE(prepareKeychains(keychainDir, certPem, keyPem));
        useHelper(behaviour);
        productKeychain = std::make_unique<VELKeyChain>(false, keychainDir + "/OmVpn.keychain");
        temporaryKeychain = std::make_unique<VELKeyChain>(true, keychainDir + "/OmVpnTemp.keychain");
        productKeychain->initializeForUserProcess(kSecret);
        settings->keychain = productKeychain.get();
        settings->api = lenient.url("");
        settings->caPem = testsupport::readFile(lenient.pki("ca.pem"));
        onScheduler([&] {
            backendTime = std::make_shared<VELBackendTime>(timeSettings, clocks.steady(), clocks.wall());
            manager = std::make_unique<ProvisioningManager>(&state, &observer, scheduler.scheduler, settings,
                                                            backendTime);
            VELCredentialsContext context;
            context.manager = manager.get();
            context.helper = helperClient;
            context.productKeychain = productKeychain.get();
            context.temporaryKeychain = temporaryKeychain.get();
            context.systemKeychainPath = keychainDir + "/System.keychain";
            context.rid = [] { return std::string("rid-test"); };
            context.isIpSecSupported = [] { return true; };
            credentials = std::make_unique<VELProvisioningCredentials>(context);
            ProvisioningManager::SetupHooks hooks;
            credentials->installHooks(hooks);
            manager->setSetupHooks(hooks);
            manager->beginSetup();
            return manager->finalizeSetup(VELClientInitializationParams{"App/2.0", "en", "", ""});
        });
    }

    template <typename F>
    auto onScheduler(F work) -> decltype(work())
    {
        return scheduler.run(std::move(work), std::chrono::seconds(60));
    }

    // Polls a condition on the scheduler thread, at most `limit`.
    template <typename F>
    bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return testsupport::waitUntil([&] { return onScheduler(condition); }, limit, std::chrono::milliseconds(50));
    }

    void clearOfRepeatLimits() { schedulerClock->advanceMs(30000); }

    int count(const MockBackend& backend, const std::string& path)
    {
        int n = 0;
        for (const auto& r : backend.requests())
            n += r.value("path", "") == path;
        return n;
    }

    // A GET through the manager's session to the strict backend: succeeds
    // only when the session presents a certificate of the client CA.
    std::pair<bool, std::string> strictRequest()
    {
        auto outcome = std::make_shared<Outcome>();
        onScheduler([&] {
            auto request = manager->createRequest(strict.url("/vel-prov/0/a/client-status"), "");
            return manager->enqueueRequest(
                request, [outcome](const std::vector<uint8_t>& b) { outcome->success(b); outcome->completed(true); },
                [outcome](PvpnError e, int v) { outcome->failure(e, v); outcome->completed(false); }, false);
        });
        EXPECT_TRUE(outcome->wait());
        const auto log = strict.requests();
        return {outcome->succeeded, log.empty() ? std::string() : log.back().value("client_subject", "")};
    }

    // The product keychain's certificate, read on the scheduler thread.
    VELCertificate storedCertificate()
    {
        return onScheduler([this] { return productKeychain->clientCertificate(); });
    }

    testsupport::TempRoot root{"omvpn-credentials"};
    MockBackend lenient{{"--no-client-cert"}};
    MockBackend strict{{}, lenient.pkiDir()};
    // The request queue's repeat and frequency limits run on this clock;
    // tests step over them instead of waiting.
    std::shared_ptr<VELTest::ManualSchedulerClock> schedulerClock = std::make_shared<VELTest::ManualSchedulerClock>();
    SchedulerThread scheduler{schedulerClock};
    std::shared_ptr<KeychainHelperFake> helper;
    std::string keychainDir;
    std::shared_ptr<ReplaceableHelperClient> helperClient = std::make_shared<ReplaceableHelperClient>();
    std::unique_ptr<VELKeyChain> productKeychain;
    std::unique_ptr<VELKeyChain> temporaryKeychain;
    std::shared_ptr<KeychainSettings> settings = std::make_shared<KeychainSettings>();
    std::shared_ptr<MemoryTimeSettings> timeSettings = std::make_shared<MemoryTimeSettings>();
    ManualClocks clocks;
    std::shared_ptr<VELBackendTime> backendTime;
    StateProvider state;
    RecordingObserver observer;
    std::unique_ptr<ProvisioningManager> manager;
    std::unique_ptr<VELProvisioningCredentials> credentials;
};

} // namespace credentialstest
