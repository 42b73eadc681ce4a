#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPublicKey.h"
#include "common/VELStringUtil.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

using keystest::LogCapture;
using keystest::readFile;
using keystest::run;
using keystest::ScratchDir;

namespace {

const char kSupportFolder[] = "TaveloTest";
const char kSecret[] = "3f6c1e0a-secret-from-helper";

// The helper's side: a product keychain made with the derived password,
// optionally holding a PKCS#12 identity made by the openssl CLI and the
// IPsec local identifier.
class KeyChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installCustomizationMapForTesting({{"SupportFolder", kSupportFolder}});
        const auto made = run("set -e; cd " + dir.path().string()
                                  + ";openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key -subj /CN=client"
                                    " -days 30 -out id.crt;"
                                    "openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:pw -out id.p12",
                              true);
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    void TearDown() override { clearCustomizationForTesting(); }

    std::shared_ptr<OM::Keychain> makeProductKeychain(bool withIdentity, bool withLocalId)
    {
        const auto password = VELKeyChain::makeKeychainPassword(kSecret, kSupportFolder);
        std::shared_ptr<OM::Keychain> keychain;
        EXPECT_EQ(OM::Keychain::create(path(), password.data(), password.size(), keychain), 0);
        if (withIdentity) {
            const std::string p12 = readFile(dir.path() / "id.p12");
            EXPECT_EQ(keychain->importPkcs12({p12.begin(), p12.end()}, "pw", "OmVpn Client Certificate"), 0);
        }
        if (withLocalId) {
            EXPECT_EQ(keychain->addGenericPassword("ipsec", "localId", "", "device@example.test", 19), 0);
        }
        keychain->lock();
        return keychain;
    }
    std::string path() const { return dir.file("admin/OmVpn.keychain"); }
    ScratchDir dir;
};

TEST_F(KeyChainTest, PasswordIsSha256OfSecretSaltAndSupportFolderAsOpensslComputesIt)
{
    const struct {
        const char* secret;
        const char* folder;
    } rows[] = {{"abc", "TaveloTest"}, {"", ""}, {"s\xc3\xa9kr\xc3\xa9t", "Folder With Space"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.secret);
        keystest::writeFile(dir.path() / "input",
                            std::string(row.secret) + "mz3rw8ptxe2kq6vnjc5ubdy9ga4hsl7fw\xc3\xa4o1ie" + row.folder);
        const auto digest = run("openssl dgst -sha256 -binary " + dir.file("input") + " | od -An -tx1 | tr -d \" \\n\"");
        const auto password = VELKeyChain::makeKeychainPassword(row.secret, row.folder);
        EXPECT_EQ(password.size(), 32u);
        EXPECT_EQ(bytesToHexString(password), digest.output);
    }
}

TEST_F(KeyChainTest, EngineReadsWhatTheHelperStoredAndLocksAfterEachRead)
{
    auto helperSide = makeProductKeychain(true, true);
    VELKeyChain engine(false, path());
    LogCapture log;
    ASSERT_TRUE(engine.initializeForUserProcess(kSecret));
    EXPECT_TRUE(log.contains("initializeForUser: keychain ready"));
    ASSERT_TRUE(engine.keychain());
    EXPECT_FALSE(engine.keychain()->isUnlocked());

    const VELCertificate certificate = engine.clientCertificate();
    EXPECT_FALSE(engine.keychain()->isUnlocked());
    VELCertificate expected;
    ASSERT_TRUE(expected.init(readFile(dir.path() / "id.crt")));
    EXPECT_EQ(certificate, expected);

    const VELPrivateKey key = engine.privateKey();
    EXPECT_FALSE(engine.keychain()->isUnlocked());
    ASSERT_TRUE(key.isInitialized());
    EXPECT_EQ(VELPublicKey(key), VELPublicKey(expected));

    std::string localId;
    EXPECT_TRUE(engine.copyString(localId));
    EXPECT_EQ(localId, "device@example.test");
    EXPECT_FALSE(engine.keychain()->isUnlocked());

    // No secret in any line, trace included: not the secret, not the
    // password, not key material.
    const std::string passwordHex = bytesToHexString(VELKeyChain::makeKeychainPassword(kSecret, kSupportFolder));
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.second.find(kSecret), std::string::npos) << line.second;
        EXPECT_EQ(line.second.find(passwordHex), std::string::npos) << line.second;
        EXPECT_EQ(line.second.find("PRIVATE KEY"), std::string::npos) << line.second;
    }
}

TEST_F(KeyChainTest, MissingItemsGiveEmptyResultsAndTheKeychainIsLockedAgain)
{
    makeProductKeychain(false, false);
    VELKeyChain engine(false, path());
    LogCapture log;
    EXPECT_FALSE(engine.initializeForUserProcess(kSecret));
    EXPECT_TRUE(log.contains("initializeForUser: keychain not ready"));
    ASSERT_TRUE(engine.keychain());

    EXPECT_FALSE(engine.clientCertificate().isInitialized());
    EXPECT_TRUE(log.contains("clientCertificate: client certificate not found"));
    EXPECT_FALSE(engine.privateKey().isInitialized());
    EXPECT_TRUE(log.contains("privateKey: No private key"));
    EXPECT_TRUE(log.contains("getKey: No key. status: 0xffff9d2c The item could not be found in the keychain."))
        << log.all();
    std::string value = "unchanged";
    EXPECT_FALSE(engine.copyString(value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(log.contains("copyString: String not found, ret: 0xffff9d2c"));
    EXPECT_FALSE(engine.keychain()->isUnlocked());
}

TEST_F(KeyChainTest, FailuresBeforeAnyItemIsRead)
{
    struct Row {
        const char* name;
        bool createKeychain;
        const char* secret;
        const char* initLine;
        const char* readLine;
    };
    const Row rows[] = {
        {"empty secret", true, "", "initializeForUserProcess: Failed to get OmVpn keychain secret",
         "clientCertificate: keychain is not open"},
        {"no keychain file", false, kSecret,
         "initializeForUserProcess: Failed to open keychain. 0xffff9d32 The keychain does not exist.",
         "clientCertificate: keychain is not open"},
        {"wrong secret", true, "not-the-secret", "initializeForUser: keychain not ready",
         "clientCertificate: Failed to unlock"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir.path() / "admin");
        if (row.createKeychain)
            makeProductKeychain(true, true);
        VELKeyChain engine(false, path());
        LogCapture log;
        EXPECT_FALSE(engine.initializeForUserProcess(row.secret));
        EXPECT_TRUE(log.contains(row.initLine)) << log.all();
        EXPECT_FALSE(engine.clientCertificate().isInitialized());
        EXPECT_TRUE(log.contains(row.readLine)) << log.all();
        EXPECT_FALSE(engine.privateKey().isInitialized());
        std::string value;
        EXPECT_FALSE(engine.copyString(value));
        for (const auto& line : log.lines) {
            if (line.second.find("copyString:") == 0) {
                EXPECT_EQ(line.first, OM::LogWarning) << line.second;
            }
        }
    }
}

TEST_F(KeyChainTest, ObjectsUseTheSupportFolderUnderTheRootPrefix)
{
    setenv("OMVPN_ROOT", dir.path().c_str(), 1);
    const VELKeyChain main(false);
    const VELKeyChain temporary(true);
    unsetenv("OMVPN_ROOT");
    const std::string folder = dir.path().string() + "/var/lib/ombrix/TaveloTest/admin/";
    EXPECT_EQ(main.productKeychainPath(), folder + "OmVpn.keychain");
    EXPECT_EQ(temporary.productKeychainPath(), folder + "OmVpnTemp.keychain");
    EXPECT_TRUE(temporary.isTemporary());
    EXPECT_EQ(main.isRoot(), getuid() == 0);
    EXPECT_FALSE(main.keychain());
}

} // namespace
