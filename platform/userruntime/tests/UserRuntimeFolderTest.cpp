// The private runtime folder: made when missing, refused when anyone but the
// user could have made or could change it.
#include "platform/userruntime/UserRuntimeFolder.h"

#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One starting state of the folder: `prepare` sets it up before the call, and `accepted` says
// whether the path or "" must come back.
struct Case {
    const char* name;
    std::function<void(const std::string& folder)> prepare; // folder = $XDG_RUNTIME_DIR/ombrix
    bool accepted;
};

TEST(UserRuntimeFolder, MadeWhenMissingAndRefusedWhenNotPrivate)
{
    // The open modes are set with chmod because mkdir filters its mode through the umask: with
    // umask 022, 0770 would become 0750, which is not group-writable and would pass.
    const Case cases[] = {
        {"missing: made", [](const std::string&) {}, true},
        {"private folder kept", [](const std::string& f) { ::mkdir(f.c_str(), 0700); }, true},
        {"group-writable", [](const std::string& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0770); }, false},
        {"others may write", [](const std::string& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0703); }, false},
        {"a link to a folder", [](const std::string& f) { ::mkdir((f + ".real").c_str(), 0700);
             // The target is itself a private folder of this user, so only the link can cause the
             // refusal; lstat does not follow it.
             ASSERT_EQ(::symlink((f + ".real").c_str(), f.c_str()), 0); }, false},
        {"a file", [](const std::string& f) { testsupport::writeFile(f, "x"); }, false},
        {"another user's", [](const std::string& f) { ::mkdir(f.c_str(), 0700);
             // Only root can give the folder away. For other users chown fails, the folder stays
             // theirs and must be accepted, hence the expectation that depends on geteuid().
             if (::chown(f.c_str(), 65534, 65534) != 0)
                 return; }, ::geteuid() != 0},
    };
    for (const Case& c : cases) {
        // A new parent for each case keeps one case's folder from deciding the next.
        testsupport::TempDir runtime("omvpn-runtime");
        testsupport::ScopedEnv root("OMVPN_ROOT", "/");
        testsupport::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
        const std::string folder = runtime.file("ombrix");
        c.prepare(folder);
        const std::string answer = OM::ensureUserRuntimeFolder();
        if (!c.accepted) {
            EXPECT_EQ(answer, "") << c.name;
            continue;
        }
        EXPECT_EQ(answer, folder) << c.name;
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
        EXPECT_EQ(info.st_uid, ::geteuid()) << c.name;
    }
}

// Only the last folder of the path is made, so mkdir fails when the parent is absent.
TEST(UserRuntimeFolder, MissingParentIsAnError)
{
    testsupport::TempDir runtime("omvpn-runtime");
    testsupport::ScopedEnv root("OMVPN_ROOT", "/");
    testsupport::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.file("gone"));
    EXPECT_EQ(OM::ensureUserRuntimeFolder(), "");
}

} // namespace
