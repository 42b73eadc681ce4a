// Floods of event-listener registrations against the real helper: one
// admitted client naming its listener again and again on one connection,
// and root's client registering one on each of many connections, both at
// once. Each registration makes the helper connect to the listener, which
// costs it a socket and two threads for as long as it keeps the connection:
// so its threads and descriptors must stay within a small bound throughout,
// the engine's user and the administrator must be served meanwhile, and the
// listeners those two registered before must still get the next event.
#include "HelperUpdateFixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace helpertest {
namespace {

using nlohmann::json;

struct Load {
    long threads = 0;
    long descriptors = 0;
};

Load loadOf(pid_t pid)
{
    Load load;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream status(testsupport::readFile(proc + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            load.threads = std::stol(line.substr(8));
    std::error_code error;
    for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error))
        ++load.descriptors;
    return load;
}

// The most threads and descriptors a process held while it was watched,
// looked at every few milliseconds on a thread of its own.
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
                m_stopped.wait_for(lock, std::chrono::milliseconds(5));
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

class HelperListenerFloodTest : public HelperUpdateFixture {
protected:
    // The signed client as `uid`, with the arguments given; its output in
    // <name>.out.
    std::unique_ptr<testsupport::Child> client(const std::string& name, uid_t uid, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(),
                         uid == 0 ? std::string(OMTEST_CLIENT) : testsupport::setGidCopy(OMTEST_CLIENT));
        return std::make_unique<testsupport::Child>(asUser(uid, arguments), environment(), m_root.file(name + ".out"));
    }
    static size_t count(const std::string& text, const std::string& part)
    {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }
};

TEST_F(HelperListenerFloodTest, FloodsOfListenersKeepTheHelperBoundedAndOtherUsersServed)
{
    constexpr int kOnOneConnection = 1000;
    constexpr int kConnections = 300;
    // Far above what the helper holds when it keeps what it should (a few
    // dozen threads and some more descriptors for the connections a flood
    // has open at one moment and the listeners kept), far below what a
    // connection kept per registration costs (two threads and three
    // descriptors each, for the 1,300 registrations here: 2,600 and 3,900).
    // During the floods, two loaded cores also still hold some hundreds of
    // replaced listeners' connections whose threads are ending (at most 521
    // threads and 1,559 descriptors seen): the bound there is half of what
    // the kept connections would cost.
    constexpr long kThreadRoom = 600;
    constexpr long kDescriptorRoom = 1500;
    constexpr long kPeakThreadRoom = 1300;
    constexpr long kPeakDescriptorRoom = 1950;
    const std::string listener = "[\"listener\"]";
    start();
    const std::string good = package("good", "leaf", {"inter"});

    // Listeners of users who do not flood, registered before the floods.
    auto engine = client("engine", kServiceUid, {"addListenerEndPoint:", listener, "--events", "600"});
    auto admin = client("admin", kAdminUid, {"addListenerEndPoint:", listener, "--events", "600"});
    for (auto* other : {engine.get(), admin.get()})
        ASSERT_TRUE(other->waitForOutput("{\"listener\":\"connected\"}")) << other->output() << log();

    const pid_t helper = m_helper->pid();
    const Load before = loadOf(helper);
    PeakLoad peak(helper);
    auto oneConnection = client("one-connection", kPlainUid,
                                {"--repeat", std::to_string(kOnOneConnection), "addListenerEndPoint:", listener,
                                 "--event-count", "1", "--events", "600"});
    testsupport::RunResult many;
    std::thread manyConnections([&] {
        testsupport::RunOptions options;
        options.env = environment();
        // A few seconds on a quiet machine: the bound only ends a client
        // that hangs, within the test's own limit.
        options.timeout = 300s;
        many = testsupport::run({OMTEST_CLIENT, "--connections", std::to_string(kConnections), "addListenerEndPoint:",
                                 listener},
                                options);
    });
    // The engine's user and the administrator are answered while the floods
    // go on (and once more after them).
    int served = 0;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    bool flooding = true;
    while (flooding) {
        flooding = count(oneConnection->output(), "{\"listener\":\"connected\"}") < kOnOneConnection
                   && oneConnection->running() && std::chrono::steady_clock::now() < deadline;
        for (const uid_t uid : {kServiceUid, kAdminUid}) {
            EXPECT_TRUE(call(uid, "getVersionAndEndpointWithReply:", "[]").is_array()) << "uid " << uid;
            ++served;
        }
        if (HasFailure())
            break;
    }
    manyConnections.join();
    const Load most = peak.stop();
    const Load after = loadOf(helper);
    std::cout << "[ load     ] before " << before.threads << " threads, " << before.descriptors
              << " descriptors; at most " << most.threads << ", " << most.descriptors << "; after " << after.threads
              << ", " << after.descriptors << "; " << served << " calls served meanwhile" << std::endl;

    EXPECT_EQ(count(oneConnection->output(), "{\"listener\":\"connected\"}"), static_cast<size_t>(kOnOneConnection))
        << "every registration reached the listener";
    EXPECT_EQ(many.exitCode, 0) << many.out << many.err;
    EXPECT_LE(most.threads, before.threads + kPeakThreadRoom);
    EXPECT_LE(most.descriptors, before.descriptors + kPeakDescriptorRoom);
    EXPECT_LE(after.threads, before.threads + kThreadRoom);
    EXPECT_LE(after.descriptors, before.descriptors + kDescriptorRoom);

    // The listeners registered before are still there: the engine hands
    // over an update, and each of them hears of it, as does the flooding
    // client's last registration.
    EXPECT_EQ(call(kServiceUid, kUpdate, "[\"" + good + "\", \"\", " + std::to_string(kAdminUid) + "]"),
              json::array({true}))
        << log();
    for (auto* kept : {engine.get(), admin.get(), oneConnection.get()})
        EXPECT_TRUE(kept->waitForOutput("\"event\":\"aboutToInstallUpdate\"", 60s)) << kept->output();
}

} // namespace
} // namespace helpertest
