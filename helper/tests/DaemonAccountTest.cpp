// The engine service's account made and repaired in a temporary root with
// account files of its own: ids, strict and lenient steps, home moves and
// the outcome settings. Tools that fail are scripts put in the tool table.
#include "helper/VELDaemonAccount.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "helper/tests/MemorySettings.h"
#include "tests/support/AccountRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>

namespace {

using OM::DirectoryRecordType;
using testsupport::AccountRoot;

// The same name serves for the user and the group, so a test finds both records with one key.
constexpr const char* kUser = "_omvpn_test";

class DaemonAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it has to
        // work when nothing was installed.
        if (::getuid() != 0)
            GTEST_SKIP() << "the account tools need root";
        // The Version given here is the one a failed run must store as
        // LastUpdateAttemptPkgVersion, which the strict failure test compares.
        installCustomizationMapForTesting({{"config", "test"}, {"Version", "4.5.6.7"}});
        OM::Log::setLevel(OM::LogDebug);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The level is kept as a number in front of each line, as in "4|moving ...", so that
            // logged() can ask for a text at one level only.
            m_log += std::to_string(static_cast<int>(level)) + "|" + line + "\n";
        });
    }
    void TearDown() override
    {
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
    }

    // True when a line of the level holds the text.
    bool logged(int level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::istringstream lines(m_log);
        // The separator belongs to the prefix, so level 2 cannot match a number that merely begins
        // with 2. Only the first line of a message that contains line breaks carries a prefix and
        // can be found.
        const std::string prefix = std::to_string(level) + "|";
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, prefix.size(), prefix) == 0 && line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void clearLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }

    // Called without tools, this uses the table's defaults. A test passes its own table to make
    // chosen steps fail.
    bool run(const AccountRoot& root, const OM::DirectoryTools& tools = {})
    {
        VELDaemonAccountEnvironment environment;
        environment.tools = tools;
        // The settings object is shared with the fixture, so a test can read the recorded outcome
        // after the call.
        environment.settings = m_settings;
        return createDaemonUserAndGroup(environment, kUser, kUser, home(root));
    }
    // The path has no trailing slash, while the passwd record is written with one. Expected lines
    // therefore add "/" themselves.
    static std::string home(const AccountRoot& root) { return root.file("var/lib/omvpn/_omvpn_test"); }
    // One script stands in all seven places of the table. Its exit status 9 is the number that the
    // tests look for in the log.
    static OM::DirectoryTools allFailing(const AccountRoot& root)
    {
        const std::string failing = root.writeTool("failing", "echo \"refused: $*\"; exit 9");
        return OM::DirectoryTools{failing, failing, failing, failing, failing, failing, failing};
    }
    static struct stat statOf(const std::string& path)
    {
        // The structure starts zeroed, so a missing path yields mode 0 and owner 0 and fails the
        // folder and owner checks. lstat reports a link as itself and not as the folder behind it.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info;
    }
    // A folder with one file in Library, given to the account.
    static void makeHome(const std::string& path, uid_t owner, const std::string& content)
    {
        // Missing parent folders are made as well, but only the folder, its Library and the state
        // file are given to the owner below.
        std::filesystem::create_directories(path + "/Library");
        testsupport::writeFile(path + "/Library/state", content);
        // The number is used as user id and group id alike. A failed assertion leaves only this
        // helper, and the calling test goes on with the failure recorded.
        for (const std::string& item : {path, path + "/Library", path + "/Library/state"})
            ASSERT_EQ(::lchown(item.c_str(), owner, owner), 0) << item;
    }

    std::shared_ptr<MemorySettings> m_settings = std::make_shared<MemorySettings>();
    std::mutex m_mutex;
    std::string m_log;
};

// Every row builds its own root and asks for one name, which covers both answers of findFreeId:
// the id of an existing record, or the highest id in the range that nobody holds.
TEST_F(DaemonAccountTest, FindFreeIdTakesTheRecordsIdElseTheHighestFreeOne)
{
    struct Row {
        const char* name;
        std::string passwd;
        std::string wanted;
        IdRange range;
        int id;
        bool existed;
        std::string log;
    };
    // In the first row 10 and 9 are taken, so 8 is the answer even though lower ids are free as
    // well. Ids that are not numbers take nothing: "2a" leaves 2 free. "2-1" does count as 2,
    // which leaves only 1 in a range of 1 to 2. An existing record wins over the range, so 5000 is
    // returned for a range that ends at 10.
    const Row rows[] = {
        {"the highest gap", "a:x:10:1::/:/bin/sh\nb:x:9:1::/:/bin/sh\nd:x:7:1::/:/bin/sh\n", "new", {1, 10}, 8, false,
         "Found free user id 8 for daemon: new"},
        {"an existing record keeps its id, in range or not", "new:x:5000:1::/:/bin/sh\n", "new", {1, 10}, 5000, true,
         "Found existing user with id: 5000"},
        {"a non-numeric id is ignored and handed out",
         "odd:x:2a:1::/:/bin/sh\nempty:x::1::/:/bin/sh\nb:x:1:1::/:/bin/sh\n", "new", {1, 2}, 2, false,
         "Found free user id 2 for daemon: new"},
        {"a record of that name without a usable id is no record", "new:x:x1:1::/:/bin/sh\n", "new", {1, 10}, 10,
         false, "Found free user id 10"},
        {"digits before a second sign count", "a:x:2-1:1::/:/bin/sh\n", "new", {1, 2}, 1, false,
         "Found free user id 1"},
        {"the lowest id is included", "a:x:5:1::/:/bin/sh\nb:x:4:1::/:/bin/sh\n", "new", {3, 5}, 3, false, "id 3"},
        {"every id taken", "a:x:1:1::/:/bin/sh\nb:x:2:1::/:/bin/sh\n", "new", {1, 2}, -1, false,
         "Unable to find free user id for daemon: new"},
        {"the top of the system accounts' ids", "daemon:x:1:1::/:/bin/sh\nbin:x:2:2::/:/bin/sh\n", "new",
         kSystemAccountIds, 999, false, "Found free user id 999 for daemon: new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountRoot root(row.passwd);
        clearLog();
        // The flag starts as the opposite of the expected value, so a call that never writes it
        // fails the check.
        bool existed = !row.existed;
        EXPECT_EQ(findFreeId(row.wanted, DirectoryRecordType::Users, row.range, existed), row.id);
        EXPECT_EQ(existed, row.existed);
        // Running out of ids is logged at level 2, while an id found or handed out is logged at
        // level 4.
        EXPECT_TRUE(logged(row.id == -1 ? 2 : 4, row.log)) << m_log;
    }

    // Groups follow the same rules. The id 3 belongs to g and "one" is no number, so a new group
    // gets 2, and asking for g itself returns its 3.
    AccountRoot root("", "g:x:3:\nodd:x:one:\n");
    bool existed = true;
    EXPECT_EQ(findFreeId("grp", DirectoryRecordType::Groups, {1, 3}, existed), 2);
    EXPECT_FALSE(existed);
    EXPECT_EQ(findFreeId("g", DirectoryRecordType::Groups, {1, 3}, existed), 3);
    EXPECT_TRUE(existed);

    ::unlink(root.file("etc/group").c_str());
    // An account file that cannot be read must give -1. Taken for an empty file, it would make
    // every id look free.
    EXPECT_EQ(findFreeId("grp", DirectoryRecordType::Groups, {1, 3}, existed), -1);
    EXPECT_TRUE(logged(2, "Failed to query: ")) << m_log;
}

// A user whose primary group has no group record of its own holds that
// group id all the same: a group made with it would be theirs.
TEST_F(DaemonAccountTest, AGroupIdNoUserHoldsAsPrimaryGroup)
{
    struct Row {
        const char* name;
        std::string passwd;
        std::string group;
        int id;
    };
    // For a new group the search passes over group records and primary groups alike. In the second
    // row 999 has a record, and 998 and 997 are primary groups, so 996 is left. In the third row
    // 999 is only a user id, which does not block it as a group id.
    const Row rows[] = {
        {"a user's primary group without a record", "orphan:x:1500:999::/:/bin/sh\n", "", 998},
        {"below a group record",
         "orphan:x:1500:998::/:/bin/sh\nother:x:1501:997::/:/bin/sh\n", "sys:x:999:\n", 996},
        {"a user whose id is free as a group id", "svc:x:999:65534::/:/bin/sh\n", "", 999},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountRoot root(row.passwd, row.group);
        bool existed = true;
        EXPECT_EQ(findFreeId("grp", DirectoryRecordType::Groups, kSystemAccountIds, existed), row.id);
        EXPECT_FALSE(existed);
    }
    AccountRoot root("", "");
    ::unlink(root.file("etc/passwd").c_str());
    bool existed = true;
    // The user file is needed even when searching for a group id, because it alone shows the
    // primary groups. Without it the search gives up, although the group file is still there.
    EXPECT_EQ(findFreeId("grp", DirectoryRecordType::Groups, kSystemAccountIds, existed), -1);
}

// Neither record exists beforehand, so this run picks both ids, writes both records with the
// default tools and makes the home.
TEST_F(DaemonAccountTest, FreshRecordsGetTheHighestFreeSystemIdsAndAHomeTheUserOwns)
{
    // 999 is taken as a user id and as a primary group (without a group
    // record); 998 by a group.
    AccountRoot root("daemon:x:1:1::/:/bin/false\nbin:x:2:2::/:/bin/false\nodd:x:3x:1::/:/bin/false\n"
                     "svc:x:999:999::/:/bin/false\n",
                     "daemon:x:1:\nsys:x:998:\n");
    ASSERT_TRUE(run(root)) << m_log;

    // User and group ids are searched separately. The user gets 998, since only 999 is taken among
    // users and the group sys does not count. The group gets 997, since 999 is the primary group
    // of svc and 998 belongs to sys.
    EXPECT_EQ(root.line("passwd", kUser),
              std::string(kUser) + ":x:998:997:OmVpn Daemon:" + home(root) + "/:/usr/bin/false");
    EXPECT_EQ(root.line("group", kUser), std::string(kUser) + ":x:997:");
    // sizeof counts the terminating NUL, so the length is 4 + 11 - 1 = 14, exactly the name and
    // ":!:". The fields after the locked password are not compared.
    EXPECT_EQ(root.line("shadow", kUser).substr(0, sizeof(":!:") + std::string(kUser).size() - 1),
              std::string(kUser) + ":!:");
    // The ownership has to match the ids just handed out for the home and for Library inside it,
    // or the account could not own its own state.
    for (const std::string& folder : {home(root), home(root) + "/Library"}) {
        SCOPED_TRACE(folder);
        const struct stat info = statOf(folder);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, 998u);
        EXPECT_EQ(info.st_gid, 997u);
    }
    // Steps for records that are new are strict, which the log shows as "yes": a failure there
    // would end the run.
    EXPECT_TRUE(logged(4, "setup group, thrown on error: yes")) << m_log;
    EXPECT_TRUE(logged(4, "setup user, thrown on error: yes")) << m_log;
    EXPECT_EQ(m_settings->value("LastUpdateAttemptFailed"), "false");
    EXPECT_EQ(m_settings->value("LastUpdateAttemptPkgVersion"), "");
}

// The account is already complete and its home is already the wanted one, so nothing has to be
// strict and run() must succeed even when no tool works.
TEST_F(DaemonAccountTest, ExistingRecordsKeepTheirIdsAndFailingStepsOnlyWarn)
{
    struct Row {
        const char* name;
        bool failingTools;
        std::string line; // the user's line afterwards; HOME for the home
    };
    // With working tools the full name and the shell are rewritten. With failing ones the line
    // stays as it was, "someone" and /bin/sh included. The ids 5000 and 600 hold in both rows,
    // though 5000 lies above the system range.
    const Row rows[] = {
        {"written again", false, ":x:5000:600:OmVpn Daemon:HOME/:/usr/bin/false"},
        {"every tool failing", true, ":x:5000:600:someone:HOME/:/bin/sh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountRoot root;
        // The record is appended to what the root already contains, so the other accounts stay in
        // place.
        testsupport::writeFile(root.file("etc/passwd"), testsupport::readFile(root.file("etc/passwd")) + kUser
                                                            + ":x:5000:600:someone:" + home(root) + "/:/bin/sh\n");
        testsupport::writeFile(root.file("etc/group"),
                               testsupport::readFile(root.file("etc/group")) + kUser + ":x:600:\n");
        testsupport::writeFile(root.file("etc/shadow"),
                               testsupport::readFile(root.file("etc/shadow")) + kUser + ":!:1::::::\n");
        clearLog();
        ASSERT_TRUE(run(root, row.failingTools ? allFailing(root) : OM::DirectoryTools())) << m_log;

        std::string expected = std::string(kUser) + row.line;
        // HOME stands for a path that is known only once the root exists, so it is filled in here
        // for each row.
        expected.replace(expected.find("HOME"), 4, home(root));
        EXPECT_EQ(root.line("passwd", kUser), expected);
        EXPECT_EQ(root.line("group", kUser), std::string(kUser) + ":x:600:");
        EXPECT_TRUE(logged(4, "Found existing user with id: 5000")) << m_log;
        EXPECT_TRUE(logged(4, "Found existing group with id: 600")) << m_log;
        EXPECT_TRUE(logged(4, "setup user, thrown on error: no")) << m_log;
        // In lenient steps a failing tool is logged at level 3, and only in the row with failing
        // tools. The check after it makes sure that none of it appears at level 2.
        EXPECT_EQ(logged(3, "dscl failed with exitcode: 9"), row.failingTools) << m_log;
        EXPECT_FALSE(logged(2, "dscl failed with exitcode")) << m_log;
        EXPECT_FALSE(logged(4, "moving ")) << m_log;
        // The test never makes Library, so the run did, and gave it to the existing user id. This
        // holds in the failing row too, so it does not depend on the tools in the table.
        EXPECT_EQ(statOf(home(root) + "/Library").st_uid, 5000u);
        EXPECT_EQ(m_settings->value("LastUpdateAttemptFailed"), "false");
    }
}

// Each row stores some home in the user's record, runs the setup and checks what became of both
// folders. In every row the run succeeds and the record ends up with the new home, whether or not
// files were moved.
TEST_F(DaemonAccountTest, AHomeMovesOnlyWhenItIsAnotherFolderTheAccountOwns)
{
    // Refused means that a move was tried and given up with a warning, not that the run failed.
    enum Outcome { Moved, SameFolder, Refused };
    struct Row {
        const char* name;
        // Prepares the tree; returns the stored home.
        std::function<std::string(const AccountRoot&)> prepare;
        Outcome outcome;
    };
    const Row rows[] = {
        {"another folder is copied, then removed",
         [](const AccountRoot& root) {
             // This is the one row where the new home does not exist yet, so the copied "old"
             // content cannot be confused with earlier files.
             makeHome(root.file("old/home"), 7, "old");
             return root.file("old/home") + "/";
         },
         Moved},
        {"the same folder without its trailing slash",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             return home(root);
         },
         SameFolder},
        {"the same folder in another spelling",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             // Both the "." in the middle and the doubled slash have to be resolved before
             // comparing. A plain text comparison would take this for another folder.
             return root.file("var/lib/omvpn/./_omvpn_test//");
         },
         SameFolder},
        {"the same folder through a link",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             // The stored path differs in name but leads to the current home. Treating it as an
             // old folder would copy the home onto itself and then remove it.
             std::filesystem::create_directory_symlink(home(root), root.file("link"));
             return root.file("link");
         },
         SameFolder},
        {"a folder inside the new home",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             // The stored home lies inside the new one, so the copy would be written into a tree
             // that contains its own source.
             makeHome(home(root) + "/inner", 7, "inner");
             return home(root) + "/inner";
         },
         Refused},
        {"a folder around the new home",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             // Here the new home lies inside the stored one, so removing the old folder after a
             // copy would take the new home with it.
             makeHome(root.file("var/lib/omvpn"), 7, "around");
             return root.file("var/lib/omvpn");
         },
         Refused},
        {"a folder of another account",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             // The folder belongs to user 0 while the account is 7. The owner is what rules out
             // the move, since the folder is otherwise made like the one in the first row.
             makeHome(root.file("foreign"), 0, "foreign");
             return root.file("foreign");
         },
         Refused},
        {"a folder that is gone",
         [](const AccountRoot& root) {
             makeHome(home(root), 7, "current");
             return root.file("gone");
         },
         Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountRoot root("", std::string(kUser) + ":x:7:\n");
        const std::string stored = row.prepare(root);
        // The user's record can only be written after prepare, because it holds the path that
        // prepare returns.
        testsupport::writeFile(root.file("etc/passwd"), testsupport::readFile(root.file("etc/passwd")) + kUser
                                                            + ":x:7:7::" + stored + ":/bin/false\n");
        testsupport::writeFile(root.file("etc/shadow"), testsupport::readFile(root.file("etc/shadow")) + kUser
                                                            + ":!:1::::::\n");
        // In the Moved row there is no state file in the new home to remember yet.
        const std::string before = row.outcome == Moved ? "" : testsupport::readFile(home(root) + "/Library/state");
        const std::string storedContent = testsupport::readFile(stored + "/Library/state");
        clearLog();
        ASSERT_TRUE(run(root)) << m_log;

        EXPECT_EQ(root.line("passwd", kUser),
                  std::string(kUser) + ":x:7:7:OmVpn Daemon:" + home(root) + "/:/usr/bin/false");
        EXPECT_EQ(statOf(home(root) + "/Library").st_uid, 7u);
        // The attempt is logged for the refused rows as well. Only a stored home that turns out to
        // be the same folder skips it.
        EXPECT_EQ(logged(4, "moving "), row.outcome != SameFolder) << m_log;
        // A home that differs makes the user's steps strict although the record already exists.
        // That is how the next test gets strict steps for an existing user.
        EXPECT_EQ(logged(4, "setup user, thrown on error: yes"), row.outcome != SameFolder) << m_log;
        switch (row.outcome) {
        case Moved:
            EXPECT_EQ(testsupport::readFile(home(root) + "/Library/state"), "old");
            EXPECT_NE(::access(stored.c_str(), F_OK), 0) << "the old home is left";
            break;
        case SameFolder:
            EXPECT_EQ(testsupport::readFile(home(root) + "/Library/state"), before);
            break;
        case Refused:
            // Both folders as they were, the records pointing at the new one.
            EXPECT_EQ(testsupport::readFile(home(root) + "/Library/state"), before);
            // The refused source must be untouched too, so both copies are compared with what was
            // read before the run.
            EXPECT_EQ(testsupport::readFile(stored + "/Library/state"), storedContent);
            EXPECT_TRUE(logged(3, "Failed to move old daemon folder to new")) << m_log;
            break;
        }
    }
}

// The range is filled completely, so the search for a user id fails and the run has to stop before
// its first change.
TEST_F(DaemonAccountTest, AllUserIdsTakenChangesNothing)
{
    std::string passwd;
    // Both ends of the range are included, because one id left out would be found and handed out.
    for (unsigned id = kSystemAccountIds.lowest; id <= kSystemAccountIds.highest; ++id)
        passwd += "u" + std::to_string(id) + ":x:" + std::to_string(id) + ":1::/:/bin/false\n";
    AccountRoot root(passwd);
    const std::string files[] = {"passwd", "group", "shadow", "gshadow"};
    std::vector<std::string> before;
    // The complete contents are kept, so a change to any record shows up and not only one to the
    // account under test.
    for (const std::string& file : files)
        before.push_back(testsupport::readFile(root.file("etc/" + file)));

    EXPECT_FALSE(run(root));
    EXPECT_TRUE(logged(2, "Unable to find free user id for daemon: _omvpn_test")) << m_log;
    EXPECT_TRUE(logged(2, "Failed to resolve daemon user ids")) << m_log;
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(testsupport::readFile(root.file("etc/" + files[i])), before[i]) << files[i];
    // No folder may be made either, since there is no user id to give it to.
    EXPECT_NE(::access(home(root).c_str(), F_OK), 0);
    // Running out of ids stores no outcome at all, unlike a failing strict step, which stores
    // "true" and the version.
    EXPECT_TRUE(m_settings->keys().empty());
}

// Each row lets one tool fail at a chosen step and combines that with records that did or did not
// exist before, to see what the cleanup takes away and what it leaves.
TEST_F(DaemonAccountTest, AStrictFailureRemovesOnlyTheRecordsThisRunMade)
{
    struct Row {
        const char* name;
        bool userBefore; // with a password hash and a home elsewhere, so its steps are strict
        bool groupBefore;
        std::function<OM::DirectoryTools(const AccountRoot&)> tools;
        // The name tells a reader which step breaks. Only "group" is compared in the code, at the
        // end of the loop.
        const char* failedStep;
    };
    // This returns a function that writes the script once the row's root exists. The script looks
    // through its arguments and exits with 9 when it meets the given option; otherwise it hands
    // over to the real usermod. With "-p" the steps before the last one therefore really take
    // effect.
    const auto failingOn = [](const char* option) {
        return [option](const AccountRoot& root) {
            OM::DirectoryTools tools;
            tools.usermod = root.writeTool("usermod", std::string("for a in \"$@\"; do [ \"$a\" = \"") + option
                                                          + "\" ] && { echo refused; exit 9; }; done\n"
                                                            "exec /usr/sbin/usermod \"$@\"");
            return tools;
        };
    };
    // The pointer to member selects the one tool to replace, and the others keep their defaults.
    // Here the tool fails whatever its arguments are.
    const auto failing = [](std::string OM::DirectoryTools::*tool) {
        return [tool](const AccountRoot& root) {
            OM::DirectoryTools tools;
            tools.*tool = root.writeTool("failing", "exit 9");
            return tools;
        };
    };
    const Row rows[] = {
        {"the last step on a moved home", true, true, failingOn("-p"), "AuthenticationAuthority"},
        {"the last step, the group made by this run", true, false, failingOn("-p"), "AuthenticationAuthority"},
        {"a new user's first step", false, true, failing(&OM::DirectoryTools::useradd), "UserShell"},
        {"a new user's later step", false, false, failing(&OM::DirectoryTools::usermod), "UniqueID"},
        {"a new group's id", false, false, failing(&OM::DirectoryTools::groupadd), "group"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountRoot root;
        // The stored home is another folder, owned by the account's id 7, so this existing user's
        // steps are strict. Its primary group is 65534, the id of nogroup.
        const std::string userLine = std::string(kUser) + ":x:7:65534::" + root.file("old") + ":/bin/sh";
        const std::string groupLine = std::string(kUser) + ":x:8:";
        if (row.userBefore) {
            makeHome(root.file("old"), 7, "old");
            testsupport::writeFile(root.file("etc/passwd"), testsupport::readFile(root.file("etc/passwd")) + userLine + "\n");
            // The record starts with a password hash that is not locked, so the check at the end
            // can tell whether the locking step ran.
            testsupport::writeFile(root.file("etc/shadow"), testsupport::readFile(root.file("etc/shadow")) + kUser
                                                                + ":$6$salt$hash:1::::::\n");
        }
        if (row.groupBefore)
            testsupport::writeFile(root.file("etc/group"), testsupport::readFile(root.file("etc/group")) + groupLine + "\n");
        clearLog();
        EXPECT_FALSE(run(root, row.tools(root)));

        EXPECT_TRUE(logged(2, "Failed to create daemon user")) << m_log;
        // The same tool failure that is a level 3 warning in lenient steps must appear at level 2
        // here, and the run returns false.
        EXPECT_TRUE(logged(2, "dscl failed with exitcode: 9")) << m_log;
        EXPECT_EQ(m_settings->value("LastUpdateAttemptFailed"), "true");
        EXPECT_EQ(m_settings->value("LastUpdateAttemptPkgVersion"), "4.5.6.7");
        // Records that were there stay (the user's attributes as far as the
        // steps got); records this run made are gone.
        EXPECT_EQ(root.line("passwd", kUser).empty(), !row.userBefore) << root.line("passwd", kUser);
        // A group that was there keeps its line unchanged, id 8 included. When neither record
        // existed before, no group may be left behind.
        if (row.groupBefore) {
            EXPECT_EQ(root.line("group", kUser), groupLine);
        } else if (!row.userBefore) {
            EXPECT_EQ(root.line("group", kUser), "");
        }
        // The existing user had nogroup as primary group. Cleaning up must not remove a group that
        // this run did not make.
        EXPECT_EQ(root.line("group", "nogroup"), "nogroup:x:65534:");
        // The compared part is the 11 bytes of the name and ":!$": a lock sign in front of the
        // stored hash, whose "$6$" is still there behind it.
        if (row.userBefore) {
            // The hash was locked by the step before the failing one.
            EXPECT_EQ(root.line("shadow", kUser).substr(0, std::string(kUser).size() + 3), std::string(kUser) + ":!$");
        }
        // The group comes before the user, so when it cannot be made, no step for the user may
        // even start.
        if (std::string(row.failedStep) == "group") {
            EXPECT_FALSE(logged(4, "setup user")) << m_log;
        }
    }
}

} // namespace
