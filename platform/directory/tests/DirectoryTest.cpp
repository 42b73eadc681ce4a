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

// Gives each test its own small passwd and group file below m_root. Good records stand beside
// malformed ones, so that a look-up has to step over the bad lines to reach those after them.
class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(m_root.file("etc").c_str(), 0755);
        // Each odd line serves a case: "broken" has a letter in its uid, "short" has four of the
        // seven fields, "toolarge" has 4294967295, which is the uid_t value -1, and "alice"
        // appears twice with different ids. The last record ends at the end of the file, without a
        // newline.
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
        // alice is listed in admin but not in users, which she belongs to only through the group
        // id 100 in her passwd record. That keeps the two ways of being a member apart.
        testsupport::writeFile(m_root.file("etc/group"),
                               "root:x:0:\n"
                               "users:x:100:\n"
                               "admin:x:80:bob,alice,\n"
                               "_omvpn_test:x:54321:\n"
                               "badgid:x:x:alice\n");
    }

    testsupport::TempRoot m_root;
};

// Runs both look-ups over one table. Searching by name stops at the first alice (54322), yet 54399
// still leads to the second, so the earlier record must not hide the later one from a search by
// id.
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
        // The value -1 selects the look-up by name; any id from 0 up is looked up as a uid.
        const bool found = row.byId >= 0 ? Directory::userById(static_cast<uid_t>(row.byId), account)
                                         : Directory::userByName(row.byName, account);
        ASSERT_EQ(found, row.found);
        // Rows that expect no account carry only filler in the remaining columns, so there is
        // nothing further to compare.
        if (!found)
            continue;
        EXPECT_EQ(account.name, row.expectName);
        EXPECT_EQ(account.uid, row.uid);
        EXPECT_EQ(account.gid, row.gid);
        EXPECT_EQ(account.home, row.home);
    }
}

// Covers the group look-ups by name and id, then membership, which is decided from a user record
// and a group record that were both looked up beforehand.
TEST_F(DirectoryTest, GroupsAndMembership)
{
    GroupAccount admin;
    ASSERT_TRUE(Directory::groupByName("admin", admin));
    EXPECT_EQ(admin.gid, 80u);
    EXPECT_EQ(admin.members, (std::vector<std::string>{"bob", "alice"})); // the trailing comma adds nobody

    GroupAccount byId;
    ASSERT_TRUE(Directory::groupById(100, byId));
    EXPECT_EQ(byId.name, "users");
    // The name "badgid" is in the file, but its id is "x", so the whole record is refused even
    // though the search is by name.
    EXPECT_FALSE(Directory::groupByName("badgid", byId));
    EXPECT_FALSE(Directory::groupById(4242, byId));

    struct Row {
        const char* user;
        const char* group;
        bool member;
    };
    // The rows separate the two grounds for membership: the group's own list, and the user's
    // primary group id. For alice in users only the second applies, 100 against 100.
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

// Checks that ids come back as the text in the file, in file order, and that a failed listing
// leaves no old entries behind.
TEST_F(DirectoryTest, ListingsKeepEveryRecordWithItsIdText)
{
    // Unlike the look-ups, a listing keeps records whose id is no number:
    // its caller decides which ids it can use.
    std::vector<OM::DirectoryIdEntry> users;
    std::string error;
    ASSERT_TRUE(Directory::listUsers(users, error)) << error;
    std::vector<std::string> listed;
    // Each user is folded into one string such as "alice=54322/100", so a single comparison covers
    // content, order and number of records.
    for (const OM::DirectoryIdEntry& user : users)
        listed.push_back(user.name + "=" + user.id + "/" + user.primaryGroup);
    // With each user's primary group as written, whether a group has that
    // id or not.
    EXPECT_EQ(listed, (std::vector<std::string>{"root=0/0", "_omvpn_test=54321/54321", "broken=12a/1",
                                                "alice=54322/100", "alice=54399/100", "toolarge=4294967295/1",
                                                "nohome=54323/54323"}));

    std::vector<OM::DirectoryIdEntry> groups;
    ASSERT_TRUE(Directory::listGroups(groups, error)) << error;
    // All five lines of the group file are listed; index 4 is the last one, the record whose id is
    // no number.
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[4].name, "badgid");
    EXPECT_EQ(groups[4].id, "x");

    ::unlink(m_root.file("etc/group").c_str());
    // A leftover entry is planted first: the vector must be empty after the failure, so the call
    // has to clear what its caller passed in.
    groups.push_back({"stale", "1", ""});
    EXPECT_FALSE(Directory::listGroups(groups, error));
    EXPECT_TRUE(groups.empty());
    // The message must name the file that could not be read.
    EXPECT_NE(error.find("etc/group"), std::string::npos) << error;
}

// Checks how a password field is split into two separate facts, whether it is locked and whether
// there is a password behind it, and where the field is taken from.
TEST_F(DirectoryTest, PasswordStatesFromShadowElsePasswd)
{
    // The five fields are the forms to tell apart: a hash, a hash behind "!", a lone "!", a "*",
    // and an empty field.
    testsupport::writeFile(m_root.file("etc/shadow"), "hashed:$6$salt$hash:1::::::\n"
                                                      "locked:!$6$salt$hash:1::::::\n"
                                                      "bare:!:1::::::\n"
                                                      "star:*:1::::::\n"
                                                      "open::1::::::\n");
    // "noshadow" is the only user here without a shadow record, so its state has to come from the
    // "!!" in passwd. The others have "x" there, which says nothing about the password.
    testsupport::writeFile(m_root.file("etc/passwd"), "hashed:x:5:5::/:/bin/sh\nlocked:x:6:6::/:/bin/sh\n"
                                                      "bare:x:7:7::/:/bin/sh\nstar:x:8:8::/:/bin/sh\n"
                                                      "open:x:9:9::/:/bin/sh\nnoshadow:!!:10:10::/:/bin/sh\n");
    struct Row {
        const char* name;
        bool found;
        bool locked;
        bool hasHash;
    };
    // A "!" before a hash gives locked with the hash still present, while "!" or "*" alone gives
    // locked without one. The empty field of "open" counts as unlocked and as having a password.
    const Row rows[] = {
        {"hashed", true, false, true},   {"locked", true, true, true},   {"bare", true, true, false},
        {"star", true, true, false},     {"open", true, false, true},    {"noshadow", true, true, false},
        {"nobody-here", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OM::PasswordState state;
        ASSERT_EQ(Directory::passwordState(row.name, state), row.found);
        if (!row.found)
            continue;
        EXPECT_EQ(state.locked, row.locked);
        EXPECT_EQ(state.hasHash, row.hasHash);
    }
}

// Absent files must read as empty ones. Id 0 is the sharpest probe, since the host has an account
// and a group with it.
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

// Uses no fixture, so no temporary root is set up, and clears the variable so that a prefix left
// in the environment cannot redirect the look-ups.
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

    // The host's accounts differ from machine to machine, so the listing is only searched for the
    // root record with id "0".
    std::vector<OM::DirectoryIdEntry> users;
    std::string error;
    ASSERT_TRUE(Directory::listUsers(users, error)) << error;
    ASSERT_FALSE(users.empty());
    bool rootListed = false;
    for (const OM::DirectoryIdEntry& entry : users)
        rootListed = rootListed || (entry.name == "root" && entry.id == "0");
    EXPECT_TRUE(rootListed);
}

} // namespace
