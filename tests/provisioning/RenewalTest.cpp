// Certificate renewal: it fires just after half the validity on the backend
// clock and installs a certificate for the helper's temporary key; a renewed
// common name brings a new IPsec identity; an expired certificate leads to
// new credentials.
#include "tests/provisioning/CredentialsTestSupport.h"

using namespace credentialstest;

TEST_F(CredentialsFixture, RenewsJustAfterHalfTheValidityOnTheBackendClock)
{
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    ASSERT_EQ(observer.updateAt(0).error, 0);
    ASSERT_TRUE(eventually([this] { return !credentials->ipsecInfo().ipsecLocalIdentifier().empty(); }));
    const VELCertificate first = storedCertificate();
    const int64_t effective = first.effectiveDate();
    const int64_t span = first.expiryDate() - effective;
    ASSERT_GT(span, 0);

    onScheduler([&] { credentials->updateBackendNow(effective); });
    clocks.steadyMs = span / 2 * 1000; // exactly half: not yet
    EXPECT_FALSE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/renew"), 0);
    clocks.steadyMs = span / 2 * 1000 + 1; // a moment later
    EXPECT_TRUE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    ASSERT_TRUE(eventually([&] { return !(productKeychain->clientCertificate() == first); }));

    // The renewed certificate is for the helper's temporary key, from the
    // client CA, and the session presents it.
    const VELCertificate renewed = storedCertificate();
    const std::string keyPem = onScheduler([this] { return VELPublicKey(productKeychain->privateKey()).exportPem(); });
    EXPECT_EQ(VELPublicKey(renewed).exportPem(), keyPem);
    EXPECT_NE(VELPublicKey(first).exportPem(), keyPem);
    const auto requests = lenient.requests();
    const auto renew = std::find_if(requests.begin(), requests.end(),
                                    [](const nlohmann::json& r) { return r.value("path", "") == "/vel-prov/0/a/renew"; });
    ASSERT_NE(renew, requests.end());
    EXPECT_EQ(renew->value("body", ""), nlohmann::json({{"key", keyPem}}).dump());
    testsupport::writeFile(root.file("renewed.pem"), renewed.exportPem());
    EXPECT_EQ(testsupport::run({"openssl", "verify", "-CAfile", lenient.pki("client-ca.pem"), root.file("renewed.pem")}).exitCode, 0);
    EXPECT_TRUE(strictRequest().first);
    // Same common name: the IPsec identity stays.
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/ios-id"), 1);
    EXPECT_EQ(observer.updateCount(), 1u); // renewal does not concern the agent
}

// A renewed certificate with another common name leaves the IPsec identity
// behind: a new one is requested, and it carries the new name.
TEST_F(CredentialsFixture, RenewalWithAnotherCommonNameRequestsANewIpSecIdentity)
{
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    ASSERT_EQ(observer.updateAt(0).error, 0);
    ASSERT_TRUE(eventually([this] { return credentials->ipsecInfo().ipsecCertificateCommonName() == "mock-client"; }));
    ASSERT_EQ(count(lenient, "/vel-prov/0/a/ios-id"), 1);
    const VELCertificate first = storedCertificate();

    lenient.script(nlohmann::json::object(), {{"/vel-prov/0/a/renew", "renewed-client"}});
    clearOfRepeatLimits();
    onScheduler([&] { credentials->updateBackendNow(first.expiryDate() - 1); });
    EXPECT_TRUE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    ASSERT_TRUE(eventually([this] { return credentials->ipsecInfo().ipsecCertificateCommonName() == "renewed-client"; }));

    EXPECT_EQ(storedCertificate().subject()["CN"], "renewed-client");
    EXPECT_EQ(onScheduler([this] { return credentials->ipsecInfo().ipsecLocalIdentifier(); }),
              "renewed-client@ipsec.mock.invalid");
    EXPECT_TRUE(onScheduler([this] { return credentials->updateIpSecCertificateInfo(); }));
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/renew"), 1);
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/ios-id"), 2);
    const auto presented = strictRequest();
    EXPECT_TRUE(presented.first);
    EXPECT_EQ(presented.second, "commonName=renewed-client");
    EXPECT_EQ(observer.updateCount(), 1u); // renewal does not concern the agent
}

TEST_F(CredentialsFixture, ExpiredCertificateLeadsToNewCredentials)
{
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    const VELCertificate first = storedCertificate();
    // A backend clock that reads exactly the expiry counts as expired.
    onScheduler([&] { credentials->updateBackendNow(first.expiryDate()); });
    clearOfRepeatLimits();
    EXPECT_FALSE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    ASSERT_TRUE(observer.waitForUpdates(2));
    EXPECT_EQ(observer.updateAt(1).error, 0);
    EXPECT_EQ(observer.updateAt(1).type, IProvisioningManagerObserver::RequestCredentials);
    EXPECT_EQ(count(lenient, "/vel-prov/0/id2"), 2);
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/renew"), 0);
    EXPECT_FALSE(storedCertificate() == first);
}

TEST_F(CredentialsFixture, RenewalWithoutHelperAnswerKeepsTheIdentity)
{
    // The first identity is stored with the helper's usual time limit and
    // must be there before the renewal is tried.
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    ASSERT_EQ(observer.updateAt(0).error, 0);
    ASSERT_TRUE(eventually([this] { return !credentials->ipsecInfo().ipsecLocalIdentifier().empty(); }));
    const VELCertificate first = storedCertificate();
    ASSERT_TRUE(first.isInitialized());
    // Only the renewal meets a helper that does not answer.
    useHelper(KeychainHelperFake::Behaviour::Unanswered);
    onScheduler([&] { credentials->updateBackendNow(first.expiryDate() - 1); });
    EXPECT_FALSE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/renew"), 0);
    EXPECT_TRUE(storedCertificate() == first);
    EXPECT_TRUE(strictRequest().first);
    EXPECT_EQ(helper->commands(), std::vector<std::string>{"createTemporaryPrivateKey"});
}
