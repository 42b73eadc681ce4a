// "--apply-update" of the real helper tool as root in a temporary root
// prefix: packages signed with the openssl CLI by a test update authority,
// given directly or inside zips made with zip. A good one installs; every
// refused one leaves nothing installed; the work folder is gone each time,
// also when the path is swapped for a link to a FIFO or a device while the
// tool runs.
#include "HelperProcessFixture.h"

#include "platform/installer/tests/UpdatePki.h"
#include "tests/support/PathRace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include <filesystem>
#include <fstream>

namespace helpertest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstalled = "opt/ombrix/update-test/installed.txt";

class HelperToolUpdateTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(m_root.file("pki"));
        const std::string authority = OMTEST_UPDATE_ISSUER_OU;
        const std::string identifier = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "UpdatePkgAppleId");
        ASSERT_TRUE(m_pki.ca("root", authority));
        ASSERT_TRUE(m_pki.issue("inter", "root", authority, "ca"));
        ASSERT_TRUE(m_pki.issue("leaf", "inter", identifier, "leaf"));
        ASSERT_TRUE(m_pki.issue("nameless", "inter", "Someone Else", "leaf"));
        ASSERT_TRUE(m_pki.issue("otherInter", "root", "Some Other Authority", "ca"));
        ASSERT_TRUE(m_pki.issue("otherLeaf", "otherInter", identifier, "leaf"));
        ASSERT_TRUE(m_pki.ca("stranger", authority));
        ASSERT_TRUE(m_pki.issue("strangerLeaf", "stranger", identifier, "leaf"));
        fs::create_directories(m_root.file("etc/ombrix"));
        fs::copy_file(m_pki.pem("root"), m_root.file("etc/ombrix/update-anchor.pem"));
        fs::create_directories(m_root.file("payload/opt/ombrix/update-test"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file(std::string("payload/") + kInstalled), "installed\n"));
    }

    std::string package(const std::string& name, const std::string& signer, const std::vector<std::string>& chain)
    {
        const std::string path = m_root.file("in/" + name + ".pkg");
        fs::create_directories(m_root.file("in"));
        EXPECT_TRUE(m_pki.package(path, m_root.file("payload"), signer, chain));
        return path;
    }
    // A zip of the given files (names inside the zip: their own); links
    // are stored as links.
    std::string zip(const std::string& name, const std::vector<std::string>& files)
    {
        const std::string path = m_root.file("in/" + name + ".zip");
        std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-j", "-y", path};
        argv.insert(argv.end(), files.begin(), files.end());
        EXPECT_EQ(testsupport::run(argv).exitCode, 0);
        return path;
    }
    // Work folders of the tool left in the maker's support folder.
    std::vector<std::string> workFolders() const
    {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_root.file("var/lib/ombrix"), error))
            if (entry.path().filename().string().rfind("tavelo-update", 0) == 0)
                found.push_back(entry.path());
        return found;
    }
    testsupport::RunResult applyUpdate(const std::string& path)
    {
        testsupport::RunOptions options;
        options.env = environment();
        options.timeout = 60s;
        return testsupport::run({OMTEST_HELPER, "--apply-update", path}, options);
    }

    updatetest::UpdatePki m_pki{OMTEST_UPDATE_PKI, m_root.file("pki")};
};

// The path is swapped, again and again while the tool runs, between a file
// and a link to a FIFO or to /dev/zero. Following the link once would make
// the tool wait forever on the FIFO or copy from /dev/zero until the disk is
// full. Each run must end within its bound, refuse the update clearly, leave
// no work folder and never hold more than a few megabytes in the maker's
// folder (the guard kills a runaway copy at once). Some runs must have met
// the link: the race was really run.
TEST_F(HelperToolUpdateTest, APathSwappedForALinkWhileTheToolRunsIsNeverFollowed)
{
    constexpr int kTries = 30;
    constexpr uint64_t kBound = 16u << 20;
    fs::create_directories(m_root.file("in"));
    const std::string fifo = m_root.file("in/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string junk = m_root.file("in/junk.pkg");
    ASSERT_TRUE(testsupport::writeFile(junk, "not an update package at all"));
    const std::string junkZip = zip("junk", {junk});
    const std::string package = m_root.file("in/swapped.pkg");
    const std::string archive = m_root.file("in/swapped.zip");
    struct Row {
        const char* name;
        std::string path;
        std::string regular;
        std::string target;
        std::string refused; // what the log says when the path itself is refused
    };
    const Row rows[] = {
        {"a package path and a FIFO", package, junk, fifo, "verifyPkg: Not valid file:" + package},
        {"a package path and /dev/zero", package, junk, "/dev/zero", "verifyPkg: Not valid file:" + package},
        {"a zip path and a FIFO", archive, junkZip, fifo, "extract: Update is not file"},
        {"a zip path and /dev/zero", archive, junkZip, "/dev/zero", "extract: Update is not file"},
    };
    std::atomic<pid_t> running{0};
    testsupport::FolderGrowthGuard guard(m_root.file("var/lib/ombrix"), kBound, [&] {
        const pid_t pid = running.load();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::PathSwapper swapper(row.path, row.regular, row.target);
        int pathRefused = 0;
        for (int run = 0; run < kTries; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            fs::remove(m_root.file("var/log/ombrix/OmVpn.log"));
            testsupport::Child tool({OMTEST_HELPER, "--apply-update", row.path}, environment(),
                                    m_root.file("tool.out"));
            running = tool.pid();
            const int exitCode = tool.waitExit(30s);
            running = 0;
            ASSERT_EQ(exitCode, 1) << "-1: it did not end within its bound; -9: the guard killed it for copying past "
                                      "the bound\n"
                                   << log();
            ASSERT_TRUE(workFolders().empty()) << log();
            const std::string logged = log();
            const bool refused = logged.find(row.refused) != std::string::npos;
            ASSERT_TRUE(refused || logged.find("not an update package") != std::string::npos) << logged;
            pathRefused += refused ? 1 : 0;
        }
        swapper.stop();
        EXPECT_GT(pathRefused, 0) << "the tool never met the link in " << swapper.swaps() << " swaps";
        EXPECT_FALSE(fs::exists(m_root.file(kInstalled)));
    }
    EXPECT_LT(guard.largest(), kBound);
}

TEST_F(HelperToolUpdateTest, OnlyAGoodPackageFromTheUpdateAuthorityInstalls)
{
    const std::string good = package("good", "leaf", {"inter"});
    const std::string changed = m_root.file("in/changed.pkg");
    fs::copy_file(good, changed);
    {
        std::ofstream append(changed, std::ios::app | std::ios::binary);
        append << "x";
    }
    const std::string link = m_root.file("in/a-link.pkg");
    fs::create_symlink(good, link);
    const std::string fifo = m_root.file("in/fifo.pkg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoZip = m_root.file("in/fifo.zip");
    ASSERT_EQ(::mkfifo(fifoZip.c_str(), 0600), 0);
    const std::string zeroZip = m_root.file("in/zero.zip");
    fs::create_symlink("/dev/zero", zeroZip);
    const std::string folder = m_root.file("in/folder.pkg");
    fs::create_directories(folder);

    struct Row {
        const char* name;
        std::string path;
        int exitCode;
        std::string logged;
    };
    const Row rows[] = {
        {"a changed payload", changed, 1, "verifyPkg: Installer signature is not trusted"},
        {"a foreign authority", package("foreign", "strangerLeaf", {}), 1,
         "verifyPkg: Installer signature is not trusted"},
        {"another issuer unit", package("otherUnit", "otherLeaf", {"otherInter"}), 1, "verifyPkg: Invalid issuer:"},
        {"no signer with the identity", package("nameless", "nameless", {"inter"}), 1,
         "verifyPkg: Installer signature is not valid. '"},
        {"the identity only in a carried certificate", package("carried", "nameless", {"inter", "leaf"}), 1,
         "verifyPkg: Installer signature is not valid. '"},
        {"a zip holding a second package", zip("two", {good, package("second", "leaf", {"inter"})}), 1,
         "extract: Unable to find installer from update package"},
        {"a link given directly", link, 1, "Not valid file:" + link + ": a symbolic link"},
        {"a FIFO given directly", fifo, 1, "Not valid file:" + fifo + ": a FIFO"},
        {"/dev/zero given directly", "/dev/zero", 1, "Not valid file:/dev/zero: a device"},
        {"a folder given directly", folder, 1, "Not valid file:" + folder + ": a folder"},
        {"a FIFO named as a zip", fifoZip, 1, "extract: Update is not file:" + fifoZip + ": a FIFO"},
        {"a link to /dev/zero named as a zip", zeroZip, 1,
         "extract: Update is not file:" + zeroZip + ": a symbolic link"},
        {"a zip whose first package is a link", zip("linkfirst", {link}), 1, "extract: Not valid file:"},
        {"a zip without a package", zip("empty", {m_root.file("etc/ombrix/update-anchor.pem")}), 1,
         "extract: Unable to find installer from update package"},
        {"a zip that is no zip", changed.substr(0, changed.size() - 4) + ".zip", 1, "extract: Update is not file"},
        {"the good package in a zip", zip("good", {good}), 0, "extract: Found installer:"},
        {"the good package directly", good, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_root.file("opt/ombrix/update-test"));
        fs::remove(m_root.file("var/log/ombrix/OmVpn.log"));
        const auto result = applyUpdate(row.path);
        EXPECT_EQ(result.exitCode, row.exitCode) << log();
        EXPECT_EQ(result.out, "");
        EXPECT_NE(log().find(row.logged), std::string::npos) << row.logged << "\n" << log();
        EXPECT_EQ(fs::exists(m_root.file(kInstalled)), row.exitCode == 0);
        EXPECT_TRUE(workFolders().empty());
    }
}

} // namespace
} // namespace helpertest
