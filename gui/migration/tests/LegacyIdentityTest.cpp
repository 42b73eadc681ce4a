// The legacy-identity check against files and keychain items made with the
// openssl CLI, in a temporary root prefix whose user keychain is the test's own.
#include "gui/migration/LegacyIdentity.h"
#include "gui/migration/LegacyIdentitySecrets.h"
#include "gui/migration/LegacyKeychain.h"
#include "platform/keychain/UserKeychain.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Protects the fixture keys and is also what check() passes in the location; the two must agree or
// no key file could be opened.
const std::string kRidPassphrase = "rid-hash-of-the-test";

std::string allLines(const testsupport::LogRecorder& log)
{
    std::string text;
    for (const std::string& line : log.lines())
        text += line + "\n";
    return text;
}

// The openssl CLI takes a raw key and IV as hexadecimal text. Both digits of a byte are written,
// so 0x0a gives "0a" and 16 bytes give 32 digits.
std::string hexOf(const uint8_t (&bytes)[16])
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Keys and certificates made once for all cases (RSA key generation is slow).
class LegacyFixtures {
public:
    LegacyFixtures() : m_dir("legacy-fixtures")
    {
        // The chain stops at the first failure, and the keys come first because the certificates
        // are signed with them. Only "a" pairs with key "a". The other three use key "b" and each
        // differ from "a" in one searched value: digits before the serial, digits after it, or the
        // common name.
        m_ok = makeKey("a") && makeKey("b") && makeCertificate("a", "a", "0xAB12", "Legacy User")
            && makeCertificate("wrongserial", "b", "0x10AB12", "Legacy User")
            && makeCertificate("longerserial", "b", "0xAB1299", "Legacy User")
            && makeCertificate("othername", "b", "0xAB12", "Someone Else");
        // The key enciphered as an older client stored it in the keychain.
        if (m_ok) {
            // The input is the PEM file, itself protected by the pass phrase, so a.key.enc has two
            // layers: the legacy cipher outside and the PEM encryption inside.
            const auto enc = testsupport::run({OMTEST_OPENSSL, "enc", "-aes-128-cbc", "-K",
                                               hexOf(LegacyIdentitySecrets::kKeyCipherKey), "-iv",
                                               hexOf(LegacyIdentitySecrets::kKeyCipherIv), "-in", file("a.key"),
                                               "-out", file("a.key.enc")});
            m_ok = enc.exitCode == 0;
        }
    }
    bool ok() const { return m_ok; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    bool makeKey(const std::string& name)
    {
        return testsupport::run({OMTEST_OPENSSL, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                 "-aes-256-cbc", "-pass", "pass:" + kRidPassphrase, "-out", file(name + ".key")})
                   .exitCode
            == 0;
    }
    bool makeCertificate(const std::string& name, const std::string& key, const std::string& serial,
                         const std::string& cn)
    {
        // With -x509 the request becomes a self-signed certificate at once, so no issuing
        // authority is needed. -set_serial fixes the number that the serial checks depend on.
        return testsupport::run({OMTEST_OPENSSL, "req", "-new", "-x509", "-key", file(key + ".key"), "-passin",
                                 "pass:" + kRidPassphrase, "-subj", "/O=Ombrix/CN=" + cn, "-days", "30",
                                 "-set_serial", serial, "-out", file(name + ".crt")})
                   .exitCode
            == 0;
    }

    testsupport::TempDir m_dir;
    bool m_ok = false;
};

class LegacyIdentityTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the slow key generation is not repeated for
    // each test.
    static void SetUpTestSuite() { s_fixtures = std::make_unique<LegacyFixtures>(); }
    static void TearDownTestSuite() { s_fixtures.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing openssl shows up
        // here and not as a wrong result of the check.
        ASSERT_TRUE(s_fixtures->ok());
        // The held reference outlives a test; without the reset this one would read the keychain
        // of the test before it.
        resetDefaultKeychain();
        fs::create_directories(m_support);
    }
    void TearDown() override { resetDefaultKeychain(); }

    static std::string fixture(const std::string& name) { return s_fixtures->file(name); }
    static std::string bytesOf(const std::string& name) { return readFile(fixture(name)); }

    void putFile(const std::string& name, const std::string& fixtureName)
    {
        // ASSERT leaves only this helper: the test is marked as failed but its body goes on.
        ASSERT_TRUE(writeFile(m_support + "/" + name, bytesOf(fixtureName)));
    }
    // Creates the keychain on first request only. A test that never asks for it runs as a user
    // without a keychain, which several cases rely on.
    std::shared_ptr<OM::Keychain> userKeychain()
    {
        if (!m_keychain) {
            EXPECT_EQ(OM::UserKeychain::create(m_keychain), OM::errSecSuccess);
        }
        return m_keychain;
    }
    void putKeyItem(const std::string& bytes, const OM::KeychainAccess& access = {})
    {
        ASSERT_EQ(userKeychain()->addGenericPassword(kLegacyKeyService, kLegacyKeyAccount, "", bytes.data(),
                                                     bytes.size(), access),
                  OM::errSecSuccess);
    }
    // An identity of `certificate` and key "a" or "b" in the user's keychain.
    void putIdentity(const std::string& certificate, const std::string& key)
    {
        const std::string p12 = m_root.file(certificate + ".p12");
        const auto exported = testsupport::run({OMTEST_OPENSSL, "pkcs12", "-export", "-in", fixture(certificate + ".crt"),
                                                "-inkey", fixture(key + ".key"), "-passin", "pass:" + kRidPassphrase,
                                                "-passout", "pass:import", "-out", p12});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        const std::string data = readFile(p12);
        // "import" is the pass phrase given to -passout above; it protects the file only between
        // these two steps.
        ASSERT_EQ(userKeychain()->importPkcs12(std::vector<uint8_t>(data.begin(), data.end()), "import", certificate),
                  OM::errSecSuccess);
    }
    int check(VELIdentity& identity) const
    {
        return getLegacyIdentity(LegacyIdentityLocation{m_support, kRidPassphrase}, identity);
    }
    static VELCertificate certificateOf(const std::string& name)
    {
        VELCertificate certificate;
        EXPECT_TRUE(certificate.initWithFile(fixture(name + ".crt")));
        return certificate;
    }

    static std::unique_ptr<LegacyFixtures> s_fixtures;
    testsupport::TempRoot m_root{"legacy-root"};
    // The variable holds the path without the temporary root, while m_support is the same place
    // with the root in front, because the test writes its files there directly.
    testsupport::ScopedEnv m_dataHome{"XDG_DATA_HOME", "/home/legacy/data"};
    std::string m_support = m_root.file("home/legacy/data/ombrix");
    std::shared_ptr<OM::Keychain> m_keychain;
    testsupport::LogRecorder m_log;
};

std::unique_ptr<LegacyFixtures> LegacyIdentityTest::s_fixtures;

// Where the key is kept does not matter: PEM or enciphered, in the keychain
// item or in the old file, the pair is found.
TEST_F(LegacyIdentityTest, KeyFromEveryPlaceAnOlderClientKeptItMakesTheIdentity)
{
    // Each row pairs the same certificate with one source of key "a". An empty string in a column
    // means that source is absent or, for the last column, that no log line is checked.
    struct Row {
        const char* name;
        const char* keyFile;  // fixture copied to "client.key"; "" for none
        const char* keyItem;  // fixture stored in the keychain item; "" for none
        const char* logged;
    } rows[] = {
        {"PEM key in the old file, no keychain", "a.key", "", "Loaded from old file"},
        {"key enciphered with the legacy cipher in the old file", "a.key.enc", "", "Loaded from old file"},
        {"PEM key only in the keychain item", "", "a.key", ""},
        {"enciphered key only in the keychain item", "", "a.key.enc", ""},
        {"keychain item wins over a damaged old file", "b.crt", "a.key.enc", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_support);
        fs::create_directories(m_support);
        // Drops what the previous row left: the keychain on disk, the test's own reference and the
        // process-wide one. If m_keychain stayed set, userKeychain() would hand out the old object
        // instead of creating a new keychain, and a key item from one row could satisfy the next.
        fs::remove_all(fs::path(OM::UserKeychain::path()).parent_path());
        m_keychain.reset();
        resetDefaultKeychain();
        putFile("client.crt", "a.crt");
        // Tests the first character, so "" skips the step.
        if (*row.keyFile)
            putFile("client.key", row.keyFile);
        if (*row.keyItem)
            putKeyItem(bytesOf(row.keyItem));
        VELIdentity identity;
        EXPECT_EQ(check(identity), kLegacyIdentityFound) << allLines(m_log);
        ASSERT_TRUE(identity.isInitialized());
        // Compares with the fixture itself, since being initialized alone would not show which
        // certificate was taken.
        EXPECT_TRUE(identity.certificate() == certificateOf("a"));
        if (*row.logged) {
            EXPECT_TRUE(m_log.contains(row.logged));
        }
    }
}

TEST_F(LegacyIdentityTest, RefusedKeychainAccessCountsAsFoundWithoutReadingTheOldFile)
{
    putFile("client.crt", "a.crt");
    putFile("client.key", "a.key");
    // The files above form a complete, usable pair, so reading them would give
    // kLegacyIdentityFound. The item's access list names another program and not this test, which
    // makes the keychain refuse the read.
    putKeyItem(bytesOf("a.key"), OM::KeychainAccess::trusting({"/usr/libexec/some-other-program"}));
    VELIdentity identity;
    EXPECT_EQ(check(identity), kLegacyIdentityUserAborted);
    EXPECT_FALSE(identity.isInitialized());
    EXPECT_TRUE(m_log.contains("Keychain access was denied. Will abort init."));
    EXPECT_FALSE(m_log.contains("Fallback to old file"));
}

TEST_F(LegacyIdentityTest, NoUsableCertificateFileMeansNoLegacyIdentity)
{
    // Every row gets a usable key file below, so the certificate alone decides the result. The
    // link row points at a good certificate: following it would lead to a match.
    struct Row {
        const char* name;
        std::function<void(const std::string& support)> make;
    } rows[] = {
        {"no files", [](const std::string&) {}},
        {"certificate as a symbolic link",
         [](const std::string& support) { fs::create_symlink(fixture("a.crt"), support + "/client.crt"); }},
        {"certificate path is a folder",
         [](const std::string& support) { fs::create_directories(support + "/client.crt"); }},
        {"certificate file holds no certificate",
         [](const std::string& support) { writeFile(support + "/client.crt", "not a certificate\n"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For a symbolic link this removes the link and not the fixture it points at, which later
        // tests still need.
        fs::remove_all(m_support);
        fs::create_directories(m_support);
        row.make(m_support);
        putFile("client.key", "a.key");
        VELIdentity identity;
        EXPECT_EQ(check(identity), kLegacyIdentityNotFound);
        EXPECT_FALSE(identity.isInitialized());
    }
}

TEST_F(LegacyIdentityTest, SymbolicLinkKeyIsMissingAndNoKeychainIdentityLeavesNone)
{
    putFile("client.crt", "a.crt");
    // The target is the right key for client.crt, so only the refusal to follow links makes it
    // count as missing. No keychain was created, which leaves the recovery nothing to find.
    fs::create_symlink(fixture("a.key"), m_support + "/client.key");
    VELIdentity identity;
    EXPECT_EQ(check(identity), kLegacyIdentityNotFound);
    EXPECT_TRUE(m_log.contains("Key is symbolic link"));
    EXPECT_TRUE(m_log.contains("Failed to get private key but certificate found. attempting recovery"));
}

// Certificate and key that are no pair: the keychain's identity of that
// very certificate is taken; one of the same name with a near serial is not.
TEST_F(LegacyIdentityTest, MismatchedPairIsRecoveredFromTheKeychainIdentityWithTheSameSerial)
{
    // Each file is valid by itself, but b.key does not belong to a.crt, so the failure appears
    // only when the two are compared.
    putFile("client.crt", "a.crt");
    putFile("client.key", "b.key");
    // Listed before the right one: a serial with more digits after the
    // wanted ones, one with a non-zero digit before them, another name.
    putIdentity("longerserial", "b");
    putIdentity("wrongserial", "b");
    putIdentity("othername", "b");
    putIdentity("a", "a");
    VELIdentity identity;
    EXPECT_EQ(check(identity), kLegacyIdentityFound) << allLines(m_log);
    ASSERT_TRUE(identity.isInitialized());
    EXPECT_TRUE(identity.certificate() == certificateOf("a"));
    EXPECT_TRUE(m_log.contains("Certificate and private key do not match. Attempting recovery"));
    // "00 AB 12 99" reduces to AB1299 and "10 AB 12" to 10AB12, neither equal to AB12: two serial
    // lines. "othername" has the right serial but fails on its name, which is checked first: one
    // subject line. The counts also show that all three were looked at before the match ended the
    // search.
    EXPECT_EQ(m_log.count("Invalid serial"), 2u);
    EXPECT_EQ(m_log.count("Invalid subject:"), 1u);
    EXPECT_TRUE(m_log.contains("Found matching certificate from keychain"));
    // Neither pass phrase reaches the log.
    for (const std::string& line : m_log.lines()) {
        EXPECT_EQ(line.find(LegacyIdentitySecrets::kExportPassphrase), std::string::npos) << line;
        EXPECT_EQ(line.find(kRidPassphrase), std::string::npos) << line;
    }
}

TEST_F(LegacyIdentityTest, MismatchedPairWithoutAMatchingKeychainIdentityIsNone)
{
    putFile("client.crt", "a.crt");
    putFile("client.key", "b.key");
    // Same common name as client.crt, but serial AB1299 against AB12, so a comparison by name or
    // by leading digits would wrongly take it.
    putIdentity("longerserial", "b");
    VELIdentity identity;
    EXPECT_EQ(check(identity), kLegacyIdentityNotFound);
    EXPECT_FALSE(identity.isInitialized());
    EXPECT_TRUE(m_log.contains("Failed to recover certificate from keychain"));
}

TEST_F(LegacyIdentityTest, RefusedIdentityExportDuringRecoveryCountsAsUserAborted)
{
    // No client.key is written: the missing key is what sends the check to the keychain's
    // identities.
    putFile("client.crt", "a.crt");
    putIdentity("a", "a");
    OM::KeychainQuery keys;
    keys.itemClass = OM::KeychainItemClass::Key;
    // Comes after the import because the item must exist first. Only the key item is restricted,
    // so the search can still read the certificate and match it; the refusal comes at the export,
    // which needs the key.
    ASSERT_EQ(userKeychain()->setAccess(keys, OM::KeychainAccess::trusting({"/usr/libexec/some-other-program"})),
              OM::errSecSuccess);
    VELIdentity identity;
    EXPECT_EQ(check(identity), kLegacyIdentityUserAborted) << allLines(m_log);
    // This line is logged by getQtIdentity, so it shows that the refusal arose in the export and
    // not in the earlier read of the key item.
    EXPECT_TRUE(m_log.contains("user aborted:yes")) << allLines(m_log);
}

// Needs no fixture or keychain, as the function works on text alone. Zeros are dropped on both
// sides, so "00ab12" equals "AB12". "10AB12" keeps its first digit and "AB12 99" becomes AB1299
// once the space is gone, so both differ from AB12. An empty certificate serial fails against a
// wanted one, while an empty wanted serial accepts any.
TEST(LegacySerialMatch, AfterLeadingZerosTheSerialMustEqualTheWantedOne)
{
    struct Row {
        const char* wanted;
        const char* serial;
        bool matches;
    } rows[] = {
        {"ab12", "00AB12", true},
        {"ab12", "00 AB 12", true},
        {"AB12", "ab12", true},
        {"00ab12", "AB12", true},
        {"ab12", "10AB12", false},
        {"ab12", "00AB1299", false},
        {"ab12", "AB12 99", false},
        {"ab12", "", false},
        {"", "10AB12", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(legacySerialMatches(row.wanted, row.serial), row.matches) << row.wanted << " / " << row.serial;
}

} // namespace
