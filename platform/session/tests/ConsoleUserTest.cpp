// The console user read from a seat state file in logind's format.
#include "platform/session/ConsoleUser.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

// Checks how the ACTIVE_UID line of a seat file becomes a uid and an account name, and that
// unusable input becomes nullopt and "". The first test passes an explicit path and rewrites that
// one file for each row; the second passes none and moves the default location below a temporary
// root through OMVPN_ROOT, which is state of the whole process. Both write the uid that runs the
// test, as an account has to stand behind it.
TEST(ConsoleUserTest, ActiveUidOfTheSeatNamesTheUser)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/seat0";
    const struct passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    // Copied because getpwuid returns static storage that a later account lookup in this process
    // may overwrite.
    const std::string selfName = self->pw_name;
    struct Row {
        const char* name;
        std::string content;
        std::string expected;
        std::optional<uid_t> expectedUid;
    };
    // "12ab" must not be read as 12. 3999999999 still fits a 32-bit uid, so that row is about an
    // account that does not exist, and currentUid too has to give nullopt for it.
    const std::vector<Row> rows = {
        {"active session", "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=" + std::to_string(::getuid()) + "\n", selfName, ::getuid()},
        {"no active session", "IS_SEAT0=1\nCAN_GRAPHICAL=1\n", "", std::nullopt},
        {"malformed uid", "ACTIVE_UID=12ab\n", "", std::nullopt},
        {"negative uid", "ACTIVE_UID=-1\n", "", std::nullopt},
        {"unknown uid", "ACTIVE_UID=3999999999\n", "", std::nullopt},
    };
    for (const auto& row : rows) {
        testsupport::writeFile(path, row.content);
        EXPECT_EQ(ConsoleUser::current(path), row.expected) << row.name;
        EXPECT_EQ(ConsoleUser::currentUid(path), row.expectedUid) << row.name;
    }
    EXPECT_EQ(ConsoleUser::current(dir.path() + "/missing"), "");
    EXPECT_EQ(ConsoleUser::currentUid(dir.path() + "/missing"), std::nullopt);
}

// Without an argument the seat state is read below the root prefix, so a
// test tree has its own console user and never sees the host's.
TEST(ConsoleUserTest, DefaultSeatStateLiesBelowTheRoot)
{
    testsupport::TempDir root;
    ::setenv("OMVPN_ROOT", root.path().c_str(), 1);
    // Declared after root, so it is destroyed first: the variable is gone before the folder it
    // names.
    struct Unset {
        ~Unset() { ::unsetenv("OMVPN_ROOT"); }
    } unset;
    EXPECT_EQ(ConsoleUser::defaultSeatStateFile(), root.path() + "/run/systemd/seats/seat0");
    // Nothing lies below the root yet, so a user logged in on the host must not show up here.
    EXPECT_EQ(ConsoleUser::currentUid(), std::nullopt);
    std::filesystem::create_directories(root.path() + "/run/systemd/seats");
    testsupport::writeFile(ConsoleUser::defaultSeatStateFile(), "ACTIVE_UID=" + std::to_string(::getuid()) + "\n");
    EXPECT_EQ(ConsoleUser::currentUid(), ::getuid());
}
