// The helper's rights and the authorization check of a command, for peers
// identified by their credentials, against the rights database and the
// accounts of a temporary root prefix.
#include "helper/VELHelperToolAuth.h"
#include "helper/VELHelperToolConnectionUser.h"

#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/authorization/AuthorizationDatabase.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace {

namespace S = VELHelperToolSelectors;

// Drives the command rights of the helper through their whole life: how a command maps to a right,
// what a check of that right answers, how the rights are stored, and which rule wins. The suite
// first loads the plugin and fixes the bundle id that starts each right's name. Each test then
// gets its own root prefix with fresh account files, so a rule stored by one test does not reach
// the next. Checks go through a connection user built from a bare uid, while the storage tests
// first create an authorization from a 32-byte form.
constexpr uid_t kAdminUid = 54350;
constexpr uid_t kUserUid = 54351;

class HelperAuthTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, and the installed map stays in place for all
    // of them. Right names start with this bundle id, so the literals expected below must use the
    // same one.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(OmVpnSDK::initializePlugin());
        // The rights are named in the product's domain.
        installCustomizationMapForTesting({{CustomizationKey::BundleId, "com.example.product"}});
    }
    void SetUp() override
    {
        ::mkdir(m_root.file("etc").c_str(), 0755);
        // The numbers must match the constants above: ada is 54350 and bob 54351. Both have
        // primary group 100, and only ada is listed in the group named admin, so group membership
        // is the one difference that a check could act on.
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/root:/bin/sh\n"
                                                          "ada:x:54350:100::/home/ada:/bin/sh\n"
                                                          "bob:x:54351:100::/home/bob:/bin/sh\n");
        testsupport::writeFile(m_root.file("etc/group"), "root:x:0:\nusers:x:100:\nadmin:x:80:ada\n");
    }

    // Sets just the uid and gid of the peer. The gid is 100 for every caller, root included, so a
    // differing result comes from the uid, the form data or the stored rules.
    static OM::AuthorizationStatus check(uid_t uid, const std::vector<uint8_t>& data, const char* command)
    {
        VELHelperToolPeer peer;
        peer.uid = uid;
        peer.gid = 100;
        return VELHelperToolConnectionUser(peer).checkAuthorization(data, command);
    }

    testsupport::TempRoot m_root;
};

// One right per command that acts for the whole machine, each named as
// polkit names actions: the product's reverse domain and the right.
TEST_F(HelperAuthTest, EachCommandForTheWholeMachineHasARightOfItsOwn)
{
    const std::string domain = "com.example.product";
    const std::map<std::string, std::string> expected = {
        {S::kGatherDiagnostics, domain + ".gather-diagnostics"},
        {S::kInitWithCertificateForMigration, domain + ".migrate-identity"},
        {S::kSetupApp, domain + ".set-up"},
        {S::kUpdateWithPkg, domain + ".install-update"},
    };
    for (const auto& [selector, right] : expected)
        EXPECT_EQ(VELHelperToolAuth::authorizationRightForCommand(selector), right) << selector;
    // A command without a right of its own yields an empty name rather than an error.
    EXPECT_EQ(VELHelperToolAuth::authorizationRightForCommand(S::kStartVpnService), "");
    std::map<std::string, std::string> described;
    VELHelperToolAuth::enumerateRightsUsingBlock([&](const std::string& name, const std::string& rule,
                                                     const std::string& description) {
        EXPECT_EQ(rule, "authenticate-admin") << name;
        EXPECT_FALSE(description.empty()) << name;
        described[name] = description;
    });
    // The size is compared before the lookup below, because operator[] would insert an empty entry
    // for a missing name and change the count.
    EXPECT_EQ(described.size(), expected.size());
    EXPECT_EQ(described[domain + ".gather-diagnostics"], "Attempting to gather system information");
}

TEST_F(HelperAuthTest, CheckDecidesFromThePeerAndRefusesMalformedDataUnchecked)
{
    // Filler of the one accepted length, 32 bytes. The rows with 31, 33 and 0 bytes use root, who
    // is granted with a well-sized form, so their refusal can come only from the length.
    const std::vector<uint8_t> form(32, 0x5a);
    struct Row {
        const char* name;
        uid_t uid;
        std::vector<uint8_t> data;
        OM::AuthorizationStatus expected;
    };
    const Row rows[] = {
        {"root is granted", 0, form, OM::errAuthorizationSuccess},
        // Anyone else is asked about by polkit, for the peer's process (a
        // connection names one; here none is), never granted by a group.
        {"a member of a group named admin", kAdminUid, form, OM::errAuthorizationDenied},
        {"a uid outside that group", kUserUid, form, OM::errAuthorizationDenied},
        // Refused before anything is asked, even for root.
        {"31 bytes", 0, std::vector<uint8_t>(31, 1), OM::errAuthorizationParam},
        {"33 bytes", 0, std::vector<uint8_t>(33, 1), OM::errAuthorizationParam},
        {"no data", 0, {}, OM::errAuthorizationParam},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(check(row.uid, row.data, S::kGatherDiagnostics), row.expected);
    }
    // Pins the number itself; the rows above compare by name and would still pass if the constant
    // changed.
    EXPECT_EQ(OM::errAuthorizationParam, -50);
}

TEST_F(HelperAuthTest, SettingRightsUpTwiceChangesNothing)
{
    std::shared_ptr<OM::Authorization> root;
    const std::vector<uint8_t> form(32, 7);
    ASSERT_EQ(OM::Authorization::createFromExternalForm(form.data(), form.size(), {0, 0}, root),
              OM::errAuthorizationSuccess);
    // The first call fills the database, and its content and file status become the baseline for
    // the second call.
    VELHelperToolAuth::setupAuthorizationRights(*root);
    const std::string database = OM::AuthorizationDatabase::path();
    const std::string first = testsupport::readFile(database);
    struct stat before {};
    ASSERT_EQ(::stat(database.c_str(), &before), 0);
    OM::RightDefinition defined;
    ASSERT_EQ(OM::AuthorizationDatabase::rightGet(VELHelperToolAuth::authorizationRightForCommand(S::kGatherDiagnostics),
                                                  &defined),
              OM::errAuthorizationSuccess);
    EXPECT_EQ(defined.rule, "authenticate-admin");
    EXPECT_EQ(defined.description, "Attempting to gather system information");
    EXPECT_EQ(defined.table, "Common");

    VELHelperToolAuth::setupAuthorizationRights(*root);
    struct stat after {};
    ASSERT_EQ(::stat(database.c_str(), &after), 0);
    // Equal content alone would not show that nothing was written. A replacement by rename would
    // give a new inode, and a rewrite in place would move the modification time, so both are
    // compared as well.
    EXPECT_EQ(testsupport::readFile(database), first);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(HelperAuthTest, ADefinedRuleDecidesOverTheDefault)
{
    std::shared_ptr<OM::Authorization> root;
    const std::vector<uint8_t> form(32, 9);
    ASSERT_EQ(OM::Authorization::createFromExternalForm(form.data(), form.size(), {0, 0}, root),
              OM::errAuthorizationSuccess);
    // Stored before the setup call, so that setup meets a right that is already defined and has
    // something to keep.
    ASSERT_EQ(OM::AuthorizationDatabase::rightSet(
                  *root, VELHelperToolAuth::authorizationRightForCommand(S::kGatherDiagnostics), {"allow", "", ""}),
              OM::errAuthorizationSuccess);
    // An administrator changed the rule: anyone may gather diagnostics now,
    // and setting the rights up again keeps that choice.
    VELHelperToolAuth::setupAuthorizationRights(*root);
    // The same uid and command are denied in the table test above, where no rule was stored, so
    // success here shows that the stored "allow" was used and that setup did not put
    // authenticate-admin back.
    EXPECT_EQ(check(kUserUid, std::vector<uint8_t>(32, 1), S::kGatherDiagnostics), OM::errAuthorizationSuccess);
}

} // namespace
