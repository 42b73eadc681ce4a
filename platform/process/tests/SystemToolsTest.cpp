// The system tool table names programs that this system really has, each by
// an absolute path: a wrong entry would only show when its step fails on a
// user's machine.
#include "platform/process/SystemTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(SystemToolsTest, EveryToolIsAnExecutableAtAnAbsolutePath)
{
    const OM::SystemTools& tools = OM::systemTools();
    struct Row {
        const char* name;
        const std::string& path;
        bool required;
    };
    const Row rows[] = {
        {"ip", tools.ip, true},           {"nft", tools.nft, true},
        {"useradd", tools.useradd, true}, {"usermod", tools.usermod, true},
        {"userdel", tools.userdel, true}, {"groupadd", tools.groupadd, true},
        {"groupmod", tools.groupmod, true}, {"groupdel", tools.groupdel, true},
        {"copy", tools.copy, true},       {"unzip", tools.unzip, true},
        {"tar", tools.tar, true},         {"chown", tools.chown, true},
        {"chmod", tools.chmod, true},     {"shell", tools.shell, true},
        // Only where systemd's resolver runs; its users check for it.
        {"resolvectl", tools.resolvectl, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.path.empty());
        EXPECT_EQ(row.path[0], '/');
        if (row.required) {
            EXPECT_EQ(::access(row.path.c_str(), X_OK), 0) << row.path;
        }
    }
}

} // namespace
