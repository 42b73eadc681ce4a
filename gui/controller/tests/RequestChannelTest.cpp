// The engine request channel in this process, with the SDK's request call
// replaced on the sending thread by a recorder: every request's bytes
// against python3's json.dumps of the same object, what the user is told
// for each outcome, and the pushes' decoding.
#include "gui/controller/IPCManagerGui.h"
#include "gui/controller/IpcClient.h"
#include "gui/controller/IpcClientPrivate.h"
#include "gui/controller/IpcJson.h"
#include "sdk/OmVpnIpcData.h"
#include "sdk/OmVpnPrivate.h"
#include "tests/gui/contract/WindowContract.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include "gui/controller/tests/CapturedRequests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using controllertest::CapturedRequests;

// Runs the client against a replaced transport, in a process that has an application object but no
// engine. Signals from the client are gathered in m_errors and m_pushes, and the tests turn the
// event loop themselves through eventually(), since nothing else runs it.
class RequestChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application comes first because the client's events need it, and the recorder goes
        // in before the client exists, so that no request can reach the real SDK call.
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
        m_requests.install();
        m_client = std::make_unique<IpcClient>(nullptr);
        QObject::connect(m_client.get(), &IpcClient::notifyError, [this](PvpnError e) { m_errors.push_back(e); });
        QObject::connect(m_client.get(), &IpcClient::agentMessage,
                         [this](const QVariantMap& m) { m_pushes.push_back(m); });
    }
    void TearDown() override
    {
        // The manager is one instance for the process and outlives the test, so the transport is
        // taken out here. The client then goes before the application, in the reverse of SetUp's
        // order.
        IPCManagerGui::instance().setTransportForTesting({});
        m_client.reset();
        m_app.reset();
    }
    bool eventually(const std::function<bool()>& condition)
    {
        // Each pass handles pending events before it tests the condition, so results delivered
        // through the event loop can be seen. After 10 seconds it returns false rather than
        // failing the test, so callers must check the result.
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            10s, 2ms);
    }
    testsupport::LogRecorder m_log;
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // members and are declared before m_app.
    int m_argc = 1;
    char m_name[20] = "channel_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
    CapturedRequests m_requests;
    std::unique_ptr<IpcClient> m_client;
    std::vector<PvpnError> m_errors;
    std::vector<QVariantMap> m_pushes;
};

struct RequestRow {
    const char* name;
    std::function<void(IpcClient&)> send;
    // The object the engine must receive, as JSON; "UID" stands for this
    // user's id text.
    const char* expected;
};

// The table is used twice: first to write one expected object a line for python3 to format, then
// to send. Row i is compared with request i, so the order has to hold too. For user 1000 the
// survey row expects {"Survey1ShownCounter":{"counter":3},"sentFromUserId":"1000"}, where the
// capital S sorts before the small one.
TEST_F(RequestChannel, EveryRequestIsTheCompactSortedJsonOfItsObject)
{
    const std::vector<RequestRow> rows = {
        {"site list", [](IpcClient& c) { c.getSiteList(); }, R"({"get_site_list":"get_site_list"})"},
        {"notifications on", [](IpcClient& c) { c.setNotificationsEnabled(true); },
         R"({"notifications_enabled":{"enabled":true}})"},
        {"protection log status", [](IpcClient& c) { c.getProtectionLogStatus(true); },
         R"({"get_protection_log_status":{"userAccountId":"UID","forced":true}})"},
        {"enable protection log", [](IpcClient& c) { c.enableProtectionLog(false); },
         R"({"update_protection_log_config":{"enabled":false,"userAccountId":"UID"}})"},
        {"clear protection log", [](IpcClient& c) { c.clearProtectionLog(); },
         R"({"update_protection_log_config":{"clear":true,"userAccountId":"UID"}})"},
        {"clear expired", [](IpcClient& c) { c.clearExpiredProtectionLog(); }, R"({"clear_expired_protection_log":true})"},
        {"request protection log", [](IpcClient& c) { c.protectionLogRequested(); },
         R"({"request_protection_log":{"userAccountId":"UID"}})"},
        {"log notification shown", [](IpcClient& c) { c.setProtectionLogNotificationShown(); },
         R"({"protectionLogNotificationShown":true})"},
        {"log tutorial shown", [](IpcClient& c) { c.setProtectionLogTutorialShown(); },
         R"({"ProtectionLogTutorialShown":true})"},
        {"launch at startup", [](IpcClient& c) { c.setLaunchTaveloAtStartup(false); },
         R"({"launch_at_startup":{"startup":false}})"},
        {"improve service", [](IpcClient& c) { c.setImproveServiceEnabled(true); }, R"({"improve_service":{"improve":true}})"},
        {"opt-in sent", [](IpcClient& c) { c.setImproveServiceOptInOutStatusSentOnce(); },
         R"({"ImproveServiceOptInOutStatusSentOnce":true})"},
        {"tray notification", [](IpcClient& c) { c.hideTrayNotification(true); }, R"({"tray_notification":{"hidden":true}})"},
        {"locale notification", [](IpcClient& c) { c.enableLocaleChangeNotification(false); },
         R"({"LocaleChangeNotification":{"enabled":false}})"},
        {"pulse", [](IpcClient& c) { c.setPulseSentTimestamp(1700000000); }, R"({"pulse_sent_ts":{"ts":1700000000}})"},
        {"survey", [](IpcClient& c) { c.setSurvey1ShownCounter(3); }, R"({"Survey1ShownCounter":{"counter":3}})"},
        {"oem welcome", [](IpcClient& c) { c.setOemWelcomeShown(); }, R"({"oem_welcome_shown":"oem_welcome_shown"})"},
        {"tutorial on button", [](IpcClient& c) { c.setTutorialOnButtonShown(); },
         R"({"tutorial_on_button_shown":"tutorial_on_button_shown"})"},
        {"tutorial locations", [](IpcClient& c) { c.setTutorialLocationsShown(); },
         R"({"tutorial_locations_shown":"tutorial_locations_shown"})"},
        {"update attempts", [](IpcClient& c) { c.setUpdateAttemptsPerVersion(QStringLiteral("9.1.2.3"), 2); },
         R"({"setUpdateAttemptsPerVersion":{"version":"9.1.2.3","attempts":2}})"},
        {"downloaded version", [](IpcClient& c) { c.setCurrentlyDownloadedUpdateVersion(QStringLiteral("9.1.2.3")); },
         R"({"setCurrentlyDownloadedUpdateVersion":"9.1.2.3"})"},
        {"install upgrade",
         [](IpcClient& c) { c.triggerDaemonToInstallUpgrade(QStringLiteral("/tmp/pkg \"x\".omvupd"), QStringLiteral("9.1")); },
         R"({"triggerDaemonToInstallUpgrade":{"installer":"/tmp/pkg \"x\".omvupd","version":"9.1"}})"},
    };
    const std::string uid = std::to_string(::getuid());
    // python3 writes each expected object with the user member added, as
    // the engine's peers write JSON.
    std::string input;
    for (const RequestRow& row : rows) {
        auto object = nlohmann::json::parse(row.expected);
        // Looks one level down, where the rows have the member, and goes by its key rather than by
        // the text UID.
        for (auto& [key, value] : object.items())
            if (value.is_object() && value.contains("userAccountId"))
                value["userAccountId"] = uid;
        object["sentFromUserId"] = uid;
        input += object.dump() + "\n";
    }
    const testsupport::TempDir folder("omvpn-channel");
    const std::string expectedFile = folder.file("expected.jsonl");
    ASSERT_TRUE(testsupport::writeFile(expectedFile, input));
    // The separators leave out the spaces json.dumps writes by default, and sort_keys orders
    // nested objects as well, so the order in which dump() wrote the members has no effect.
    const auto python = testsupport::run(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "for line in open(sys.argv[1]):\n"
         "    print(json.dumps(json.loads(line), sort_keys=True, separators=(',', ':')))\n",
         expectedFile});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream expected(python.out);

    for (const RequestRow& row : rows)
        row.send(*m_client);
    ASSERT_TRUE(eventually([&] { return m_requests.all().size() >= rows.size(); })) << m_requests.all().size();
    const auto sent = m_requests.all();
    ASSERT_EQ(sent.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(sent[i], line) << rows[i].name;
    }
}

TEST_F(RequestChannel, IdenticalRequestsAreEachSentInOrder)
{
    // The first two calls ask for the same bytes, so a queue that merged equal requests would send
    // two and the wait for three would fail.
    m_client->setSurvey1ShownCounter(1);
    m_client->setSurvey1ShownCounter(1);
    m_client->setSurvey1ShownCounter(2);
    ASSERT_TRUE(eventually([&] { return m_requests.all().size() == 3; }));
    const auto sent = m_requests.all();
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_NE(sent[1].find("\"counter\":1"), std::string::npos);
    EXPECT_NE(sent[2].find("\"counter\":2"), std::string::npos);
}

// Answers are written as reply, error code, return code, while the log names the return code
// first. In these rows a return code by itself shows the user nothing, as with {true, 0, 7},
// whereas {true, 7, 3} shows 100 because of its error code 7.
TEST_F(RequestChannel, TheUserIsToldOfTheSdkErrorsOfTheTableAndEveryFailureIsLogged)
{
    struct Row {
        CapturedRequests::Answer answer;
        PvpnError shown; // 0: none
        const char* logged; // null: nothing logged by the result handler
    };
    const Row rows[] = {
        {{true, 0, 0}, 0, nullptr},
        // The engine's own refusal: logged with its real code, not shown.
        {{true, 0, 7}, 0, "returnCode: 7, errorCode: 0"},
        // No engine: the SDK's code for no reply.
        {{true, 0, 1000000}, 0, "returnCode: 1000000, errorCode: 0"},
        {{true, 1, 0}, 100, "returnCode: 0, errorCode: 1"},
        {{true, 2, 0}, 0, "returnCode: 0, errorCode: 2"},
        {{true, 3, 0}, 100, "returnCode: 0, errorCode: 3"},
        {{true, 4, 0}, 0, "returnCode: 0, errorCode: 4"},
        {{true, 5, 0}, 104, "returnCode: 0, errorCode: 5"},
        {{true, 6, 0}, 104, "returnCode: 0, errorCode: 6"},
        {{true, 7, 3}, 100, "returnCode: 3, errorCode: 7"},
        {{true, 8, 0}, 100, "returnCode: 0, errorCode: 8"},
        {{true, 9, 0}, 0, "returnCode: 0, errorCode: 9"},
        {{false, 0, 0}, 0, "returnCode: 0, errorCode: 1000000"},
    };
    // Every row's request is followed by a marker request, answered with a
    // refusal of its own: outcomes are handled in order, so once the
    // marker's is logged, the row's was handled too.
    CapturedRequests::Answer current;
    // The marker's error code 4 is one the user is not told of, so it adds nothing to m_errors,
    // and 4242 occurs in no row. The lambda reads current by reference when a request is sent;
    // this works because the loop waits for the marker before it assigns the next row's answer.
    m_requests.answerWith([&current](const std::string& request) {
        return request.find("clear_expired_protection_log") != std::string::npos ? CapturedRequests::Answer{true, 4, 4242}
                                                                                 : current;
    });
    size_t markers = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.answer.reply) + "/" + std::to_string(row.answer.errorCode) + "/"
                     + std::to_string(row.answer.returnCode));
        current = row.answer;
        m_errors.clear();
        const size_t handled = m_log.count("handleIPCMessageResult:");
        // The sending thread names the SDK's real codes of a refused request.
        const std::string sent = !row.answer.reply ? "handleSendMessage: , no response"
                                 : row.answer.errorCode != 0
                                     ? "handleSendMessage: , err " + std::to_string(row.answer.errorCode)
                                           + ", returnCode:" + std::to_string(row.answer.returnCode)
                                     : "";
        const size_t sentBefore = sent.empty() ? 0 : m_log.count(sent);
        m_client->getSiteList();
        m_client->clearExpiredProtectionLog();
        ++markers;
        // The space in "returnCode: 4242" picks out the result handler's line; the sending thread
        // writes no space after that colon. The total is compared with markers because earlier
        // rows' lines are still in the log.
        ASSERT_TRUE(eventually([&] { return m_log.count("returnCode: 4242") == markers; })) << m_log.text();
        EXPECT_EQ(m_errors, row.shown ? std::vector<PvpnError>{row.shown} : std::vector<PvpnError>{});
        if (!sent.empty()) {
            EXPECT_EQ(m_log.count(sent), sentBefore + 1) << m_log.text();
        }
        // One is taken off for the marker's own line. With 5 lines before a logged row there are 7
        // after it, and 7 - 5 - 1 is 1; a silent row gives 6 - 5 - 1, which is 0.
        const size_t logged = m_log.count("handleIPCMessageResult:") - handled - 1;
        EXPECT_EQ(logged, row.logged ? 1u : 0u) << m_log.text();
        if (row.logged) {
            EXPECT_TRUE(m_log.contains(OM::LogWarning, std::string("handleIPCMessageResult: ") + row.logged))
                << m_log.text();
        }
    }
}

// An array, plain text and a truncated object must each still produce one message, so the test
// waits for a push and compares it with an empty map instead of expecting silence.
TEST_F(RequestChannel, PushesThatAreNoJsonObjectArriveAsEmptyMaps)
{
    ASSERT_TRUE(m_client->init());
    struct Row {
        const char* bytes;
        QVariantMap expected;
    };
    const Row rows[] = {
        {"[]", {}},
        {"not json at all", {}},
        {"{\"terminate\":true", {}},
        {"{\"foreground\":{\"userId\":\"7\"}}",
         {{QStringLiteral("foreground"), QVariantMap{{QStringLiteral("userId"), QStringLiteral("7")}}}}},
        // Not UTF-8: the bad byte becomes U+FFFD rather than failing.
        {"{\"settings\":\"a\xff\"}", {{QStringLiteral("settings"), QStringLiteral("a\uFFFD")}}},
    };
    for (const Row& row : rows) {
        m_pushes.clear();
        OmVpnSDK::OmVpnIpcData push(OmVpnSDK::OmVpnIpcData::PrivateUiResponse);
        push.setData(reinterpret_cast<const uint8_t*>(row.bytes), std::strlen(row.bytes));
        // Handed over on another thread, as the SDK's event thread does.
        std::thread sdkThread([&] { IPCManagerGui::instance().onPrivateSdkMessage(&push); });
        // push is a local that the thread uses through a pointer, so the thread has to end before
        // the next row. The message may arrive only when the event loop runs, hence the wait.
        sdkThread.join();
        ASSERT_TRUE(eventually([&] { return m_pushes.size() == 1; })) << row.bytes;
        EXPECT_EQ(m_pushes.front(), row.expected) << row.bytes;
    }
}

TEST_F(RequestChannel, ASecondInitRegistersWithTheSdkOnce)
{
    ASSERT_TRUE(m_client->init());
    ASSERT_TRUE(m_client->init());
    IpcClient other(nullptr);
    ASSERT_TRUE(other.init());
    // The SDK lists a callback object once per registration and delivers
    // every push to each entry: one entry, one delivery.
    OmVpnSDK::OmVpnPrivate* sdk = OmVpnSDK::OmVpnPrivate::instance();
    // Each call removes one entry, so true and then false proves there was exactly one; a second
    // registration would make the second call true as well.
    EXPECT_TRUE(sdk->unregisterCallbacks(&IPCManagerGui::instance()));
    EXPECT_FALSE(sdk->unregisterCallbacks(&IPCManagerGui::instance()));
    // The messenger reaches each client once.
    m_pushes.clear();
    OmVpnSDK::OmVpnIpcData push(OmVpnSDK::OmVpnIpcData::PrivateUiResponse);
    const std::string text = R"({"connection_restored":true})";
    push.setData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Handed to the manager directly, so it arrives although the registration has just been
    // removed. Only m_client's signal is connected to m_pushes, so a delivery to the other client
    // is not counted.
    IPCManagerGui::instance().onPrivateSdkMessage(&push);
    ASSERT_TRUE(eventually([&] { return !m_pushes.empty(); }));
    // The condition is never true, so this turns the event loop for the full 200 ms and gives a
    // second delivery time to appear.
    testsupport::waitUntil([] { QCoreApplication::processEvents(); return false; }, 200ms, 5ms);
    EXPECT_EQ(m_pushes.size(), 1u);
}

// The controller's client ends the process's use of the SDK when it goes:
// nothing is left registered for the exit handlers to undo after the SDK's
// own objects have gone. A later client's requests go out again.
TEST_F(RequestChannel, AClientThatGoesEndsItsUseOfTheSdk)
{
    ASSERT_TRUE(m_client->init());
    m_client.reset();
    // False means there was no entry left to remove: destroying the client had already taken it
    // out.
    EXPECT_FALSE(OmVpnSDK::OmVpnPrivate::instance()->unregisterCallbacks(&IPCManagerGui::instance()));
    m_client = std::make_unique<IpcClient>(nullptr);
    m_client->getSiteList();
    EXPECT_TRUE(eventually([&] { return m_requests.all().size() == 1; }));
}

TEST_F(RequestChannel, AnEngineThatDoesNotAnswerNeverHoldsTheGuiThread)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Atomic because the sending thread counts up while the test reads it. ticks can be plain, as
    // its timer fires inside eventually() on the test's own thread.
    std::atomic<int> entered{0};
    IPCManagerGui::instance().setTransportForTesting([&](const uint8_t*, size_t) {
        ++entered;
        std::unique_lock<std::mutex> lock(mutex);
        // The limit keeps a failed test from blocking the sending thread for good. release stays
        // true once set, so the four later requests pass straight through.
        released.wait_for(lock, 20s, [&] { return release; });
        return static_cast<OmVpnSDK::OmVpnIpcData*>(nullptr);
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    for (int i = 0; i < 5; ++i)
        m_client->protectionLogRequested();
    ASSERT_TRUE(eventually([&] { return entered == 1; }));
    // The event loop keeps turning while the first request waits.
    EXPECT_TRUE(eventually([&] { return ticks >= 20; }));
    EXPECT_EQ(entered, 1);
    {
        // Set under the mutex, so that the change cannot fall between the waiting thread's check
        // of release and its sleep, where the notification would be missed.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(eventually([&] { return entered == 5; }));
}

} // namespace
