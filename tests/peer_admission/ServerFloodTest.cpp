// Floods of connections against the real helper (as root) and the real
// engine (as its service user), from one user and from two, each with the
// client the product installs set-group-ID, so the servers admit every one
// of them: a connection a server holds costs it a thread and a few
// descriptors for as long as it lasts. Each server holds a bounded number of
// connections per user (and in all) and refuses the rest as they come, so
// its threads, descriptors and memory stay within that bound throughout and
// go back once the floods end; meanwhile another user's call is answered
// within a second, and the engine is still served by the helper.
#include "tests/peer_admission/PeerAdmissionFixture.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

// What the servers hold of one user and in all (the helper over its two
// listeners together).
constexpr long kPerUser = 64;
// What each flooding user tries to hold: several times that.
constexpr int kFlood = 300;
// The flooding users and the user whose calls must be answered meanwhile:
// plain users, "nobody" and two of the prefix's own accounts.
constexpr uid_t kFloodingUid = 65534;
constexpr uid_t kSecondFloodingUid = 54323;
constexpr uid_t kOtherUid = 54322;
// The engine's and the helper's threads and descriptors for one connection
// at most (a reader, at times a handler's thread; the socket, the pinned
// peer and what reading it takes).
constexpr long kThreadsPerConnection = 2;
constexpr long kDescriptorsPerConnection = 5;
// Room above the bounds for what a server does meanwhile.
constexpr long kThreadSlack = 48;
constexpr long kDescriptorSlack = 64;
// Memory a server may keep after a flood, and use during one, above what it
// used before (about 80 MB for 1,500 connections kept without a bound).
constexpr long kKeptKb = 12 * 1024;
// What a server may keep after a flood beside that: a connection of each
// user that came, and the engine's of the helper once it started.
constexpr long kThreadsKept = 16;
constexpr long kDescriptorsKept = 32;
constexpr long kUsedDuringKb = 40 * 1024;

struct Load {
    long threads = 0;
    long descriptors = 0;
    long rssKb = 0;
};

Load loadOf(pid_t pid)
{
    Load load;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream status(readFile(proc + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            load.threads = std::stol(line.substr(8));
        else if (line.rfind("VmRSS:", 0) == 0)
            load.rssKb = std::stol(line.substr(6));
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error))
        ++load.descriptors;
    return load;
}

// The most a process held while it was watched, looked at every few
// milliseconds on a thread of its own.
class PeakLoad {
public:
    explicit PeakLoad(pid_t pid) : m_pid(pid)
    {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stop) {
                const Load now = loadOf(m_pid);
                m_peak.threads = std::max(m_peak.threads, now.threads);
                m_peak.descriptors = std::max(m_peak.descriptors, now.descriptors);
                m_peak.rssKb = std::max(m_peak.rssKb, now.rssKb);
                m_stopped.wait_for(lock, 5ms);
            }
        });
    }
    ~PeakLoad() { stop(); }
    Load stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    const pid_t m_pid;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    Load m_peak;
    std::thread m_thread;
};

std::ostream& operator<<(std::ostream& out, const Load& load)
{
    return out << load.threads << " threads, " << load.descriptors << " descriptors, " << load.rssKb << " kB";
}

class ServerFloodTest : public PeerAdmissionFixture {
protected:
    void SetUp() override
    {
        PeerAdmissionFixture::SetUp();
        if (IsSkipped())
            return;
        // Users the servers know, beside nobody.
        for (const uid_t uid : {kSecondFloodingUid, kOtherUid}) {
            const std::string id = std::to_string(uid);
            for (const char* table : {"etc/passwd", "etc/group"}) {
                std::ofstream out(m_root.file(table), std::ios::app);
                out << (table[4] == 'p' ? "user" + id + ":x:" + id + ":" + id + "::/nonexistent:/usr/sbin/nologin\n"
                                        : "user" + id + ":x:" + id + ":\n");
            }
        }
        startHelper();
        startEngine();
    }

    // A user's client holding kFlood connections to the target's server.
    std::unique_ptr<Child> flood(const Target& target, uid_t uid)
    {
        const std::string name = std::string(target.name) + "-flood-" + std::to_string(uid);
        return std::make_unique<Child>(
            asUser(uid, {setGidCopy(OMTEST_HELPER_CLIENT), "--service", serviceName(target), "--hold",
                         std::to_string(kFlood)}),
            m_env, m_root.file(name + ".out"));
    }
    // What a flooding client printed once it knew how each of its
    // connections was taken (null until then).
    static json verdict(const Child& client)
    {
        std::istringstream lines(client.output());
        for (std::string line; std::getline(lines, line);) {
            const json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("held"))
                return parsed;
        }
        return nullptr;
    }
    // How long (ms) `uid`'s call to the target took, from before its client
    // connected until the answer; -1 when it was not answered.
    long callTime(const Target& target, uid_t uid)
    {
        std::vector<std::string> argv;
        if (target.engine)
            argv = {setGidCopy(OMTEST_CLIENT), "--service", OMTEST_SERVICE_NAME, "--no-init", "--timed", "--request",
                    kRequest};
        else
            argv = {setGidCopy(OMTEST_HELPER_CLIENT), "--service", OMTEST_HELPER_NAME, "--timed", kHelperCall, "[]"};
        RunOptions options;
        options.env = m_env;
        options.timeout = 120s;
        const RunResult result = run(asUser(uid, argv), options);
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            const json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("reply") && parsed.contains("ms"))
                return parsed["ms"].get<long>();
        }
        const std::string log = engineLog();
        ADD_FAILURE() << "uid " << uid << " not answered by " << target.name << ": " << result.out << result.err
                      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        return -1;
    }
    // The engine starts its service for a client, which takes the helper:
    // true when the client was told it is served.
    bool engineServedByHelper(uid_t uid)
    {
        RunOptions options;
        options.env = m_env;
        options.timeout = 300s;
        const RunResult result = run(asUser(uid, {setGidCopy(OMTEST_CLIENT), "--service", OMTEST_SERVICE_NAME,
                                                  "--time-limit", "240"}),
                                     options);
        EXPECT_NE(result.out.find("{\"init\":true}"), std::string::npos) << result.out << result.err << engineLog();
        return result.out.find("{\"init\":true}") != std::string::npos;
    }
    pid_t serverPid(const Target& target) const { return target.engine ? m_engine->pid() : m_helper->pid(); }
};

TEST_F(ServerFloodTest, FloodsOfConnectionsKeepEachServerBoundedAndOtherUsersServed)
{
    // The helper first: the engine, started but not yet asked to serve,
    // takes the helper for its first client while the helper is flooded.
    const Target targets[] = {{"helper", false, kPlainUid}, {"engine", true, kPlainUid}};
    bool engineStarted = false;
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const pid_t server = serverPid(target);
        for (const std::vector<uid_t>& flooders : {std::vector<uid_t>{kFloodingUid},
                                                   std::vector<uid_t>{kFloodingUid, kSecondFloodingUid}}) {
            SCOPED_TRACE(std::to_string(flooders.size()) + " flooding users");
            const Load before = loadOf(server);
            PeakLoad peak(server);
            std::vector<std::unique_ptr<Child>> clients;
            for (const uid_t uid : flooders)
                clients.push_back(flood(target, uid));
            for (const auto& client : clients) {
                ASSERT_TRUE(waitUntil([&] { return !verdict(*client).is_null(); }, 240s)) << client->output();
                const json taken = verdict(*client);
                // All a user may hold, and no more.
                EXPECT_EQ(taken["held"].get<long>(), kPerUser) << taken;
                EXPECT_EQ(taken["undecided"].get<long>(), 0) << taken;
            }
            // While the floods hold what they were given, another user is
            // answered within a second, and by the helper the engine's user
            // too; the engine is served by the helper.
            for (int n = 0; n < 3; ++n) {
                const long ms = callTime(target, kOtherUid);
                EXPECT_GE(ms, 0);
                EXPECT_LT(ms, 1000) << "uid " << kOtherUid;
            }
            if (!target.engine) {
                const long ms = callTime(target, kServiceUid);
                EXPECT_GE(ms, 0);
                EXPECT_LT(ms, 1000) << "the engine's user";
                if (!engineStarted)
                    engineStarted = engineServedByHelper(kOtherUid);
            }
            const Load during = peak.stop();
            const long connections = kPerUser * static_cast<long>(flooders.size());
            std::cout << "[ load     ] " << target.name << ", " << flooders.size() << " flooding users: before "
                      << before << "; at most " << during << std::endl;
            EXPECT_LE(during.threads, before.threads + connections * kThreadsPerConnection + kThreadSlack);
            EXPECT_LE(during.descriptors,
                      before.descriptors + connections * kDescriptorsPerConnection + kDescriptorSlack);
            if (!kSanitized) {
                EXPECT_LE(during.rssKb, before.rssKb + kUsedDuringKb);
            }

            // The floods end: what their connections took goes back (beside
            // what the engine keeps of the helper since it started).
            clients.clear();
            Load after;
            const bool back = waitUntil(
                [&] {
                    after = loadOf(server);
                    return after.threads <= before.threads + kThreadsKept
                           && after.descriptors <= before.descriptors + kDescriptorsKept
                           && (kSanitized || after.rssKb <= before.rssKb + kKeptKb);
                },
                60s);
            std::cout << "[ load     ] " << target.name << " after the floods: " << after << std::endl;
            EXPECT_TRUE(back) << "before " << before << "; after " << after;
        }
    }
    EXPECT_TRUE(engineStarted);
    // Refusals were logged, at a bounded rate.
    const std::string log = engineLog();
    EXPECT_NE(log.find("too many connections of this user (64)"), std::string::npos);
    size_t lines = 0;
    for (size_t at = log.find("too many connections"); at != std::string::npos;
         at = log.find("too many connections", at + 1))
        ++lines;
    EXPECT_LT(lines, 200u) << "each flood is refused " << kFlood - kPerUser << " times";
}

} // namespace
