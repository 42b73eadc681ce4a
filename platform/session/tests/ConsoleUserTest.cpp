// The console user read from a seat state file in logind's format.
#include "platform/session/ConsoleUser.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

TEST(ConsoleUserTest, ActiveUidOfTheSeatNamesTheUser)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/seat0";
    const struct passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    const std::string selfName = self->pw_name;
    struct Row {
        const char* name;
        std::string content;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"active session", "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=" + std::to_string(::getuid()) + "\n", selfName},
        {"no active session", "IS_SEAT0=1\nCAN_GRAPHICAL=1\n", ""},
        {"malformed uid", "ACTIVE_UID=12ab\n", ""},
        {"negative uid", "ACTIVE_UID=-1\n", ""},
        {"unknown uid", "ACTIVE_UID=3999999999\n", ""},
    };
    for (const auto& row : rows) {
        testsupport::writeFile(path, row.content);
        EXPECT_EQ(ConsoleUser::current(path), row.expected) << row.name;
    }
    EXPECT_EQ(ConsoleUser::current(dir.path() + "/missing"), "");
}
