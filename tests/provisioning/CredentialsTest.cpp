// Client credentials against the mock backend and a fake of the helper's
// credential commands over keychain files: the posted key comes back signed
// by the client CA, the helper stores it, the session presents it to a
// server that requires client certificates, and the IPsec identity follows.
// Storage that fails or gets no answer is an error for the agent, which
// goes on once the helper answers again.
#include "tests/provisioning/CredentialsTestSupport.h"

using namespace credentialstest;

namespace {

std::string publicKeyPem(const VELCertificate& certificate)
{
    return VELPublicKey(certificate).exportPem();
}

} // namespace

TEST_F(CredentialsFixture, IssuedCertificateIsStoredAndPresented)
{
    LogCapture log;
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    EXPECT_EQ(observer.updateAt(0).error, 0);
    EXPECT_EQ(observer.updateAt(0).type, IProvisioningManagerObserver::RequestCredentials);
    EXPECT_EQ(onScheduler([this] { return manager->credentialsState(); }), ProvisioningManager::CredentialsAvailable);

    // The request: one compact object, "key" then "rid".
    const auto requests = lenient.requests();
    ASSERT_FALSE(requests.empty());
    const auto& posted = requests.front();
    EXPECT_EQ(posted.value("path", ""), "/vel-prov/0/id2");
    EXPECT_EQ(posted.value("method", ""), "POST");
    const std::string keyPem = onScheduler([this] { return VELPublicKey(productKeychain->privateKey()).exportPem(); });
    EXPECT_EQ(posted.value("body", ""), nlohmann::json({{"key", keyPem}, {"rid", "rid-test"}}).dump());

    // The stored certificate: issued by the client CA for the keychain's key.
    const VELCertificate stored = storedCertificate();
    ASSERT_TRUE(stored.isInitialized());
    EXPECT_EQ(publicKeyPem(stored), keyPem);
    testsupport::writeFile(root.file("stored.pem"), stored.exportPem());
    const auto verify = testsupport::run({"openssl", "verify", "-CAfile", lenient.pki("client-ca.pem"), root.file("stored.pem")});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

    // The session presents it where a client certificate is required.
    const auto [accepted, subject] = strictRequest();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(subject, "commonName=mock-client");

    // The IPsec identity followed the credentials.
    ASSERT_TRUE(eventually([this] { return !credentials->ipsecInfo().ipsecLocalIdentifier().empty(); }));
    EXPECT_EQ(onScheduler([this] { return credentials->ipsecInfo().ipsecLocalIdentifier(); }),
              "mock-client@ipsec.mock.invalid");
    EXPECT_TRUE(onScheduler([this] { return credentials->updateIpSecCertificateInfo(); }));
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/ios-id"), 1);
    // A second credentials request while they exist sends nothing.
    EXPECT_TRUE(onScheduler([this] { return credentials->createCredentialsRequest(); }));
    EXPECT_EQ(count(lenient, "/vel-prov/0/id2"), 1);
    // The keychain secret never reaches the log.
    EXPECT_EQ(log.text().find(kSecret), std::string::npos);
}

// Whatever identity remains installed, a reply that did not give a stored
// certificate is an error for the agent.
TEST_F(CredentialsFixture, UnstoredCertificateIsAnErrorEvenWithAnOldIdentity)
{
    using B = KeychainHelperFake::Behaviour;
    struct Row {
        const char* name;
        KeychainHelperFake::Behaviour helper;
        nlohmann::json script; // the id2 answer; null: the backend's own
        int error;
        int state;
    };
    const std::vector<Row> rows = {
        {"stored", B::Serve, nullptr, 0, ProvisioningManager::CredentialsAvailable},
        {"helper refuses", B::AnswerFalse, nullptr, PvpnErrorSetupFailed, ProvisioningManager::NoCredentials},
        {"helper does not answer", B::Unanswered, nullptr, PvpnErrorSetupFailed, ProvisioningManager::NoCredentials},
        {"no certificate", B::Serve, {{"json", {{"client_credentials", nlohmann::json::object()}}}}, PvpnErrorHttpStatus,
         ProvisioningManager::NoCredentials},
        {"not an object", B::Serve, {{"json", nlohmann::json::array({1, 2})}}, PvpnErrorHttpStatus,
         ProvisioningManager::NoCredentials},
    };
    const std::string oldCert = testsupport::readFile(lenient.pki("client.pem"));
    const std::string oldKey = testsupport::readFile(lenient.pki("client.key"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(keychainDir);
        lenient.script(row.script.is_null() ? nlohmann::json::object()
                                            : nlohmann::json{{"/vel-prov/0/id2", row.script}});
        setUpManager(row.helper, oldCert, oldKey);
        // The old identity is there, so set-up asks for nothing; ask anew.
        const size_t before = observer.updateCount();
        onScheduler([this] { manager->setCredentialsState(ProvisioningManager::NoCredentials); });
        ASSERT_TRUE(onScheduler([this] { return credentials->createCredentialsRequest(); }));
        ASSERT_TRUE(observer.waitForUpdates(before + 1));
        EXPECT_EQ(observer.updateAt(before).error, row.error);
        EXPECT_EQ(onScheduler([this] { return manager->credentialsState(); }), row.state);
        onScheduler([this] {
            manager.reset();
            credentials.reset();
        });
    }
}

TEST_F(CredentialsFixture, UnansweredStoreIsAnErrorAndTheNextAnsweredRequestWorks)
{
    setUpManager(KeychainHelperFake::Behaviour::Unanswered);
    ASSERT_TRUE(observer.waitForUpdates(1, std::chrono::seconds(40)));
    EXPECT_EQ(observer.updateAt(0).error, PvpnErrorSetupFailed);
    EXPECT_EQ(onScheduler([this] { return manager->credentialsState(); }), ProvisioningManager::NoCredentials);
    EXPECT_FALSE(storedCertificate().isInitialized());

    // The engine goes on: with a helper that answers, the next request works.
    useHelper(KeychainHelperFake::Behaviour::Serve);
    clearOfRepeatLimits();
    ASSERT_TRUE(onScheduler([this] { return credentials->createCredentialsRequest(); }));
    ASSERT_TRUE(observer.waitForUpdates(2));
    EXPECT_EQ(observer.updateAt(1).error, 0);
    EXPECT_TRUE(storedCertificate().isInitialized());
}
