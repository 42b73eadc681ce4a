// The writing half of the accounts: the real shadow tools on the account
// files of a temporary root, and scripts in their place where a test needs a
// tool that fails or records its calls.
#include "platform/directory/DirectoryWriter.h"

#include "platform/directory/Directory.h"
#include "tests/support/AccountRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using OM::DirectoryRecordType;
using OM::DirectoryResult;
using OM::DirectoryTools;
using OM::DirectoryWriter;
constexpr DirectoryRecordType kUsers = DirectoryRecordType::Users;
constexpr DirectoryRecordType kGroups = DirectoryRecordType::Groups;

// Skipping in SetUp keeps the test body from running, so without root these tests show up as
// skipped instead of failed.
class DirectoryWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "the account tools need root";
    }

    // Tools that each fail with exit code 7, saying so.
    DirectoryTools failingTools(const testsupport::AccountRoot& root) const
    {
        // One script stands in for all seven tools. Its exit code 7 shows that a tool was really
        // started, as opposed to the -1 of a call refused beforehand, and the "refused:" text lets
        // a test check that the tool's output is passed on.
        const std::string failing = root.writeTool("failing", "echo \"refused: $*\"; exit 7");
        return DirectoryTools{failing, failing, failing, failing, failing, failing, failing};
    }
};

// Walks a group and a user through their whole life, from creation by a first attribute to
// deletion, and reads the account file after each step.
TEST_F(DirectoryWriterTest, RecordsAndAttributesReachTheAccountFiles)
{
    testsupport::AccountRoot root;
    const DirectoryWriter directory;
    struct Row {
        const char* name;
        // Stored as a function so that the call happens when the loop reaches the row, not while
        // the table is built.
        std::function<DirectoryResult()> act;
        const char* file;
        const char* record;
        std::string line; // the record's line afterwards ("" for none)
    };
    // The rows are steps of one sequence and depend on their order. The group gets 321, then 322,
    // before the user takes 322 as its primary group, and each expected passwd line holds the
    // changes of the rows before it. Rows that return an empty DirectoryResult change nothing;
    // they only look at a second file after the previous step. A new row in the middle shifts what
    // the later ones expect.
    const Row rows[] = {
        {"a group id creates the group", [&] { return directory.setAttribute(kGroups, "svc", "PrimaryGroupID", "321"); },
         "group", "svc", "svc:x:321:"},
        {"creating an existing group keeps it", [&] { return directory.createRecord(kGroups, "svc"); }, "group", "svc",
         "svc:x:321:"},
        {"a group's real name is kept nowhere",
         [&] { return directory.setAttribute(kGroups, "svc", "RealName", "OmVpn Daemon"); }, "group", "svc",
         "svc:x:321:"},
        {"a new group id", [&] { return directory.setAttribute(kGroups, "svc", "PrimaryGroupID", "322"); }, "group",
         "svc", "svc:x:322:"},
        {"a user id creates a user without home in nogroup",
         [&] { return directory.setAttribute(kUsers, "svc", "UniqueID", "323"); }, "passwd", "svc",
         "svc:x:323:65534::/nonexistent:/usr/sbin/nologin"},
        {"the new user has a locked password", [&] { return DirectoryResult{}; }, "shadow", "svc", "svc:!:"},
        {"shell", [&] { return directory.setAttribute(kUsers, "svc", "UserShell", "/usr/bin/false"); }, "passwd",
         "svc", "svc:x:323:65534::/nonexistent:/usr/bin/false"},
        {"primary group", [&] { return directory.setAttribute(kUsers, "svc", "PrimaryGroupID", "322"); }, "passwd",
         "svc", "svc:x:323:322::/nonexistent:/usr/bin/false"},
        {"real name", [&] { return directory.setAttribute(kUsers, "svc", "RealName", "OmVpn Daemon"); }, "passwd",
         "svc", "svc:x:323:322:OmVpn Daemon:/nonexistent:/usr/bin/false"},
        {"home", [&] { return directory.setAttribute(kUsers, "svc", "NFSHomeDirectory", "/var/lib/omvpn/svc/"); },
         "passwd", "svc", "svc:x:323:322:OmVpn Daemon:/var/lib/omvpn/svc/:/usr/bin/false"},
        {"a shell creates a user too", [&] { return directory.setAttribute(kUsers, "other", "UserShell", "/bin/sh"); },
         "passwd", "other", "other:x:"},
        {"deleting the user keeps the group", [&] { return directory.deleteRecord(kUsers, "svc"); }, "group", "svc",
         "svc:x:322:"},
        {"the user is gone", [&] { return DirectoryResult{}; }, "passwd", "svc", ""},
        {"deleting the group", [&] { return directory.deleteRecord(kGroups, "svc"); }, "group", "svc", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DirectoryResult result = row.act();
        EXPECT_TRUE(result.ok()) << result.exitCode << " " << result.output;
        const std::string line = root.line(row.file, row.record);
        // An empty expectation means that the record must be gone. Otherwise only the beginning of
        // the line is compared, because the rest can vary: "other:x:" leaves open which id the new
        // user was given, and "svc:!:" leaves out the later shadow fields.
        if (row.line.empty())
            EXPECT_EQ(line, "");
        else
            EXPECT_EQ(line.substr(0, row.line.size()), row.line) << line;
    }
    // Nothing of this reached the host.
    OM::UserAccount host;
    ::unsetenv("OMVPN_ROOT");
    // Clearing the variable turns the look-up to the host's own accounts. It has to come last,
    // since account calls made after it would no longer use the temporary files.
    EXPECT_FALSE(OM::Directory::userByName("svc", host));
}

// A group made without an id gets one that no account holds, a user's
// primary group without a group record included: numbered afterwards
// (groupmod moves a group's users along with its id), it takes no one along.
TEST_F(DirectoryWriterTest, AGroupMadeWithoutAnIdTakesNoUserAlongWhenNumbered)
{
    // Both users have a primary group id, 999 and 998, for which no group record exists, so a
    // search through the group file alone would take these ids for free.
    testsupport::AccountRoot root("orphan:x:1500:999::/:/bin/sh\nsys:x:1501:998::/:/bin/sh\n");
    const DirectoryWriter directory;
    const DirectoryResult made = directory.createRecord(kGroups, "svc");
    ASSERT_TRUE(made.ok()) << made.output;
    // 999 is held by orphan and 998 by sys, so the next id down, 997, is the first that nobody
    // uses.
    EXPECT_EQ(root.line("group", "svc"), "svc:x:997:");
    // This is the step that would do the harm: had svc been given 999, moving it to 321 would have
    // changed orphan's primary group to 321 as well.
    const DirectoryResult numbered = directory.setAttribute(kGroups, "svc", "PrimaryGroupID", "321");
    ASSERT_TRUE(numbered.ok()) << numbered.output;
    EXPECT_EQ(root.line("group", "svc"), "svc:x:321:");
    // Both passwd lines must be exactly as they were, with 999 and 998 still in the group field.
    EXPECT_EQ(root.line("passwd", "orphan"), "orphan:x:1500:999::/:/bin/sh");
    EXPECT_EQ(root.line("passwd", "sys"), "sys:x:1501:998::/:/bin/sh");
}

TEST_F(DirectoryWriterTest, AUsersOwnGroupSurvivesTheUsersRemoval)
{
    // userdel takes a user's own group along when login.defs says so; the
    // group is a record of its own here and stays, with its id.
    testsupport::AccountRoot root("svc:x:400:400::/nonexistent:/bin/false\n", "svc:x:400:\n", "svc:!:1::::::\n");
    const DirectoryWriter directory;
    // User and group share the name svc and the id 400, and the group has no members, which is the
    // case where userdel would remove both.
    const DirectoryResult result = directory.deleteRecord(kUsers, "svc");
    EXPECT_TRUE(result.ok()) << result.output;
    EXPECT_EQ(root.line("passwd", "svc"), "");
    EXPECT_EQ(root.line("group", "svc"), "svc:x:400:");
}

// Runs every deletion twice, first with failing tools and then with the real ones. The first run
// shows whether a tool was needed at all, the second what the deletion leaves in the files.
TEST_F(DirectoryWriterTest, DeletingAnAttributeTheRecordLacksNeedsNoTool)
{
    struct Row {
        const char* name;
        std::string passwordField;
        std::string home;
        const char* attribute;
        // Decides the first run: true means that the failing tool must be reached and its failure
        // reported, false that the call succeeds without one.
        bool present;              // the record has the attribute
        std::string fieldAfter;    // the password field after a real deletion
        std::string homeAfter;
    };
    // PasswordPolicyOptions puts a "!" before the field and keeps the hash, so "$6$salt$hash"
    // becomes "!$6$salt$hash". AuthenticationAuthority drops the hash and leaves "!", not an empty
    // field, which would be a password of no characters. A field that is already in the wanted
    // state counts as lacking the attribute, and so does the home /nonexistent.
    const Row rows[] = {
        {"a hash is locked", "$6$salt$hash", "/h", "PasswordPolicyOptions", true, "!$6$salt$hash", "/h"},
        {"a hash is dropped", "$6$salt$hash", "/h", "AuthenticationAuthority", true, "!", "/h"},
        {"a locked hash is dropped", "!$6$salt$hash", "/h", "AuthenticationAuthority", true, "!", "/h"},
        {"an empty password is locked", "", "/h", "PasswordPolicyOptions", true, "!", "/h"},
        {"an empty password counts as one", "", "/h", "AuthenticationAuthority", true, "!", "/h"},
        {"a locked hash is locked already", "!$6$salt$hash", "/h", "PasswordPolicyOptions", false, "!$6$salt$hash", "/h"},
        {"no hash to drop", "!", "/h", "AuthenticationAuthority", false, "!", "/h"},
        {"no password at all", "*", "/h", "PasswordPolicyOptions", false, "*", "/h"},
        {"a home is deleted", "!", "/h", "NFSHomeDirectory", true, "!", "/nonexistent"},
        {"no home to delete", "!", "/nonexistent", "NFSHomeDirectory", false, "!", "/nonexistent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets account files of its own, so no deletion influences the next row.
        testsupport::AccountRoot root("svc:x:400:65534::" + row.home + ":/bin/false\n", "",
                                      "svc:" + row.passwordField + ":1::::::\n");
        // Kept to show that the first run, whether it fails or has nothing to do, leaves both
        // records untouched.
        const std::string shadowBefore = root.line("shadow", "svc");
        const std::string passwdBefore = root.line("passwd", "svc");

        // A failing tool: an attribute that is there cannot be deleted, one
        // that is not is deleted already.
        const DirectoryResult refused = DirectoryWriter(failingTools(root)).deleteAttribute(kUsers, "svc", row.attribute);
        // Success is expected exactly when the attribute is missing.
        EXPECT_EQ(refused.ok(), !row.present) << refused.output;
        if (row.present) {
            EXPECT_EQ(refused.exitCode, 7);
            EXPECT_NE(refused.output.find("refused:"), std::string::npos) << refused.output;
        }
        EXPECT_EQ(root.line("shadow", "svc"), shadowBefore);
        EXPECT_EQ(root.line("passwd", "svc"), passwdBefore);

        // The same deletion again, now with the default tools, on records the failed run did not
        // change.
        const DirectoryResult deleted = DirectoryWriter().deleteAttribute(kUsers, "svc", row.attribute);
        EXPECT_TRUE(deleted.ok()) << deleted.output;
        // The length is the 4 characters of "svc:", the field and the colon after it. For "!" that
        // makes 6, giving "svc:!:". Including the colon matters: without it a leftover
        // "!$6$salt$hash" would pass as "!".
        EXPECT_EQ(root.line("shadow", "svc").substr(0, 4 + row.fieldAfter.size() + 1), "svc:" + row.fieldAfter + ":");
        // The whole line is compared, so a deletion that touched the id, the group or the shell
        // would show.
        EXPECT_EQ(root.line("passwd", "svc"), "svc:x:400:65534::" + row.homeAfter + ":/bin/false");
        const DirectoryResult home = DirectoryWriter().readAttribute(kUsers, "svc", "NFSHomeDirectory");
        // Reading back agrees with deleting: a home of /nonexistent is reported as no home,
        // whether it was there from the start or is the result of the deletion.
        EXPECT_EQ(home.ok(), row.homeAfter != "/nonexistent");
    }
}

// Shows that bad input is stopped before a tool is started, which matters because the tools would
// take a name like "-rf" as an option and a ":" or a newline in a value could form a further field
// or record.
TEST_F(DirectoryWriterTest, BadNamesValuesAndMissingRecordsAreRefused)
{
    testsupport::AccountRoot root("svc:x:400:65534::/h:/bin/false\n", "grp:x:401:\n", "svc:!:1::::::\n");
    // Every tool fails loudly: a refusal must come before any tool runs.
    const DirectoryWriter directory(failingTools(root));
    struct Row {
        const char* name;
        std::function<DirectoryResult()> act;
        // -1 stands for a refusal by the writer itself, 7 for the exit code of the failing script.
        int exitCode;
    };
    // The bad names come first, then bad values and attributes, then records that do not exist.
    // The last three rows are the counter-check: the same kinds of call with good input must end
    // in 7, otherwise a writer that refused everything would pass the test.
    const Row rows[] = {
        {"an option for a name", [&] { return directory.deleteRecord(kUsers, "-rf"); }, -1},
        {"a field separator in a name", [&] { return directory.createRecord(kGroups, "a:b"); }, -1},
        {"a path for a name", [&] { return directory.createRecord(kUsers, "../x"); }, -1},
        {"an empty name", [&] { return directory.setAttribute(kUsers, "", "UserShell", "/bin/sh"); }, -1},
        {"a blank in a name", [&] { return directory.createRecord(kUsers, "a b"); }, -1},
        {"a second field in a value", [&] { return directory.setAttribute(kUsers, "svc", "RealName", "x:0"); }, -1},
        {"a second line in a value", [&] { return directory.setAttribute(kUsers, "svc", "RealName", "x\nroot"); }, -1},
        {"a letter in an id", [&] { return directory.setAttribute(kUsers, "svc", "UniqueID", "12a"); }, -1},
        {"a negative id", [&] { return directory.setAttribute(kGroups, "grp", "PrimaryGroupID", "-1"); }, -1},
        {"the no-id value", [&] { return directory.setAttribute(kUsers, "svc", "UniqueID", "4294967295"); }, -1},
        {"an unknown user attribute", [&] { return directory.setAttribute(kUsers, "svc", "Picture", "/p"); }, -1},
        {"an undeletable attribute", [&] { return directory.deleteAttribute(kUsers, "svc", "UniqueID"); }, -1},
        {"a group attribute deleted", [&] { return directory.deleteAttribute(kGroups, "grp", "RealName"); }, -1},
        {"a missing user's attribute deleted",
         [&] { return directory.deleteAttribute(kUsers, "nobody", "AuthenticationAuthority"); }, -1},
        {"a missing user deleted", [&] { return directory.deleteRecord(kUsers, "nobody"); }, -1},
        {"a missing group deleted", [&] { return directory.deleteRecord(kGroups, "nogrp"); }, -1},
        {"a missing user's home read", [&] { return directory.readAttribute(kUsers, "nobody", "NFSHomeDirectory"); }, -1},
        // The same calls with good input reach the (failing) tool.
        {"a good value reaches the tool", [&] { return directory.setAttribute(kUsers, "svc", "RealName", "x"); }, 7},
        {"a good id reaches the tool", [&] { return directory.setAttribute(kGroups, "grp", "PrimaryGroupID", "5"); }, 7},
        {"a good deletion reaches the tool", [&] { return directory.deleteRecord(kUsers, "svc"); }, 7},
    };
    // Taken before the first call and compared after the last, so one comparison covers all the
    // rows.
    const std::string passwd = testsupport::readFile(root.file("etc/passwd"));
    const std::string group = testsupport::readFile(root.file("etc/group"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.act().exitCode, row.exitCode);
    }
    // This holds for the three rows that reach a tool as well, since the script only prints and
    // exits.
    EXPECT_EQ(testsupport::readFile(root.file("etc/passwd")), passwd);
    EXPECT_EQ(testsupport::readFile(root.file("etc/group")), group);

    // A tool that cannot be started has no exit code of its own, so this case gives -1 too. The
    // name "new" is a good one, which rules out a refusal because of the name.
    const DirectoryResult missing = DirectoryWriter(DirectoryTools{root.file("tools/none")}).createRecord(kUsers, "new");
    EXPECT_EQ(missing.exitCode, -1);
}

// Copies a small tree to a new and to an existing folder and checks content, owner, group and mode
// of a file two levels down.
TEST_F(DirectoryWriterTest, AFolderCopyKeepsOwnersAndModes)
{
    testsupport::TempDir dir;
    const std::string from = dir.file("from");
    ::mkdir(from.c_str(), 0750);
    ::mkdir((from + "/Library").c_str(), 0700);
    testsupport::writeFile(from + "/Library/data", "kept");
    // The ids differ from each other and from root's, so a copy that left the file with root, who
    // runs the test, or mixed up the two would be noticed. Giving a file away like this needs
    // root.
    ASSERT_EQ(::chown((from + "/Library/data").c_str(), 4321, 4322), 0);
    // An unusual mode on purpose: a copy made with default permissions would hardly end up with
    // 0604. It is set by chmod because the umask does not apply there.
    ASSERT_EQ(::chmod((from + "/Library/data").c_str(), 0604), 0);

    const DirectoryWriter directory;
    struct Row {
        const char* name;
        std::string to;
        bool existsBefore;
    };
    // The second row is the one where a plain recursive copy behaves differently: given an
    // existing target, it would create existing/from instead of filling existing.
    const Row rows[] = {
        {"to a new folder", dir.file("new"), false},
        {"into an existing folder, not below it", dir.file("existing"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.existsBefore)
            ::mkdir(row.to.c_str(), 0755);
        const DirectoryResult result = directory.copyFolder(from, row.to);
        // Ends the test at once, as the checks below would only repeat that the copy is missing.
        ASSERT_TRUE(result.ok()) << result.output;
        EXPECT_EQ(testsupport::readFile(row.to + "/Library/data"), "kept");
        struct stat info {};
        ASSERT_EQ(::stat((row.to + "/Library/data").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
        // st_mode also holds the file type, so the mask keeps just the permission bits for the
        // comparison.
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        // access must fail here: a folder named "from" inside the target would mean that the
        // source was put below it.
        EXPECT_NE(::access((row.to + "/from").c_str(), F_OK), 0);
    }
    // A source that does not exist has to come back as a failure, not as an empty copy.
    EXPECT_FALSE(directory.copyFolder(dir.file("missing"), dir.file("t")).ok());
}

} // namespace
