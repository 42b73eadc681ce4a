// A plain user names an installation of their own to the product's programs
// installed set-group-ID: OMVPN_ROOT a tree of theirs (their servers
// listening where the product's would, recording every connection; the
// helper installed as the product installs it; a helper framework that
// marks its loading), OMVPN_SIGNING_ANCHOR an anchor of theirs. Whatever
// such a program did with that tree, it would do holding the group the
// product's servers admit by. None of them takes it: nothing connects to
// the user's servers, nothing loads their framework, each says why, and an
// anchor of theirs does not decide whom the helper's client trusts. The
// same programs as the build leaves them (without the group) take the
// tree, as any program of the user's may.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include "tests/support/BindMount.h"
#include "tests/support/UserInstallation.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class UserInstallationTest : public PeerAdmissionFixture {
protected:
    void SetUp() override
    {
        PeerAdmissionFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The user's folders of their own: a home and a runtime folder.
        for (const char* folder : {"home", "runtime"}) {
            const std::string path = m_user.makeDirs(folder);
            ASSERT_EQ(::chown(path.c_str(), kPlainUid, kPlainUid), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
        }
        ::chmod(m_user.path().c_str(), 0755);
    }

    // The environment the user runs a program with, naming `root` and
    // `anchor` as the installation.
    std::map<std::string, std::string> userEnv(const std::string& root, const std::string& anchor) const
    {
        return {{"OMVPN_ROOT", root},
                {"OMVPN_SIGNING_ANCHOR", anchor},
                {"HOME", m_user.file("home")},
                {"XDG_RUNTIME_DIR", m_user.file("runtime")}};
    }

    std::unique_ptr<Child> runAsUser(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& env, const std::string& outName)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Child>(asUser(kPlainUid, argv), env, m_user.file(outName));
    }

    // `program` as an installer installs it: root runs the helper tool's
    // --install-client, which copies it (with its signature) into a folder
    // of root's and makes it set-group-ID to the product's group.
    std::string installedClient(const std::string& program)
    {
        ::chmod(m_installed.path().c_str(), 0755);
        const std::string installed = m_installed.file(fs::path(program).filename().string());
        RunOptions options;
        options.env = m_env;
        options.timeout = 60s;
        const auto put = run({OMTEST_HELPER, "--install-client", program, installed}, options);
        EXPECT_EQ(put.exitCode, 0) << put.out << put.err;
        return installed;
    }

    // The product's libraries where the installed bundle keeps them, seen
    // by this test's processes alone: the process moves into a mount
    // namespace of its own, where a folder of the test's, holding a copy of
    // the build's bundle's libraries, is mounted over /opt. A program
    // installed set-group-ID (whose loader ignores $ORIGIN) loads them from
    // there by its absolute run path, as from the installed product. Before
    // the test starts a program that should see them.
    void placeInstalledLibraries()
    {
        const std::string app = OMTEST_APP_PATH;
        ASSERT_EQ(app.rfind("/opt/", 0), 0u) << app;
        const std::string frameworks = m_opt.file(app.substr(std::strlen("/opt/")) + "/Contents/Frameworks");
        fs::create_directories(frameworks);
        fs::copy(OMTEST_APP_FRAMEWORKS, frameworks, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ASSERT_EQ(::chmod(m_opt.path().c_str(), 0755), 0);
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        m_optMount = std::make_unique<BindMount>(m_opt.path(), "/opt");
        ASSERT_TRUE(m_optMount->ok()) << m_optMount->error();
    }

    TempDir m_user{"omvpn-plain-user"};
    TempDir m_installed{"omvpn-installed"};
    TempDir m_opt{"omvpn-opt"};
    std::unique_ptr<BindMount> m_optMount;
};

TEST_F(UserInstallationTest, NoInstalledProgramTakesAnInstallationOfTheUsers)
{
    UserInstallation mine(kPlainUid);
    // The helper as the product installs it, and a framework of the user's
    // where the helper tool looks for the installed one.
    fs::copy_file(OMTEST_HELPER, mine.file("usr/libexec/ombrix/" OMTEST_HELPER_NAME));
    ASSERT_TRUE(writeFile(mine.file("etc/ombrix/launchd/daemons/" OMTEST_HELPER_NAME ".plist"), ""));
    const std::string framework =
        mine.file(std::string(OMTEST_HELPER_FRAMEWORK_PATH).substr(1) + "/Versions/A/libOmVpnHelper.so");
    fs::copy_file(OMTEST_MARKING_LIBRARY, framework);
    std::string error;
    ASSERT_TRUE(mine.start({OMTEST_SERVICE_NAME, OMTEST_HELPER_NAME}, error)) << error;
    const auto env = userEnv(mine.root(), mine.anchor());

    struct Row {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"the test client", OMTEST_CLIENT,
         {"--service", OMTEST_SERVICE_NAME, "--no-init", "--time-limit", "5", "--request", kRequest}},
        {"the helper's client", OMTEST_HELPER_CLIENT, {"--service", OMTEST_HELPER_NAME, kHelperCall, "[]"}},
        {"the SDK's client", OMTEST_SDKCLIENT, {"--time-limit", "5", "status-request"}},
        {"the IKE agent", OMTEST_IKEAGENT, {"--engine-service", OMTEST_SERVICE_NAME}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Installed: it ends without a word to the user's servers, and says
        // why it acts on the system's own installation.
        const std::string before = mine.connections();
        auto installed = runAsUser(setGidCopy(row.program), row.arguments, env, "installed.out");
        EXPECT_NE(installed->waitExit(120s), -1) << installed->output();
        EXPECT_NE(installed->output().find("OMVPN_ROOT=" + mine.root() + " ignored"), std::string::npos)
            << installed->output();
        EXPECT_EQ(mine.connections(), before);
        // The user's own copy, as the build leaves it, takes the tree: its
        // servers hear from it.
        auto plain = runAsUser(row.program, row.arguments, env, "plain.out");
        EXPECT_TRUE(waitUntil([&] { return mine.connections() != before; }, 60s)) << plain->output();
    }

    // The helper tool, whose every mode is root's, does nothing for the user
    // and loads nothing of theirs. Root's run of a copy of it (with no
    // framework beside it) takes the tree and loads the user's framework,
    // which marks the load.
    auto tool = runAsUser(setGidCopy(OMTEST_HELPER), {"--setup-network"}, env, "tool.out");
    EXPECT_EQ(tool->waitExit(60s), 1) << tool->output();
    EXPECT_NE(tool->output().find("root required"), std::string::npos) << tool->output();
    EXPECT_FALSE(fs::exists(framework + ".loaded"));
    const std::string alone = m_user.makeDirs("bin") + "/" OMTEST_HELPER_NAME;
    fs::copy_file(OMTEST_HELPER, alone);
    RunOptions asRoot;
    asRoot.env = env;
    asRoot.timeout = 60s;
    const auto rootRun = run({alone, "--setup-network"}, asRoot);
    EXPECT_EQ(rootRun.exitCode, 1) << rootRun.out << rootRun.err;
    EXPECT_TRUE(fs::exists(framework + ".loaded")) << rootRun.out << rootRun.err;
}

// The installation is root's (the test's prefix), the anchor the user's: a
// certificate of no signer's. The SDK's client installed set-group-ID may
// not read the program of the helper (root's) nor of the engine (the
// service user's): it checks the helper installed in the prefix against the
// installation's own anchor, and takes the engine by the account it runs
// as. It is served: the engine's pushes reach it (the connection's status,
// off).
// Had it taken the user's anchor, no signature would chain to it and the
// helper would be refused.
TEST_F(UserInstallationTest, AnAnchorOfTheUsersDecidesNothing)
{
    startHelper();
    startEngine();
    UserInstallation mine(kPlainUid);
    std::string error;
    ASSERT_TRUE(mine.start({}, error)) << error;
    fs::copy_file(OMTEST_ANCHOR, m_root.file("etc/ombrix/signing-anchor.pem"), fs::copy_options::overwrite_existing);
    const auto env = userEnv(m_root.path(), mine.anchor());
    auto installed =
        runAsUser(setGidCopy(OMTEST_SDKCLIENT), {"--time-limit", "60", "wait-status", "1"}, env, "installed.out");
    EXPECT_EQ(installed->waitExit(120s), 0) << installed->output() << engineLog();
    EXPECT_NE(installed->output().find(R"({"callback":"onVpnConnectionStatusChange","status":1})"), std::string::npos)
        << installed->output();
    EXPECT_NE(installed->output().find("OMVPN_SIGNING_ANCHOR=" + mine.anchor() + " ignored"), std::string::npos)
        << installed->output();
}

// The user stands in a folder of theirs, ~/a/b/c, where a path through
// /proc/self/cwd leads: /proc/self/cwd/../../.. is the user's tree to the
// kernel, though its text tidies into "/", and
// /proc/self/cwd/../../../etc/passwd the user's anchor, not the system's
// /etc/passwd. The SDK's client as an installer installs it takes neither,
// and says so: it never speaks to the user's servers, and with the prefix
// as its installation it is served, whatever anchor the user put there.
TEST_F(UserInstallationTest, APathThroughTheWorkingFolderIsJudgedWhereItLeads)
{
    // The form made for installation: it loads the SDK from the installed
    // bundle's folder alone (the build's own program names the build's
    // folder too, which the helper tool refuses wherever others than root
    // may write on the way to it, as in a checkout under /tmp).
    const std::string installed = installedClient(OMTEST_SDKCLIENT_INSTALLED);
    ASSERT_NO_FATAL_FAILURE(placeInstalledLibraries());
    startHelper();
    startEngine();
    UserInstallation mine(kPlainUid);
    const std::string place = mine.root() + "/a/b/c";
    fs::create_directories(place);
    // The helper as the product installs it, which the SDK looks for
    // before it speaks to the servers.
    fs::copy_file(OMTEST_HELPER, mine.file("usr/libexec/ombrix/" OMTEST_HELPER_NAME));
    ASSERT_TRUE(writeFile(mine.file("etc/ombrix/launchd/daemons/" OMTEST_HELPER_NAME ".plist"), ""));
    std::string error;
    ASSERT_TRUE(mine.start({OMTEST_SERVICE_NAME, OMTEST_HELPER_NAME}, error)) << error;
    fs::copy_file(OMTEST_ANCHOR, m_root.file("etc/ombrix/signing-anchor.pem"), fs::copy_options::overwrite_existing);
    const std::string theirs = mine.file("etc/passwd");
    fs::copy_file(mine.anchor(), theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kPlainUid, kPlainUid), 0);

    struct Row {
        const char* name;
        std::string root;
        std::string anchor;
        const char* ignored;
        std::vector<std::string> arguments;
        bool served;
    };
    const Row rows[] = {
        {"the root", "/proc/self/cwd/../../..", OMTEST_ANCHOR, "OMVPN_ROOT=/proc/self/cwd/../../.. ignored",
         {"--time-limit", "5", "status-request"}, false},
        {"the anchor", m_root.path(), "/proc/self/cwd/../../../etc/passwd",
         "OMVPN_SIGNING_ANCHOR=/proc/self/cwd/../../../etc/passwd ignored", {"--time-limit", "60", "wait-status", "1"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = mine.connections();
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", place, installed};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        Child client(asUser(kPlainUid, argv), userEnv(row.root, row.anchor), m_user.file("installed.out"));
        const int exitCode = client.waitExit(120s);
        EXPECT_NE(exitCode, -1) << client.output();
        EXPECT_NE(client.output().find(row.ignored), std::string::npos) << client.output();
        EXPECT_EQ(mine.connections(), before);
        if (row.served) {
            EXPECT_EQ(exitCode, 0) << client.output() << engineLog();
            EXPECT_NE(client.output().find(R"({"callback":"onVpnConnectionStatusChange","status":1})"),
                      std::string::npos)
                << client.output();
        }
    }
}

} // namespace

namespace {

// The SDK's client, as an installer installs it, holds the group as a
// credential only. The CA file its user names for the backend is read with
// that user's rights: a file only the group may read is refused, with the
// very answer a missing file gets, here or in the group's folder, and one
// the user closed to themselves. Served by the engine, it writes nothing
// into the group's folder where its user's links and runtime folder lead.
TEST_F(UserInstallationTest, TheSdksClientReadsAndWritesWithItsUsersRightsAlone)
{
    // The form made for installation, which loads the SDK from the
    // installed bundle's folder alone.
    const std::string installed = installedClient(OMTEST_SDKCLIENT_INSTALLED);
    ASSERT_NO_FATAL_FAILURE(placeInstalledLibraries());
    // The servers first: they make the prefix's folders their accounts'.
    startHelper();
    startEngine();
    const gid_t group = kTestClientGid;
    const std::string locks = m_root.makeDirs("var/lib/ombrix/locks");
    ASSERT_EQ(::chown(locks.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(locks.c_str(), 02770), 0);
    const std::string groupFile = locks + "/group-file";
    const std::string content = "-----BEGIN CERTIFICATE-----\nthe group's\n-----END CERTIFICATE-----\n";
    ASSERT_TRUE(writeFile(groupFile, content));
    ASSERT_EQ(::chown(groupFile.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(groupFile.c_str(), 0640), 0);
    const std::string closed = m_user.file("home/closed.pem");
    ASSERT_TRUE(writeFile(closed, content));
    ASSERT_EQ(::chown(closed.c_str(), kPlainUid, kPlainUid), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const auto listing = [&] { return run({"/usr/bin/find", locks, "-printf", "%p %i %m %U %G %s %T@\n"}).out; };
    const std::string before = listing();
    fs::copy_file(OMTEST_ANCHOR, m_root.file("etc/ombrix/signing-anchor.pem"), fs::copy_options::overwrite_existing);
    std::map<std::string, std::string> env = userEnv(m_root.path(), "");
    env.erase("OMVPN_SIGNING_ANCHOR");

    const std::string refusal = [&] {
        const auto missing = run(asUser(kPlainUid, {installed, "--backend-url", "https://127.0.0.1:9/", "--backend-ca",
                                                    m_user.file("home/missing.pem"), "status-request"}),
                                 RunOptions{"", env, {}, 60s});
        return missing.exitCode == 2 ? missing.err : std::string();
    }();
    ASSERT_NE(refusal.find("cannot read " + m_user.file("home/missing.pem")), std::string::npos) << refusal;
    const struct {
        const char* name;
        std::string file;
    } rows[] = {
        {"a file only the group may read", groupFile},
        {"a missing file in the group's folder", locks + "/missing.pem"},
        {"a file its user closed", closed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto refused = run(asUser(kPlainUid, {installed, "--backend-url", "https://127.0.0.1:9/", "--backend-ca",
                                                    row.file, "status-request"}),
                                 RunOptions{"", env, {}, 60s});
        EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
        std::string said = refused.err;
        const size_t at = said.find(row.file);
        if (at != std::string::npos)
            said.replace(at, row.file.size(), m_user.file("home/missing.pem"));
        EXPECT_EQ(said, refusal);
    }

    // Served, with its runtime folder named the group's folder and links of
    // its user's at the group's folder where it keeps its state and log.
    env["XDG_RUNTIME_DIR"] = "/var/lib/ombrix/locks";
    for (const char* link : {"home/.local/state/ombrix", "home/.config/ombrix"}) {
        const std::string path = m_root.path() + m_user.file(link);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(::symlink(locks.c_str(), path.c_str()), 0) << path;
    }
    ASSERT_EQ(run({"/bin/chown", "-R", "-h", std::to_string(kPlainUid) + ":" + std::to_string(kPlainUid),
                   m_root.path() + m_user.path()})
                  .exitCode,
              0);
    auto served = runAsUser(installed, {"--time-limit", "60", "wait-status", "1"}, env, "served.out");
    EXPECT_EQ(served->waitExit(120s), 0) << served->output() << engineLog();
    EXPECT_NE(served->output().find(R"({"callback":"onVpnConnectionStatusChange","status":1})"), std::string::npos)
        << served->output();
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(testsupport::readFile(groupFile), content);
}

} // namespace
