// Update packages through the real helper: made at test time with the
// openssl CLI under a test update authority whose certificates carry the
// build's issuer OU, handed over by an administrator, installed into the
// root prefix while the clients' listeners are told and awaited. A path that
// names no regular file, or is swapped for a link while the helper copies
// it, is refused without waiting or copying.
#include "HelperUpdateFixture.h"

#include "tests/support/PathRace.h"

#include <atomic>
#include <csignal>
#include <functional>

namespace helpertest {
namespace {

using nlohmann::json;

class HelperUpdateTest : public HelperUpdateFixture {};

TEST_F(HelperUpdateTest, AnAcceptedPackageIsInstalledOnceTheListenersAreGone)
{
    start();
    const std::string good = package("good", "leaf", {"inter"});
    // Two clients of the application: one stays until the helper's checks,
    // a second apart, have found it twice (a client that left after a fixed
    // time could outlast every check on a loaded machine, or leave before
    // the first), the other goes when its first event arrives.
    auto staying = listener("staying", 60);
    auto leaving = std::make_unique<testsupport::Child>(
        std::vector<std::string>{appClient(), "addListenerEndPoint:", "[\"listener\"]", "--event-count", "1",
                                 "--events", "30"},
        environment(), m_root.file("leaving.out"));
    ASSERT_TRUE(leaving->waitForOutput("{\"listener\":\"connected\"}")) << leaving->output();

    EXPECT_EQ(call(kAdminUid, kUpdate, "[\"" + good + "\", " + kAuthorization + "]"), json::array({true})) << log();
    for (auto* client : {staying.get(), leaving.get()})
        EXPECT_TRUE(client->waitForOutput("{\"args\":[],\"event\":\"aboutToInstallUpdate\"}")) << client->output();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return loggedSince(0, "Not all clients are terminated, waiting...") >= 2; }, 30s))
        << log();
    EXPECT_FALSE(logged("Running installer")) << log();
    staying->signal(SIGTERM);
    EXPECT_EQ(staying->waitExit(10s), -SIGTERM);
    const std::string installed = m_root.file(kInstalled);
    // The package's installer makes the file and then writes its line.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(installed) == "installed by the update\n"; }, 30s))
        << testsupport::readFile(installed) << log();
    // The installer ran only after the staying client had gone: the helper
    // never had to give up waiting for it.
    EXPECT_FALSE(logged("Not all clients terminated cleanly via event.")) << log();
    EXPECT_LT(log().find("Not all clients are terminated"), log().find("Running installer"));
    // The copy goes with its folder, the update folder stays; the client's
    // own file is untouched.
    EXPECT_TRUE(testsupport::waitUntil([&] { return workingEntries().empty(); }, 10s)) << log();
    // The result for the GUI's next start, under the package's digest.
    const std::string digest = testsupport::run({"/usr/bin/sha256sum", good}).out.substr(0, 64);
    const auto settings = nlohmann::json::parse(
        testsupport::readFile(m_root.file("var/lib/ombrix/preferences/" + customization("BundleId") + ".json")),
        nullptr, false);
    EXPECT_EQ(settings.value("inst_res_" + digest, nlohmann::json()), (nlohmann::json{{"type", "integer"}, {"value", 0}}))
        << settings.dump();
    EXPECT_TRUE(settings.contains("inst_time_" + digest)) << settings.dump();
    struct stat info {};
    ASSERT_EQ(::lstat(workingFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(::access(good.c_str(), F_OK), 0);
}

TEST_F(HelperUpdateTest, TheEngineHandsOverWithoutAnAdministratorOthersNeedOne)
{
    start();
    const std::string good = package("good", "leaf", {"inter"});
    const std::string stranger = package("stranger", "strangerLeaf", {});
    struct Row {
        const char* name;
        uid_t uid;
        std::string package;
        json expected;
        const char* logged; // the line that tells how far the call came
    };
    // The helper knows the engine by its service user; the engine sends
    // authorization data that carries no administrator's consent, and the
    // user who handed it the package (here the administrator).
    const std::string none = "\"\"";
    const std::string engine = ", " + std::to_string(kAdminUid);
    const Row rows[] = {
        {"a plain user's client", kPlainUid, good, json::array({false}), "updateWithPkg: Failed to authorize:"},
        {"root's client without consent", 0, good, json::array({false}), "updateWithPkg: Failed to authorize:"},
        {"the engine, a package of a stranger", kServiceUid, stranger, json::array({false}),
         "Installer signature is not trusted"},
        {"the engine, a verified package", kServiceUid, good, json::array({true}), "Running installer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t from = log().size();
        const std::string requester = row.uid == kServiceUid ? engine : "";
        EXPECT_EQ(call(row.uid, kUpdate, "[\"" + row.package + "\", " + none + requester + "]"), row.expected)
            << log();
        EXPECT_TRUE(testsupport::waitUntil([&] { return loggedSince(from, row.logged) > 0; }, 30s)) << log();
        if (row.expected == json::array({false})) {
            EXPECT_EQ(workingEntries(), std::vector<std::string>()) << "no working folder remains";
        }
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::access(m_root.file(kInstalled).c_str(), F_OK) == 0; }, 30s))
        << log();
    EXPECT_EQ(loggedSince(0, "Running installer"), 1u) << log();
}

TEST_F(HelperUpdateTest, RefusedPackagesLeaveNoWorkingFolder)
{
    struct Row {
        const char* name;
        std::function<std::string()> library; // "" for the build's own customization
        std::function<std::string()> package;
        const char* logged;
        std::string logName;
    };
    const Row rows[] = {
        {"signed by another authority", [] { return std::string(); },
         [&] { return package("stranger", "strangerLeaf", {}); }, "Installer signature is not trusted", "OmVpn.log"},
        {"one certificate of the chain from another issuer OU", [] { return std::string(); },
         [&] { return package("otherou", "otherLeaf", {"otherInter"}); }, "Invalid issuer:", "OmVpn.log"},
        {"an empty expected identifier", [&] { return customizationVariant("UpdatePkgAppleId", ""); },
         [&] { return package("good", "leaf", {"inter"}); }, "Installer signature is not valid. '' not found",
         "OmVpn.log"},
        {"a build that is not the in-house client",
         [&] { return customizationVariant("UserAgentAppName", "plain-tavelo"); },
         [&] { return package("good", "leaf", {"inter"}); }, nullptr,
         "OmVpn." + customization("config") + ".log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.library(), "omvpn-service-helper", row.logName);
        const std::string path = row.package();
        EXPECT_EQ(call(0, kUpdate, "[\"" + path + "\", " + kAuthorization + "]"), json::array({false})) << log();
        if (row.logged) {
            EXPECT_TRUE(logged(row.logged)) << log();
            EXPECT_TRUE(logged("installer is not valid update package")) << log();
        } else {
            EXPECT_TRUE(logged("updateWithPkg:authorization:reply:")) << log();
            EXPECT_FALSE(logged("Not found:")) << "refused before anything is looked at";
        }
        EXPECT_EQ(workingEntries(), std::vector<std::string>()) << "no working folder remains";
        EXPECT_NE(::access(m_root.file(kInstalled).c_str(), F_OK), 0);
        EXPECT_FALSE(logged("Running installer"));
        m_helper->kill(SIGKILL);
        m_helper.reset();
        ASSERT_EQ(::truncate(m_root.file("var/log/ombrix/" + row.logName).c_str(), 0), 0);
    }
}

TEST_F(HelperUpdateTest, AQueuedInstallationRunsTheCopyItsCallVerified)
{
    start();
    const std::string good = package("good", "leaf", {"inter"});
    const std::string stranger = package("stranger", "strangerLeaf", {});
    // A client of the application holds the installation back while a
    // second call brings a package that is refused.
    auto holding = listener("holding", 60);
    EXPECT_EQ(call(kAdminUid, kUpdate, "[\"" + good + "\", " + kAuthorization + "]"), json::array({true})) << log();
    ASSERT_TRUE(holding->waitForOutput("aboutToInstallUpdate")) << holding->output();
    {
        SCOPED_TRACE("the accepted copy waits in a folder of its own that only root can enter");
        const auto entries = workingEntries();
        ASSERT_EQ(entries.size(), 1u);
        struct stat info {};
        ASSERT_EQ(::lstat((workingFolder() + "/" + entries[0]).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(call(kAdminUid, kUpdate, "[\"" + stranger + "\", " + kAuthorization + "]"), json::array({false}))
        << log();
    holding->signal(SIGKILL);
    EXPECT_LT(holding->waitExit(10s), 0);
    const std::string installed = m_root.file(kInstalled);
    // The package's installer makes the file and then writes its line.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(installed) == "installed by the update\n"; }, 30s))
        << testsupport::readFile(installed) << log();
    EXPECT_FALSE(logged("Failed to install pkg")) << log();
}

TEST_F(HelperUpdateTest, AProgramOfAnotherBundleIsNoClientToWaitFor)
{
    start();
    const std::string good = package("good", "leaf", {"inter"});
    // The signed client run from a bundle beside the application, whose
    // path begins with the application's own.
    const std::string neighbour = appPath() + "2/Contents/MacOS/Tavelo";
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + neighbour + "')\" && cp '" OMTEST_CLIENT "' '" + neighbour
                           + "' && cp '" OMTEST_CLIENT ".sig' '" + neighbour + ".sig'")
                              .c_str()),
              0);
    auto other = listener("neighbour", 60, neighbour);
    EXPECT_EQ(call(kAdminUid, kUpdate, "[\"" + good + "\", " + kAuthorization + "]"), json::array({true})) << log();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::access(m_root.file(kInstalled).c_str(), F_OK) == 0; }, 30s))
        << log();
    EXPECT_EQ(loggedSince(0, "Not all clients are terminated, waiting..."), 0u) << log();
    EXPECT_FALSE(logged("Not all clients terminated cleanly via event.")) << log();
}

// Paths that name no regular file: each is refused at once with the
// reason, and no working folder is made.
TEST_F(HelperUpdateTest, APathThatIsNoRegularFileIsRefusedAtOnce)
{
    start();
    const std::string good = package("good", "leaf", {"inter"});
    const std::string link = m_root.file("link.pkg");
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    // Each one the administrator may open (the helper opens it with the
    // client's rights).
    const std::string fifo = m_root.file("fifo.pkg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = m_root.file("folder.pkg");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string path;
        std::string reason;
    } rows[] = {
        {"a link to a good package", link, "a symbolic link"},
        {"a FIFO nobody writes to", fifo, "a FIFO"},
        {"/dev/zero", "/dev/zero", "a device"},
        {"a folder", folder, "a folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t from = log().size();
        EXPECT_EQ(call(kAdminUid, kUpdate, "[\"" + row.path + "\", " + kAuthorization + "]"), json::array({false}))
            << log();
        EXPECT_EQ(loggedSince(from, "updateWithPkg: Not found:" + row.path + ": " + row.reason), 1u) << log();
        EXPECT_EQ(workingEntries(), std::vector<std::string>());
    }
    EXPECT_NE(::access(m_root.file(kInstalled).c_str(), F_OK), 0);
}

// The path is swapped, again and again during the calls, between a file and
// a link to a FIFO or to /dev/zero. Following the link once would leave the
// call waiting forever on the FIFO (and the working folder behind) or copy
// from /dev/zero until the disk is full. Every call must be answered NO with
// a clear refusal, leave no working folder and never let the update folder
// hold more than a few megabytes (the guard kills a runaway helper at once);
// some calls must have met the link.
TEST_F(HelperUpdateTest, APathSwappedForALinkDuringTheCallIsNeverFollowed)
{
    constexpr int kTries = 40;
    constexpr uint64_t kBound = 16u << 20;
    start();
    const std::string fifo = m_root.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string junk = m_root.file("junk.pkg");
    ASSERT_TRUE(testsupport::writeFile(junk, "not an update package at all"));
    const std::string path = m_root.file("swapped.pkg");
    const pid_t helper = m_helper->pid();
    testsupport::FolderGrowthGuard guard(workingFolder(), kBound, [helper] { ::kill(helper, SIGKILL); });
    for (const std::string& target : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(target);
        testsupport::PathSwapper swapper(path, junk, target);
        int pathRefused = 0;
        for (int run = 0; run < kTries; ++run) {
            SCOPED_TRACE("call " + std::to_string(run));
            const size_t from = log().size();
            ASSERT_EQ(call(kAdminUid, kUpdate, "[\"" + path + "\", " + kAuthorization + "]"), json::array({false}))
                << log();
            ASSERT_EQ(workingEntries(), std::vector<std::string>()) << log();
            const bool refused = loggedSince(from, "updateWithPkg: Not found:" + path) > 0;
            ASSERT_TRUE(refused || loggedSince(from, "installer is not valid update package") > 0) << log();
            pathRefused += refused ? 1 : 0;
        }
        swapper.stop();
        EXPECT_GT(pathRefused, 0) << "the helper never met the link in " << swapper.swaps() << " swaps";
    }
    EXPECT_LT(guard.largest(), kBound);
}

// The helper opens a package with the rights of the user who named it: a
// client's own, or, for the engine, those of the user who handed the engine
// the package. A package in a folder only root may enter is refused to
// everyone else before root reads a byte of it, and the log, which every
// user reads, does not name it; a user's package in a folder only that user
// may enter is taken for that user alone.
TEST_F(HelperUpdateTest, APackageIsOpenedWithTheRightsOfTheUserWhoNamedIt)
{
    start();
    const std::string good = package("good", "leaf", {"inter"});
    const std::string closed = m_root.file("closed");
    const std::string secret = closed + "/secret-update.pkg";
    const std::string own = m_root.file("others-folder");
    const std::string mine = own + "/update.pkg";
    const std::string plain = std::to_string(kPlainUid);
    ASSERT_EQ(std::system(("mkdir -m 0700 '" + closed + "' '" + own + "' && cp '" + good + "' '" + secret + "' && cp '"
                           + good + "' '" + mine + "' && chmod 0600 '" + mine + "' && chown -R " + plain + ":" + plain
                           + " '" + own + "'")
                              .c_str()),
              0);
    struct Row {
        const char* name;
        uid_t uid;
        std::string package;
        std::string requester; // the engine's third argument
        json expected;
        std::string logged;
    };
    const auto denied = [](uid_t uid) {
        return "updateWithPkg: Not found: a path uid " + std::to_string(uid) + " may not open";
    };
    const Row rows[] = {
        {"the engine, for a plain user, a package in root's folder", kServiceUid, secret, plain, json::array({false}),
         denied(kPlainUid)},
        {"an administrator's client, a package in root's folder", kAdminUid, secret, "", json::array({false}),
         denied(kAdminUid)},
        {"the engine, for the administrator, the plain user's package", kServiceUid, mine, std::to_string(kAdminUid),
         json::array({false}), denied(kAdminUid)},
        {"the engine, for the plain user, the plain user's package", kServiceUid, mine, plain, json::array({true}),
         "Running installer"},
        {"the engine, for root, the package in root's folder", kServiceUid, secret, "0", json::array({true}),
         "Running installer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t from = log().size();
        const std::string requester = row.requester.empty() ? "" : ", " + row.requester;
        EXPECT_EQ(call(row.uid, kUpdate, "[\"" + row.package + "\", " + kAuthorization + requester + "]"), row.expected)
            << log();
        EXPECT_TRUE(testsupport::waitUntil([&] { return loggedSince(from, row.logged) == 1; }, 30s)) << log();
        // Nothing is left of a refused call; an accepted one's copy goes
        // with its installation.
        EXPECT_TRUE(testsupport::waitUntil([&] { return workingEntries().empty(); }, 30s)) << log();
    }
    EXPECT_EQ(log().find(secret.substr(secret.rfind('/'))), std::string::npos) << "the log names root's file";
    EXPECT_EQ(loggedSince(0, "Running installer"), 2u) << log();
}

// A package installs a version no older than the installed application's:
// the "CFBundleVersion" of the application's Info.plist it carries, against
// the one in place, which each installation moves on.
TEST_F(HelperUpdateTest, APackageOlderThanTheInstalledApplicationIsRefused)
{
    start();
    const std::string installed = appPath() + "/Contents/Info.plist";
    ASSERT_EQ(std::system(("mkdir -p '" + appPath() + "/Contents'").c_str()), 0);
    ASSERT_TRUE(testsupport::writeFile(installed, infoPlist("2.4.1")));
    struct Row {
        const char* name;
        std::string version; // of the package; none when empty
        json expected;
        std::string logged;
        std::string installedAfter;
    };
    const Row rows[] = {
        {"an older one", "2.4.0", json::array({false}),
         "Installer version is refused: version 2.4.0 is older than the installed 2.4.1", "2.4.1"},
        {"one without a version", "", json::array({false}), "the package names no version", "2.4.1"},
        {"the installed version again", "2.4.1", json::array({true}), "Running installer", "2.4.1"},
        {"a later one, numbered past nine", "2.10", json::array({true}), "Running installer", "2.10"},
        {"the first one again, older now", "2.4.1", json::array({false}),
         "version 2.4.1 is older than the installed 2.10", "2.10"},
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = versionedPackage("v" + std::to_string(++made), row.version);
        const size_t from = log().size();
        EXPECT_EQ(call(kAdminUid, kUpdate, "[\"" + path + "\", " + kAuthorization + "]"), row.expected) << log();
        EXPECT_TRUE(testsupport::waitUntil([&] { return loggedSince(from, row.logged) == 1; }, 30s)) << log();
        EXPECT_TRUE(testsupport::waitUntil([&] { return workingEntries().empty(); }, 30s)) << log();
        EXPECT_EQ(testsupport::readFile(installed), infoPlist(row.installedAfter));
    }
}

} // namespace
} // namespace helpertest
