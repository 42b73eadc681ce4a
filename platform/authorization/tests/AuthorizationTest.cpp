// Authorization references and rights: the external form, rights decided
// from the subject's credentials against the rights database below a
// temporary root prefix, and who may change that database.
#include "platform/authorization/Authorization.h"
#include "platform/authorization/AuthorizationDatabase.h"

#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace OM;

constexpr uid_t kAdminUser = 54330;    // listed in the admin group
constexpr uid_t kAdminPrimary = 54331; // the admin group is its primary group
constexpr uid_t kPlainUser = 54332;
constexpr uid_t kUnknownUser = 54339;  // no account at all
constexpr gid_t kAdminGid = 80;
constexpr gid_t kUsersGid = 100;

class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(m_root.file("etc").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/root:/bin/sh\n"
                                                          "ann:x:54330:100::/home/ann:/bin/sh\n"
                                                          "pat:x:54331:80::/home/pat:/bin/sh\n"
                                                          "joe:x:54332:100::/home/joe:/bin/sh\n");
        testsupport::writeFile(m_root.file("etc/group"), "root:x:0:\nusers:x:100:\nadmin:x:80:ann\n");
    }

    static std::shared_ptr<Authorization> forPeer(uid_t uid, gid_t gid)
    {
        std::shared_ptr<Authorization> client;
        AuthorizationExternalForm form{};
        EXPECT_EQ(Authorization::create(client), errAuthorizationSuccess);
        client->makeExternalForm(form);
        std::shared_ptr<Authorization> server;
        EXPECT_EQ(Authorization::createFromExternalForm(form.data(), form.size(), {uid, gid}, server),
                  errAuthorizationSuccess);
        return server;
    }
    void define(const std::string& right, const std::string& rule)
    {
        ASSERT_EQ(AuthorizationDatabase::rightSet(*forPeer(0, 0), right, {rule, "a right of the test", "Common"}),
                  errAuthorizationSuccess);
    }

    testsupport::TempRoot m_root;
};

TEST_F(AuthorizationTest, ExternalFormIsThirtyTwoOpaqueBytesBoundToThePeer)
{
    std::shared_ptr<Authorization> first;
    std::shared_ptr<Authorization> second;
    ASSERT_EQ(Authorization::create(first), errAuthorizationSuccess);
    ASSERT_EQ(Authorization::create(second), errAuthorizationSuccess);
    AuthorizationExternalForm a{};
    AuthorizationExternalForm b{};
    first->makeExternalForm(a);
    second->makeExternalForm(b);
    EXPECT_NE(a, b) << "each reference has its own form";
    EXPECT_EQ(first->subject().uid, ::getuid());

    std::shared_ptr<Authorization> server;
    ASSERT_EQ(Authorization::createFromExternalForm(a.data(), a.size(), {kPlainUser, kUsersGid}, server),
              errAuthorizationSuccess);
    AuthorizationExternalForm back{};
    server->makeExternalForm(back);
    EXPECT_EQ(back, a);
    // Whoever made the bytes, the reference speaks for the peer it came from.
    EXPECT_EQ(server->subject().uid, kPlainUser);

    const uint8_t bytes[40] = {};
    for (size_t length : {size_t(0), size_t(31), size_t(33)}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Authorization::createFromExternalForm(bytes, length, {0, 0}, server), errAuthorizationInvalidRef);
        EXPECT_EQ(server, nullptr);
    }
    EXPECT_EQ(Authorization::createFromExternalForm(nullptr, 32, {0, 0}, server), errAuthorizationInvalidRef);
    EXPECT_EQ(Authorization::createFromExternalForm(bytes, 32, {}, server), errAuthorizationInvalidRef)
        << "an unidentified peer";
}

TEST_F(AuthorizationTest, RulesDecideFromTheSubjectsCredentials)
{
    define("test.allow", "allow");
    define("test.deny", "deny");
    define("test.admin", "authenticate-admin");
    define("test.unknown-rule", "authenticate-session-owner");
    struct Row {
        const char* name;
        uid_t uid;
        gid_t gid;
        const char* right;
        AuthorizationStatus expected;
    };
    const Row rows[] = {
        {"root, undefined right (default rule)", 0, 0, "test.undefined", errAuthorizationSuccess},
        {"listed admin, undefined right", kAdminUser, kUsersGid, "test.undefined", errAuthorizationSuccess},
        {"admin by primary group", kAdminPrimary, kAdminGid, "test.admin", errAuthorizationSuccess},
        {"plain user, undefined right", kPlainUser, kUsersGid, "test.undefined", errAuthorizationDenied},
        {"plain user, admin rule", kPlainUser, kUsersGid, "test.admin", errAuthorizationDenied},
        {"unknown user, admin rule", kUnknownUser, kUsersGid, "test.admin", errAuthorizationDenied},
        {"peer whose socket group is admin", kUnknownUser, kAdminGid, "test.admin", errAuthorizationSuccess},
        {"plain user, allow", kPlainUser, kUsersGid, "test.allow", errAuthorizationSuccess},
        {"root, deny", 0, 0, "test.deny", errAuthorizationDenied},
        {"root, a rule we do not know", 0, 0, "test.unknown-rule", errAuthorizationDenied},
        {"empty right name", 0, 0, "", errAuthorizationInvalidSet},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto authorization = forPeer(row.uid, row.gid);
        EXPECT_EQ(authorization->copyRights(row.right, kAuthorizationFlagInteractionAllowed
                                                           | kAuthorizationFlagExtendRights),
                  row.expected);
    }
}

TEST_F(AuthorizationTest, WithoutExtendingOnlyRightsGrantedBeforeCount)
{
    auto root = forPeer(0, 0);
    EXPECT_EQ(root->copyRights("test.right", kAuthorizationFlagDefaults), errAuthorizationDenied);
    EXPECT_EQ(root->copyRights("test.right", kAuthorizationFlagExtendRights), errAuthorizationSuccess);
    EXPECT_EQ(root->copyRights("test.right", kAuthorizationFlagDefaults), errAuthorizationSuccess);
    EXPECT_EQ(root->copyRights("test.other", kAuthorizationFlagDefaults), errAuthorizationDenied);
    EXPECT_EQ(root->copyRights("test.right", 1u << 9), errAuthorizationInvalidFlags);
}

TEST_F(AuthorizationTest, OnlyAnAdministratorChangesTheDatabaseAndADamagedOneIsKept)
{
    RightDefinition read;
    EXPECT_EQ(AuthorizationDatabase::rightGet("test.right", &read), errAuthorizationDenied);
    EXPECT_EQ(AuthorizationDatabase::rightSet(*forPeer(kPlainUser, kUsersGid), "test.right", {"allow", "d", "t"}),
              errAuthorizationDenied);
    struct stat info {};
    EXPECT_NE(::stat(AuthorizationDatabase::path().c_str(), &info), 0) << "nothing written";

    ASSERT_EQ(AuthorizationDatabase::rightSet(*forPeer(kAdminUser, kUsersGid), "test.right",
                                              {"allow", "Attempting to test", "Common"}),
              errAuthorizationSuccess);
    define("test.second", "deny");
    ASSERT_EQ(AuthorizationDatabase::rightGet("test.right", &read), errAuthorizationSuccess);
    EXPECT_EQ(read.rule, "allow");
    EXPECT_EQ(read.description, "Attempting to test");
    EXPECT_EQ(read.table, "Common");
    EXPECT_EQ(AuthorizationDatabase::rightGet("test.second", &read), errAuthorizationSuccess);
    EXPECT_EQ(read.rule, "deny");

    testsupport::writeFile(AuthorizationDatabase::path(), "{\"rights\": [");
    EXPECT_EQ(AuthorizationDatabase::rightGet("test.right", &read), errAuthorizationInternal);
    EXPECT_EQ(forPeer(0, 0)->copyRights("test.right", kAuthorizationFlagExtendRights), errAuthorizationInternal);
    EXPECT_EQ(AuthorizationDatabase::rightSet(*forPeer(0, 0), "test.third", {"allow", "", ""}),
              errAuthorizationInternal);
    EXPECT_EQ(testsupport::readFile(AuthorizationDatabase::path()), "{\"rights\": [");
}

} // namespace
