/*
 * Checks the user's keychain, whose place comes from two environment variables and for which open
 * and unlock are separate steps. The fixture points both variables at a scratch folder, so create,
 * open, unlock and keyPath all work below it. One test follows a password from creation to a
 * second reader, the other takes the key file away and then swaps it.
 */
#include "platform/keychain/UserKeychain.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using keystest::ScratchDir;

namespace {

// The user's keychain lives below the root prefix in the user's data folder.
class UserKeychainTest : public ::testing::Test {
protected:
    // The last argument 1 replaces values already set, so the developer's own environment cannot
    // leak in.
    void SetUp() override
    {
        ::setenv("OMVPN_ROOT", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", "/home/someone/data", 1);
    }
    // The environment belongs to the whole process, so both variables are removed before a later
    // test can see them.
    void TearDown() override
    {
        ::unsetenv("OMVPN_ROOT");
        ::unsetenv("XDG_DATA_HOME");
    }
    ScratchDir dir;
};

TEST_F(UserKeychainTest, CreatedKeychainOpensLockedAndItsKeyFileUnlocksIt)
{
    EXPECT_EQ(OM::UserKeychain::path(), dir.file("home/someone/data/keychains/login.keychain"));
    std::shared_ptr<OM::Keychain> keychain;
    // Has to come before create: it shows that open reports a missing keychain instead of making
    // one.
    EXPECT_EQ(OM::UserKeychain::open(keychain), OM::errSecNoSuchKeychain);

    ASSERT_EQ(OM::UserKeychain::create(keychain), OM::errSecSuccess);
    ASSERT_EQ(keychain->addGenericPassword("svc", "acct", "", "secret", 6), OM::errSecSuccess);
    // The password is found again below, so the refused second create did not replace the first
    // keychain.
    EXPECT_EQ(OM::UserKeychain::create(keychain), OM::errSecDuplicateKeychain);
    struct stat info = {};
    ASSERT_EQ(::stat(OM::UserKeychain::keyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::shared_ptr<OM::Keychain> reader;
    ASSERT_EQ(OM::UserKeychain::open(reader), OM::errSecSuccess);
    EXPECT_FALSE(reader->isUnlocked());
    ASSERT_EQ(OM::UserKeychain::unlock(*reader), OM::errSecSuccess);
    OM::SecretBytes data;
    ASSERT_EQ(reader->findGenericPassword("svc", "acct", data), OM::errSecSuccess);
    EXPECT_EQ(std::string(data.begin(), data.end()), "secret");
}

TEST_F(UserKeychainTest, MissingOrForeignKeyFileDoesNotUnlock)
{
    std::shared_ptr<OM::Keychain> keychain;
    ASSERT_EQ(OM::UserKeychain::create(keychain), OM::errSecSuccess);
    // Locked first, so that the final isUnlocked check reflects the two refused unlocks.
    keychain->lock();
    std::filesystem::remove(OM::UserKeychain::keyPath());
    EXPECT_EQ(OM::UserKeychain::unlock(*keychain), OM::errSecAuthFailed);
    // A key file exists again, but with other bytes, so this refusal comes from its content and
    // not its absence.
    keystest::writeFile(OM::UserKeychain::keyPath(), std::string(32, 'k'));
    EXPECT_EQ(OM::UserKeychain::unlock(*keychain), OM::errSecAuthFailed);
    EXPECT_FALSE(keychain->isUnlocked());
}

} // namespace
