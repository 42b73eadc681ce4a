// Root installs a program for the product's group with the helper tool's
// --install-client: a copy is made beside the destination, checked against
// the clients' requirement and only then put in place. The check reads the
// signing anchor, here a FIFO the test serves, so the test holds the check
// for as long as it likes: while it is held, another user tries to run the
// copy. It may not, neither with the group nor at all; once the check has
// passed, the installed program is root's, set-group-ID to the group.
// A program whose run path names a folder anyone but root may fill is not
// installed at all: the group (or root) would run that folder's libraries.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include "tests/support/AsUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class InstallClientTest : public PeerAdmissionFixture {};

TEST_F(InstallClientTest, NoOtherUserRunsTheCopyWhileItIsChecked)
{
    TempDir folder("omvpn-installed");
    ::chmod(folder.path().c_str(), 0755);
    const std::string installed = folder.file("omvpn-sdkclient");
    const std::string copy = installed + ".new";
    TempDir anchors("omvpn-anchor");
    const std::string fifo = anchors.file("anchor.pem");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string anchor = readFile(OMTEST_ANCHOR);
    ASSERT_FALSE(anchor.empty());

    std::map<std::string, std::string> env = m_env;
    env["OMVPN_SIGNING_ANCHOR"] = fifo;
    Child tool({OMTEST_HELPER, "--install-client", OMTEST_SDKCLIENT_INSTALLED, installed}, env, anchors.file("tool.out"));
    // Each read of the anchor waits for a writer: the tool is held there
    // until this loop writes the anchor and closes. A read that comes while
    // the copy is there is the copy's check.
    std::vector<int> tries;
    const bool ended = waitUntil(
        [&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return !tool.running();
            if (::access(copy.c_str(), F_OK) == 0)
                tries.push_back(runAsUser(kPlainUid, [&] {
                    // A bad option: a run ends at once with its usage.
                    ::execl(copy.c_str(), copy.c_str(), "--time-limit", "0", static_cast<char*>(nullptr));
                    return errno;
                }));
            const bool written = ::write(fd, anchor.data(), anchor.size()) == static_cast<ssize_t>(anchor.size());
            ::close(fd);
            EXPECT_TRUE(written);
            return false;
        },
        120s, 5ms);
    ASSERT_TRUE(ended) << tool.output();
    EXPECT_EQ(tool.waitExit(1s), 0) << tool.output();
    ASSERT_FALSE(tries.empty()) << "the copy was never checked while the test held the check";
    for (const int tried : tries)
        EXPECT_EQ(tried, EACCES) << "another user ran the copy (exit " << tried << ")";

    struct stat info {};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, kTestClientGid);
    EXPECT_EQ(info.st_mode & 07777, 02755u);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// The SDK's client as made for installation, its run path set to each row's
// and signed again as the build signs: only a run path whose every folder
// is root's alone all the way (existing or not) is installed.
TEST_F(InstallClientTest, AProgramThatLoadsFromAFolderOthersMayFillIsRefused)
{
    TempDir folder("omvpn-installed");
    ::chmod(folder.path().c_str(), 0755);
    TempDir work("omvpn-rp");
    ::chmod(work.path().c_str(), 0755);
    // A folder of another user's, and one of root's in it.
    const std::string theirs = work.makeDirs("u");
    ASSERT_EQ(::chown(theirs.c_str(), kPlainUid, kPlainUid), 0);
    const std::string installedRunPath = OMTEST_APP_PATH "/Contents/Frameworks";
    struct Row {
        const char* name;
        std::string runPath;
        bool installed;
    };
    const Row rows[] = {
        {"the installed bundle's folder, as made", installedRunPath, true},
        {"a system folder through $LIB", "/usr/$LIB", true},
        {"the temporary folder", "/tmp", false},
        {"a folder yet to be made in the temporary folder", "/tmp/omvpn-libs", false},
        {"another user's folder", theirs, false},
        {"a folder of the user's beside the system's", "/usr/lib:" + theirs, false},
        {"the working folder (an empty element)", ":/usr/lib", false},
        {"a relative folder", "lib", false},
        {"beside the installed program, up into the temporary folder", "$ORIGIN/../omvpn-libs", false},
        {"another user's folder through ${ORIGIN}", "${ORIGIN}/../../" + theirs.substr(1), false},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.runPath);
        ASSERT_LE(row.runPath.size(), installedRunPath.size()) << "no room for the run path";
        const std::string program = work.file("client-" + std::to_string(index++));
        std::filesystem::copy_file(OMTEST_SDKCLIENT_INSTALLED, program);
        const auto set = run({OMTEST_CMAKE, "-DFILE=" + program, "-DRUNPATH=" + row.runPath, "-P", OMTEST_SET_RUNPATH});
        ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
        const auto dynamic = run({"readelf", "-d", program});
        ASSERT_NE(dynamic.out.find("[" + row.runPath + "]"), std::string::npos) << dynamic.out;
        const auto sign = run({OMTEST_CMAKE, "-DOPENSSL=" OMTEST_OPENSSL, "-DFILE=" + program,
                               "-DIDENTIFIER=com.ombrix.omvpn-sdkclient", "-DVERSION=" OMTEST_VERSION,
                               "-DKEY=" OMTEST_SIGNER_KEY, "-DCERT=" OMTEST_SIGNER_CERT, "-P", OMTEST_SIGN_SCRIPT});
        ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;

        const std::string installed = folder.file("omvpn-sdkclient-" + std::to_string(index));
        RunOptions options;
        options.env = m_env;
        const auto put = run({OMTEST_HELPER, "--install-client", program, installed}, options);
        if (row.installed) {
            EXPECT_EQ(put.exitCode, 0) << put.out << put.err;
            EXPECT_TRUE(std::filesystem::exists(installed));
            continue;
        }
        EXPECT_EQ(put.exitCode, 1) << put.out << put.err;
        EXPECT_NE(put.err.find("cannot install " + program + " as " + installed + ": it loads libraries from"),
                  std::string::npos)
            << put.err;
        EXPECT_FALSE(std::filesystem::exists(installed));
        EXPECT_FALSE(std::filesystem::exists(installed + ".new")) << "a copy was left behind";
    }
}

} // namespace
