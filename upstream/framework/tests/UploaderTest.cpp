// Uploads to the mock backend's analytics receiver over real TLS on
// loopback: whom the uploader trusts, what counts as a failure, and that the
// receiver gets the bytes that were posted.
#include "upstream/framework/OMUUploader.h"

#include "tests/provisioning/BackendProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The success row compares the body the receiver got with this exact string. The unknown path and
// plain http rows post it too, so a malformed body cannot be the cause of their failure.
const std::string kBatch = R"({"source":"tavelo","batch":[{"seq":1,"event":{"kind":"launch","flag":true}}]})";

class UploaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OMUUploader::globalInit(); }
    // Each test gets a PKI of its own in a temporary directory. If making it fails, the fatal
    // assertion in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(provisioningtest::MockBackend::makePki(m_pki.path())); }
    testsupport::TempDir m_pki;
};

TEST_F(UploaderTest, TrustIsTheSystemStorePlusTheConfiguredBundle)
{
    struct Row {
        const char* name;
        const char* serverCert;  // of the PKI
        std::string bundle;      // "" none; file name in the PKI
        bool ok;
        const char* error;
    };
    const Row rows[] = {
        {"test CA in the bundle", "server", "ca.pem", true, ""},
        {"no bundle: the test CA is in no store", "server", "", false, "certificate"},
        {"server from a CA outside the bundle", "other-server", "ca.pem", false, "certificate"},
        {"bundle file missing", "server", "missing.pem", false, "cannot be read"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The certificate is chosen when the receiver starts, so each row starts its own. That
        // also means requests() below holds nothing from earlier rows.
        provisioningtest::MockBackend receiver({"--no-client-cert", "--server-cert", row.serverCert}, m_pki.path());
        ASSERT_TRUE(receiver.running());
        // A row without a bundle passes an empty path on, not one joined to the PKI directory.
        OMUUploader uploader(row.bundle.empty() ? std::string() : m_pki.file(row.bundle));
        const std::string url = "https://127.0.0.1:" + std::to_string(receiver.port()) + "/upstream/v2";
        const OMUUploader::Result result = uploader.post(url, kBatch);
        EXPECT_EQ(result.ok, row.ok) << result.error;
        // The row's text is only a fragment to look for. The empty text of the success row is
        // found in any string, so that row puts no condition on the error.
        EXPECT_NE(result.error.find(row.error), std::string::npos) << result.error;
        const auto requests = receiver.requests();
        if (row.ok) {
            // Fatal, because indexing requests[0] needs an element.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0]["method"], "POST");
            EXPECT_EQ(requests[0]["body"], kBatch);
            EXPECT_EQ(requests[0]["headers"].value("Content-Type", ""), "application/json");
        } else {
            EXPECT_TRUE(requests.empty()) << "nothing reaches an untrusted server";
        }
    }
}

TEST_F(UploaderTest, RefusalsAndOtherSchemesAreFailures)
{
    // One receiver serves all rows, so the count at the end is a total over the table.
    provisioningtest::MockBackend receiver({"--no-client-cert"}, m_pki.path());
    ASSERT_TRUE(receiver.running());
    const std::string base = "127.0.0.1:" + std::to_string(receiver.port());
    OMUUploader uploader(m_pki.file("ca.pem"));
    struct Row {
        const char* name;
        std::string url;
        std::string body;
        // The HTTP status of the answer: 400 and 404 show that the TLS connection worked and the
        // receiver replied, while 0 stands for no HTTP answer at all.
        long status;
    };
    const Row rows[] = {
        {"receiver refuses what is no batch", "https://" + base + "/upstream/v2", "{\"batch\": 5}", 400},
        {"unknown path", "https://" + base + "/elsewhere", kBatch, 404},
        {"plain http is never spoken", "http://" + base + "/upstream/v2", kBatch, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = uploader.post(row.url, row.body);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, row.status);
        EXPECT_FALSE(result.error.empty());
    }
    // Only the two https requests to the receiver arrived.
    EXPECT_EQ(receiver.requests().size(), 2u);
}

} // namespace
