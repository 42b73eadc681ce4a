// Account look-ups: the passwd and group files below a root prefix, as
// tests and the demo use them, and the host's own database without one.
#include "platform/directory/Directory.h"

#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

using OM::Directory;
using OM::GroupAccount;
using OM::UserAccount;

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(m_root.file("etc").c_str(), 0755);
        testsupport::writeFile(m_root.file("etc/passwd"),
                               "# accounts of the test\n"
                               "root:x:0:0:root:/root:/bin/bash\n"
                               "_omvpn_test:x:54321:54321:service:/var/lib/omvpn/_omvpn_test:/usr/sbin/nologin\n"
                               "broken:x:12a:1::/:/bin/sh\n"
                               "short:x:3:3\n"
                               "+nis-compat:x:7:7:::\n"
                               "alice:x:54322:100:Alice:/home/alice:/bin/sh\n"
                               "alice:x:54399:100:second entry:/home/alice2:/bin/sh\n"
                               "toolarge:x:4294967295:1:::\n"
                               "nohome:x:54323:54323:::");  // last line without a newline
        testsupport::writeFile(m_root.file("etc/group"),
                               "root:x:0:\n"
                               "users:x:100:\n"
                               "admin:x:80:bob,alice,\n"
                               "_omvpn_test:x:54321:\n"
                               "badgid:x:x:alice\n");
    }

    testsupport::TempRoot m_root;
};

TEST_F(DirectoryTest, UsersBelowThePrefixAreFoundByNameAndId)
{
    struct Row {
        const char* name;
        std::string byName;
        long byId; // -1: look up by name
        bool found;
        std::string expectName;
        uid_t uid;
        gid_t gid;
        std::string home;
    };
    const Row rows[] = {
        {"service user by name", "_omvpn_test", -1, true, "_omvpn_test", 54321, 54321, "/var/lib/omvpn/_omvpn_test"},
        {"service user by id", "", 54321, true, "_omvpn_test", 54321, 54321, "/var/lib/omvpn/_omvpn_test"},
        {"first of two entries wins by name", "alice", -1, true, "alice", 54322, 100, "/home/alice"},
        {"second entry still found by its id", "", 54399, true, "alice", 54399, 100, "/home/alice2"},
        {"last line without newline", "nohome", -1, true, "nohome", 54323, 54323, ""},
        {"non-numeric uid is skipped", "broken", -1, false, "", 0, 0, ""},
        {"too few fields are skipped", "short", -1, false, "", 0, 0, ""},
        {"compat entry is no account", "+nis-compat", -1, false, "", 0, 0, ""},
        {"the no-id value is no account", "toolarge", -1, false, "", 0, 0, ""},
        {"unknown uid", "", 60000, false, "", 0, 0, ""},
        {"unknown name", "mallory", -1, false, "", 0, 0, ""},
        {"empty name", "", -1, false, "", 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserAccount account;
        const bool found = row.byId >= 0 ? Directory::userById(static_cast<uid_t>(row.byId), account)
                                         : Directory::userByName(row.byName, account);
        ASSERT_EQ(found, row.found);
        if (!found)
            continue;
        EXPECT_EQ(account.name, row.expectName);
        EXPECT_EQ(account.uid, row.uid);
        EXPECT_EQ(account.gid, row.gid);
        EXPECT_EQ(account.home, row.home);
    }
}

TEST_F(DirectoryTest, GroupsAndMembership)
{
    GroupAccount admin;
    ASSERT_TRUE(Directory::groupByName("admin", admin));
    EXPECT_EQ(admin.gid, 80u);
    EXPECT_EQ(admin.members, (std::vector<std::string>{"bob", "alice"})); // the trailing comma adds nobody

    GroupAccount byId;
    ASSERT_TRUE(Directory::groupById(100, byId));
    EXPECT_EQ(byId.name, "users");
    EXPECT_FALSE(Directory::groupByName("badgid", byId));
    EXPECT_FALSE(Directory::groupById(4242, byId));

    struct Row {
        const char* user;
        const char* group;
        bool member;
    };
    const Row rows[] = {
        {"alice", "admin", true},         // listed
        {"alice", "users", true},         // primary group
        {"_omvpn_test", "admin", false},  // neither
        {"root", "admin", false},         // root is no member by being root
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + " in " + row.group);
        UserAccount user;
        GroupAccount group;
        ASSERT_TRUE(Directory::userByName(row.user, user));
        ASSERT_TRUE(Directory::groupByName(row.group, group));
        EXPECT_EQ(Directory::isMember(user, group), row.member);
    }
}

TEST_F(DirectoryTest, MissingFilesBelowThePrefixHoldNoAccounts)
{
    ::unlink(m_root.file("etc/passwd").c_str());
    ::unlink(m_root.file("etc/group").c_str());
    UserAccount user;
    GroupAccount group;
    // Not even root: a prefix never falls back to the host's accounts.
    EXPECT_FALSE(Directory::userById(0, user));
    EXPECT_FALSE(Directory::groupById(0, group));
}

TEST(DirectoryHostTest, WithoutAPrefixTheHostDatabaseAnswers)
{
    ::unsetenv("OMVPN_ROOT");
    UserAccount user;
    ASSERT_TRUE(Directory::userById(0, user));
    EXPECT_EQ(user.name, "root");
    UserAccount byName;
    ASSERT_TRUE(Directory::userByName("root", byName));
    EXPECT_EQ(byName.uid, 0u);
    GroupAccount group;
    ASSERT_TRUE(Directory::groupById(0, group));
    EXPECT_EQ(group.name, "root");
}

} // namespace
