// openvpn through the real helper: a signed client running as the engine's
// service user launches it and hands it its configuration, or a text with
// directives hidden from a laxer check; the helper (as root) runs inside a
// network namespace of the test's own, from a copy of the framework at its
// installed place in the test's root prefix, so each test may take away or
// change the openvpn copy it carries.
#include "tests/helper_start/HelperProcessFixture.h"
#include "tests/netns/NetNamespace.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace helpertest {
namespace {

const char* kLaunch = "launchVpnWithAuthorization:reply:";
const char* kConfigure = "setOpenVpnConfig:authorization:reply:";
const char* kEnable =
    "enableKillSwitch:withAllowedAddresses:andDnsBypassAllowed:andIsInitial:andIsLoweredProtection:andIsIkev2InUse:reply:";
const char* kStatus = "getKillSwitchStatusWithReply:";
// The authorization data the commands take and do not examine.
const char* kAuthorization = "\"00\"";

// Clients that launch openvpn at the same time wait behind one another for
// every call (the helper runs one openvpn command at a time). A storm of 8
// clients takes some 10 seconds on two busy cores and 30 on a machine three
// times oversubscribed; their bounds only end a client that hangs, far
// beyond that on a much busier machine, so that the storm is judged by what
// it shows, never by the time it took.
constexpr std::chrono::seconds kContendingClientLimit{300};
const std::string kContendingCallLimit = "120";

// Listens on the service user's management socket as the engine does, and
// prints what openvpn sends until it asks to be released from its hold. The
// connection stays open, so openvpn waits on.
const char* kManagementPeer = R"(
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(1)
server.settimeout(60)
peer, _ = server.accept()
peer.settimeout(60)
seen = b''
while b'>HOLD:' not in seen:
    piece = peer.recv(4096)
    if not piece:
        break
    seen += piece
print(seen.decode(errors='replace'), flush=True)
peer.recv(1)
)";

std::string link(const std::string& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The targets of a process's open descriptors.
std::vector<std::string> descriptors(int pid)
{
    std::vector<std::string> targets;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return targets;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            targets.push_back(std::string(entry->d_name) + " " + link(folder + "/" + entry->d_name));
    ::closedir(dir);
    return targets;
}

bool alive(int pid)
{
    // A zombie still answers kill(0); its state letter tells.
    const std::string status = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

// The live processes that run `program`.
std::vector<int> running(const std::string& program)
{
    std::vector<int> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* entry = ::readdir(dir)) {
        const int pid = std::atoi(entry->d_name);
        if (pid > 0 && link("/proc/" + std::to_string(pid) + "/exe") == program && alive(pid))
            pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

std::string quoted(const std::string& text)
{
    return nlohmann::json(text).dump();
}

// Watches the process table for processes running `program` and keeps the
// most it saw alive at one moment. A pass lists the live ones, then looks at
// each again: those still alive at that second look were all alive when the
// pass reached the last of them (each was alive before and after that
// moment, and an ended process does not come back), so a count is never a
// mere overlap of the pass with processes that came and went one by one.
class SimultaneousWatch {
public:
    explicit SimultaneousWatch(std::string program) : m_program(std::move(program)), m_thread([this] { watch(); }) {}
    ~SimultaneousWatch() { stop(); }
    SimultaneousWatch(const SimultaneousWatch&) = delete;
    SimultaneousWatch& operator=(const SimultaneousWatch&) = delete;

    // Ends the watch; the most seen alive at one moment.
    size_t stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_stopped.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_most;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            lock.unlock();
            size_t together = 0;
            for (const int pid : running(m_program))
                if (link("/proc/" + std::to_string(pid) + "/exe") == m_program && alive(pid))
                    ++together;
            lock.lock();
            m_most = std::max(m_most, together);
            // The next pass after a short breath, or none once stopped.
            m_stopped.wait_for(lock, 5ms, [&] { return m_done; });
        }
    }

    const std::string m_program;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_done = false;
    size_t m_most = 0;
    std::thread m_thread; // last: it uses everything above
};

class HelperOpenVpnTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_ns.ok());
        // The framework as the helper finds it: its library (loaded from its
        // installed place before the build's), the engine executable it
        // insists on, and the signed openvpn.
        const std::string script = "mkdir -p '" + helpers() + "' && cp '" OMTEST_FRAMEWORK_LIBRARY "' '"
                                   + frameworkFolder() + "/' && : > '" + helpers() + "/omvpn-service' && cp '"
                                   OMTEST_OPENVPN "' '" OMTEST_OPENVPN ".sig' '" + helpers() + "/' && mkdir -p '"
                                   + managementFolder() + "'";
        ASSERT_EQ(std::system(script.c_str()), 0);
        testsupport::writeFile(m_root.file("etc/resolv.conf"), "nameserver 192.0.2.53\n");
        m_helper = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_ns.name(), OMTEST_HELPER},
            environment(), m_root.file("helper.out"));
        ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
        // `ip netns exec` becomes the helper: descriptors of this pid are the helper's.
        ASSERT_NE(link("/proc/" + std::to_string(m_helper->pid()) + "/exe").find("omvpn-service-helper"),
                  std::string::npos);
    }
    void TearDown() override
    {
        HelperProcessFixture::TearDown();
        // No openvpn of the helper outlives the test, also when it failed:
        // the copy in this prefix runs for this test's helper alone.
        const std::string openvpn = helpers() + "/openvpn";
        for (const int pid : running(openvpn))
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(testsupport::waitUntil([&] { return running(openvpn).empty(); }, 10s));
    }

    std::string frameworkFolder() const { return m_root.path() + OMTEST_FRAMEWORK_PATH "/Versions/A"; }
    std::string helpers() const { return frameworkFolder() + "/Helpers"; }
    std::string managementFolder() const { return m_root.file("var/lib/omvpn/" + serviceUserName()); }
    std::string managementSocket() const { return managementFolder() + "/omvpn-vpn-socket"; }

    // The reply of the nth call of `selector` in the client's output.
    static nlohmann::json reply(const testsupport::RunResult& result, const std::string& selector, int nth = 0)
    {
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            const auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.value("selector", "") == selector && nth-- == 0)
                return parsed.contains("reply") ? parsed["reply"] : nlohmann::json();
        }
        return nlohmann::json();
    }
    int launch()
    {
        const auto result = runClient(kServiceUid, {kLaunch, std::string("[") + kAuthorization + "]"});
        const auto answer = reply(result, kLaunch);
        EXPECT_TRUE(answer.is_array() && answer.size() == 1 && answer[0].is_number_integer())
            << result.out << result.err << log();
        return answer.is_array() && answer.size() == 1 && answer[0].is_number_integer() ? answer[0].get<int>() : -2;
    }
    nlohmann::json configure(const std::string& text)
    {
        const auto result = runClient(kServiceUid, {kConfigure, "[" + quoted(text) + ", " + kAuthorization + "]"});
        return reply(result, kConfigure);
    }
    std::string ourTable() const
    {
        const auto listed = m_ns.exec({"nft", "list", "table", "inet", "omvpn_killswitch"});
        return listed.exitCode == 0 ? listed.out : "";
    }

    testsupport::NetNamespace m_ns;
};

TEST_F(HelperOpenVpnTest, OpenVpnReadsItsWholeConfigurationAndNoWriteEndOfItsInputRemains)
{
    testsupport::Child management({"/usr/bin/python3", "-c", kManagementPeer, managementSocket()}, {},
                                  m_root.file("management.out"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::access(managementSocket().c_str(), F_OK) == 0; }, 20s));

    const int pid = launch();
    ASSERT_GT(pid, 0) << log();
    EXPECT_EQ(testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline"),
              helpers() + "/openvpn" + std::string("\0--config\0stdin\0", 16));
    EXPECT_EQ(link("/proc/" + std::to_string(pid) + "/cwd"), helpers());

    const std::string config = "verb 3\ndev tun\nmanagement " + managementSocket()
                               + " unix\nmanagement-client\nmanagement-hold\n";
    EXPECT_EQ(configure(config), nlohmann::json::array({true})) << log();
    // openvpn only goes on to its management client once it has read the
    // end of its input: every write end of that pipe is closed.
    ASSERT_TRUE(management.waitForOutput(">HOLD:")) << management.output() << log();
    EXPECT_TRUE(logged("Wrote " + std::to_string(config.size()) + " bytes of config")) << log();

    const std::string input = link("/proc/" + std::to_string(pid) + "/fd/0");
    ASSERT_EQ(input.rfind("pipe:", 0), 0u) << input;
    std::vector<std::string> holders;
    for (const int holder : {static_cast<int>(m_helper->pid()), pid})
        for (const std::string& entry : descriptors(holder))
            if (entry.size() > input.size() && entry.compare(entry.size() - input.size(), input.size(), input) == 0)
                holders.push_back(std::to_string(holder) + ": " + entry);
    EXPECT_EQ(holders, std::vector<std::string>{std::to_string(pid) + ": 0 " + input})
        << "only openvpn's own standard input holds the pipe";

    // The input is closed: a second configuration cannot be written, and
    // openvpn is ended.
    EXPECT_EQ(configure(config), nlohmann::json::array({false})) << log();
    EXPECT_TRUE(logged("No stdio")) << log();
    EXPECT_TRUE(logged("Failed to send config")) << log();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(pid); }, 10s));
}

TEST_F(HelperOpenVpnTest, ARefusedDirectiveEndsOpenVpnAndSwitchesTheKillSwitchOff)
{
    const auto enabled = runClient(kServiceUid, {kEnable, "[true, [\"10.9.0.1\"], false, true, false, false]"});
    ASSERT_EQ(reply(enabled, kEnable), nlohmann::json::array({true})) << enabled.out << log();
    ASSERT_NE(ourTable(), "");

    const int pid = launch();
    ASSERT_GT(pid, 0) << log();
    const std::string marker = m_root.file("ran");
    EXPECT_EQ(configure("verb 3\ndev tun\nscript-security 2\nup \"/usr/bin/touch " + marker + "\"\n"),
              nlohmann::json::array({false}))
        << log();
    EXPECT_TRUE(logged("Refused openvpn configuration directive: up")) << log();
    EXPECT_TRUE(logged("Failed to configure openvpn")) << log();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(pid); }, 10s));
    EXPECT_EQ(ourTable(), "") << "the kill switch is off";
    const auto status = runClient(kServiceUid, {kStatus, "[]"});
    EXPECT_EQ(reply(status, kStatus), nlohmann::json::array({false})) << status.out;
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "openvpn never saw the text";
}

// A text whose <ca> openvpn ends early, on a line a laxer check reads as
// certificate data: the lines after it would be directives to openvpn (a
// library loaded into it as root, a root-owned log file where the sender
// chose) until a line openvpn reads as <cert> brings both back in step. The
// helper refuses the text: openvpn never reads it and is ended, the library
// never runs and no file appears.
TEST_F(HelperOpenVpnTest, DirectivesHiddenInsideACertificateAreRefusedAndNothingRuns)
{
    const std::string plugin = m_root.file("hidden-plugin.so");
    ASSERT_EQ(std::system(("cp '" OMTEST_MARKER_PLUGIN "' '" + plugin + "'").c_str()), 0);
    const std::string marker = plugin + ".loaded";
    const std::string hiddenLog = m_root.file("hidden.log");
    struct Row {
        const char* name;
        std::string end;   // ends <ca> for openvpn
        std::string again; // opens <cert> for openvpn
        std::string refused;
    };
    const Row rows[] = {
        {"a vertical tab before the tags", "\v</ca>", "\v<cert>", "line 3: byte 0x0b"},
        {"the closing tag in a line's second piece", std::string(255, 'A') + "</ca>", "\"<cert>\"",
         "line 3: longer than 254 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int pid = launch();
        ASSERT_GT(pid, 0) << log();
        const std::string text = "<ca>\nMIIB\n" + row.end + "\nlog " + hiddenLog + "\nplugin " + plugin + "\n" +
                                 row.again + "\n</ca>\n<cert>\nMIIC\n</cert>\nverb 3\ndev tun\nmanagement " +
                                 managementSocket() + " unix\nmanagement-client\n";
        EXPECT_EQ(configure(text), nlohmann::json::array({false})) << log();
        EXPECT_TRUE(logged("Refused openvpn configuration directive: " + row.refused)) << log();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alive(pid); }, 10s)) << "openvpn is ended";
        EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the hidden library ran inside openvpn";
        EXPECT_NE(::access(hiddenLog.c_str(), F_OK), 0) << "openvpn wrote the hidden log file";
    }
}

// Engine-role clients launching and stopping openvpn at the same time: every
// launch is answered with a running openvpn, each launch ends the one it
// replaces, and once the last stop has run no openvpn of the helper is left;
// the helper goes on answering.
TEST_F(HelperOpenVpnTest, LaunchesAndStopsOfSeveralClientsAtOnceLeaveNoOpenVpnAndAreAllAnswered)
{
    constexpr int kClients = 6;
    constexpr int kLaunches = 3;
    const std::string launchArguments = std::string("[") + kAuthorization + "]";
    std::vector<std::string> calls;
    for (int n = 0; n < kLaunches; ++n)
        calls.insert(calls.end(), {kLaunch, launchArguments});
    // stopVpn has no reply, and what a client sent is served only while it
    // holds its pid: the client stays for the reply to a call after it.
    calls.insert(calls.end(), {"stopVpn", "[]", kStatus, "[]"});

    calls.insert(calls.begin(), {"--call-limit", kContendingCallLimit});

    std::vector<testsupport::RunResult> results(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back(
            [&, c] { results[c] = runClient(kServiceUid, calls, OMTEST_CLIENT, kContendingClientLimit); });
    for (auto& client : clients)
        client.join();

    const std::string openvpn = helpers() + "/openvpn";
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        EXPECT_EQ(results[c].exitCode, 0) << "a call went unanswered\n" << results[c].out << results[c].err;
        for (int n = 0; n < kLaunches; ++n) {
            const auto answer = reply(results[c], kLaunch, n);
            const bool pid = answer.is_array() && answer.size() == 1 && answer[0].is_number_integer();
            EXPECT_TRUE(pid && answer[0].get<int>() > 0) << "launch " << n << " answered " << answer;
        }
    }
    // The stops run on the helper's task queue, after the replies.
    EXPECT_TRUE(testsupport::waitUntil([&] { return running(openvpn).empty(); }, 30s))
        << running(openvpn).size() << " openvpn left running\n" << log();

    const auto served = runClient(kServiceUid, {kStatus, "[]"});
    EXPECT_EQ(served.exitCode, 0) << served.out << served.err << log();
}

// A storm of launches: engine-role clients at once, round after round, each
// launching openvpn and handing it a configuration that keeps it running.
// Whoever's openvpn a launch replaces, configured or still waiting for its
// configuration, has ended by the time the launch answers, so the helper
// never runs two at once; and once stopVpn has run none is left. The copy
// of openvpn in this test's prefix runs for this test's helper alone, so
// the processes that run it are the helper's.
TEST_F(HelperOpenVpnTest, AStormOfLaunchesNeverRunsTwoOpenVpnAndAStopLeavesNone)
{
    constexpr int kClients = 8;
    constexpr int kRounds = 25;
    const std::string openvpn = helpers() + "/openvpn";
    // openvpn holds on this text: it waits on its management socket for a
    // release that never comes.
    const std::string config = "verb 3\ndev tun\nmanagement " + managementSocket() + " unix\nmanagement-hold\n";
    std::vector<std::string> calls;
    for (int n = 0; n < kRounds; ++n)
        calls.insert(calls.end(), {kLaunch, std::string("[") + kAuthorization + "]", kConfigure,
                                   "[" + quoted(config) + ", " + kAuthorization + "]"});

    calls.insert(calls.begin(), {"--call-limit", kContendingCallLimit});

    SimultaneousWatch watch(openvpn);
    const auto started = std::chrono::steady_clock::now();
    std::vector<testsupport::RunResult> results(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back(
            [&, c] { results[c] = runClient(kServiceUid, calls, OMTEST_CLIENT, kContendingClientLimit); });
    for (auto& client : clients)
        client.join();
    const auto rounds = std::chrono::steady_clock::now() - started;
    const size_t afterRounds = running(openvpn).size();
    const size_t together = watch.stop();

    // Every call is answered: each launch with the process id it got (or
    // its failure), each configuration with whether an openvpn took it.
    int launched = 0;
    int configured = 0;
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        EXPECT_FALSE(results[c].timedOut) << results[c].out << results[c].err;
        EXPECT_EQ(results[c].exitCode, 0) << "a call went unanswered\n" << results[c].out << results[c].err;
        for (int n = 0; n < kRounds; ++n) {
            const auto answer = reply(results[c], kLaunch, n);
            EXPECT_TRUE(answer.is_array() && answer.size() == 1 && answer[0].is_number_integer())
                << "launch " << n << " answered " << answer;
            launched += answer.is_array() && answer.size() == 1 && answer[0].is_number_integer()
                                && answer[0].get<int>() > 0
                            ? 1
                            : 0;
            // A configuration goes to the openvpn held when it comes, which
            // another client may have configured already (refused then).
            const auto taken = reply(results[c], kConfigure, n);
            EXPECT_TRUE(taken.is_array() && taken.size() == 1 && taken[0].is_boolean())
                << "configuration " << n << " answered " << taken;
            configured += taken == nlohmann::json::array({true}) ? 1 : 0;
        }
    }
    // The storm did run openvpn, and configured some.
    EXPECT_GT(launched, 0) << "no launch started an openvpn";
    EXPECT_GT(configured, 0) << "no configuration reached an openvpn";
    EXPECT_LE(together, 1u) << "openvpn processes of the helper running at one moment during the rounds";
    EXPECT_LE(afterRounds, 1u) << "openvpn processes of the helper running after the rounds";

    // stopVpn has no reply, and what a client sent is served only while it
    // holds its pid: the reply to a call after it shows the helper read it.
    const auto stop = runClient(kServiceUid, {"stopVpn", "[]", kStatus, "[]"});
    ASSERT_TRUE(reply(stop, kStatus).is_array()) << stop.out << stop.err << log();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::waitUntil([&] { return running(openvpn).empty(); }, 60s))
        << running(openvpn).size() << " openvpn of the helper left 60 s after stopVpn";
    const auto ms = [](std::chrono::steady_clock::duration span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    };
    std::cout << "[ storm    ] " << kClients << " clients x " << kRounds << " rounds in " << ms(rounds)
              << " ms; at most " << together << " openvpn at one moment, " << afterRounds << " after the rounds, "
              << launched << " launches started one, " << configured << " configurations taken; "
              << running(openvpn).size() << " left " << ms(std::chrono::steady_clock::now() - stopped)
              << " ms after stopVpn" << std::endl;
}

// openvpn appends to its own log at every connect. Once that log has
// reached the cap of the product's own logs, the helper rotates it before
// openvpn opens it: it becomes the one rotated copy, replacing the older
// one, and openvpn writes a new file. Below the cap it grows on.
TEST_F(HelperOpenVpnTest, OpenVpnsOwnLogIsRotatedOnceItReachesTheCapOfTheProductsLogs)
{
    constexpr off_t kCap = 4 * 1024 * 1024;
    const std::string file = m_root.file("var/log/ombrix/")
                             + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "SupportFolder")
                             + "/openvpn.log";
    const std::string rotated = file + ".1";
    const std::string openvpn = helpers() + "/openvpn";
    // openvpn logs its start, then holds on its management socket.
    const std::string config = "verb 3\ndev tun\nmanagement " + managementSocket()
                               + " unix\nmanagement-hold\nlog-append \"" + file + "\"\n";
    const std::string held = "Need hold release from management interface";
    const auto size = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_size : off_t(-1);
    };
    // The file's last bytes, where openvpn's newest lines are.
    const auto tail = [&](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(std::max<off_t>(0, size(path) - 64 * 1024));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Row {
        const char* name;
        off_t size;
        bool rotated;
    };
    const Row rows[] = {
        {"below the cap", kCap - 1, false},
        {"at the cap", kCap, true},
        {"past the cap", kCap + 64 * 1024, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No openvpn holds the files while they are laid out.
        const auto stop = runClient(kServiceUid, {"stopVpn", "[]", kStatus, "[]"});
        ASSERT_TRUE(reply(stop, kStatus).is_array()) << stop.out << stop.err << log();
        ASSERT_TRUE(testsupport::waitUntil([&] { return running(openvpn).empty(); }, 20s));
        const std::string marker = std::string("earlier connects: ") + row.name + "\n";
        ASSERT_TRUE(testsupport::writeFile(file, marker));
        ASSERT_EQ(::truncate(file.c_str(), row.size), 0);
        ASSERT_TRUE(testsupport::writeFile(rotated, "the older copy\n"));

        ASSERT_GT(launch(), 0) << log();
        ASSERT_EQ(configure(config), nlohmann::json::array({true})) << log();
        ASSERT_TRUE(testsupport::waitUntil([&] { return tail(file).find(held) != std::string::npos; }, 30s))
            << tail(file) << log();

        const std::string current = testsupport::readFile(file);
        if (row.rotated) {
            EXPECT_EQ(size(rotated), row.size) << "the full log is the rotated copy, as it was";
            EXPECT_EQ(testsupport::readFile(rotated).rfind(marker, 0), 0u);
            EXPECT_EQ(current.find("earlier connects"), std::string::npos) << "openvpn writes a new file";
            EXPECT_LT(current.size(), 64u * 1024) << "openvpn writes a new file";
            EXPECT_TRUE(logged("Rotated openvpn log " + file)) << log();
        } else {
            EXPECT_EQ(current.rfind(marker, 0), 0u) << "openvpn appends to the log below the cap";
            EXPECT_GT(size(file), row.size);
            EXPECT_EQ(testsupport::readFile(rotated), "the older copy\n");
        }
    }
}

TEST_F(HelperOpenVpnTest, AMissingOrChangedOpenVpnIsNotStarted)
{
    const std::string openvpn = helpers() + "/openvpn";
    struct Row {
        const char* name;
        std::string change; // shell command
        std::string logged;
    };
    const Row rows[] = {
        {"missing", "rm -f '" + openvpn + "'", "openvpn not found: " + openvpn},
        {"changed after signing", "cp '" OMTEST_OPENVPN "' '" + openvpn + "' && printf x >> '" + openvpn + "'",
         "openvpn signature is invalid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(std::system(row.change.c_str()), 0);
        const size_t before = log().size();
        const auto loggedNow = [&](const std::string& text) { return log().find(text, before) != std::string::npos; };
        EXPECT_EQ(launch(), 0) << log();
        EXPECT_TRUE(loggedNow(row.logged)) << log();
        EXPECT_TRUE(loggedNow("Failed to launch openvpn at " + openvpn)) << log();
        // No process is held: a configuration finds no openvpn.
        EXPECT_EQ(configure("verb 3\n"), nlohmann::json::array({false})) << log();
        EXPECT_TRUE(loggedNow("openvpn not running")) << log();
    }
}

// A listener that never reads fills its socket after a few hundred events.
// Eight of one user (all the helper keeps of a user) stall there while
// openvpn is launched and stopped again and again: after every few dozen
// launches a stopVpn is carried out, and another user's listener hears of
// that end, within a second of the stop's sending, also once the stalled
// sockets are full. Every listener that does not read is dropped, for that
// reason: its queue filled, or a write to it made no progress for the
// connection's limit.
TEST_F(HelperOpenVpnTest, ListenersThatNeverReadHoldUpNeitherOtherUsersEventsNorAStop)
{
    constexpr int kStalled = 8;
    // Far more than a listener's socket takes before the helper's writes
    // to it would wait (some 280 such events).
    constexpr size_t kEvents = 330;
    const std::string listener = "[\"listener\"]";
    // A listener's endpoint is named in the network namespace it was made
    // in: the listeners are made in the helper's.
    const auto inNamespace = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", m_ns.name()});
        return argv;
    };
    // The helper's log gives the lines of a user running one program a
    // share of their own (a first few, then a few a minute): each stalled
    // listener runs a copy of the client of its own, so that the share of
    // each holds its drop.
    const auto programOf = [&](int n) {
        const std::string folder = m_root.makeDirs("stalled-program-" + std::to_string(n));
        const std::string program = folder + "/" + std::filesystem::path(OMTEST_CLIENT).filename().string();
        std::filesystem::copy_file(OMTEST_CLIENT, program);
        std::filesystem::copy_file(std::string(OMTEST_CLIENT) + ".sig", program + ".sig");
        return testsupport::setGidCopy(program);
    };
    const size_t logBefore = log().size();
    std::vector<std::unique_ptr<testsupport::Child>> stalled;
    for (int n = 0; n < kStalled; ++n) {
        stalled.push_back(std::make_unique<testsupport::Child>(
            inNamespace(asUser(kOtherUid, {programOf(n), "--stall", "--events", "600", "addListenerEndPoint:",
                                           listener})),
            environment(), m_root.file("stalled-" + std::to_string(n) + ".out")));
        ASSERT_TRUE(stalled.back()->waitForOutput("{\"listener\":\"connected\"}")) << stalled.back()->output()
                                                                                       << log();
    }
    testsupport::Child watcher(inNamespace({OMTEST_CLIENT, "--events", "600", "addListenerEndPoint:", listener}),
                               environment(), m_root.file("watcher.out"));
    ASSERT_TRUE(watcher.waitForOutput("{\"listener\":\"connected\"}")) << watcher.output() << log();
    // The pids of the openvpn ends the watcher heard of.
    const auto heard = [&] {
        std::vector<int> ends;
        std::istringstream lines(watcher.output());
        for (std::string line; std::getline(lines, line);) {
            const auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.value("event", "") == "openVpnWithPid:terminatedWithExitCode:")
                ends.push_back(parsed["args"][0].get<int>());
        }
        return ends;
    };

    // Launches, each stopped at once (a launch that comes before the stop
    // was carried out replaces its openvpn without an end to tell).
    std::vector<std::string> rounds{"--call-limit", kContendingCallLimit};
    for (int n = 0; n < 50; ++n)
        rounds.insert(rounds.end(), {kLaunch, std::string("[") + kAuthorization + "]", "stopVpn", "[]"});
    // What a client sent is served only while it holds its pid: the reply
    // to a call after the last stop shows the helper read it.
    rounds.insert(rounds.end(), {kStatus, "[]"});
    long longest = 0;
    int stops = 0;
    const auto generating = std::chrono::steady_clock::now();
    while (heard().size() < kEvents && std::chrono::steady_clock::now() - generating < 330s) {
        const auto result = runClient(kServiceUid, rounds, OMTEST_CLIENT, kContendingClientLimit);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err << log();
        // A stop now: its openvpn ends and the other user hears of it.
        const int pid = launch();
        ASSERT_GT(pid, 0) << log();
        const auto stopping = std::chrono::steady_clock::now();
        const auto stop = runClient(kServiceUid, {"stopVpn", "[]", kStatus, "[]"});
        ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
        const bool told = testsupport::waitUntil(
            [&] {
                const auto ends = heard();
                return std::find(ends.begin(), ends.end(), pid) != ends.end();
            },
            120s);
        const long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping).count();
        ASSERT_TRUE(told) << "after " << heard().size() << " ends" << log();
        // The time includes starting the stopping client; a listener that
        // held the helper up would cost its write limit (10 s) per stop.
        EXPECT_LT(took, 3000) << "ms from a stop's sending until the other user heard of its end, after "
                              << heard().size() << " ends";
        longest = std::max(longest, took);
        ++stops;
        EXPECT_FALSE(alive(pid));
    }
    EXPECT_GE(heard().size(), kEvents);
    for (const auto& one : stalled)
        EXPECT_NE(one->output().find("\"stalled\":true"), std::string::npos)
            << "every stalled listener got its first event";
    // Every stalled listener is dropped (a write to it may reach its limit
    // after the last stop), and the helper says why: which of the two ends
    // it depends on the machine's pace. Counted: the lines since the
    // stalled listeners came that hold all of `parts`.
    const auto count = [&](std::vector<std::string> parts) {
        size_t found = 0;
        std::istringstream lines(log().substr(logBefore));
        for (std::string line; std::getline(lines, line);)
            found += std::all_of(parts.begin(), parts.end(),
                                 [&](const std::string& part) { return line.find(part) != std::string::npos; });
        return found;
    };
    const size_t all = kStalled;
    const auto dropped = [&] { return count({"client connection invalidated"}); };
    const auto overflowed = [&] { return count({"dropping endpoint", "it does not read what is sent to it"}); };
    const auto readNothing = [&] { return count({"connection lost, endpoint", "the peer read nothing for 10000 ms"}); };
    const auto why = [&] { return overflowed() + readNothing(); };
    EXPECT_TRUE(testsupport::waitUntil([&] { return dropped() >= all && why() >= all; }, 120s))
        << dropped() << " dropped, " << why() << " for not reading\n"
        << log();
    EXPECT_EQ(dropped(), all) << "the other user's listener is kept";
    EXPECT_LE(count({"one-way call not sent"}), all) << "a listener's failed write is the last tried";
    std::cout << "[ stalled  ] " << heard().size() << " ends heard; " << stops << " stops, each heard of within "
              << longest << " ms; " << overflowed() << " listeners dropped for a full queue, " << readNothing()
              << " for a write without progress" << std::endl;
}

} // namespace
} // namespace helpertest
