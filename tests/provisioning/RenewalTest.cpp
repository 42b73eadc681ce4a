// The backend clock and certificate renewal: the clock counts on from the
// last backend time on the steady clock, and across a restart from the wall
// clock; renewal fires just after half the validity on that clock and
// installs a certificate for the helper's temporary key; a renewed common
// name brings a new IPsec identity; an expired certificate leads to new
// credentials.
#include "tests/provisioning/CredentialsTestSupport.h"

using namespace credentialstest;

TEST(BackendTimeTest, ElapsedTimeRoundsUpToWholeSeconds)
{
    struct Row {
        int64_t elapsedMs;
        int64_t diff;
    };
    for (const Row& row : std::vector<Row>{{0, 0}, {1, 1}, {1000, 1}, {1001, 2}, {1500, 2}, {86400000, 86400}}) {
        auto settings = std::make_shared<MemoryTimeSettings>();
        ManualClocks clocks;
        VELBackendTime time(settings, clocks.steady(), clocks.wall());
        time.updateBackendNow(1000000);
        clocks.steadyMs = row.elapsedMs;
        EXPECT_EQ(time.getComputedBackendNow(), 1000000 + row.diff) << row.elapsedMs;
        EXPECT_EQ(settings->longLongValue(VELBackendTime::kDiffKey), row.diff) << row.elapsedMs;
    }
}

TEST(BackendTimeTest, WithoutBackendTimeNothingIsWritten)
{
    auto settings = std::make_shared<MemoryTimeSettings>();
    ManualClocks clocks;
    VELBackendTime time(settings, clocks.steady(), clocks.wall());
    clocks.steadyMs = 5000;
    EXPECT_EQ(time.getComputedBackendNow(), 0);
    EXPECT_EQ(settings->writes, 0);
}

// The stamps read the same clock: from the wall clock until the backend
// reports a time, then from that time, in whole seconds truncated; they
// write nothing.
TEST(BackendTimeTest, StampsFollowTheBackendOnceItReported)
{
    auto settings = std::make_shared<MemoryTimeSettings>();
    ManualClocks clocks;
    const int64_t wall = clocks.wallSeconds;
    const int64_t backend = wall + 10 * 86400;
    VELBackendTime time(settings, clocks.steady(), clocks.wall());
    clocks.steadyMs = 700;
    EXPECT_EQ(time.now(), wall);
    clocks.steadyMs = 2199;
    EXPECT_EQ(time.now(), wall + 1);
    EXPECT_EQ(settings->writes, 0);

    time.updateBackendNow(backend);
    EXPECT_EQ(time.now(), backend);
    clocks.steadyMs += 2500;
    clocks.wallSeconds = clocks.wallSeconds - 3600; // the local clock moves; the stamps do not
    EXPECT_EQ(time.now(), backend + 2);
    EXPECT_EQ(time.getComputedBackendNow(), backend + 3);

    // After a restart the stamps go on from the stored backend time.
    ManualClocks later;
    later.wallSeconds = wall + 60;
    VELBackendTime second(settings, later.steady(), later.wall());
    EXPECT_EQ(second.now(), backend + 60);
}

// After a restart the time between receipt and restart still counts, and a
// wall clock set back never turns the backend clock back.
TEST(BackendTimeTest, RestartKeepsCountingFromReceipt)
{
    struct Row {
        const char* name;
        int64_t runBeforeRestartMs; // steady time of the first run
        int64_t wallAdvance;        // wall clock at restart minus at receipt
        int64_t afterRestartMs;     // steady time of the second run
        int64_t expectedDiff;
    };
    const std::vector<Row> rows = {
        {"engine stopped for an hour", 10000, 3600, 0, 3600},
        {"and ran 2.5 s since", 10000, 3600, 2500, 3603},
        {"wall clock set back", 10000, -7200, 0, 10},
        {"restart right away", 0, 0, 1, 1},
    };
    for (const Row& row : rows) {
        auto settings = std::make_shared<MemoryTimeSettings>();
        const int64_t backendNow = 1800000000;
        {
            ManualClocks clocks;
            VELBackendTime first(settings, clocks.steady(), clocks.wall());
            first.updateBackendNow(backendNow);
            clocks.steadyMs = row.runBeforeRestartMs;
            first.getComputedBackendNow();
        }
        ManualClocks clocks; // a new process: the steady clock starts over
        clocks.wallSeconds = clocks.wallSeconds + row.wallAdvance;
        VELBackendTime second(settings, clocks.steady(), clocks.wall());
        clocks.steadyMs = row.afterRestartMs;
        EXPECT_EQ(second.getComputedBackendNow(), backendNow + row.expectedDiff) << row.name;
    }
}

TEST_F(CredentialsFixture, RenewsJustAfterHalfTheValidityOnTheBackendClock)
{
    setUpManager();
    ASSERT_TRUE(observer.waitFor(1));
    ASSERT_EQ(observer.at(0).error, 0);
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
    EXPECT_EQ(observer.size(), 1u); // renewal does not concern the agent
}

// A renewed certificate with another common name leaves the IPsec identity
// behind: a new one is requested, and it carries the new name.
TEST_F(CredentialsFixture, RenewalWithAnotherCommonNameRequestsANewIpSecIdentity)
{
    setUpManager();
    ASSERT_TRUE(observer.waitFor(1));
    ASSERT_EQ(observer.at(0).error, 0);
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
    EXPECT_EQ(observer.size(), 1u); // renewal does not concern the agent
}

TEST_F(CredentialsFixture, ExpiredCertificateLeadsToNewCredentials)
{
    setUpManager();
    ASSERT_TRUE(observer.waitFor(1));
    const VELCertificate first = storedCertificate();
    // A backend clock that reads exactly the expiry counts as expired.
    onScheduler([&] { credentials->updateBackendNow(first.expiryDate()); });
    clearOfRepeatLimits();
    EXPECT_FALSE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    ASSERT_TRUE(observer.waitFor(2));
    EXPECT_EQ(observer.at(1).error, 0);
    EXPECT_EQ(observer.at(1).type, IProvisioningManagerObserver::RequestCredentials);
    EXPECT_EQ(count(lenient, "/vel-prov/0/id2"), 2);
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/renew"), 0);
    EXPECT_FALSE(storedCertificate() == first);
}

TEST_F(CredentialsFixture, RenewalWithoutHelperAnswerKeepsTheIdentity)
{
    // The first identity is stored with the helper's usual time limit and
    // must be there before the renewal is tried.
    setUpManager();
    ASSERT_TRUE(observer.waitFor(1));
    ASSERT_EQ(observer.at(0).error, 0);
    ASSERT_TRUE(eventually([this] { return !credentials->ipsecInfo().ipsecLocalIdentifier().empty(); }));
    const VELCertificate first = storedCertificate();
    ASSERT_TRUE(first.isInitialized());
    // Only the renewal meets a helper that never answers, and waits for it
    // at most the short limit.
    limitHelperAnswers(std::chrono::milliseconds(1500));
    ASSERT_TRUE(startHelper({"--never-answer"}));
    onScheduler([&] { credentials->updateBackendNow(first.expiryDate() - 1); });
    EXPECT_FALSE(onScheduler([this] { return credentials->checkCertRenewal(); }));
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/renew"), 0);
    EXPECT_TRUE(storedCertificate() == first);
    EXPECT_TRUE(strictRequest().first);
}
