// Root installs a program for the product's group with the helper tool's
// --install-client: a copy is made beside the destination, checked against
// the clients' requirement and only then put in place. The check reads the
// signing anchor, here a FIFO the test serves, so the test holds the check
// for as long as it likes: while it is held, another user tries to run the
// copy. It may not, neither with the group nor at all; once the check has
// passed, the installed program is root's, set-group-ID to the group.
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
    Child tool({OMTEST_HELPER, "--install-client", OMTEST_SDKCLIENT, installed}, env, anchors.file("tool.out"));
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

} // namespace
