// omvpn-upstream as the agent of each user: two users' agents side by side
// (run as those users with setpriv), each taking its own user's events into
// its own cache; root reaching a user's agent as the helper tool does, and
// admitted by the product's group, never by being root nor by a program it
// shows. Uploads go to a loopback port that refuses them, so every event
// stays in the cache of the agent that took it.
#include "tests/upstream/UpstreamFixture.h"

#include "tests/support/LoopbackPort.h"

#include <filesystem>

namespace upstreamtest {
namespace {

// Two accounts every Debian system has, so the agents' users are real.
constexpr uid_t kAlice = 65534;
constexpr uid_t kBob = 1;

class UpstreamUsers : public UpstreamFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "runs the agents as other users";
        UpstreamFixture::SetUp();
        ASSERT_GT(m_refusing.port(), 0);
        setSetting("DPUrl", "string", "127.0.0.1:" + std::to_string(m_refusing.port()));
        // The system's log folder is root's, as an installation leaves it;
        // each user's agent logs in that user's own folder.
        std::filesystem::create_directories(m_root.file("var/log/ombrix"));
        ::chmod(m_root.file("var/log/ombrix").c_str(), 0755);
        for (uid_t user : {kAlice, kBob}) {
            for (const std::string& folder : {runtimeDir(user), home(user)}) {
                std::filesystem::create_directories(m_root.file(folder.substr(1)));
                ASSERT_EQ(::chown(m_root.file(folder.substr(1)).c_str(), user, user), 0);
                ::chmod(m_root.file(folder.substr(1)).c_str(), 0700);
            }
            m_userLogFolders.push_back(userLogFolder(user));
        }
    }

    static std::string runtimeDir(uid_t user) { return "/run/user/" + std::to_string(user); }
    static std::string home(uid_t user) { return "/home/u" + std::to_string(user); }
    std::map<std::string, std::string> userEnv(uid_t user) const
    {
        auto env = m_env;
        env["XDG_RUNTIME_DIR"] = runtimeDir(user);
        env["XDG_DATA_HOME"] = home(user) + "/data";
        env["XDG_CONFIG_HOME"] = home(user) + "/config";
        env["XDG_STATE_HOME"] = home(user) + "/state";
        return env;
    }
    std::string userLogFolder(uid_t user) const { return m_root.path() + home(user) + "/state/ombrix/log"; }
    static std::vector<std::string> asUser(uid_t user, std::vector<std::string> argv)
    {
        const std::string id = std::to_string(user);
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        return argv;
    }
    std::string userSocket(uid_t user) const
    {
        return m_root.path() + runtimeDir(user) + "/ombrix/omvpn-upstream." + customizationValue("config") + ".sock";
    }
    std::string userCache(uid_t user) const
    {
        return m_root.path() + home(user) + "/data/ombrix/" + customizationValue("SupportFolder")
            + "/upstream/DataPipeline.cache";
    }

    void startUserAgent(uid_t user)
    {
        auto env = userEnv(user);
        env["LD_LIBRARY_PATH"] = std::string(OMTEST_VARIANTS) + "/admits/lib";
        m_agents[user] = std::make_unique<Child>(asUser(user, {OMTEST_UPSTREAM}), env,
                                                 m_root.file("agent-" + std::to_string(user) + ".out"));
        ASSERT_TRUE(waitUntil([&] { struct stat s; return ::stat(userSocket(user).c_str(), &s) == 0; }, 20s))
            << m_agents[user]->output() << agentLog();
        struct stat info {};
        ASSERT_EQ(::lstat(userSocket(user).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user) << "the agent runs as its user";
    }

    // The test client in analytics mode with one forced event carrying
    // `marker`, run as `runAs`, for the agent of `agentUser`. The client is
    // the installed one (set-group-ID) unless `program` names another.
    testsupport::RunResult send(uid_t runAs, uid_t agentUser, const std::string& marker,
                                const std::string& program = testsupport::setGidCopy(OMTEST_CLIENT)) const
    {
        std::vector<std::string> argv{program, "--analytics", "omvpn-upstream." + customizationValue("config")};
        if (runAs != agentUser)
            argv.insert(argv.end(), {"--user", std::to_string(agentUser)});
        const auto event = action("optin", {{"m", marker}});
        argv.insert(argv.end(), event.begin(), event.end());
        testsupport::RunOptions options;
        options.env = runAs == 0 ? m_env : userEnv(runAs);
        options.timeout = 30s;
        return testsupport::run(runAs == 0 ? argv : asUser(runAs, argv), options);
    }
    bool cached(uid_t user, const std::string& marker) const
    {
        return readFile(userCache(user)).find(marker) != std::string::npos;
    }
    bool waitCached(uid_t user, const std::string& marker) const
    {
        return waitUntil([&] { return cached(user, marker); }, 20s);
    }

    testsupport::RefusingLoopbackPort m_refusing;
    std::map<uid_t, std::unique_ptr<Child>> m_agents;
};

// Each agent logs into a file of its user's own, in that user's log folder;
// nothing of theirs lands in the system's folder, which only root writes.
TEST_F(UpstreamUsers, EachUsersAgentLogsIntoItsUsersOwnFile)
{
    startUserAgent(kAlice);
    startUserAgent(kBob);
    for (uid_t user : {kAlice, kBob}) {
        SCOPED_TRACE(user);
        ASSERT_TRUE(waitUntil([&] { return countOf(logsIn(userLogFolder(user)), "Starting XPC service") == 1; }, 20s))
            << m_agents[user]->output() << agentLog();
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(userLogFolder(user)))
            files.push_back(entry.path().string());
        ASSERT_EQ(files.size(), 1u);
        struct stat info {};
        ASSERT_EQ(::lstat(files[0].c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, user);
    }
    EXPECT_EQ(countOf(logsIn(m_root.file("var/log/ombrix")), "Starting XPC service"), 0u);
}

TEST_F(UpstreamUsers, EachUsersEventsStayWithThatUsersAgent)
{
    startUserAgent(kAlice);
    startUserAgent(kBob);
    const auto alice = send(kAlice, kAlice, "from alice");
    ASSERT_EQ(alice.exitCode, 0) << alice.out << alice.err;
    const auto bob = send(kBob, kBob, "from bob");
    ASSERT_EQ(bob.exitCode, 0) << bob.out << bob.err;
    ASSERT_TRUE(waitCached(kAlice, "from alice")) << agentLog();
    ASSERT_TRUE(waitCached(kBob, "from bob")) << agentLog();
    EXPECT_FALSE(cached(kAlice, "from bob"));
    EXPECT_FALSE(cached(kBob, "from alice"));

    // Each cache is its user's alone.
    for (uid_t user : {kAlice, kBob}) {
        struct stat info {};
        ASSERT_EQ(::stat(userCache(user).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user);
        EXPECT_EQ(info.st_mode & 0077, 0u);
    }
    // Alice cannot reach Bob's agent: his run folder is closed to her, and
    // an agent that is not hers would not get her events anyway.
    const auto intruder = send(kAlice, kBob, "alice at bob's");
    EXPECT_EQ(intruder.exitCode, 1) << intruder.out;
    EXPECT_NE(intruder.out.find("\"connect\":\"error:"), std::string::npos) << intruder.out;
    EXPECT_EQ(countOf(agentLog(), "Invalid signature"), 0u) << agentLog();
    EXPECT_FALSE(cached(kBob, "alice at bob's"));
}

// The agent a user runs uploads what it took, its user's own events and
// root's (the helper tool's crash reports), to the receiver.
TEST_F(UpstreamUsers, AUsersAgentDeliversItsUsersAndRootsEventsToTheReceiver)
{
    startReceiver();
    useReceiver();
    startUserAgent(kAlice);
    for (uid_t client : {kAlice, uid_t(0)}) {
        const std::string marker = "delivered from " + std::to_string(client);
        const auto sent = send(client, kAlice, marker);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_TRUE(waitForEvent(marker)) << agentLog();
    }
    EXPECT_EQ(countOf(agentLog(), "Invalid signature"), 0u) << agentLog();
}

// The agent, run by its user, can look into neither root's processes nor the
// product's programs its user runs (set-group-ID, the kernel keeps them
// closed to their user): it knows a client by the group the kernel
// recorded at connect, and by nothing the client shows it.
TEST_F(UpstreamUsers, ClientsAreAdmittedByTheirGroupAndNotByAProgramTheyShow)
{
    startUserAgent(kAlice);
    struct Row {
        const char* name;
        uid_t runAs;
        std::string program;
        bool admitted;
    };
    const Row rows[] = {
        {"root's client as built", 0, OMTEST_CLIENT, false},
        {"root's client installed", 0, testsupport::setGidCopy(OMTEST_CLIENT), true},
        {"alice's client as built", kAlice, OMTEST_CLIENT, false},
        {"alice's client installed", kAlice, testsupport::setGidCopy(OMTEST_CLIENT), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto sent = send(row.runAs, kAlice, row.name, row.program);
        if (row.admitted) {
            EXPECT_TRUE(waitCached(kAlice, row.name)) << sent.out << agentLog();
        }
    }
    // A program of Alice's that closed itself shows the agent the signed
    // client it does not run.
    testsupport::RunOptions options;
    options.env = userEnv(kAlice);
    const auto shown = testsupport::run(
        asUser(kAlice, {"/usr/bin/python3", OMTEST_PRESENT_PROGRAM, userSocket(kAlice), OMTEST_CLIENT, "shown"}),
        options);
    EXPECT_NE(shown.out.find("presenter: not admitted"), std::string::npos) << shown.out << shown.err;
    for (const Row& row : rows)
        EXPECT_EQ(cached(kAlice, row.name), row.admitted) << row.name;
    EXPECT_FALSE(cached(kAlice, "shown"));
    // Each peer's refusal was logged once: root's, and Alice's two.
    const std::string group = testsupport::clientGroupNameFor(customizationValue("config"));
    EXPECT_EQ(countOf(agentLog(), "uid 0 gid 0: it does not run as the group " + group), 1u) << agentLog();
    EXPECT_EQ(countOf(agentLog(), "uid 65534 gid 65534: it does not run as the group " + group), 1u) << agentLog();
}

} // namespace
} // namespace upstreamtest
