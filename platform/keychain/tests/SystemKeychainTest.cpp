/*
 * Checks that a keychain file and the key file beside it work as a pair, for both ways of opening
 * one. Tests begin with makeKeychain, which leaves a locked keychain with one password in the
 * fixture's scratch folder. They then reopen it, damage its key, or delete the keychain and keep
 * the key. The key's bytes are read before each experiment, to compare with or to restore
 * afterwards.
 */
#include "platform/keychain/SystemKeychain.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

using keystest::readFile;
using keystest::ScratchDir;

namespace {

class SystemKeychainTest : public ::testing::Test {
protected:
    std::string keychainPath() const { return dir.file("Keychains/System.keychain"); }
    std::string keyFile() const { return OM::SystemKeychain::keyPath(keychainPath()); }

    // A system keychain holding one password, locked again.
    void makeKeychain()
    {
        // The ASSERT macros leave by a plain return, so this helper has to return void.
        std::shared_ptr<OM::Keychain> keychain;
        ASSERT_EQ(OM::SystemKeychain::openOrCreate(keychainPath(), keychain), OM::errSecSuccess);
        ASSERT_TRUE(keychain && keychain->isUnlocked());
        // The length 6 counts the letters of "secret" without the terminating null.
        ASSERT_EQ(keychain->addGenericPassword("svc", "OmVpn Access", "", "secret", 6), OM::errSecSuccess);
        keychain->lock();
    }

    ScratchDir dir;
};

TEST_F(SystemKeychainTest, KeyFileBesideTheKeychainUnlocksItOnEveryOpen)
{
    makeKeychain();
    EXPECT_EQ(keyFile(), dir.file("Keychains/SystemKey"));
    struct stat info = {};
    ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
    // The mask strips the file type bits from st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const std::string key = readFile(keyFile());

    // Both functions share one signature, so the braced list deduces a single pointer type and
    // each runs the same checks.
    for (const auto& openIt : {&OM::SystemKeychain::open, &OM::SystemKeychain::openOrCreate}) {
        std::shared_ptr<OM::Keychain> keychain;
        ASSERT_EQ(openIt(keychainPath(), keychain), OM::errSecSuccess);
        ASSERT_TRUE(keychain && keychain->isUnlocked());
        OM::SecretBytes data;
        EXPECT_EQ(keychain->findGenericPassword("svc", "OmVpn Access", data), OM::errSecSuccess);
        EXPECT_EQ(std::string(data.begin(), data.end()), "secret");
    }
    EXPECT_EQ(readFile(keyFile()), key) << "opening never rewrites the key";
}

TEST_F(SystemKeychainTest, DamagedOrMissingKeyFileDoesNotOpenTheKeychain)
{
    // Each row gets the key file's path and the intact key, and leaves behind one kind of unusable
    // key file.
    struct Row {
        const char* name;
        std::function<void(const std::string& path, const std::string& key)> damage;
    } rows[] = {
        {"missing", [](const std::string& path, const std::string&) { std::filesystem::remove(path); }},
        {"short", [](const std::string& path, const std::string& key) { keystest::writeFile(path, key.substr(0, 31)); }},
        {"other key", [](const std::string& path, const std::string& key) {
             std::string changed = key;
             // Flipping one bit keeps the length at 32, so only the content can cause the refusal.
             changed[7] ^= 0x40;
             keystest::writeFile(path, changed);
         }},
    };
    makeKeychain();
    const std::string key = readFile(keyFile());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.damage(keyFile(), key);
        for (const auto& openIt : {&OM::SystemKeychain::open, &OM::SystemKeychain::openOrCreate}) {
            std::shared_ptr<OM::Keychain> keychain;
            // openOrCreate has to fail as well: an existing keychain with a bad key is not a
            // reason to create another.
            EXPECT_EQ(openIt(keychainPath(), keychain), OM::errSecAuthFailed);
            EXPECT_FALSE(keychain);
        }
        // Puts the intact key back, so the next row's damage is the only one in effect.
        keystest::writeFile(keyFile(), key);
    }
}

TEST_F(SystemKeychainTest, ExistingKeyIsNeverReplacedByANewKeychain)
{
    makeKeychain();
    const std::string key = readFile(keyFile());
    // The keychain file is gone but its key is not: making a new keychain
    // would overwrite the only key of whatever keychain it belongs to.
    std::filesystem::remove(keychainPath());
    std::shared_ptr<OM::Keychain> keychain;
    // The error alone would not prove restraint, so the next checks confirm that no keychain
    // appeared and the key kept its bytes.
    EXPECT_EQ(OM::SystemKeychain::openOrCreate(keychainPath(), keychain), OM::errSecIO);
    EXPECT_FALSE(std::filesystem::exists(keychainPath()));
    EXPECT_EQ(readFile(keyFile()), key);
}

} // namespace
