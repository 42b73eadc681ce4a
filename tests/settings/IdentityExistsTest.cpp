// The client identity in the engine keychain: a real keychain file written as
// the helper writes it, with an identity the openssl CLI made, read through
// the engine's keychain object; whether it is usable, and its private key
// handed out encrypted under the caller's pass phrase.
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace {

const char kSecret[] = "secret-from-helper-7c1d";
const char kSupportFolder[] = "IdentityTest";

class EngineKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installCustomizationMapForTesting({{"SupportFolder", kSupportFolder}});
        const auto made = testsupport::run({"/bin/sh", "-c",
                                            "set -e; cd '" + root.path()
                                                + "'; openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key"
                                                  " -subj /CN=client -days 30 -out id.crt 2>/dev/null;"
                                                  " openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:pw"
                                                  " -out id.p12"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        p12 = testsupport::readFile(root.file("id.p12"));
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log += line + "\n";
        });
        settings = SettingsManager::initialize();
    }
    void TearDown() override
    {
        VELKeyChain::instance().setKeychain(nullptr);
        OM::Log::restoreConsoleSink();
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
    }

    // A new engine keychain, as the helper leaves it, opened by the engine.
    void makeKeychain(bool withIdentity)
    {
        VELKeyChain& engine = VELKeyChain::instance();
        std::remove(engine.productKeychainPath().c_str());
        const auto password = VELKeyChain::makeKeychainPassword(kSecret, kSupportFolder);
        std::shared_ptr<OM::Keychain> helperSide;
        ASSERT_EQ(OM::Keychain::create(engine.productKeychainPath(), password.data(), password.size(), helperSide),
                  OM::errSecSuccess);
        if (withIdentity) {
            ASSERT_EQ(helperSide->importPkcs12({p12.begin(), p12.end()}, "pw", "client"), OM::errSecSuccess);
        }
        helperSide->lock();
        engine.initializeForUserProcess(kSecret);
        ASSERT_TRUE(engine.keychain());
    }

    // The private key of `pem` as the openssl CLI reads it with `passPhrase`;
    // empty when it cannot.
    std::string decrypt(const std::string& pem, const std::string& passPhrase)
    {
        testsupport::writeFile(root.file("encrypted.pem"), pem);
        const auto result = testsupport::run({"openssl", "pkey", "-in", root.file("encrypted.pem"), "-passin",
                                              "pass:" + passPhrase});
        return result.exitCode == 0 ? result.out : std::string();
    }

    testsupport::TempRoot root{"omvpn-identity", testsupport::TempRoot::UserConfig::Inside};
    std::string p12;
    std::mutex logMutex;
    std::string log;
    SettingsManager* settings = nullptr;
};

TEST_F(EngineKeychainTest, IdentityExistsAnswersFromTheOpenEngineKeychain)
{
    EXPECT_FALSE(settings->identityExists());
    EXPECT_NE(log.find("identityExists: keychain not initialized"), std::string::npos) << log;

    struct Row {
        const char* name;
        bool identity;
        bool expected;
    };
    const Row rows[] = {{"no identity", false, false}, {"identity", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        makeKeychain(row.identity);
        EXPECT_EQ(settings->identityExists(), row.expected);
        EXPECT_FALSE(VELKeyChain::instance().keychain()->isUnlocked());
    }
}

TEST_F(EngineKeychainTest, PrivateKeyIsEncryptedUnderTheCallersPassPhrase)
{
    makeKeychain(true);
    const std::string passPhrase = "per-connection-4f9a1c";
    const std::string pem = settings->getPrivateKeyAsEncryptedPem(passPhrase);
    ASSERT_NE(pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);

    // The openssl CLI opens it with the caller's pass phrase only, and finds
    // the key the identity was made with.
    const std::string original = testsupport::run({"openssl", "pkey", "-in", root.file("id.key")}).out;
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(decrypt(pem, passPhrase), original);
    EXPECT_EQ(decrypt(pem, "another-phrase"), "");

    // No pass phrase gives no key rather than an unprotected one.
    EXPECT_EQ(settings->getPrivateKeyAsEncryptedPem(""), "");
    EXPECT_NE(log.find("getPrivateKeyAsEncryptedPem: error with private key. abort."), std::string::npos) << log;
}

} // namespace
