// VELCaptivePortalDetection against python3's http.server inside the test's
// own network namespace. The engine's two probe hosts are resolved by the
// c-ares resolver through the test's DNS server to addresses of that
// namespace, so no probe ever leaves it.
#include "engine/protocols/netservices/VELCaptivePortalDetection.h"
#include "engine/protocols/netservices/VELCaptivePortalDetectionFactory.h"
#include "engine/protocols/netservices/tests/NetservicesNetwork.h"

#include "common/FuncTask.h"
#include "common/TaskScheduler.h"
#include "common/VELStringUtil.h"
#include "engine/core/VELEngineConstants.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <mutex>
#include <thread>

using namespace netservicestest;
using namespace std::chrono_literals;

namespace {

// The engine's own probe hosts (read at run time: they are constants of
// another translation unit).
const std::string& kHost1 = VELConstants::kCaptivePortalProbeHost1;
const std::string& kHost2 = VELConstants::kCaptivePortalProbeHost2;
const std::string kLoginPage = "<html><head><title>Guest Wi-Fi</title></head><body>Log in</body></html>";

// Records the verdicts a check reports.
class VerdictRecorder : public IVELCaptivePortalDetectionObserver {
public:
    struct Verdict {
        bool portal;
        bool netProblem;
    };
    void onCaptivePortalCheckCompleted(bool isCaptivePortal, bool netProblem) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verdicts.push_back({isCaptivePortal, netProblem});
    }
    void onCaptivePortalResolvingCompleted() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_resolvingCompleted;
    }
    std::vector<Verdict> verdicts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_verdicts;
    }
    int resolvingCompleted() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resolvingCompleted;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Verdict> m_verdicts;
    int m_resolvingCompleted = 0;
};

// How one probe endpoint behaves: an answer, or nothing listening.
struct Endpoint {
    bool listening;
    int status;
    std::string body;
};
const Endpoint kRefused{false, 0, ""};
std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
Endpoint answer(int status, const std::string& body = std::string())
{
    return {true, status, body};
}

class CaptivePortalDetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETSERVICES_REQUIRE_PRIVATE_NETWORK();
        scheduler = std::make_shared<VEL::TaskScheduler>();
        worker = std::thread([this] { scheduler->workLoop(); });
        factory = std::make_unique<VELCaptivePortalDetectionFactory>(VELCaptivePortalDetection::ProbeHosts{kHost1, kHost2});
        ASSERT_TRUE(factory->initializeHttpSession());
    }
    void TearDown() override
    {
        check.reset();
        factory.reset();
        if (worker.joinable()) {
            scheduler->stop(false);
            worker.join();
        }
    }
    // A probe endpoint on `address` port 80.
    std::unique_ptr<testsupport::Child> startServer(const std::string& name, const std::string& address,
                                                    const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", scriptPath("captive_probe_server.py"), "--bind", address};
        argv.insert(argv.end(), args.begin(), args.end());
        static int started = 0;
        const std::string out = dir.file(name + "-" + std::to_string(++started) + ".out");
        auto child = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{}, out);
        EXPECT_TRUE(child->waitForLine("ready")) << child->output();
        return child;
    }
    std::unique_ptr<testsupport::Child> startEndpoint(const std::string& name, const std::string& address,
                                                      const Endpoint& endpoint)
    {
        if (!endpoint.listening)
            return nullptr;
        return startServer(name, address, {"--status", std::to_string(endpoint.status), "--body", endpoint.body});
    }
    void startCheck()
    {
        check = factory->create(scheduler, *verdicts);
        ASSERT_NE(check, nullptr);
        ASSERT_TRUE(check->checkIfConnectedToCaptivePortalAsync());
    }
    bool waitForVerdict() const
    {
        return testsupport::waitUntil([&] { return !verdicts->verdicts().empty(); }, 30s);
    }

    testsupport::TempDir dir;
    testsupport::LogRecorder log;
    std::shared_ptr<VEL::TaskScheduler> scheduler;
    std::thread worker;
    std::unique_ptr<VELCaptivePortalDetectionFactory> factory;
    std::unique_ptr<VerdictRecorder> verdicts = std::make_unique<VerdictRecorder>();
    std::shared_ptr<IVELCaptivePortalDetection> check;
};

// The verdict for the answers of the two endpoints. Each probe URL carries
// the resolved address and each request the probe's host name.
TEST_F(CaptivePortalDetectionTest, VerdictFollowsTheProbeAnswers)
{
    struct Row {
        const char* name;
        Endpoint first;  // serves the fixed page
        Endpoint second; // answers 204
        bool portal;
        bool netProblem;
        const char* logLine;
    };
    const std::string upperBlank = "\r\n\n  " + upperCase(VELCaptivePortalDetection::kExpectedPage) + "\t\n\n";
    const std::vector<Row> rows = {
        {"the exact page and 204", answer(200, VELCaptivePortalDetection::kExpectedPage), answer(204), false, false,
         "Is captive portal detected:no, net problem:no"},
        {"the page in upper case between blank lines", answer(200, upperBlank), answer(204), false, false,
         "Check if content matches"},
        {"a login page and a redirect", answer(200, kLoginPage), answer(302, kLoginPage), true, false,
         "No matching response code, expected:204, actual:302"},
        {"a login page, then 204", answer(200, kLoginPage), answer(204), false, false, "Captive portal detected:yes"},
        {"the page, then a redirect", answer(200, VELCaptivePortalDetection::kExpectedPage), answer(302), false,
         false, "Captive portal detected:yes"},
        {"the page cut short, then 200 for 204", answer(200, "<HTML><HEAD><TITLE>Success</TITLE></HEAD>"),
         answer(200, ""), true, false, "No matching response code, expected:204, actual:200"},
        {"a redirect for the page, then 200 for 204", answer(302, VELCaptivePortalDetection::kExpectedPage),
         answer(200, ""), true, false, "expected:200, actual:302"},
        {"both refused", kRefused, kRefused, false, true, "Is captive portal detected:no, net problem:yes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LogRecorder rowLog;
        verdicts = std::make_unique<VerdictRecorder>();
        auto dns = startDns(dir, {"--a", kHost1 + "=127.0.0.21", "--a", kHost2 + "=127.0.0.22"});
        ASSERT_NE(dns, nullptr);
        auto first = startEndpoint("first", "127.0.0.21", row.first);
        auto second = startEndpoint("second", "127.0.0.22", row.second);
        startCheck();
        ASSERT_TRUE(waitForVerdict()) << rowLog.text();
        ASSERT_EQ(verdicts->verdicts().size(), 1u);
        EXPECT_EQ(verdicts->verdicts()[0].portal, row.portal);
        EXPECT_EQ(verdicts->verdicts()[0].netProblem, row.netProblem);
        EXPECT_EQ(verdicts->resolvingCompleted(), 1);
        EXPECT_TRUE(rowLog.contains(row.logLine)) << rowLog.text();
        EXPECT_TRUE(rowLog.contains("Using url:http://127.0.0.21/hotspot-detect.html for hostname:" + kHost1));
        EXPECT_TRUE(rowLog.contains("Using url:http://127.0.0.22/generate_204 for hostname:" + kHost2));
        if (first) {
            EXPECT_TRUE(first->waitForLine("request /hotspot-detect.html host=" + kHost1)) << first->output();
        }
        if (second) {
            EXPECT_TRUE(second->waitForLine("request /generate_204 host=" + kHost2)) << second->output();
        }
        check.reset();
    }
}

// A probe host without an IPv4 address: the URL keeps the name (the HTTP
// session resolves it, here to the IPv6 loopback) and the request still
// carries the name in "Host".
TEST_F(CaptivePortalDetectionTest, HostWithoutAddressKeepsItsNameAndHostHeader)
{
    auto dns = startDns(dir, {"--a", kHost1 + "=127.0.0.21", "--aaaa", kHost2 + "=::1"});
    ASSERT_NE(dns, nullptr);
    auto first = startEndpoint("first", "127.0.0.21", answer(200, VELCaptivePortalDetection::kExpectedPage));
    auto second = startEndpoint("second", "::1", answer(204));
    startCheck();
    ASSERT_TRUE(waitForVerdict()) << log.text();
    EXPECT_FALSE(verdicts->verdicts()[0].portal);
    EXPECT_FALSE(verdicts->verdicts()[0].netProblem);
    EXPECT_TRUE(log.contains(OM::LogWarning, "No results, use hostname"));
    EXPECT_FALSE(log.contains("for hostname:" + kHost2));
    EXPECT_TRUE(log.contains("completed:http://" + kHost2 + "/generate_204"));
    EXPECT_TRUE(second->waitForLine("request /generate_204 host=" + kHost2)) << second->output();
}

// Destroying the check while a probe request is in flight: nothing more
// happens, also when the answer comes afterwards.
TEST_F(CaptivePortalDetectionTest, DestructionWithARequestInFlightEndsTheCheck)
{
    auto dns = startDns(dir, {"--a", kHost1 + "=127.0.0.21", "--a", kHost2 + "=127.0.0.22"});
    ASSERT_NE(dns, nullptr);
    auto first = startServer("first", "127.0.0.21", {"--hold"});
    startCheck();
    ASSERT_TRUE(first->waitForLine("request /hotspot-detect.html host=" + kHost1));
    check.reset();
    EXPECT_TRUE(log.contains("deleted captive portal detection"));
    // The held request now fails; the session delivers that to nobody.
    first.reset();
    factory.reset();
    EXPECT_TRUE(verdicts->verdicts().empty());
    EXPECT_FALSE(log.contains("Captive portal detected:"));
    EXPECT_FALSE(log.contains("doNextUncheckedRequestAsync"));
}

// The agent drops a check on its scheduler thread, also while the check's
// resolver waits for a DNS server that does not answer: the drop cancels the
// lookup and returns at once, never sitting out c-ares's wait (2 s and more)
// on the thread that runs the whole engine.
TEST_F(CaptivePortalDetectionTest, DroppingAResolvingCheckOnTheSchedulerDoesNotWaitForTheLookup)
{
    auto dns = startDns(dir, {"--silent"});
    ASSERT_NE(dns, nullptr);
    startCheck();
    ASSERT_TRUE(dns->waitForOutput("query " + kHost1));
    std::promise<testsupport::Clock::duration> took;
    scheduler->postTask(std::make_unique<VEL::FuncTask>([&] {
        const auto start = testsupport::Clock::now();
        check.reset();
        took.set_value(testsupport::Clock::now() - start);
    }));
    auto dropped = took.get_future();
    ASSERT_EQ(dropped.wait_for(20s), std::future_status::ready);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(dropped.get()).count();
    EXPECT_LT(tookMs, 1000) << log.text();
    EXPECT_TRUE(log.contains("deleted captive portal detection"));
    EXPECT_TRUE(verdicts->verdicts().empty());
    EXPECT_FALSE(log.contains("captive portal hostname resolving completed"));
}

} // namespace
