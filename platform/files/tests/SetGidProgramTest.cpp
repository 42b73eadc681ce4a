// The product's group goes only to a program no user but root can have
// changed or can change: adopted in place only when it is root's alone in
// folders that are, installed only through a fresh copy, root's alone while
// it is checked, made set-group-ID before it is put in place (with its
// signature). Anything else is refused and left as it was.
#include "platform/files/SetGidProgram.h"

#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using OM::SetGidProgram;
using testsupport::TempDir;

constexpr gid_t kGroup = 38384;
constexpr uid_t kUser = 65534;

// Uses lstat, so a symbolic link is described itself and not followed. A failed call records a
// test failure and returns the zeroed struct, so the test goes on.
struct stat statOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

class SetGidProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips when not root, since chown to other owners would fail. The mode set afterwards
        // lets kUser pass through this folder, so it is not what keeps that user from a program.
        if (::geteuid() != 0)
            GTEST_SKIP() << "making files root's and set-group-ID needs root";
        ::chmod(m_dir.path().c_str(), 0755);
    }
    // A program file (mode 0755, root's unless `owner` says otherwise) in
    // the folder `folder` of the test's own.
    std::string program(const std::string& folder, const std::string& name, uid_t owner = 0, mode_t mode = 0755)
    {
        // A repeated call for the same folder resets its mode but not its owner. Rows that spoil a
        // folder therefore use one of their own, "open" or "home", and leave "bin" fit for the
        // others.
        const std::string dir = m_dir.makeDirs(folder);
        ::chmod(dir.c_str(), 0755);
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(testsupport::writeFile(path, "#!/bin/sh\necho " + name + "\n"));
        // `owner` serves as the group too. The owner is changed before the mode because chown can
        // clear set-ID bits, and the mode asked for has to be the one that stays.
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    TempDir m_dir{"setgid-program"};
};

TEST_F(SetGidProgramTest, OnlyAProgramOfRootsAloneInFoldersOfRootsAloneIsAdopted)
{
    // `make` runs inside the loop and not while the table is built, so a row's files appear just
    // before they are judged.
    struct Row {
        const char* name;
        std::function<std::string()> make;
        bool adopted;
    };
    const Row rows[] = {
        {"root's program", [&] { return program("bin", "ours"); }, true},
        {"another user's program", [&] { return program("bin", "theirs", kUser); }, false},
        {"writable by its group", [&] { return program("bin", "shared", 0, 0775); }, false},
        {"in a folder others may write",
         [&] {
             // The folder is opened up after program() has run, because program() sets it back to
             // 0755. The file itself stays root's with mode 0755, so the folder alone must cause
             // the refusal.
             const std::string path = program("open", "program");
             ::chmod(m_dir.file("open").c_str(), 0777);
             return path;
         },
         false},
        {"in another user's folder",
         [&] {
             const std::string path = program("home", "program");
             EXPECT_EQ(::chown(m_dir.file("home").c_str(), kUser, kUser), 0);
             return path;
         },
         false},
        {"a link to root's program",
         [&] {
             // Target and folder would both pass by themselves, so the refusal has to come from
             // the path being a link.
             const std::string target = program("bin", "target");
             const std::string link = m_dir.file("bin/link");
             EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
             return link;
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.make();
        // Taken after make() and before adopt(), so a difference between the two stats can only
        // come from adopt().
        const struct stat before = statOf(path);
        std::string error;
        EXPECT_EQ(SetGidProgram::adopt(path, kGroup, error), row.adopted) << error;
        const struct stat after = statOf(path);
        if (row.adopted) {
            EXPECT_EQ(after.st_uid, 0u);
            EXPECT_EQ(after.st_gid, kGroup);
            // The mask drops the file type bits: a regular file's 0102755 becomes 02755, which is
            // set-group-ID (02000) plus 0755.
            EXPECT_EQ(after.st_mode & 07777, 02755u);
        } else {
            EXPECT_FALSE(error.empty());
            // The whole mode is compared, type bits included. The group-writable row must still
            // read 0100775, neither repaired nor given the set-group-ID bit.
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_gid, before.st_gid);
        }
    }
    // The link's target was not changed through it.
    EXPECT_EQ(statOf(m_dir.file("bin/target")).st_mode & 07777, 0755u);
}

TEST_F(SetGidProgramTest, AnInstalledProgramIsAFreshCopyOfRootsWithItsSignature)
{
    // The source belongs to kUser, which adopt() refuses in the test above. Installing it is
    // expected to work because what ends up in place is a copy.
    const std::string source = program("build", "client", kUser);
    ASSERT_TRUE(testsupport::writeFile(source + ".sig", "signature"));
    const std::string bin = m_dir.makeDirs("installed");
    ::chmod(bin.c_str(), 0755);
    const std::string destination = bin + "/client";
    std::string checked;
    std::string error;
    // An assertion that stops the test, since the checks below need an installed file to look at.
    ASSERT_TRUE(SetGidProgram::install(source, destination, kGroup,
                                       [&](const std::string& path, std::string&) {
                                           // Root's alone, beside its signature: while it is
                                           // checked, another user cannot even run it, and no
                                           // one runs it with the group.
                                           checked = path;
                                           const struct stat info = statOf(path);
                                           EXPECT_EQ(info.st_uid, 0u);
                                           EXPECT_EQ(info.st_mode & 07777, 0700u);
                                           // execl returns only when it fails, so the errno handed
                                           // back is the reason kUser could not run the copy. With
                                           // mode 0700 and root as owner, that must be EACCES.
                                           EXPECT_EQ(testsupport::runAsUser(kUser,
                                                                            [&] {
                                                                                ::execl(path.c_str(), path.c_str(),
                                                                                        static_cast<char*>(nullptr));
                                                                                return errno;
                                                                            }),
                                                     EACCES);
                                           // The check finds the signature under the copy's own
                                           // name plus ".sig", so that file has to be copied
                                           // before the check is called. Returning false here
                                           // would make the installation fail.
                                           return testsupport::readFile(path + ".sig") == "signature";
                                       },
                                       error))
        << error;
    // The check must have seen a path other than the destination, which shows that the program was
    // not judged in its final place.
    EXPECT_NE(checked, destination);
    const struct stat installed = statOf(destination);
    EXPECT_EQ(installed.st_uid, 0u);
    EXPECT_EQ(installed.st_gid, kGroup);
    EXPECT_EQ(installed.st_mode & 07777, 02755u);
    // A rename or a hard link would keep the inode number. A new one proves that the installed
    // file is separate from the source, which its owner can still write to.
    EXPECT_NE(installed.st_ino, statOf(source).st_ino);
    EXPECT_EQ(testsupport::readFile(destination), testsupport::readFile(source));
    EXPECT_EQ(testsupport::readFile(destination + ".sig"), "signature");
    EXPECT_EQ(statOf(destination + ".sig").st_uid, 0u);
    // The source stays the user's, as it was.
    EXPECT_EQ(statOf(source).st_uid, kUser);
    EXPECT_EQ(statOf(source).st_mode & 07777, 0755u);
}

// Each row has one reason to be refused. In the first the check passes and the folder is kUser's;
// in the second the folder is root's with mode 0755 and the check says no.
TEST_F(SetGidProgramTest, ARefusedInstallationLeavesNothingBehind)
{
    const std::string source = program("build", "client", kUser);
    ASSERT_TRUE(testsupport::writeFile(source + ".sig", "signature"));
    const std::string users = m_dir.makeDirs("users");
    ASSERT_EQ(::chown(users.c_str(), kUser, kUser), 0);
    const std::string ours = m_dir.makeDirs("ours");
    ::chmod(ours.c_str(), 0755);
    struct Row {
        const char* name;
        std::string destination;
        bool checkPasses;
    };
    const Row rows[] = {
        {"into another user's folder", users + "/client", true},
        {"its check refuses it", ours + "/client", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(SetGidProgram::install(source, row.destination, kGroup,
                                            [&](const std::string&, std::string& why) {
                                                why = "refused by the check";
                                                return row.checkPasses;
                                            },
                                            error));
        EXPECT_FALSE(error.empty());
        const std::string folder = std::filesystem::path(row.destination).parent_path().string();
        // Looks at the whole folder and not just the destination, so a left-over temporary copy or
        // signature fails the test too.
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
}

} // namespace
