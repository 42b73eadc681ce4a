// Two users' GUI processes (the probe; the second run as nobody with the
// product's group, as the installed program runs) and the machine-wide
// update lock: while the first one's check runs, the second is turned away
// without a signal; once the first check has ended, or its process was
// killed, the second checks; a repair after a failed check holds the lock
// until it ended. Needs root; the lock lies in the shared lock folder of the
// test's own root prefix.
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

    std::unique_ptr<testsupport::Child> start(const std::string& name, const std::string& url, const char* mode,
                                              bool asNobody, const std::string& caFile,
                                              const std::string& sharedLog = std::string())
    {
        std::vector<std::string> argv;
        if (asNobody)
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                    "--regid=" + std::to_string(testsupport::kTestClientGid), "--clear-groups", "--", "/usr/bin/env",
                    "HOME=" + m_dir.file("home-nobody"), "XDG_DATA_HOME=/data-nobody"};
        argv.insert(argv.end(), {OMTEST_UPDATER_PROBE, m_bundle, url, mode});
        if (!sharedLog.empty())
            argv.push_back(sharedLog);
        const std::map<std::string, std::string> env = {{"OMVPN_ROOT", m_dir.file("root")},
                                                        {"KORA_GLOBAL", m_dir.file("kora2")},
                                                        {"SSL_CERT_FILE", caFile},
                                                        {"TMPDIR", "/tmp"}};
        return std::make_unique<testsupport::Child>(argv, env, m_dir.file(name + ".out"));
    }

    // The test CA of `service` where the second user may read it.
    std::string caFileFor(const updatetest::UpdateService& service)
    {
        const std::string caFile = m_dir.file("ca.pem");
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

} // namespace
