// Authorization references and rights: the external form, rights decided
// for the subject against the rights database below a temporary root prefix
// (root granted an administrator's right without asking, anyone else only
// by polkit, which this prefix has no bus for), and who may change that
// database.
#include "platform/authorization/Authorization.h"
#include "platform/authorization/AuthorizationDatabase.h"
#include "platform/authorization/PolkitActions.h"

#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace OM;

constexpr uid_t kAdminUser = 54330;    // listed in a group named "admin"
// Has an account in the passwd file SetUp writes, but is in no group named "admin".
constexpr uid_t kPlainUser = 54332;
constexpr uid_t kUnknownUser = 54339;  // no account at all
constexpr gid_t kAdminGid = 80;
constexpr gid_t kUsersGid = 100;

// Gives each test its own root folder with a small passwd and group file, and helpers to act as a
// given peer and to define rights. The ids in those files must agree with the constants above.
class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // polkit is looked for on the prefix's system bus, which no one serves.
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ::mkdir(m_root.file("etc").c_str(), 0755);
        // ann is kAdminUser and joe kPlainUser. Both have 100 as their primary group; ann belongs
        // to group 80 only through the member list in the group file.
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/root:/bin/sh\n"
                                                          "ann:x:54330:100::/home/ann:/bin/sh\n"
                                                          "joe:x:54332:100::/home/joe:/bin/sh\n");
        testsupport::writeFile(m_root.file("etc/group"), "root:x:0:\nusers:x:100:\nadmin:x:80:ann\n");
    }

    // Plays both ends: a client reference is turned into its external form, and the server side
    // rebuilds it for the peer given here. The defaults, pid -1 and start time 0, name no process,
    // so polkit has nothing it could be asked about. EXPECT is used because ASSERT cannot stand in
    // a function that returns a value.
    static std::shared_ptr<Authorization> forPeer(uid_t uid, gid_t gid, pid_t pid = -1, uint64_t startTime = 0)
    {
        std::shared_ptr<Authorization> client;
        AuthorizationExternalForm form{};
        EXPECT_EQ(Authorization::create(client), errAuthorizationSuccess);
        client->makeExternalForm(form);
        std::shared_ptr<Authorization> server;
        EXPECT_EQ(Authorization::createFromExternalForm(form.data(), form.size(), {uid, gid, pid, startTime}, server),
                  errAuthorizationSuccess);
        return server;
    }
    // Writes as root, since the database refuses others. A failing ASSERT leaves only this helper,
    // not the test that called it.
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
    // Two references of the same process must still differ, or a form could not tell which one it
    // stands for.
    EXPECT_NE(a, b) << "each reference has its own form";
    EXPECT_EQ(first->subject().uid, ::getuid());

    std::shared_ptr<Authorization> server;
    ASSERT_EQ(Authorization::createFromExternalForm(a.data(), a.size(), {kPlainUser, kUsersGid}, server),
              errAuthorizationSuccess);
    // Exporting the rebuilt reference must give the client's bytes again, so the form survives the
    // round trip.
    AuthorizationExternalForm back{};
    server->makeExternalForm(back);
    EXPECT_EQ(back, a);
    // Whoever made the bytes, the reference speaks for the peer it came from.
    EXPECT_EQ(server->subject().uid, kPlainUser);

    // Longer than a form, so that the length 33 below still lies inside the array.
    const uint8_t bytes[40] = {};
    // Nothing at all, one byte short of 32 and one byte beyond it.
    for (size_t length : {size_t(0), size_t(31), size_t(33)}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Authorization::createFromExternalForm(bytes, length, {0, 0}, server), errAuthorizationInvalidRef);
        // In the first round server still holds the reference made above, so this shows that a
        // refusal clears the output rather than leaving the old one in place.
        EXPECT_EQ(server, nullptr);
    }
    // The length is right and the peer is named; only the missing buffer can be the reason for the
    // refusal.
    EXPECT_EQ(Authorization::createFromExternalForm(nullptr, 32, {0, 0}, server), errAuthorizationInvalidRef);
    EXPECT_EQ(Authorization::createFromExternalForm(bytes, 32, {}, server), errAuthorizationInvalidRef)
        << "an unidentified peer";
}

TEST_F(AuthorizationTest, RulesDecideForTheSubject)
{
    define("test.allow", "allow");
    define("test.deny", "deny");
    define("test.admin", "authenticate-admin");
    define("test.unknown-rule", "authenticate-session-owner");
    // This very process, as a peer's connection names it.
    std::shared_ptr<Authorization> self;
    ASSERT_EQ(Authorization::create(self), errAuthorizationSuccess);
    const pid_t pid = self->subject().pid;
    const uint64_t started = self->subject().startTime;
    ASSERT_EQ(pid, ::getpid());
    // A start time of 0 is what forPeer uses for "no process", so the rows that name a pid need a
    // real one.
    ASSERT_NE(started, 0u);
    struct Row {
        const char* name;
        uid_t uid;
        gid_t gid;
        pid_t pid;
        const char* right;
        AuthorizationStatus expected;
    };
    // Read the expected values by who has to decide. Root is answered from the rule alone, even
    // with a pid, so "deny" and an unknown rule refuse root too. Others under an administrator's
    // rule need polkit: without a process there is nobody to ask about, which is a plain Denied,
    // while with a process the question is due but the bus is missing, which is Internal. "allow"
    // needs neither.
    const Row rows[] = {
        {"root, undefined right (default rule)", 0, 0, -1, "test.undefined", errAuthorizationSuccess},
        {"root, admin rule", 0, 0, pid, "test.admin", errAuthorizationSuccess},
        // No group makes an administrator by itself: only polkit, asked
        // about the subject's process, decides for anyone but root.
        {"a member of a group named admin", kAdminUser, kUsersGid, -1, "test.undefined", errAuthorizationDenied},
        {"a peer whose group is admin", kUnknownUser, kAdminGid, -1, "test.admin", errAuthorizationDenied},
        {"a process, polkit out of reach", kPlainUser, kUsersGid, pid, "test.admin", errAuthorizationInternal},
        {"a process, undefined right, polkit out of reach", kAdminUser, kUsersGid, pid, "test.undefined",
         errAuthorizationInternal},
        {"plain user, allow", kPlainUser, kUsersGid, -1, "test.allow", errAuthorizationSuccess},
        {"root, deny", 0, 0, -1, "test.deny", errAuthorizationDenied},
        {"root, a rule we do not know", 0, 0, -1, "test.unknown-rule", errAuthorizationDenied},
        {"empty right name", 0, 0, -1, "", errAuthorizationInvalidSet},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The start time goes along only with a pid; the other rows keep 0.
        auto authorization = forPeer(row.uid, row.gid, row.pid, row.pid > 0 ? started : 0);
        // Extending is requested because a fresh reference holds no rights yet; without that flag
        // the rows expecting success would be denied.
        EXPECT_EQ(authorization->copyRights(row.right, kAuthorizationFlagInteractionAllowed
                                                           | kAuthorizationFlagExtendRights),
                  row.expected);
    }
}

// Follows one reference through its calls. The right is not defined, so the default rule applies,
// which grants root. The first call may not extend and is denied; the second extends and is
// granted; the third then succeeds without extending. Another right is still denied, so what is
// remembered is the single right, not the user.
TEST_F(AuthorizationTest, WithoutExtendingOnlyRightsGrantedBeforeCount)
{
    auto root = forPeer(0, 0);
    EXPECT_EQ(root->copyRights("test.right", kAuthorizationFlagDefaults), errAuthorizationDenied);
    EXPECT_EQ(root->copyRights("test.right", kAuthorizationFlagExtendRights), errAuthorizationSuccess);
    EXPECT_EQ(root->copyRights("test.right", kAuthorizationFlagDefaults), errAuthorizationSuccess);
    EXPECT_EQ(root->copyRights("test.other", kAuthorizationFlagDefaults), errAuthorizationDenied);
    // Bit 9 is not a flag the call knows. The right was granted a moment ago, so the flags must be
    // checked before that grant can answer.
    EXPECT_EQ(root->copyRights("test.right", 1u << 9), errAuthorizationInvalidFlags);
}

TEST_F(AuthorizationTest, OnlyAnAdministratorChangesTheDatabaseAndADamagedOneIsKept)
{
    RightDefinition read;
    // No database file exists yet; that reads as a right that is not there, not as an internal
    // error.
    EXPECT_EQ(AuthorizationDatabase::rightGet("test.right", &read), errAuthorizationDenied);
    EXPECT_EQ(AuthorizationDatabase::rightSet(*forPeer(kPlainUser, kUsersGid), "test.right", {"allow", "d", "t"}),
              errAuthorizationDenied);
    struct stat info {};
    // A refused change must not even create the file.
    EXPECT_NE(::stat(AuthorizationDatabase::path().c_str(), &info), 0) << "nothing written";

    // Neither the account in group admin nor the peer's group 80 is enough; root is the one peer
    // here that may write.
    EXPECT_EQ(AuthorizationDatabase::rightSet(*forPeer(kAdminUser, kAdminGid), "test.right", {"allow", "d", "t"}),
              errAuthorizationDenied);
    ASSERT_EQ(AuthorizationDatabase::rightSet(*forPeer(0, 0), "test.right", {"allow", "Attempting to test", "Common"}),
              errAuthorizationSuccess);
    // A second write must keep the first entry, which is why both rights are read back afterwards.
    define("test.second", "deny");
    ASSERT_EQ(AuthorizationDatabase::rightGet("test.right", &read), errAuthorizationSuccess);
    EXPECT_EQ(read.rule, "allow");
    EXPECT_EQ(read.description, "Attempting to test");
    EXPECT_EQ(read.table, "Common");
    EXPECT_EQ(AuthorizationDatabase::rightGet("test.second", &read), errAuthorizationSuccess);
    EXPECT_EQ(read.rule, "deny");

    // Cut off in the middle, so it no longer parses.
    testsupport::writeFile(AuthorizationDatabase::path(), "{\"rights\": [");
    EXPECT_EQ(AuthorizationDatabase::rightGet("test.right", &read), errAuthorizationInternal);
    // The right was "allow" and the peer is root, yet nothing is granted while the rules cannot be
    // read.
    EXPECT_EQ(forPeer(0, 0)->copyRights("test.right", kAuthorizationFlagExtendRights), errAuthorizationInternal);
    EXPECT_EQ(AuthorizationDatabase::rightSet(*forPeer(0, 0), "test.third", {"allow", "", ""}),
              errAuthorizationInternal);
    // The failed write must leave the damaged bytes alone; starting a new database in their place
    // would lose the rights still in it.
    EXPECT_EQ(testsupport::readFile(AuthorizationDatabase::path()), "{\"rights\": [");
}

// polkit's actions of ours: only ids and rules polkit takes are written,
// each whole in the prefix's actions folder; removing one that is gone is
// no failure.
TEST_F(AuthorizationTest, PolkitActionsAreWrittenOnlyForWhatPolkitTakes)
{
    // The flag written is compared with two things: what install returns and whether a file is
    // there afterwards.
    struct Row {
        const char* name;
        PolkitAction action;
        bool written;
    };
    const Row rows[] = {
        {"an administrator's right", {"test-helper.diagnostics", "authenticate-admin", "Attempting <to> & test"}, true},
        {"an id with a capital", {"Test.helper", "authenticate-admin", "d"}, false},
        {"an id with a slash", {"test/../helper", "authenticate-admin", "d"}, false},
        {"an empty id", {"", "authenticate-admin", "d"}, false},
        {"a rule polkit has no answer for", {"test.other", "authenticate-session-owner", "d"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(PolkitActions::install(row.action, error), row.written) << error;
        // lstat does not follow links, so a symbolic link at that path would not pass for a
        // written file.
        struct stat info {};
        EXPECT_EQ(::lstat(PolkitActions::path(row.action.id).c_str(), &info) == 0 && S_ISREG(info.st_mode),
                  row.written);
    }
    // The description holds angle brackets and an ampersand; they must arrive as entities, or the
    // file would not be valid XML.
    const std::string text = testsupport::readFile(PolkitActions::path("test-helper.diagnostics"));
    EXPECT_NE(text.find("<action id=\"test-helper.diagnostics\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<message>Attempting &lt;to&gt; &amp; test</message>"), std::string::npos) << text;
    // The rule "authenticate-admin" becomes auth_admin_keep for all three defaults, so the state
    // of the subject's session makes no difference.
    for (const char* implicit : {"allow_any", "allow_inactive", "allow_active"})
        EXPECT_NE(text.find(std::string("<") + implicit + ">auth_admin_keep</"), std::string::npos) << implicit;

    std::string error;
    EXPECT_TRUE(PolkitActions::remove("test-helper.diagnostics", error)) << error;
    struct stat gone {};
    EXPECT_NE(::lstat(PolkitActions::path("test-helper.diagnostics").c_str(), &gone), 0);
    // The file is already gone here, and the call still reports success.
    EXPECT_TRUE(PolkitActions::remove("test-helper.diagnostics", error)) << error;
}

} // namespace
