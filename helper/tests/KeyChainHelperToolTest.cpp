// The helper's product keychains in a temporary root prefix: creation with a
// secret kept in the system keychain, opening, migration, key generation,
// access repair and clearing; the engine's side opens what the helper made.
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPublicKey.h"
#include "common/tests/KeysTestSupport.h"
#include "platform/keychain/SystemKeychain.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <regex>
#include <sys/stat.h>

using keystest::LogCapture;
using keystest::readFile;
using keystest::run;
using keystest::ScratchDir;

namespace {

constexpr const char* kService = "com.ombrix.test.keychain";
constexpr gid_t kServiceGroup = 4242;
const std::vector<std::string> kPaths = {"/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo"};

class KeyChainHelperToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root";
        ::setenv("OMVPN_ROOT", dir.path().c_str(), 1);
        installCustomizationMapForTesting(
            {{"SupportFolder", "TaveloTest"}, {"KeychainServiceName", kService}, {"config", "kc"}});
        std::filesystem::create_directories(dir.path() / "etc");
        keystest::writeFile(dir.path() / "etc/passwd",
                            "_omvpn_kc:x:4242:" + std::to_string(kServiceGroup) + "::/var/empty:/bin/false\n");
        keystest::writeFile(dir.path() / "etc/group", "_omvpn_kc:x:" + std::to_string(kServiceGroup) + ":\n");
    }
    void TearDown() override
    {
        clearCustomizationForTesting();
        ::unsetenv("OMVPN_ROOT");
    }

    std::string productPath(bool temporary) const
    {
        return dir.file(temporary ? "admin/OmVpnTemp.keychain" : "admin/OmVpn.keychain");
    }
    std::unique_ptr<VELKeyChain> make(bool temporary) const
    {
        return std::make_unique<VELKeyChain>(temporary, productPath(temporary));
    }
    std::shared_ptr<OM::Keychain> system() const
    {
        std::shared_ptr<OM::Keychain> keychain;
        EXPECT_EQ(OM::SystemKeychain::open(VELKeyChain(false, productPath(false)).systemKeychainPath(), keychain), 0);
        return keychain;
    }
    std::string storedSecret() const
    {
        auto keychain = system();
        OM::SecretBytes data;
        if (!keychain || keychain->findGenericPassword(kService, "OmVpn Access", data) != 0)
            return {};
        return std::string(data.begin(), data.end());
    }
    // The private key as the engine reads it with the secret handed out.
    VELPrivateKey engineKey(bool temporary, const std::string& secret) const
    {
        VELKeyChain engine(temporary, productPath(temporary));
        engine.initializeForUserProcess(secret);
        return engine.privateKey();
    }
    std::vector<uint8_t> readBytes(const std::string& name) const
    {
        const std::string text = readFile(dir.path() / name);
        return {text.begin(), text.end()};
    }
    ScratchDir dir;
};

TEST_F(KeyChainHelperToolTest, CreatedKeychainOpensInTheEngineWithTheSecretHandedOut)
{
    auto helper = make(false);
    bool reinstall = true;
    LogCapture log;
    ASSERT_TRUE(helper->initializeForHelperTool(kPaths, nullptr, reinstall)) << log.all();
    EXPECT_FALSE(reinstall);
    EXPECT_TRUE(helper->initialized());
    const std::string secret = helper->secret();
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << secret.size();
    EXPECT_EQ(storedSecret(), secret);

    // Root and the service group may read it, nobody else.
    struct stat info {};
    ASSERT_EQ(::stat(productPath(false).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, kServiceGroup);

    const VELPrivateKey key = engineKey(false, secret);
    ASSERT_TRUE(key.isInitialized());
    EXPECT_EQ(EVP_PKEY_get_bits(key.evpPkey().get()), 2048);
    EXPECT_TRUE(EVP_PKEY_is_a(key.evpPkey().get(), "RSA"));
    EXPECT_TRUE(log.contains("Key generation took"));
    for (const auto& line : log.lines)
        EXPECT_EQ(line.second.find(secret), std::string::npos) << line.second;

    // The temporary keychain shares the secret, so the same password opens it.
    auto temporary = make(true);
    ASSERT_TRUE(temporary->initializeForHelperTool(kPaths, nullptr, reinstall));
    EXPECT_EQ(temporary->secret(), secret);
    EXPECT_TRUE(engineKey(true, secret).isInitialized());
}

// The ways an initialization can go, each from its own starting state.
TEST_F(KeyChainHelperToolTest, InitializationCases)
{
    const auto made = run("set -e; cd " + dir.path().string()
                              + ";openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key -subj /CN=migrated"
                                " -days 30 -out id.crt;"
                                "openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:vorn -out id.p12",
                          true);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    VELCertificate migrated;
    ASSERT_TRUE(migrated.init(readFile(dir.path() / "id.crt")));
    const std::vector<uint8_t> migration = readBytes("id.p12");
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'p', '1', '2'};

    auto reset = [&] {
        VELKeyChain(true, productPath(true)).clear();
        VELKeyChain(false, productPath(false)).clear();
    };
    auto removeSecretItem = [&] {
        auto keychain = system();
        OM::KeychainQuery query;
        query.service = kService;
        ASSERT_EQ(keychain->deleteMatching(query), 0);
    };

    struct Row {
        const char* name;
        std::function<void()> before;
        bool temporary;
        const std::vector<uint8_t>* migration;
        bool result;
        bool reinstall;
        const char* logged;
        std::function<void(VELKeyChain&)> check;
    };
    const std::vector<Row> rows = {
        {"file present but its secret item gone",
         [&] {
             bool r;
             ASSERT_TRUE(make(false)->initializeForHelperTool(kPaths, nullptr, r));
             removeSecretItem();
         },
         false, nullptr, false, true, "Password not found in system keychain. Re-install needed.",
         [](VELKeyChain& k) { EXPECT_TRUE(k.keychain()); }},
        {"temporary keychain without a secret and without a file", [] {}, true, nullptr, false, false,
         "Could not find keychain secret for temp keychain", {}},
        {"temporary keychain without a secret and a file left over",
         [&] {
             bool r;
             ASSERT_TRUE(make(false)->initializeForHelperTool(kPaths, nullptr, r));
             ASSERT_TRUE(make(true)->initializeForHelperTool(kPaths, nullptr, r));
             removeSecretItem();
         },
         true, nullptr, false, true, "Password not found in system keychain. Re-install needed.", {}},
        {"migration data imported", [] {}, false, &migration, true, false, "Import successful",
         [&](VELKeyChain& k) { EXPECT_EQ(VELPublicKey(engineKey(false, k.secret())), VELPublicKey(migrated)); }},
        {"undecodable migration data gives a fresh key", [] {}, false, &garbage, true, false, "Key generation took",
         [&](VELKeyChain& k) {
             const VELPrivateKey key = engineKey(false, k.secret());
             ASSERT_TRUE(key.isInitialized());
             EXPECT_EQ(EVP_PKEY_get_bits(key.evpPkey().get()), 2048);
         }},
        {"migration data ignored when a key exists",
         [&] {
             bool r;
             ASSERT_TRUE(make(false)->initializeForHelperTool(kPaths, nullptr, r));
         },
         false, &migration, true, false, "Keychain OK",
         [&](VELKeyChain& k) {
             const VELPrivateKey key = engineKey(false, k.secret());
             ASSERT_TRUE(key.isInitialized());
             EXPECT_FALSE(VELPublicKey(key) == VELPublicKey(migrated));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        row.before();
        auto object = make(row.temporary);
        LogCapture log;
        bool reinstall = !row.reinstall;
        EXPECT_EQ(object->initializeForHelperTool(kPaths, row.migration, reinstall), row.result) << log.all();
        EXPECT_EQ(reinstall, row.reinstall);
        EXPECT_TRUE(log.contains(row.logged)) << log.all();
        EXPECT_EQ(object->secret().empty(), !row.result || row.reinstall);
        if (row.check)
            row.check(*object);
    }
    reset();
}

TEST_F(KeyChainHelperToolTest, ClearRemovesFileAndSecretAlsoWhenTheSecretIsAlreadyGone)
{
    for (const bool secretAlreadyGone : {false, true}) {
        SCOPED_TRACE(secretAlreadyGone);
        auto helper = make(false);
        bool reinstall;
        ASSERT_TRUE(helper->initializeForHelperTool(kPaths, nullptr, reinstall));
        ASSERT_TRUE(helper->initialized());
        if (secretAlreadyGone) {
            OM::KeychainQuery query;
            query.service = kService;
            ASSERT_EQ(system()->deleteMatching(query), 0);
        }
        LogCapture log;
        EXPECT_TRUE(helper->clear()) << log.all();
        EXPECT_FALSE(helper->initialized());
        EXPECT_FALSE(std::filesystem::exists(productPath(false)));
        EXPECT_EQ(storedSecret(), "");
        if (secretAlreadyGone) {
            EXPECT_TRUE(log.contains("0xffff9d2c")) << log.all();
        }
    }
}

TEST_F(KeyChainHelperToolTest, AccessRepairChangesListsInPlaceOnlyWhenTheyDiffer)
{
    bool reinstall;
    ASSERT_TRUE(make(false)->initializeForHelperTool(kPaths, nullptr, reinstall));
    const std::string secret = storedSecret();
    const VELPublicKey before(engineKey(false, secret));

    {
        LogCapture log;
        auto again = make(false);
        ASSERT_TRUE(again->initializeForHelperTool(kPaths, nullptr, reinstall)) << log.all();
        EXPECT_FALSE(log.contains("password needs ACL update")) << log.all();
        EXPECT_FALSE(log.contains("key needs ACL update")) << log.all();
        EXPECT_TRUE(log.contains("Keychain OK"));
    }

    std::vector<std::string> more = kPaths;
    more.push_back("/usr/libexec/ombrix/omvpn-service");
    LogCapture log;
    auto again = make(false);
    ASSERT_TRUE(again->initializeForHelperTool(more, nullptr, reinstall)) << log.all();
    EXPECT_TRUE(log.contains("application count changed"));
    EXPECT_TRUE(log.contains("password needs ACL update"));
    EXPECT_TRUE(log.contains("key needs ACL update"));
    EXPECT_EQ(again->secret(), secret);

    std::vector<OM::KeychainItem> items;
    OM::KeychainQuery query;
    query.service = kService;
    ASSERT_EQ(system()->copyMatching(query, items), 0);
    EXPECT_EQ(items.at(0).access().trustedApplications.back(), more.back());
    ASSERT_TRUE(again->unlock());
    const auto key = VELKeyChain::getPrivateKey(*again->keychain());
    again->keychain()->lock();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->access().trustedApplications.size(), 3u);
    EXPECT_EQ(key->access().trustedApplications.back(), more.back());
    EXPECT_EQ(VELPublicKey(engineKey(false, secret)), before);
}

} // namespace
