// The IPsec identity: an identity whose common name is not the client
// certificate's (as after new credentials) is replaced by a new request;
// replies that cannot be an identity never reach the helper; the archive's
// password never reaches the log.
#include "tests/provisioning/CredentialsTestSupport.h"

using namespace credentialstest;

namespace {

// A PKCS#12 identity for `cn` from the client CA, made with the openssl CLI.
std::string makeIdentity(const testsupport::TempDir& dir, const std::string& pki, const std::string& cn,
                         const std::string& password)
{
    const std::string key = dir.file(cn + ".key"), csr = dir.file(cn + ".csr"), pem = dir.file(cn + ".pem"),
                      p12 = dir.file(cn + ".p12");
    const bool ok =
        testsupport::run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj",
                          "/CN=" + cn, "-out", csr}).exitCode == 0
        && testsupport::run({"openssl", "x509", "-req", "-in", csr, "-CA", pki + "/client-ca.pem", "-CAkey",
                             pki + "/client-ca.key", "-CAcreateserial", "-CAserial", dir.file("serial"), "-days", "30",
                             "-out", pem}).exitCode == 0
        && testsupport::run({"openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", p12, "-passout",
                             "pass:" + password}).exitCode == 0;
    if (!ok)
        return std::string();
    const std::string bytes = testsupport::readFile(p12);
    return testsupport::run({"openssl", "base64", "-A"}, bytes).out;
}

} // namespace

TEST_F(CredentialsFixture, IdentityOfAnotherCommonNameIsReplaced)
{
    LogCapture log;
    const std::string password = "Ipsec-Archive-Passphrase-71";
    const std::string oldIdentity = makeIdentity(root, lenient.pkiDir(), "old-client", password);
    ASSERT_FALSE(oldIdentity.empty());
    lenient.script({{"/vel-prov/0/a/ios-id",
                     {{"json", {{"identity-data", oldIdentity}, {"password", password}, {"local-identifier", "old-client@x"}}}}}});
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    ASSERT_TRUE(eventually([this] { return !credentials->ipsecInfo().ipsecLocalIdentifier().empty(); }));
    // Stored and found by subject, but its common name is not the client's.
    EXPECT_EQ(onScheduler([this] { return credentials->ipsecInfo().ipsecCertificateCommonName(); }), "old-client");
    EXPECT_FALSE(onScheduler([this] { return credentials->updateIpSecCertificateInfo(); }));

    lenient.script(nlohmann::json::object()); // the backend's own identity, for "mock-client"
    clearOfRepeatLimits();
    onScheduler([this] { credentials->requestIpSecCertificateIfNeeded(); });
    ASSERT_TRUE(eventually([this] { return credentials->ipsecInfo().ipsecCertificateCommonName() == "mock-client"; }));
    EXPECT_TRUE(onScheduler([this] { return credentials->updateIpSecCertificateInfo(); }));
    EXPECT_EQ(onScheduler([this] { return credentials->ipsecInfo().ipsecLocalIdentifier(); }),
              "mock-client@ipsec.mock.invalid");
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/ios-id"), 2);
    // Matching now: no further request.
    onScheduler([this] { credentials->requestIpSecCertificateIfNeeded(); });
    EXPECT_EQ(count(lenient, "/vel-prov/0/a/ios-id"), 2);

    const std::string text = log.text();
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find(oldIdentity.substr(0, 40)), std::string::npos);
}

TEST_F(CredentialsFixture, UnusableIdentityRepliesAreNotStored)
{
    struct Row {
        const char* name;
        nlohmann::json answer;
    };
    const std::vector<Row> rows = {
        {"no identity data", {{"json", {{"identity-data", ""}, {"password", "pw"}, {"local-identifier", "a@b"}}}}},
        {"no password", {{"json", {{"identity-data", "AAAA"}, {"local-identifier", "a@b"}}}}},
        {"not Base64", {{"json", {{"identity-data", "!!!!"}, {"password", "pw"}}}}},
        {"wrong member type", {{"json", {{"identity-data", 5}, {"password", "pw"}}}}},
        {"not an object", {{"json", nlohmann::json::array({"identity-data"})}}},
        {"server error", {{"status", 500}, {"json", {{"result", "fail"}}}}},
    };
    // IPsec only once credentials exist: script the replies first.
    lenient.script({{"/vel-prov/0/a/ios-id", rows.front().answer}});
    setUpManager();
    ASSERT_TRUE(observer.waitForUpdates(1));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        if (i > 0) {
            lenient.script({{"/vel-prov/0/a/ios-id", rows[i].answer}});
            clearOfRepeatLimits();
            onScheduler([this] { credentials->requestIpSecCertificateIfNeeded(); });
        }
        ASSERT_TRUE(eventually([&] {
            return count(lenient, "/vel-prov/0/a/ios-id") == static_cast<int>(i + 1)
                && !credentials->ipsec().requestOngoing();
        }));
        EXPECT_TRUE(onScheduler([this] { return credentials->ipsecInfo().ipsecLocalIdentifier().empty(); }));
    }
    // The helper saw no store command at all.
    const auto commands = helper->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "storeIpsecData"), 0);
}
