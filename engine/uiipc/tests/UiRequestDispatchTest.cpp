// The request path end to end: raw request bytes handed in as the front door
// does, through a real scheduler thread, to a recording observer.
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/VELUiRequestTable.h"
#include "engine/uiipc/tests/UiIpcTestSupport.h"
#include "ipc/VELIpcEventMessages.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/xpc/XpcPeerCredentials.h"

// Rows leave their trailing columns at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace uiipctest;

namespace {

std::string req(const std::string& key, const std::string& payload, const std::string& sender = "501")
{
    return "{\"sentFromUserId\":\"" + sender + "\",\"" + key + "\":" + payload + "}";
}

struct Row {
    const char* name;
    std::string request;
    std::vector<std::string> calls;
    // A log line expected: level, function, part (no check when function is empty).
    int level = 0;
    std::string function;
    std::string part;
    std::string peer = "501";           // uid from the connection's credentials
    bool overrideAllowed = false;       // the customization's backend override
    std::vector<std::string> users{"+501"}; // addUserId / removeUserId calls
    std::string relay;                  // bytes sent to all clients as type 3
};

const std::string kFailed = "IPC message processing failed, ex:";

std::vector<Row> rows()
{
    const int W = OM::LogWarning, E = OM::LogError, D = OM::LogDebug, I = OM::LogInfo;
    const std::string P = "doProcessUIRequestChannel";
    return {
        // Envelope.
        {"empty bytes", "", {}, E, P, "Invalid request", "501", false, {}},
        {"not json", "{connect", {}, W, P, "IPC json parse error:", "501", false, {}},
        {"empty object", "{}", {}, W, P, "user id not string", "501", false, {}},
        {"numeric sender", "{\"sentFromUserId\":501,\"connect\":{\"site_id\":\"a\"}}", {}, W, P, "user id not string", "501", false, {}},
        {"array top level", "[{\"sentFromUserId\":\"501\"}]", {}, W, P, "user id not string", "501", false, {}},
        {"string top level", "\"connect\"", {}, W, P, "user id not string", "501", false, {}},
        {"no peer credentials", req("connect", "{\"site_id\":\"a\"}"), {}, W, P, "without peer credentials", "", false, {}},
        {"empty sender, peer known", req("connect", "{\"site_id\":\"a\"}", ""), {"uiConnectVpn(a)"}},
        {"peer beats written sender", req("client_ready_for_event", "\"backend_message\"", "0"),
         {"uiReadyForEvent(501,backend_message)"}, D, "handleUiReqClientReadyForEvent", "got client ready for event:backend_message"},
        {"unknown key", req("no_such_request", "{}"), {}},
        {"payload not object", req("connect", "\"a\""), {}, W, P, kFailed},
        {"missing member", req("connect", "{}"), {}, W, P, kFailed},
        // Table order.
        {"ack before connect", "{\"sentFromUserId\":\"501\",\"connect\":{\"site_id\":\"a\"},\"ack\":1}", {}},
        {"connect before disconnect", "{\"sentFromUserId\":\"501\",\"disconnect\":{},\"connect\":{\"site_id\":\"x\"}}",
         {"uiConnectVpn(x)"}, D, "handleUiReqConnect", "got connect"},
        // Rows.
        {"connect", req("connect", "{\"site_id\":\"fi-hel\"}"), {"uiConnectVpn(fi-hel)"}},
        {"automatic on", req("set_automatic_site_selection", "{\"is_automatic\":true}"), {"uiSetAutomaticSiteSelection(true)"}},
        {"automatic number payload", req("set_automatic_site_selection", "5"), {"uiSetAutomaticSiteSelection(false)"}},
        {"automatic wrong type", req("set_automatic_site_selection", "{\"is_automatic\":\"yes\"}"), {}, W, P, kFailed},
        {"set current site", req("set_current_site", "{\"site_id\":\"de\"}"), {"uiSetCurrentSiteId(de)"}, D, "handleUiReqSetCurrentSite", "got set_current_site"},
        {"protocol from bool", req("set_vpn_protocol", "{\"current_vpn_protocol\":true}"), {"uiSetVpnProtocol(1)"}},
        {"protocol from float", req("set_vpn_protocol", "{\"current_vpn_protocol\":2.9}"), {"uiSetVpnProtocol(2)"}},
        {"protocol out of range", req("set_vpn_protocol", "{\"current_vpn_protocol\":1e30}"), {}, W, P, kFailed},
        {"disconnect", req("disconnect", "null"), {"uiDisconnectVpn()"}},
        {"browsing", req("update_browsing_protection", "{\"browsing\":false}"), {"updateBrowsingProtection(false)"}},
        {"https browsing only", req("update_https_protection_mode", "{\"https_mode\":2,\"update_browsing\":true}"),
         {"updateBrowsingProtectionHttpsMode(2)"}},
        {"https both", req("update_https_protection_mode", "{\"https_mode\":1,\"update_browsing\":true,\"update_tracking\":true}"),
         {"updateBrowsingProtectionHttpsMode(1)", "updateTrackingProtectionHttpsMode(1)"}},
        {"https tracking wrong type keeps browsing", req("update_https_protection_mode", "{\"https_mode\":1,\"update_browsing\":true,\"update_tracking\":1}"),
         {"updateBrowsingProtectionHttpsMode(1)"}, W, P, kFailed},
        {"protlog status own", req("get_protection_log_status", "{\"userAccountId\":\"501\",\"forced\":true}"), {"getProtectionLogStatus(501,true)"}},
        {"protlog status other user", req("get_protection_log_status", "{\"userAccountId\":\"502\",\"forced\":true}"), {},
         W, "handleUiReqGetProtectionLogStatus", "refused"},
        {"protlog clear expired", req("clear_expired_protection_log", "{}"), {"clearExpiredProtectionLog()"}},
        {"protlog clear and disable", req("update_protection_log_config", "{\"userAccountId\":\"501\",\"clear\":true,\"enabled\":false}"),
         {"clearProtectionLog(501)", "updateProtectionLogConfig(501,false)"}},
        {"protlog config other user", req("update_protection_log_config", "{\"userAccountId\":\"0\",\"clear\":true}"), {},
         W, "handleUiReqUpdateProtectionLogConfig", "refused"},
        {"protlog request own", req("request_protection_log", "{\"userAccountId\":\"501\"}"), {"requestProtectionLog(501)"}},
        {"protlog request written sender ignored", req("request_protection_log", "{\"userAccountId\":\"777\"}", "777"), {},
         W, "handleUiReqRequestProtectionLog", "refused"},
        {"language empty", req("change_current_language", "{\"language\":\"\"}"), {"changeCurrentLanguage(en)"},
         W, "handleUiReqChangeCurrentLanguage", "Using default lang as no language given"},
        {"language given", req("change_current_language", "{\"language\":\"pt-BR\"}"), {"changeCurrentLanguage(pt-BR)"}},
        {"language number", req("change_current_language", "{\"language\":5}"), {}, W, P, kFailed},
        {"tracking", req("update_tracking_protection", "{\"tracking\":true}"), {"updateTrackingProtection(true)"}},
        {"launch at startup", req("launch_at_startup", "{\"startup\":true}"), {"updateLaunchAtStartup(true)"}},
        {"notifications", req("notifications_enabled", "{\"enabled\":false}"), {"updateNotificationsEnabled(false)"}},
        {"connect at startup", req("set_connect_at_startup", "{\"enabled\":true}"), {"updateConnectAtStartup(true)"}},
        {"improve", req("improve_service", "{\"improve\":true}"), {"updateImproveServiceEnabled(true)"}},
        {"killswitch", req("killswitch", "{\"enabled\":true}"), {"updateKillswitchEnabled(true)"}},
        {"killswitch int", req("killswitch", "{\"enabled\":1}"), {}, W, P, kFailed},
        {"lowered", req("set_lowered_protection", "{\"enabled\":true}"), {"updateLoweredProtection(true)"}},
        {"protlog notification", req("protectionLogNotificationShown", "[]"), {"setProtectionLogNotificationShown()"}},
        {"tray", req("tray_notification", "{\"hidden\":true}"), {"hideTrayNotification(true)"}},
        {"init", req("init", "{\"userId\":\"501\",\"appUserAgent\":\"UA\",\"currentLanguage\":\"fi\"}"), {"uiInit(UA,fi,,)"},
         0, "", "", "501", false, {"+501", "+501"}},
        {"init backend from user refused", req("init", "{\"appUserAgent\":\"UA\",\"backendUrlFromClient\":\"https://evil\",\"backendCaPemFromClient\":\"PEM\"}"),
         {"uiInit(UA,,,)"}, W, "handleUiReqInitialize", "refused", "501", true, {"+501", "+501"}},
        {"init backend from root allowed", req("init", "{\"appUserAgent\":\"UA\",\"backendUrlFromClient\":\"https://b\",\"backendCaPemFromClient\":\"PEM\"}", "0"),
         {"uiInit(UA,,https://b,PEM)"}, 0, "", "", "0", true, {"+0", "+0"}},
        {"init backend from root, override off", req("init", "{\"appUserAgent\":\"UA\",\"backendUrlFromClient\":\"https://b\"}", "0"),
         {"uiInit(UA,,,)"}, W, "handleUiReqInitialize", "refused", "0", false, {"+0", "+0"}},
        {"init without agent", req("init", "{\"userId\":\"501\"}"), {}, W, P, kFailed, "501", false, {"+501", "+501"}},
        {"site list", req("get_site_list", "0"), {"notifySiteList()"}},
        {"status with id", req("get_status", "{\"request_id\":\"r1\",\"is_periodic\":true,\"is_foreground\":true}"), {"uiGetStatusWithResult(r1)"}},
        {"status poll", req("get_status", "{\"is_periodic\":true,\"is_foreground\":false}"), {"uiGetStatus(true,false)"}},
        {"status empty", req("get_status", "{}"), {}, W, P, kFailed},
        {"foreground rebuilt", req("foreground", "{\"userId\":\"501\",\"terminate\":true}"), {},
         D, "handleUiReqSetToForeground", "Other UI instance to foreground, from userId:501", "501", false, {"+501"},
         "{\"foreground\":{\"userId\":\"501\"}}"},
        {"foreground empty user", req("foreground", "{\"userId\":\"\"}"), {}, E, "handleUiReqSetToForeground", "Missing userId"},
        {"pulse", req("pulse_sent_ts", "{\"ts\":1700000000}"), {"setPulseEventSentTime(1700000000)"}},
        {"survey", req("Survey1ShownCounter", "{\"counter\":3.5}"), {"setSurvey1ShownCounter(3)"}},
        {"update attempts", req("setUpdateAttemptsPerVersion", "{\"version\":\"1.2\",\"attempts\":2}"), {"setUpdateAttemptsPerVersion(1.2,2)"}},
        // The package is opened with the rights of the connection's user.
        {"install upgrade", req("triggerDaemonToInstallUpgrade", "{\"version\":\"1.2\",\"installer\":\"/tmp/u.pkg\"}"),
         {"triggerDaemonToInstallUpgrade(501,/tmp/u.pkg,1.2)"}},
        {"install upgrade of another user",
         req("triggerDaemonToInstallUpgrade", "{\"version\":\"1.2\",\"installer\":\"/tmp/u.pkg\"}", "1000"),
         {"triggerDaemonToInstallUpgrade(1000,/tmp/u.pkg,1.2)"}, 0, "", "", "1000", false, {"+1000"}},
        {"downloaded version", req("setCurrentlyDownloadedUpdateVersion", "\"1.3\""), {"setCurrentlyDownloadedUpdateVersion(1.3)"}},
        {"opt in sent", req("ImproveServiceOptInOutStatusSentOnce", "{}"), {"setImproveServiceOptInOutStatusSentOnce()"}},
        {"protlog tutorial", req("ProtectionLogTutorialShown", "{}"), {"setProtectionLogTutorialShown()"}},
        {"tutorial button", req("tutorial_on_button_shown", "{}"), {"tutorialOnButtonShown()"}},
        {"tutorial locations", req("tutorial_locations_shown", "{}"), {"tutorialLocationsShown()"}},
        {"oem welcome", req("oem_welcome_shown", "{}"), {"setOemWelcomeShown()"}},
        {"trusted network", req("set_trusted_network", "{\"unique_id\":\"sigen0\",\"trusted\":true}"), {"setIsTrustedNetwork(sigen0,true)"},
         I, "handleUiReqSetTrustedNetwork", "Set trusted network:sigen0, is trusted:yes"},
        {"locale", req("LocaleChangeNotification", "{\"enabled\":true}"), {"enableLocaleChangeNotification(true)"}},
        {"ack backend", req("ack_backend_message", "{\"motd_id\":\"m1\",\"is_system_notifcation_shown\":false}"),
         {"acknowledgeBackendMessageAsSeen(m1)"}, I, "handleUiReqAckBackendMessage", "Ack backend message id:m1"},
        {"ack notification", req("ack_backend_message", "{\"motd_id\":\"m2\",\"is_system_notifcation_shown\":true}"),
         {"systemNotificationShownForBackendMessage(m2)"}, I, "handleUiReqAckBackendMessage", "System notification shown for backend message id:m2"},
        {"site flag", req("get_site_flag", "{\"flag_id\":\"fi_2-x\",\"flag_file_path\":\"/tmp/f/fi.png\",\"force_download\":true}"),
         {"getSiteFlag(fi_2-x,/tmp/f/fi.png,true)"}, I, "handleUiReqGetSiteFlag", "get site flag id:fi_2-x"},
        {"site flag traversal", req("get_site_flag", "{\"flag_id\":\"../../etc/passwd\",\"flag_file_path\":\"/tmp/f\",\"force_download\":true}"),
         {}, W, "handleUiReqGetSiteFlag", "Invalid flag id refused"},
        {"site flag too long", req("get_site_flag", "{\"flag_id\":\"" + std::string(65, 'a') + "\",\"flag_file_path\":\"p\",\"force_download\":false}"),
         {}, W, "handleUiReqGetSiteFlag", "Invalid flag id refused"},
        {"site flag empty", req("get_site_flag", "{\"flag_id\":\"\",\"flag_file_path\":\"p\",\"force_download\":false}"),
         {}, W, "handleUiReqGetSiteFlag", "Invalid flag id refused"},
        {"save protocol", req("save_protocol_configuration", "{\"protocol_id\":9}"), {"saveProtocolConfiguration(9)"}},
        {"save protocol bool", req("save_protocol_configuration", "{\"protocol_id\":true}"), {}, W, P, kFailed},
        {"bypass filters", req("set_bypass_apps", "{\"bypass_apps\":[\"a\",1,\"b\",null]}"), {"setVpnBypassApps([a|b])"}},
        {"bypass null clears", req("set_bypass_apps", "{\"bypass_apps\":null}"), {"setVpnBypassApps([])"},
         D, "handleUiReqSetBypassApps", "No bypass apps array, clearing all"},
        {"bypass missing", req("set_bypass_apps", "{}"), {}, W, "handleUiReqSetBypassApps", "Invalid data in set bypass apps ipc message"},
        {"set config from user", req("set_config", "{\"backendUrlFromClient\":\"https://evil\"}"), {},
         W, "handleUiReqSetConfig", "refused", "501", true},
        {"set config from root", req("set_config", "{\"backendUrlFromClient\":\"https://b\",\"backendCaPemFromClient\":\"PEM\"}", "0"),
         {"setServerConfiguration(https://b,PEM)"}, 0, "", "", "0", true, {"+0"}},
        {"set config from root, payload no object", req("set_config", "7", "0"), {"setServerConfiguration(,)"}, 0, "", "", "0", true, {"+0"}},
        {"set config from root, override off", req("set_config", "{\"backendUrlFromClient\":\"https://b\"}", "0"), {},
         W, "handleUiReqSetConfig", "refused", "0", false, {"+0"}},
    };
}

class UiRequestDispatchTest : public ::testing::Test {
protected:
    UiIpcServer::Options options(bool overrideAllowed)
    {
        UiIpcServer::Options o;
        o.backendOverrideAllowed = [overrideAllowed] { return overrideAllowed; };
        o.directRequestTimeout = std::chrono::milliseconds(2000);
        return o;
    }

    LogRecorder log;
    SchedulerThread loop;
    RecordingRegistry registry;
    RecordingObserver observer;
};

TEST_F(UiRequestDispatchTest, EveryRowReachesItsObserverCallOnTheSchedulerThread)
{
    const std::vector<std::string> tableKeys = VELUiRequestTable::keys();
    size_t rowsWithCalls = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        log.clear();
        observer.clear();
        registry.takeSent();
        registry.takeUserIdLog();
        {
            UiIpcServer server(&loop.scheduler, registry, options(row.overrideAllowed));
            ASSERT_TRUE(server.addObserver(&observer));
            ASSERT_TRUE(server.addObserver(&observer)); // listed once
            ASSERT_NE(registry.observer, nullptr);
            registry.observer->clientRequestReceived(bytesOf(row.request), false, row.peer);
            ASSERT_TRUE(loop.drain());
        }
        EXPECT_EQ(observer.calls(), row.calls) << log.dump();
        for (const auto& id : observer.threads()) {
            EXPECT_EQ(id, loop.id());
        }
        if (!row.function.empty()) {
            EXPECT_TRUE(log.has(row.level, row.function, row.part)) << log.dump();
        }
        EXPECT_EQ(registry.takeUserIdLog(), row.users);
        const auto sent = registry.takeSent();
        if (row.relay.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].bytes, row.relay);
            EXPECT_EQ(sent[0].type, 3);
            EXPECT_EQ(sent[0].toUser, "");
        }
        rowsWithCalls += row.calls.empty() ? 0 : 1;
    }
    // Every key of the table is exercised by at least one row.
    for (const std::string& key : tableKeys) {
        bool seen = false;
        for (const Row& row : rows())
            seen = seen || row.request.find("\"" + key + "\":") != std::string::npos;
        EXPECT_TRUE(seen) << key;
    }
    EXPECT_EQ(tableKeys.size(), 44u);
    EXPECT_GT(rowsWithCalls, 40u);
}

TEST_F(UiRequestDispatchTest, NoObserverMeansNothingIsRead)
{
    UiIpcServer server(&loop.scheduler, registry, options(false));
    server.addObserver(nullptr);
    registry.observer->clientRequestReceived(bytesOf(req("connect", "\"not an object\"")), false, "501");
    ASSERT_TRUE(loop.drain());
    EXPECT_TRUE(log.has(OM::LogDebug, "processUiRequestJson", "No observer, nothing to do")) << log.dump();
    EXPECT_FALSE(log.has(OM::LogWarning, "doProcessUIRequestChannel", kFailed));
}

TEST_F(UiRequestDispatchTest, FailedDeliveryForgetsTheUser)
{
    UiIpcServer server(&loop.scheduler, registry, options(false));
    server.addObserver(&observer);
    auto response = std::make_shared<ServiceIpcResponse>();
    response->errorCode = 4097;
    registry.observer->clientFailedToReceiveResponse(response, "501");
    ASSERT_TRUE(loop.drain());
    EXPECT_EQ(registry.takeUserIdLog(), std::vector<std::string>{"-501"});
    EXPECT_TRUE(log.has(OM::LogDebug, "operator()", "error:4097"));
    EXPECT_TRUE(log.has(OM::LogInfo, "operator()", "User not listening:501"));
}

// Requests still queued when the server goes away never run, and the front
// door no longer knows the server.
TEST(UiIpcServerLifetime, QueuedRequestsDieWithTheServer)
{
    VEL::TaskScheduler scheduler; // its loop is not running yet
    RecordingRegistry registry;
    RecordingObserver observer;
    {
        UiIpcServer server(&scheduler, registry);
        server.addObserver(&observer);
        ASSERT_EQ(registry.provider != nullptr, true);
        for (int i = 0; i < 5; ++i)
            registry.observer->clientRequestReceived(bytesOf(req("disconnect", "{}")), false, "501");
        registry.observer->clientFailedToReceiveResponse(std::make_shared<ServiceIpcResponse>(), "501");
    }
    EXPECT_EQ(registry.provider, nullptr);
    EXPECT_EQ(registry.observer, nullptr);
    scheduler.runDueTasksNow(false);
    EXPECT_TRUE(observer.calls().empty());
    EXPECT_TRUE(registry.takeUserIdLog().empty());
}

struct DirectRow {
    const char* name;
    std::string request;
    bool ok;
    std::string response;
    std::vector<std::string> calls;
};

TEST_F(UiRequestDispatchTest, DirectRequestsAnswerThroughTheReply)
{
    const std::vector<DirectRow> table{
        {"networks", "{\"get_networks\":{}}", true,
         "{\"networkinfo_list\":{\"networkinfolist\":[{\"displayname\":\"Café\",\"extrainfo\":\"\",\"id\":\"sig1en0\","
         "\"is_connected\":true,\"is_trusted\":false,\"is_wifi\":true}]}}",
         {}},
        {"networks before protocol", "{\"get_protocol_status\":{\"mProtocol\":1},\"get_networks\":null}", true,
         "{\"networkinfo_list\":{\"networkinfolist\":[{\"displayname\":\"Café\",\"extrainfo\":\"\",\"id\":\"sig1en0\","
         "\"is_connected\":true,\"is_trusted\":false,\"is_wifi\":true}]}}",
         {}},
        {"protocol float", "{\"get_protocol_status\":{\"mProtocol\":2.9}}", true,
         "{\"protocol_status\":{\"mProtocol\":2,\"mRequiresUserInteractionToSaveConfig\":true}}", {"getProtocolStatus(2)"}},
        {"protocol unknown still answered", "{\"get_protocol_status\":{\"mProtocol\":4}}", true,
         "{\"protocol_status\":{\"mProtocol\":4,\"mRequiresUserInteractionToSaveConfig\":false}}", {"getProtocolStatus(4)"}},
        {"protocol bool", "{\"get_protocol_status\":{\"mProtocol\":true}}", false, "", {}},
        {"protocol missing", "{\"get_protocol_status\":{}}", false, "", {}},
        {"protocol payload string", "{\"get_protocol_status\":\"1\"}", false, "", {}},
        {"ordinary key", "{\"disconnect\":{}}", false, "", {}},
        {"not an object", "[\"get_networks\"]", false, "", {}},
        {"not json", "get_networks", false, "", {}},
        {"empty", "", false, "", {}},
    };
    auto options = this->options(false);
    options.networks = [] {
        auto net = std::make_shared<VELNetworkInfoHelper::NetInfo>();
        net->signature = "sig1";
        net->adapter = "en0";
        net->displayName = "Café";
        net->networkType = 0;
        net->connected = true;
        return VELNetworkInfoHelper::NetInfoList{net};
    };
    UiIpcServer server(&loop.scheduler, registry, options);
    observer.protocolFlags = {{2, true}};
    server.addObserver(&observer);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        observer.clear();
        std::vector<uint8_t> response;
        EXPECT_EQ(registry.provider->doRequestReceivedExpectingResponse(bytesOf(row.request), response), row.ok);
        EXPECT_EQ(std::string(response.begin(), response.end()), row.response);
        EXPECT_EQ(observer.calls(), row.calls);
        // The agent is asked on its own thread, never on the caller's.
        for (const auto& id : observer.threads()) {
            EXPECT_EQ(id, loop.id());
        }
    }
    EXPECT_TRUE(log.has(OM::LogWarning, "doRequestReceivedExpectingResponse", "Invalid request"));
    EXPECT_TRUE(log.has(OM::LogInfo, "doRequestReceivedExpectingResponse", "get protocol status. protocol:2"));
    EXPECT_TRUE(log.has(OM::LogDebug, "operator()", "get protocol status ret:133"));
}

TEST_F(UiRequestDispatchTest, DirectRequestsWithoutObserversOrNetworks)
{
    UiIpcServer server(&loop.scheduler, registry, options(false));
    server.addObserver(nullptr);
    std::vector<uint8_t> response;
    EXPECT_FALSE(registry.provider->doRequestReceivedExpectingResponse(bytesOf("{\"get_protocol_status\":{\"mProtocol\":1}}"), response));
    EXPECT_TRUE(response.empty());
    ASSERT_TRUE(registry.provider->doRequestReceivedExpectingResponse(bytesOf("{\"get_networks\":1}"), response));
    EXPECT_EQ(std::string(response.begin(), response.end()), "{\"networkinfo_list\":{\"networkinfolist\":[]}}");
}

// A busy scheduler thread cannot hold a client's direct request beyond its bound.
TEST_F(UiRequestDispatchTest, ProtocolStatusWaitIsBounded)
{
    auto options = this->options(false);
    options.directRequestTimeout = std::chrono::milliseconds(200);
    UiIpcServer server(&loop.scheduler, registry, options);
    observer.protocolFlags = {{1, false}};
    server.addObserver(&observer);
    std::promise<void> release;
    auto released = release.get_future().share();
    loop.scheduler.postTask(std::make_unique<VEL::FuncTask>([released] { released.wait_for(std::chrono::seconds(10)); }), 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> response;
    EXPECT_FALSE(registry.provider->doRequestReceivedExpectingResponse(bytesOf("{\"get_protocol_status\":{\"mProtocol\":1}}"), response));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(log.has(OM::LogWarning, "doRequestReceivedExpectingResponse", "not answered in time"));
    release.set_value();
    ASSERT_TRUE(loop.drain());
}

TEST_F(UiRequestDispatchTest, EventsGoToEveryClientInOrderAndPerUserAnswersToOneUser)
{
    UiIpcServer server(&loop.scheduler, registry, options(false));
    VELIpcMessageTrafficUpdate first, second;
    first.mBytes = 1;
    second.mBytes = 2;
    VELIpcMessageVpnStatusChanged broken;
    broken.mState = 4005;
    broken.mSelectedSiteId = std::string("\xff\xfe", 2); // not UTF-8: serializes to nothing
    server.sendToClients(first);
    server.sendToClients(broken);
    server.sendToClients(second);
    server.sendProtectionLogResponse("501", "protection_log_response", "{\"b\":[1,2],\"a\":\"ü\"}");
    server.sendProtectionLogResponse("502", "protection_log_config_response", "not json");
    server.sendProtectionLogResponse("", "protection_log_response", "{}");
    const auto sent = registry.takeSent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].bytes, "{\"traffic_update\":{\"bytes\":1}}");
    EXPECT_EQ(sent[1].bytes, "{\"traffic_update\":{\"bytes\":2}}");
    EXPECT_EQ(sent[0].type, 2);
    EXPECT_EQ(sent[0].toUser, "");
    EXPECT_EQ(sent[2].toUser, "501");
    EXPECT_EQ(sent[2].type, 3);
    EXPECT_EQ(sent[2].bytes, "{\"onlyForUserId\":\"501\",\"protection_log_response\":{\"a\":\"ü\",\"b\":[1,2]}}");
    EXPECT_EQ(sent[3].toUser, "502");
    EXPECT_EQ(sent[3].bytes, "{\"onlyForUserId\":\"502\",\"protection_log_config_response\":{}}");
    EXPECT_TRUE(log.has(OM::LogWarning, "getProtectionLogResponseForUser", "protlog response json parse error:"));
}

// The requester identity comes from the connection's credentials.
TEST(UiIpcPeerIdentity, UserIdIsThePeersUid)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    OM::Xpc::PeerCredentials peer;
    std::string error;
    const bool captured = OM::Xpc::PeerCredentials::capture(fds[0], peer, error);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(captured) << error;
    EXPECT_EQ(ipcUserIdFromPeer(peer), std::to_string(getuid()));
    EXPECT_EQ(ipcUserIdFromPeer(OM::Xpc::PeerCredentials()), "");
}

} // namespace
