// Two users' GUI processes (the probe; the second run as nobody with the
// product's group, as the installed program runs) and the machine-wide
// update lock: while the first one's check runs, the second is turned away
// without a signal; once the first check has ended, or its process was
// killed, the second checks; a repair after a failed check holds the lock
// until it ended; a first process stopped with SIGSTOP passes the lock on
// once its lease ran out, as does one whose check gets nowhere (its lease is
// renewed by progress alone), and a check held up by a server that trickles
// its answers lets it go at the check's bound. Needs root; the lock lies in the
// shared lock folder of the test's own root prefix.
#include "gui/updater/tests/UpdaterTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A server on 127.0.0.1 that takes one connection and answers only when
// told: the first process's check stays inside its refresh meanwhile.
class HeldServer {
public:
    HeldServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(m_listener, 4) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~HeldServer()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }
    int port() const { return m_port; }
    bool accept(std::chrono::milliseconds limit)
    {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1)
            return false;
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_connection >= 0;
    }
    void answerNotFound()
    {
        const char reply[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(::send(m_connection, reply, sizeof reply - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof reply - 1));
        ::shutdown(m_connection, SHUT_WR);
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};

class Lumo2TwoUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a second user needs root";
        // Everything the second user reads lies in folders it may enter.
        ::chmod(m_dir.path().c_str(), 0755);
        for (const char* folder : {"root", "kora2", "home-nobody", "root/data-nobody"}) {
            const std::string path = m_dir.makeDirs(folder);
            ::chmod(path.c_str(), 0755);
        }
        ASSERT_EQ(::chown(m_dir.file("home-nobody").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(m_dir.file("root/data-nobody").c_str(), kNobody, kNobody), 0);
        ASSERT_TRUE(updatertest::writeGroupFile(m_dir.file("root")));
    }

    // `options` go to the probe first (its lease and check bound).
    std::unique_ptr<testsupport::Child> start(const std::string& name, const std::string& url, const char* mode,
                                              bool asNobody, const std::string& caFile,
                                              const std::string& sharedLog = std::string(),
                                              const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv;
        if (asNobody)
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                    "--regid=" + std::to_string(testsupport::kTestClientGid), "--clear-groups", "--", "/usr/bin/env",
                    "HOME=" + m_dir.file("home-nobody"), "XDG_DATA_HOME=/data-nobody"};
        argv.push_back(OMTEST_UPDATER_PROBE);
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {m_bundle, url, mode});
        if (!sharedLog.empty())
            argv.push_back(sharedLog);
        const std::map<std::string, std::string> env = {{"OMVPN_ROOT", m_dir.file("root")},
                                                        {"KORA_GLOBAL", m_dir.file("kora2")},
                                                        {"SSL_CERT_FILE", caFile},
                                                        {"TMPDIR", "/tmp"}};
        return std::make_unique<testsupport::Child>(argv, env, m_dir.file(name + ".out"));
    }

    // The test CA of `service` where the second user may read it.
    std::string caFileFor(const updatetest::UpdateService& service, const std::string& name = "ca.pem")
    {
        const std::string caFile = m_dir.file(name);
        EXPECT_TRUE(testsupport::writeFile(caFile, testsupport::readFile(service.caFile())));
        ::chmod(caFile.c_str(), 0644);
        return caFile;
    }

    testsupport::TempDir m_dir{"omvpn-two-users"};
    const std::string m_bundle = "com.example.updater-users-" + std::to_string(::getpid());
};

// The first user's check holds the lock until it ends, or until its process
// is killed with SIGKILL: the kernel lets go of the lock with it, and the
// other user's next check takes it.
TEST_F(Lumo2TwoUsers, TheSecondUserChecksOnceTheFirstIsDone)
{
    testsupport::TempDir work("omvpn-two-users-update");
    const updatetest::MadeUpdate update = updatetest::makeUpdate(work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the first killed" : "the first done");
        const std::string suffix = killed ? "-killed" : "-done";
        updatetest::UpdateService service(updatetest::offer(update));
        ASSERT_TRUE(service.running());
        const std::string caFile = caFileFor(service);

        HeldServer held;
        ASSERT_NE(held.port(), 0);
        auto first = start("first" + suffix, "http://127.0.0.1:" + std::to_string(held.port()) + "/upd/", "once",
                           false, caFile);
        ASSERT_TRUE(first->waitForOutput("Got global lock", 30s)) << first->output();
        ASSERT_TRUE(held.accept(30s)) << first->output();

        auto second = start("second" + suffix, service.url(), "until-done", true, caFile);
        ASSERT_TRUE(second->waitForOutput("Other instance is using lumo2", 30s)) << second->output();
        ASSERT_TRUE(second->waitForOutput("Other user has global lock already")) << second->output();
        EXPECT_FALSE(second->output().find("Got global lock") != std::string::npos);
        EXPECT_TRUE(service.targets().empty()) << "the second user reached the server while the first checked";

        if (killed) {
            first->kill(SIGKILL);
            ASSERT_FALSE(first->running());
        } else {
            // The first check ends (its refresh fails for good); its lock goes with it.
            held.answerNotFound();
            EXPECT_EQ(first->waitExit(60s), 0) << first->output();
            EXPECT_NE(first->output().find("signal checkFailed:1"), std::string::npos) << first->output();
        }
        EXPECT_EQ(second->waitExit(90s), 0) << second->output();
        const std::string out = second->output();
        EXPECT_NE(out.find("Got global lock"), std::string::npos) << out;
        EXPECT_NE(out.find("KORA2 verification succeeded"), std::string::npos) << out;
        EXPECT_NE(out.find("signal available"), std::string::npos) << out;
        EXPECT_EQ(out.find("signal checkFailed"), std::string::npos) << out;
        EXPECT_NE(out.find("/data-nobody/ombrix/Tavelo/update"), std::string::npos) << "the second user's own folder";
    }
}

// The first user's download no longer verifies; its repair fetches the
// package again from the server (slowly) while the other user keeps asking
// for the lock. The repair ends before the other user gets the lock: in the
// probes' shared log, the other user is refused while the repair runs and
// takes the lock only after it.
TEST_F(Lumo2TwoUsers, ARepairHoldsTheLockUntilItEnded)
{
    testsupport::TempDir work("omvpn-two-users-update");
    const updatetest::MadeUpdate update = updatetest::makeUpdate(work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    lumotest::Scenario scenario = updatetest::offer(update);
    scenario["/upd/f/" + update.digests.at("TaveloUpdate.zip")].delay = 6;
    updatetest::UpdateService service(scenario);
    ASSERT_TRUE(service.running());
    const std::string caFile = caFileFor(service);
    const std::string shared = m_dir.file("shared.log");
    ASSERT_TRUE(testsupport::writeFile(shared, ""));
    ::chmod(shared.c_str(), 0666);

    auto first = start("first", service.url(), "repair", false, caFile, shared);
    ASSERT_TRUE(first->waitForOutput("tampered", 60s)) << first->output();
    // Its second check has the lock: the other user starts asking.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const std::string out = first->output();
            return out.find("Got global lock", out.find("tampered")) != std::string::npos;
        },
        30s))
        << first->output();
    auto second = start("second", service.url(), "until-done", true, caFile, shared);
    EXPECT_EQ(first->waitExit(90s), 0) << first->output();
    EXPECT_EQ(second->waitExit(90s), 0) << second->output();
    EXPECT_NE(first->output().find("tryRepairBrokenUpdate: Repair succeeded:yes"), std::string::npos)
        << first->output();
    EXPECT_NE(second->output().find("signal available"), std::string::npos) << second->output();

    // Positions in the shared log of each user's lines.
    std::vector<std::string> lines;
    std::istringstream text(testsupport::readFile(shared));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    const auto find = [&](uid_t uid, const std::string& what, size_t from = 0) {
        const std::string prefix = std::to_string(uid) + " ";
        for (size_t at = from; at < lines.size(); ++at)
            if (lines[at].rfind(prefix, 0) == 0 && lines[at].find(what) != std::string::npos)
                return at;
        return lines.size();
    };
    const size_t repairStarts = find(0, "Detected broken downloaded content");
    const size_t repairEnds = find(0, "repairBrokenUpdates: Repair succeeded", repairStarts);
    const size_t taken = find(kNobody, "Got global lock");
    ASSERT_LT(repairEnds, lines.size()) << testsupport::readFile(shared);
    ASSERT_LT(taken, lines.size()) << testsupport::readFile(shared);
    EXPECT_LT(find(kNobody, "Other instance is using lumo2", repairStarts), repairEnds)
        << "the other user asked while the repair ran";
    EXPECT_GT(taken, repairEnds) << "the other user got the lock during the repair";
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The first user's check holds the lock while its server sends its answer a
// byte every 50 ms: the bytes that moved renew its lease of ten seconds (at
// the transport's progress reports, once a second; the answer's head, which
// counts for none, takes less than a lease), so the other user, asking
// every 100 ms, is turned away for two leases. The first process is stopped with SIGSTOP: its lease runs out and
// the other user's check takes the lock over and ends with the update. Let
// go on, the first finds the lock taken over, ends its check and says so.
TEST_F(Lumo2TwoUsers, AStoppedHolderPassesTheLockOnOnceItsLeaseRanOut)
{
    testsupport::TempDir work("omvpn-two-users-update");
    const updatetest::MadeUpdate update = updatetest::makeUpdate(work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    updatetest::UpdateService service(updatetest::offer(update));
    ASSERT_TRUE(service.running());
    const std::string caFile = caFileFor(service);
    const std::vector<std::string> lease = {"--lease-ms=10000"};
    const std::string list = "/upd/u;t=-";
    lumotest::Scenario scenario = updatetest::offer(update);
    ASSERT_EQ(scenario.count(list), 1u);
    scenario[list].body += std::string(2000, ' '); // white space a JSON document may hold
    scenario[list].trickle = 0.05;
    updatetest::UpdateService trickling(scenario);
    ASSERT_TRUE(trickling.running());
    const std::string tricklingCa = caFileFor(trickling, "trickling-ca.pem");

    auto first = start("first", trickling.url(), "once", false, tricklingCa, std::string(), lease);
    ASSERT_TRUE(first->waitForOutput("Got global lock", 30s)) << first->output();
    auto second = start("second", service.url(), "until-done", true, caFile, std::string(), lease);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return countOf(second->output(), "Other instance is using lumo2") >= 200 || !second->running(); }, 60s))
        << second->output();
    EXPECT_EQ(second->output().find("Got global lock"), std::string::npos) << "taken from a holder making progress";

    ASSERT_TRUE(first->stopAll()) << first->output();
    EXPECT_TRUE(second->waitForOutput("Got global lock", 30s)) << "the stopped holder kept the lock: "
                                                                << second->output();
    EXPECT_EQ(second->waitExit(90s), 0) << second->output();
    EXPECT_NE(second->output().find("signal available"), std::string::npos) << second->output();
    EXPECT_FALSE(service.targets().empty());

    first->signal(SIGCONT);
    EXPECT_EQ(first->waitExit(60s), 0) << first->output();
    EXPECT_NE(first->output().find("Another process took the global lock over"), std::string::npos)
        << first->output();
    EXPECT_NE(first->output().find("signal checkFailed"), std::string::npos) << first->output();
}

// The first user's check waits on a server that never answers: nothing
// moves, so its lease of three seconds is never renewed, however its
// process runs. Stopped for most of each lease and let go on for a moment
// in between (when a renewal by time would come), it loses the lock to the
// other user's check, which ends with the update; let go on for good, the
// first finds the lock taken over and ends its check.
TEST_F(Lumo2TwoUsers, AHolderWhoseCheckGetsNowherePassesTheLockOn)
{
    testsupport::TempDir work("omvpn-two-users-update");
    const updatetest::MadeUpdate update = updatetest::makeUpdate(work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    updatetest::UpdateService service(updatetest::offer(update));
    ASSERT_TRUE(service.running());
    const std::string caFile = caFileFor(service);
    const std::vector<std::string> lease = {"--lease-ms=3000"};

    HeldServer held;
    ASSERT_NE(held.port(), 0);
    auto first = start("first", "http://127.0.0.1:" + std::to_string(held.port()) + "/upd/", "once", false, caFile,
                       std::string(), lease);
    ASSERT_TRUE(first->waitForOutput("Got global lock", 30s)) << first->output();
    ASSERT_TRUE(held.accept(30s)) << first->output();
    auto second = start("second", service.url(), "until-done", true, caFile, std::string(), lease);
    ASSERT_TRUE(second->waitForOutput("Other instance is using lumo2", 30s)) << second->output();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            first->stopAll();
            const bool taken = second->waitForOutput("Got global lock", 2500ms);
            first->signal(SIGCONT);
            return taken || second->waitForOutput("Got global lock", 300ms);
        },
        45s, 1ms))
        << "a holder that got nowhere kept the lock: " << second->output();
    first->signal(SIGCONT);
    EXPECT_EQ(second->waitExit(90s), 0) << second->output();
    EXPECT_NE(second->output().find("signal available"), std::string::npos) << second->output();
    EXPECT_EQ(first->waitExit(60s), 0) << first->output();
    EXPECT_NE(first->output().find("Another process took the global lock over"), std::string::npos)
        << first->output();
}

// The first user's server sends one of its answers a byte every 200 ms (the
// updates list, a version's header, the archive: a minute and more each),
// so its check never stops making progress; the check's bound (5 s here)
// ends it all the same, and the other user, asking all along, gets the lock
// and its own check ends with the update.
TEST_F(Lumo2TwoUsers, ATricklingServerHoldsTheLockOnlyForTheChecksBound)
{
    testsupport::TempDir work("omvpn-two-users-update");
    const updatetest::MadeUpdate update = updatetest::makeUpdate(work.file("v1"), OMTEST_UPDATE_ROOT_KEY, "valid");
    const std::string padding(400, ' '); // white space a JSON document may hold
    const struct {
        const char* name;
        std::string target;
        std::string padding; // after a document's text
    } rows[] = {
        {"the updates list", "/upd/u;t=-", padding},
        {"the header", "/upd/h;t=stable;v=1;c=" + update.cookie, padding},
        {"the archive", "/upd/f/arch-stable-1", std::string()},
    };
    updatetest::UpdateService good(updatetest::offer(update));
    ASSERT_TRUE(good.running());
    const std::string goodCa = caFileFor(good, "good-ca.pem");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lumotest::Scenario scenario = updatetest::offer(update);
        ASSERT_EQ(scenario.count(row.target), 1u);
        scenario[row.target].body += row.padding;
        scenario[row.target].trickle = 0.2;
        updatetest::UpdateService trickling(scenario);
        ASSERT_TRUE(trickling.running());
        const std::string tricklingCa = caFileFor(trickling, "trickling-ca.pem");

        auto first = start("first", trickling.url(), "once", false, tricklingCa, std::string(),
                           {"--check-bound-ms=5000"});
        ASSERT_TRUE(first->waitForOutput("Got global lock", 30s)) << first->output();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const std::vector<std::string> targets = trickling.targets();
                return std::find(targets.begin(), targets.end(), row.target) != targets.end();
            },
            30s))
            << "the check never reached the trickled answer: " << first->output();
        auto second = start("second", good.url(), "until-done", true, goodCa);
        EXPECT_TRUE(second->waitForOutput("Other instance is using lumo2", 30s)) << second->output();
        EXPECT_TRUE(second->waitForOutput("Got global lock", 30s)) << "the trickle held the lock: " << first->output();
        EXPECT_EQ(second->waitExit(90s), 0) << second->output();
        EXPECT_NE(second->output().find("signal available"), std::string::npos) << second->output();

        EXPECT_EQ(first->waitExit(60s), 0) << first->output();
        EXPECT_NE(first->output().find("The update check ran past its bound"), std::string::npos) << first->output();
        EXPECT_NE(first->output().find("Failed:1"), std::string::npos) << first->output();
    }
}

} // namespace
