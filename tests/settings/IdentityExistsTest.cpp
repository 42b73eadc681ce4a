// Whether the engine keychain holds a usable client identity: a real
// keychain file written as the helper writes it, with an identity the openssl
// CLI made, read through the engine's keychain object.
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace {

const char kSecret[] = "secret-from-helper-7c1d";
const char kSupportFolder[] = "IdentityTest";

TEST(IdentityExistsTest, AnswersFromTheOpenEngineKeychain)
{
    testsupport::TempDir root;
    ::setenv("OMVPN_ROOT", root.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
    installCustomizationMapForTesting({{"SupportFolder", kSupportFolder}});
    const auto made = testsupport::run({"/bin/sh", "-c",
                                        "set -e; cd '" + root.path()
                                            + "'; openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key"
                                              " -subj /CN=client -days 30 -out id.crt 2>/dev/null;"
                                              " openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:pw"
                                              " -out id.p12"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string p12 = testsupport::readFile(root.file("id.p12"));

    std::mutex logMutex;
    std::string log;
    OM::Log::setLineSink([&](OM::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += line + "\n";
    });
    SettingsManager* settings = SettingsManager::initialize();
    VELKeyChain& engine = VELKeyChain::instance();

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
        std::remove(engine.productKeychainPath().c_str());
        const auto password = VELKeyChain::makeKeychainPassword(kSecret, kSupportFolder);
        std::shared_ptr<OM::Keychain> helperSide;
        ASSERT_EQ(OM::Keychain::create(engine.productKeychainPath(), password.data(), password.size(), helperSide),
                  OM::errSecSuccess);
        if (row.identity) {
            ASSERT_EQ(helperSide->importPkcs12({p12.begin(), p12.end()}, "pw", "client"), OM::errSecSuccess);
        }
        helperSide->lock();
        engine.initializeForUserProcess(kSecret);
        ASSERT_TRUE(engine.keychain());
        EXPECT_EQ(settings->identityExists(), row.expected);
        EXPECT_FALSE(engine.keychain()->isUnlocked());
    }

    engine.setKeychain(nullptr);
    OM::Log::restoreConsoleSink();
    SettingsManager::resetForTesting();
    clearCustomizationForTesting();
    ::unsetenv("OMVPN_ROOT");
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
