// The SDK's event dispatch in this process: engine events (their bytes
// written by python3) handed on as the channel hands them, the mirror and
// the callbacks they cause, the error map with its throttle on a clock the
// test moves, queued errors, backend messages, telemetry and what goes to
// the private callbacks.
#include "tests/sdk/SdkApiFixture.h"

#include <random>
#include <thread>

namespace {

using namespace sdktest;
using Calls = std::vector<std::string>;

// python3 writes each event; `expr` is a Python expression using the
// helpers below.
std::string py(const std::string& expr)
{
    // Both helpers return the event as a Python dict. The defaults describe an idle engine with
    // the features off, and a keyword argument replaces one field, so a test names just the values
    // it wants to differ.
    static const std::string prelude = R"(
import json, sys
def status(state=4002, **over):
    p = {"state": state, "tracking_protection_enabled": False, "browsing_protection_enabled": False,
         "tracking_protection_https_mode": 0, "browsing_protection_https_mode": 0, "bytes_transferred": 0,
         "protection_statistics": {"harmful_sites": 0, "tracking_attempts": 0}, "current_vpn_protocol": 0,
         "supported_vpn_protocols": [], "killswitch_enabled": False, "bypass_supported": False,
         "lowered_protection_enabled": False, "automatic_site_selection_enabled": False,
         "connect_at_startup_enabled": False, "reboot_required": False}
    p.update(over)
    return {"current_service_status": p}
def error(code, **over):
    p = {"error": code}; p.update(over); return {"error": p}
)";
    // The expression is pasted inside json.dumps(), so it must be a single Python expression, not
    // statements. json.dumps puts a space after each colon and comma and write() adds no newline,
    // which is why strings expected back from these events contain spaces while those from raw
    // literals do not.
    const auto result = testsupport::run({"/usr/bin/python3", "-c", prelude + "sys.stdout.write(json.dumps(" + expr + "))"});
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is
    // recorded here and the test goes on with whatever output there was.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Gives each test one recorder, already registered for status, error, telemetry, captive portal
// and private callbacks. Backend messages are left out on purpose: the test for them relies on the
// first such registration happening late.
class SdkDispatchTest : public SdkApiFixture {
protected:
    void SetUp() override
    {
        SdkApiFixture::SetUp();
        // The base set-up can leave no SDK; the same check guards the clean-up below.
        if (sdk)
            registerAll(rec);
    }
    void TearDown() override
    {
        if (sdk) {
            // The SDK holds references to rec, so they are withdrawn before the recorder is
            // destroyed and while the base fixture still keeps the SDK alive. Unregistering is
            // done for each kind, even one the test never registered or has already removed.
            sdk->unregisterStatusCallback(rec);
            sdk->unregisterErrorCallback(rec);
            sdk->unregisterTelemetryCallback(rec);
            sdk->unregisterCaptivePortalDetectionCallback(rec);
            sdk->unregisterBackendMessageCallback(rec);
            OmVpnSDK::OmVpnPrivate::instance()->unregisterCallbacks(&rec);
        }
        SdkApiFixture::TearDown();
    }
    // Notes each callback as a short string such as "status:4". take() hands over the calls since
    // the previous take(), so each expectation covers just the events in between.
    Recorder rec;
};

TEST_F(SdkDispatchTest, FirstServiceStatusForcesEnabledAndConnectionThenOnlyChanges)
{
    event(py("status(4002)"));
    // Disabled and status 1 are announced although nothing was known before; the other fields
    // equal their defaults and cause no call.
    EXPECT_EQ(rec.take(), (Calls{"enabled:0", "status:1"}));
    event(py("status(4002)"));
    EXPECT_EQ(rec.take(), Calls{});
    EXPECT_FALSE(sdk->isVpnEnabled());
    EXPECT_EQ(sdk->getVpnConnectionStatus(), 1);

    // Every field in its order, each through its setter.
    event(py(R"(status(4005, tracking_protection_enabled=True, browsing_protection_https_mode=2, killswitch_enabled=True,
                  lowered_protection_enabled=True, connect_at_startup_enabled=True, bytes_transferred=77,
                  protection_statistics={"harmful_sites": 3, "tracking_attempts": 9},
                  current_vpn_protocol=4, supported_vpn_protocols=[1, 6, 4], reboot_required=True))"));
    // The calls come in the dispatch's own order, not that of the JSON fields: the protocol list
    // before the current protocol, enabled before the connection status, and the restart request
    // last. Fields left at their defaults, such as the automatic site selection, cause no call.
    EXPECT_EQ(rec.take(), (Calls{"tracking:1", "browsingMode:2", "killswitch:1", "lowered:1", "startup:1", "bytes:77",
                                 "statistics:3,9", "protocols", "protocol:4", "enabled:1", "status:4", "restart"}));
    EXPECT_TRUE(sdk->isTrackingProtectionEnabled());
    EXPECT_EQ(sdk->getBrowsingProtectionHttpsMode(), 2);
    EXPECT_TRUE(sdk->isKillswitchEnabled());
    EXPECT_EQ(sdk->getVpnByteCount(), 77u);
    EXPECT_EQ(sdk->getProtectionFeatureStatistics()->getTrackingProtectionBlockedCount(), 9);
    EXPECT_TRUE(sdk->isDeviceRestartRequired());
    // The protocol 6 is not one the SDK knows: mirrored as 0.
    ASSERT_EQ(sdk->getNumberOfSupportedVpnProtocols(), 3);
    OmVpnSDK::VpnProtocol protocols[3];
    // The count works both ways: it goes in as the room in the array and comes back as the number
    // of entries.
    int count = 3;
    ASSERT_TRUE(sdk->getSupportedVpnProtocols(protocols, count));
    EXPECT_EQ(std::vector<int>(protocols, protocols + count), (std::vector<int>{1, 0, 4}));
    // A null array is refused and the count set to 0, so a caller that ignores the result still
    // loops over nothing.
    EXPECT_FALSE(sdk->getSupportedVpnProtocols(nullptr, count));
    EXPECT_EQ(count, 0);
}

TEST_F(SdkDispatchTest, SupportedProtocolsNeverWritePastTheCallersRoom)
{
    // The caller sized its array from an earlier count; the engine has since
    // announced a longer list.
    event(py("status(4002, supported_vpn_protocols=[1])"));
    const int room = sdk->getNumberOfSupportedVpnProtocols();
    ASSERT_EQ(room, 1);
    event(py("status(4002, supported_vpn_protocols=[1, 3, 4])"));
    // A value that is no protocol, so that a write beyond the first slot shows up in the
    // comparison below.
    const OmVpnSDK::VpnProtocol guard = static_cast<OmVpnSDK::VpnProtocol>(0x5a5a);
    OmVpnSDK::VpnProtocol protocols[4] = {OmVpnSDK::VpnProtocolNone, guard, guard, guard};
    int count = room;
    // The refusal is all or nothing: slot 0 also keeps its old value instead of receiving the
    // first of the three protocols.
    EXPECT_FALSE(sdk->getSupportedVpnProtocols(protocols, count));
    EXPECT_EQ(count, 3) << "the room the whole list needs";
    EXPECT_EQ(std::vector<int>(protocols, protocols + 4), (std::vector<int>{0, 0x5a5a, 0x5a5a, 0x5a5a}));
    // A negative room holds nothing either.
    count = -1;
    // The count has to be set again before each call, because the refused one above changed it
    // from 1 to 3.
    EXPECT_FALSE(sdk->getSupportedVpnProtocols(protocols, count));
    EXPECT_EQ(protocols[0], OmVpnSDK::VpnProtocolNone);

    // With room for all of them, the whole list, and the count says how many.
    count = 4;
    ASSERT_TRUE(sdk->getSupportedVpnProtocols(protocols, count));
    EXPECT_EQ(std::vector<int>(protocols, protocols + count), (std::vector<int>{1, 3, 4}));
}

TEST_F(SdkDispatchTest, OutOfRangeModesAndProtocolsBecomeZero)
{
    // Sets values in range first. Without this step the bad values would turn 0 into 0, which is
    // no change and would cause no callback to check.
    event(py("status(4002, tracking_protection_https_mode=1, current_vpn_protocol=3, supported_vpn_protocols=[3])"));
    rec.take();
    event(py("status(4002, tracking_protection_https_mode=7, current_vpn_protocol=6, supported_vpn_protocols=[3])"));
    // Mode 7 and protocol 6 both become 0 and are announced as changes from 1 and 3. The supported
    // list is the same in both events, so no "protocols" call appears.
    EXPECT_EQ(rec.take(), (Calls{"trackingMode:0", "protocol:0"}));
    EXPECT_EQ(sdk->getTrackingProtectionHttpsMode(), 0);
    EXPECT_EQ(sdk->getVpnProtocol(), 0);
}

TEST_F(SdkDispatchTest, EngineStatesMapToConnectionStatus)
{
    // What one engine state must produce: the callbacks, then the connection status and the
    // enabled flag as the getters report them afterwards.
    struct Row {
        int state;
        Calls calls;
        int status;
        bool enabled;
    };
    event(py("status(4002)"));
    rec.take();
    // The rows form one sequence, each starting from the state the previous one left, so
    // reordering them changes the expected calls. For example 4005 after 4003 gives just
    // "status:4", since enabled is already true, but after 4004 it gives "enabled:1" as well.
    // State 0 changes nothing, and the unknown 9999 gives status 0.
    const Row rows[] = {
        {4003, {"enabled:1", "status:3"}, 3, true}, {4005, {"status:4"}, 4, true},
        {0, {}, 4, true},                          {4001, {"status:2"}, 2, true},
        {4004, {"enabled:0", "status:1"}, 1, false}, {4005, {"enabled:1", "status:4"}, 4, true},
        {4002, {"enabled:0", "status:1"}, 1, false}, {9999, {"status:0"}, 0, false},
    };
    for (const Row& row : rows) {
        event(py("{'vpn_status_changed': {'state': " + std::to_string(row.state) + "}}"));
        EXPECT_EQ(rec.take(), row.calls) << row.state;
        // The getters are checked as well as the calls, because a row without callbacks must still
        // leave the mirror at its earlier values.
        EXPECT_EQ(sdk->getVpnConnectionStatus(), row.status) << row.state;
        EXPECT_EQ(sdk->isVpnEnabled(), row.enabled) << row.state;
    }
}

TEST_F(SdkDispatchTest, ErrorMapAndItsThrottle)
{
    // The clock is moved by the row's advance before its event is sent, so the advances add up
    // over the table.
    struct Row {
        const char* name;
        std::string event;
        std::chrono::milliseconds advance; // before the event
        Calls calls;
    };
    using std::chrono::milliseconds;
    // Order matters here too. The first 102 is reported at 0 ms, the one at 59000 ms is dropped,
    // and the one at 120001 ms is reported again. The first 108 without a site list is an
    // initialisation failure, while the one past the throttle arrives as the plain error 8.
    const Row rows[] = {
        {"first 102", py("error(102)"), milliseconds(0), {"error:1,0"}},
        {"102 again within 60 s", py("error(102)"), milliseconds(59000), {}},
        {"102 after 60 s", py("error(102)"), milliseconds(61001), {"error:1,0"}},
        {"108 with a site list is ignored", py("error(108, has_site_list=True)"), milliseconds(61001), {}},
        {"108 without: an initialisation failure", py("error(108, has_site_list=False)"), milliseconds(0), {"initFailed"}},
        {"108 again inside the throttle", py("error(108)"), milliseconds(1000), {}},
        {"108 later: an error", py("error(108)"), milliseconds(61001), {"error:8,0"}},
        {"103 is never reported", py("error(103)"), milliseconds(61001), {}},
        {"112 asks for a restart", py("error(112)"), milliseconds(0), {"restart"}},
        {"135 too", py("error(135)"), milliseconds(0), {"restart"}},
        {"129 is a captive portal", py("error(129)"), milliseconds(0), {"captivePortal"}},
        {"104 a lost connection, never throttled", py("error(104)"), milliseconds(0), {"error:3,0"}},
        {"an unmapped code goes on", py("error(111)"), milliseconds(0), {R"(private:2:{"error": {"error": 111}})"}},
    };
    for (const Row& row : rows) {
        clock->advance(row.advance);
        event(row.event);
        EXPECT_EQ(rec.take(), row.calls) << row.name;
    }
    // The reason left by 108 stays, although a later row reported error 3 for code 104.
    EXPECT_EQ(sdk->initializationErrorReason(), 8);
    // An unmapped or out-of-range code is not the SDK's: it goes on.
    event(py("error(0)"));
    event(py("error(500)"));
    EXPECT_EQ(rec.take(), (Calls{R"(private:2:{"error": {"error": 0}})", R"(private:2:{"error": {"error": 500}})"}));
    // Retrying lifts the throttle for the next failure.
    clock->advance(milliseconds(61001));
    event(py("error(102)"));
    clock->advance(milliseconds(1000));
    event(py("error(102)"));
    EXPECT_EQ(rec.take(), Calls{"error:1,0"});
    // The clock does not move between the dropped 102 and the next one, so only the retry can
    // explain that the next is reported.
    impl().retryInitialization();
    event(py("error(102)"));
    EXPECT_EQ(rec.take(), Calls{"error:1,0"});
}

TEST_F(SdkDispatchTest, ErrorsWaitForTheFirstErrorCallback)
{
    // Takes away the only error callback, so what follows has to be kept by the SDK.
    sdk->unregisterErrorCallback(rec);
    event(py("error(106)"));
    clock->advance(std::chrono::milliseconds(61000));
    event(py("error(136)"));
    event(py("error(135)"));
    EXPECT_EQ(rec.take(), Calls{});
    sdk->registerErrorCallback(rec);
    // Registration itself delivers the backlog in order of arrival. Failures and restart requests
    // wait in the same queue as plain errors, since they go to the same callback object.
    EXPECT_EQ(rec.take(), (Calls{"error:5,0", "initFailed", "restart"}));
    sdk->unregisterErrorCallback(rec);
    sdk->registerErrorCallback(rec);
    // Delivery empties the queue, so registering again repeats nothing.
    EXPECT_EQ(rec.take(), Calls{});
}

TEST_F(SdkDispatchTest, BackendMessagesStayUntilAcknowledged)
{
    const std::string upgrade =
        py("{'backend_error_with_text': {'motd_id': 'm1', 'reason': 'upgrade-required', 'title': 'T1', 'message': 'x'}}");
    event(upgrade);
    EXPECT_EQ(rec.take(), Calls{}) << "no backend-message callback yet";
    // The message that came before any callback is handed to the first one
    // at its registration, when the client reports itself ready.
    sdk->registerBackendMessageCallback(rec);
    EXPECT_EQ(rec.take(), Calls{"backendError:T1,1"});
    // The same message id is sent a second time and is delivered again: ids are not used to drop
    // repeats.
    event(upgrade);
    event(py("{'backend_error_with_text': {'motd_id': '', 'reason': 'motd-upgrade-required', 'title': 'T2'}}"));
    event(py("{'backend_error_with_text': {'motd_id': 'm3', 'reason': 'arbitrary-error', 'title': 'T3'}}"));
    // The reason picks the callback and the flag after the title: "upgrade-required" is an error
    // with 1, "motd-upgrade-required" an info with 1, "arbitrary-error" an error with 0. An empty
    // id or an absent message text does not stop delivery.
    EXPECT_EQ(rec.take(), (Calls{"backendError:T1,1", "backendInfo:T2,1", "backendError:T3,0"}));
    // The message stays the SDK's until the client acknowledges it; then
    // it is released (the sanitizers see a use after that).
    ASSERT_NE(rec.lastMessage, nullptr);
    EXPECT_STREQ(OmVpnSDK::OmVpnPrivate::instance()->getMotdIdOfBackendMessage(rec.lastMessage), "m3");
    EXPECT_EQ(OmVpnSDK::OmVpnPrivate::instance()->getMotdIdOfBackendMessage(nullptr), nullptr);
    // From here on rec.lastMessage must not be read through; the pointer serves just as a key for
    // the second acknowledgement below, which finds no held message and returns false.
    rec.lastMessage->acknowledgeMessage();
    EXPECT_TRUE(logged("acknowledgeClientMessage, completed succesfully:1")) << log();
    EXPECT_FALSE(impl().acknowledgeClientMessage(rec.lastMessage));
}

TEST_F(SdkDispatchTest, TelemetryEventsAndTheirCategory)
{
    event(py("{'telemetry_event': {'event_id': 'e1', 'event_data': 'd', 'error_data': '', 'error_category': 4}}"));
    event(py("{'telemetry_event': {'event_id': 'e2', 'event_data': '', 'error_data': 'bad', 'error_category': 6}}"));
    event(py("{'telemetry_event': {'event_id': 'e3', 'event_data': '', 'error_data': 'bad', 'error_category': 9}}"));
    event(py("{'telemetry_event': {'event_id': '', 'event_data': '', 'error_data': 'bad', 'error_category': 1}}"));
    // The category counts only together with error data: e1 has none, so its 4 is reported as 0.
    // Category 6 is kept, and the out-of-range 9 becomes 2. The event without an id causes no
    // call, just the log line checked next.
    EXPECT_EQ(rec.take(), (Calls{"telemetry:e1,-,0", "telemetry:e2,bad,6", "telemetry:e3,bad,2"}));
    EXPECT_TRUE(logged("handleTelemetryEvent, eventId missing!!"));
}

TEST_F(SdkDispatchTest, ProtocolResultsAndSiteListWithoutSites)
{
    // Result 130 is a failed save and result 0 a successful one; both name protocol 3.
    event(py("{'protocol_status': {'mProtocol': 3, 'mRequiresUserInteractionToSaveConfig': True}}"));
    event(py("{'protocol_configuration_saving_result': {'result': 130, 'protocol_id': 3}}"));
    event(py("{'protocol_configuration_saving_result': {'result': 0, 'protocol_id': 3}}"));
    event(py("{'site_list': {'has_site_list': False, 'is_automatic': True, 'current_site': 'x'}}"));
    const Calls calls = rec.take();
    // Must stop the test when it fails, because the iterator arithmetic below steps back two
    // entries from the end.
    ASSERT_GE(calls.size(), 3u) << log();
    // Comparing the last two calls also shows that the site list event, sent after them, caused no
    // call.
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(calls.size()) - 2, calls.end()),
              (Calls{"saveFailed:3,1", "saveSucceeded:3"}));
    // With has_site_list false the other fields are not taken over: is_automatic was true in the
    // event, and its current site "x" is not adopted either.
    EXPECT_FALSE(sdk->isAutomaticSiteSelectionEnabled());
    OmVpnSDK::SiteList* sites = sdk->getAllSites();
    EXPECT_EQ(sites->numSites(), 0u);
    // The caller owns the list it was given, even an empty one, and gives it back through the SDK.
    OmVpnSDK::OmVpn::freeSiteList(sites);
    EXPECT_EQ(sdk->getCurrentSite(), nullptr);
}

// What the dispatch does not take goes to the private callbacks, an object
// registered twice twice; nothing ends the process.
TEST_F(SdkDispatchTest, UnhandledAndMalformedEventsReachThePrivateCallbacks)
{
    auto* priv = OmVpnSDK::OmVpnPrivate::instance();
    ASSERT_TRUE(priv->initialize());
    // The fixture has registered rec once already, so this is the second registration and the next
    // event arrives twice.
    priv->registerCallbacks(&rec);
    event(R"({"gui_only":{"n":1}})", OmVpnSDK::OmVpnIpcData::PrivateUiResponse);
    // The number after "private:" is the message type: 3 for this one, 2 for events sent with the
    // default type.
    EXPECT_EQ(rec.take(), (Calls{R"(private:3:{"gui_only":{"n":1}})", R"(private:3:{"gui_only":{"n":1}})"}));
    // Removes one registration, not both; the malformed text below therefore arrives exactly once,
    // with its bytes unchanged.
    EXPECT_TRUE(priv->unregisterCallbacks(&rec));
    event("{not json");
    EXPECT_EQ(rec.take(), (Calls{"private:2:{not json"}));
    EXPECT_TRUE(logged("handleSdkCallback, exception when parsing data:")) << log();
    // A routed error code goes there instead of onError.
    priv->routeErrorThroughPrivateSdk(106);
    event(R"({"error":{"error":106}})");
    EXPECT_EQ(rec.take(), (Calls{R"(private:2:{"error":{"error":106}})"}));
    EXPECT_TRUE(priv->unregisterCallbacks(&rec));
    // Both registrations are gone, so there is nothing left to remove.
    EXPECT_FALSE(priv->unregisterCallbacks(&rec));

    // A short fuzz: mutated copies of real events.
    const std::string seeds[] = {py("status(4005, supported_vpn_protocols=[1, 3])"), py("error(108)"),
                                 py("{'site_flag_updated': {'succeeded': True, 'flag_id': 'f', 'flag_file_path': '/x', "
                                    "'retry_scheduled': False, 'flag_data': [1, 2]}}"),
                                 py("{'site_list': {'has_site_list': True, 'is_automatic': False, 'sites': []}}")};
    // The fixed seed makes each run produce the same 400 texts, so a failure can be repeated. Each
    // of the four seed events is mutated 100 times, with one to four edits.
    std::mt19937 random(12345);
    for (int i = 0; i < 400; ++i) {
        std::string text = seeds[static_cast<size_t>(i) % std::size(seeds)];
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            // Stays within ASCII but includes NUL and the other control characters.
            case 0: text[at] = static_cast<char>(random() % 128); break;
            case 1: text.erase(at, 1 + random() % 8); break;
            default: text.insert(at, 1, "{}[]\",:0-e"[random() % 10]); break;
            }
            // The next edit takes a remainder by the text's size, which must not be zero. Erasing
            // can get there: the error event has 25 bytes and four edits can remove up to 32.
            if (text.empty())
                text = "{";
        }
        event(text);
    }
    SUCCEED() << "the process is still here";
}

// A callback that unregisters another one during a delivery: once that
// returns, the other is never called again, not even by the delivery under
// way (its object may be gone). Each list of callbacks, at each place the
// dispatch calls it.
TEST_F(SdkDispatchTest, ACallbackUnregisteredDuringADeliveryIsNeverCalledAgain)
{
    using Type = OmVpnSDK::OmVpnIpcData::MessageType;
    auto* priv = OmVpnSDK::OmVpnPrivate::instance();
    using Change = std::function<void(Recorder&)>;
    const Change addStatus = [&](Recorder& r) { sdk->registerStatusCallback(r); };
    const Change removeStatus = [&](Recorder& r) { sdk->unregisterStatusCallback(r); };
    const Change addError = [&](Recorder& r) { sdk->registerErrorCallback(r); };
    const Change removeError = [&](Recorder& r) { sdk->unregisterErrorCallback(r); };
    // One kind of callback: an event that reaches it, the message type to send it under, and the
    // matching pair to register and unregister a recorder.
    struct Row {
        const char* name;
        std::string event;
        Type type;
        Change add, remove;
    };
    const Row rows[] = {
        {"status", py("status(4005, killswitch_enabled=True)"), Type::PublicUiResponse, addStatus, removeStatus},
        {"error", py("error(106)"), Type::PublicUiResponse, addError, removeError},
        {"initialization failure", py("error(136)"), Type::PublicUiResponse, addError, removeError},
        {"restart required", py("error(112)"), Type::PublicUiResponse, addError, removeError},
        {"backend message", py("{'backend_error_with_text': {'motd_id': 'm', 'reason': 'arbitrary-error', 'title': 'T'}}"),
         Type::PublicUiResponse, [&](Recorder& r) { sdk->registerBackendMessageCallback(r); },
         [&](Recorder& r) { sdk->unregisterBackendMessageCallback(r); }},
        {"telemetry", py("{'telemetry_event': {'event_id': 'e', 'event_data': '', 'error_data': '', 'error_category': 0}}"),
         Type::PublicUiResponse, [&](Recorder& r) { sdk->registerTelemetryCallback(r); },
         [&](Recorder& r) { sdk->unregisterTelemetryCallback(r); }},
        {"captive portal", py("error(129)"), Type::PublicUiResponse,
         [&](Recorder& r) { sdk->registerCaptivePortalDetectionCallback(r); },
         [&](Recorder& r) { sdk->unregisterCaptivePortalDetectionCallback(r); }},
        {"private", R"({"gui_only":{"n":1}})", Type::PrivateUiResponse, [&](Recorder& r) { priv->registerCallbacks(&r); },
         [&](Recorder& r) { priv->unregisterCallbacks(&r); }},
    };
    for (const Row& row : rows) {
        // New recorders for each row, so a call from one kind of callback cannot be counted for
        // the next.
        Recorder first, second;
        bool secondUnregistered = false;
        Calls late;
        // Runs inside the delivery. The flag is set only after the removal has returned, so a call
        // to the second recorder before that moment is allowed and one after it is late. In the
        // status row the first call is "killswitch:1"; the second recorder must then miss the
        // enabled and status calls too.
        first.afterCall = [&](const std::string&) {
            if (!secondUnregistered) {
                row.remove(second);
                secondUnregistered = true;
            }
        };
        second.afterCall = [&](const std::string& call) {
            if (secondUnregistered)
                late.push_back(call);
        };
        row.add(first);
        row.add(second);
        event(row.event, row.type);
        // Without this check a row whose event never arrived would pass, as an empty list of late
        // calls proves nothing by itself.
        EXPECT_TRUE(secondUnregistered) << row.name << ": the first callback was not called\n" << log();
        EXPECT_EQ(late, Calls{}) << row.name;
        // Both recorders end with this iteration, so neither may stay registered. The second is
        // normally gone already; removing it again covers a row in which the first was never
        // called.
        row.remove(first);
        row.remove(second);
    }
}

// A callback that unregisters itself from inside its own delivery: the
// delivery goes on (the API lock is taken again on the same thread) and
// does not call it again.
TEST_F(SdkDispatchTest, ACallbackMayUnregisterItselfDuringItsDelivery)
{
    Recorder self;
    self.afterCall = [&](const std::string&) { sdk->unregisterStatusCallback(self); };
    sdk->registerStatusCallback(self);
    event(py("status(4005, killswitch_enabled=True, tracking_protection_enabled=True)"));
    // Of the four calls this event causes, the recorder gets just the one in which it withdrew,
    // while the fixture's recorder still receives all four.
    EXPECT_EQ(self.calls(), Calls{"tracking:1"});
    EXPECT_EQ(rec.take(), (Calls{"tracking:1", "killswitch:1", "enabled:1", "status:4"}));
}

// An unregistration on another thread waits for a delivery in progress:
// the callback has returned before unregistration does.
TEST_F(SdkDispatchTest, UnregisteringWaitsForADeliveryOnAnotherThread)
{
    Recorder slow;
    std::atomic<bool> entered{false}, unregistered{false}, sawUnregistered{false};
    // Runs on the delivery thread. Only the first call waits; later calls of the same delivery
    // return at once, so the delivery can finish.
    slow.afterCall = [&](const std::string&) {
        if (entered.exchange(true))
            return;
        // Long enough for an unregistration that did not wait to return.
        sawUnregistered = waitUntil([&] { return unregistered.load(); }, 500ms);
    };
    sdk->registerStatusCallback(slow);
    std::thread delivery([&] { event(py("status(4005)")); });
    // Makes sure the delivery is inside the callback before unregistering; otherwise the two might
    // not overlap and nothing would be tested.
    ASSERT_TRUE(eventually("the delivery", [&] { return entered.load(); }, 10s));
    sdk->unregisterStatusCallback(slow);
    // Set only after unregistration has returned, since that is the moment the callback is
    // watching for.
    unregistered = true;
    delivery.join();
    EXPECT_FALSE(sawUnregistered.load());
    // The whole delivery reached it: it was still registered.
    EXPECT_EQ(slow.calls(), (Calls{"enabled:1", "status:4"}));
}

TEST_F(SdkDispatchTest, ProtocolStatusAndSaveNeedTheIkeProtocol)
{
    // Unusual starting values, so that a refused call that wrote to the caller's struct would
    // show.
    OmVpnSDK::ProtocolStatus status{7, true};
    EXPECT_FALSE(sdk->getProtocolStatus(OmVpnSDK::VpnProtocolOpenVpnUdp, status));
    EXPECT_EQ(status.protocol, 7);
    EXPECT_FALSE(sdk->saveProtocolConfiguration(OmVpnSDK::VpnProtocolOpenVpnTcp));
    EXPECT_FALSE(sdk->setCurrentSite(nullptr));
    EXPECT_FALSE(logged("getProtocolStatus")) << log();
    // Without an engine a direct request gives an empty list, never null.
    OmVpnSDK::NetworkInfoList* networks = sdk->getNetworkInfoList();
    ASSERT_NE(networks, nullptr);
    EXPECT_EQ(networks->numNetworks(), 0u);
    OmVpnSDK::OmVpn::freeNetworkInfoList(networks);
    // Freeing null is allowed, so callers can pass on a getter's result without checking it.
    OmVpnSDK::OmVpn::freeSite(nullptr);
    OmVpnSDK::OmVpn::freeSiteList(nullptr);
}

} // namespace

namespace {

using namespace sdktest;

// API calls from several threads while events arrive: every call and every
// delivery is serialised by the API lock (the sanitizer builds check it).
TEST_F(SdkDispatchTest, ApiCallsFromSeveralThreadsWhileEventsArrive)
{
    // Both events are written before the threads start, so the loop does not launch python3 for
    // each one.
    const std::string status = py("status(4005, supported_vpn_protocols=[1, 3], bytes_transferred=5)");
    const std::string sites = py("{'site_list': {'has_site_list': True, 'is_automatic': False, "
                                 "'sites': [{'id': 'a'}, {'id': 'b'}], 'current_site': 'a'}}");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Even turns send the site list and then state 4005, odd turns the status and then state 4003.
    // This thread alone decides the length of the test: its stop flag ends the other two loops.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            event(i % 2 ? status : sites);
            event(R"({"vpn_status_changed":{"state":)" + std::to_string(i % 2 ? 4003 : 4005) + "}}");
        }
        stop = true;
    });
    threads.emplace_back([&] {
        while (!stop) {
            OmVpnSDK::SiteList* list = sdk->getAllSites();
            OmVpnSDK::OmVpn::freeSiteList(list);
            // There may be no current site before the first site list arrives; the null result is
            // simply handed to freeSite.
            OmVpnSDK::OmVpn::freeSite(sdk->getCurrentSite());
            (void)sdk->getVpnConnectionStatus();
            (void)sdk->getNumberOfSupportedVpnProtocols();
        }
    });
    threads.emplace_back([&] {
        // Outlives its registrations: the stop flag is tested only between rounds, so the loop
        // always ends with the recorder unregistered.
        Recorder other;
        while (!stop) {
            sdk->registerStatusCallback(other);
            sdk->unregisterStatusCallback(other);
            (void)sdk->setKillswitchEnabled(true);
        }
    });
    for (auto& t : threads)
        t.join();
    // The last event was a "connecting".
    EXPECT_EQ(sdk->getVpnConnectionStatus(), 3);
    OmVpnSDK::SiteList* list = sdk->getAllSites();
    // The site list last came in turn 198, and the status event after it does not clear the sites.
    EXPECT_EQ(list->numSites(), 2u);
    OmVpnSDK::OmVpn::freeSiteList(list);
}

} // namespace
