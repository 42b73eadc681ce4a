// Every request and event class against bytes that python's json module
// writes from the same values, byte for byte; events also read those bytes
// back and write them again unchanged.
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELIpcMessageCatalogue.h"
#include "ipc/VELIpcRequestMessages.h"
#include "ipc/tests/IpcTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>

namespace {

// The line breaks matter here: a JSON string cannot hold them raw, so the rows that use this text
// also check their escaping.
const std::string kCa = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

using Builder = std::function<std::shared_ptr<VELIpcMessageBase>()>;

// Wraps `fill` in a factory that makes a new M on each call. The tests call a row's factory
// separately, so what one does to its message cannot reach another.
template <class M, class F>
Builder build(F fill)
{
    return [fill] {
        auto message = std::make_shared<M>();
        // Filled while the type is still M, because the members being set belong to the concrete
        // class and not to the base pointer returned below.
        fill(*message);
        return std::shared_ptr<VELIpcMessageBase>(message);
    };
}

// A factory for a message left as constructed, so its row pins the class's initial values:
// connect_empty_site, for example, shows what an unset site id looks like when written.
template <class M>
Builder plain()
{
    return [] { return std::shared_ptr<VELIpcMessageBase>(std::make_shared<M>()); };
}

// Four strings in a row are easy to swap: signature and adapter come first and together form the
// id, then the display name and the extra information.
std::shared_ptr<VELNetworkInfoHelper::NetInfo> network(std::string signature, std::string adapter, std::string name,
                                                       std::string extra, int type, bool trusted, bool connected)
{
    auto info = std::make_shared<VELNetworkInfoHelper::NetInfo>();
    info->signature = std::move(signature);
    info->adapter = std::move(adapter);
    info->displayName = std::move(name);
    info->extraInfo = std::move(extra);
    info->networkType = type;
    info->trusted = trusted;
    info->connected = connected;
    return info;
}

// One case of the comparison: how to make a message and under which conditions to write it. The
// expected type and bytes are not here but in the golden row of the same name.
struct Row {
    // Key of the golden row. It has to be unique, as two rows of one name would be compared with
    // the same bytes.
    const char* name;
    // Selects serializeAsRequest or serializeAsEvent, and is itself checked against the direction
    // in the catalogue.
    bool request;
    // Whether a user id provider answering "501" is installed while the message is written. Events
    // are written without one; disconnect_no_provider is the request that does without.
    bool withProvider;
    Builder make;
};

// The table the tests walk. A new message class needs a row here and a golden row of the same
// name, or the first test fails.
const std::vector<Row>& rows()
{
    // Built on the first call and kept, so the references handed out stay valid for the whole run.
    static const std::vector<Row> table{
        // Requests.
        {"connect", true, true, build<VELIpcSetVpnOn>([](auto& m) { m.mSiteId = "fi-hel"; })},
        {"connect_empty_site", true, true, plain<VELIpcSetVpnOn>()},
        {"disconnect", true, true, plain<VELIpcSetVpnOff>()},
        {"disconnect_no_provider", true, false, plain<VELIpcSetVpnOff>()},
        {"init_full", true, true, build<VELIpcMessageInit>([](auto& m) {
             // Fills four members where init_minimal fills the user agent alone, so the pair
             // covers the long and the short form.
             m.mAppUserAgent = "Tavelo/1.0 (Linux; fi)";
             m.mCurrentLanguage = "fi";
             m.mBackendUrlFromClient = "https://backend.test:8443";
             m.mBackendCaPemFromClient = kCa;
         })},
        {"init_minimal", true, true, build<VELIpcMessageInit>([](auto& m) { m.mAppUserAgent = "Tavelo/1.0"; })},
        {"client_ready_for_event", true, true,
         build<VELIpcMessageReadyForEvent>([](auto& m) { m.mEventName = "backend_message"; })},
        {"update_tracking_protection", true, true,
         build<VELIpcMessageUpdateTrackingProtection>([](auto& m) { m.mEnabled = true; })},
        {"update_browsing_protection", true, true, plain<VELIpcMessageUpdateBrowsingProtection>()},
        {"get_status_periodic", true, true, build<VELIpcMessageGetStatus>([](auto& m) {
             // Sets the two flags and no request id, while get_status_server does the reverse.
             m.mIsPeriodic = true;
             m.mIsForeground = true;
         })},
        {"get_status_server", true, true, build<VELIpcMessageGetStatus>([](auto& m) { m.mRequestId = "req-42"; })},
        {"foreground", true, true, plain<VELIpcMessageBringOtherGuiInstanceToForeground>()},
        {"set_current_site", true, true, build<VELIpcSetCurrentSite>([](auto& m) { m.mSiteId = "Zürich-1"; })},
        {"set_automatic_site_selection", true, true,
         build<VELIpcSetAutomaticSiteSelection>([](auto& m) { m.mIsAutomatic = true; })},
        {"set_vpn_protocol", true, true, build<VELIpcSetVpnProtocol>([](auto& m) { m.mProtocol = 3; })},
        {"killswitch", true, true, build<VELIpcSetKillswitch>([](auto& m) { m.mEnabled = true; })},
        {"set_trusted_network", true, true, build<VELIpcSetTrustedNetwork>([](auto& m) {
             // The id of the first network in the networkinfo_list row, signature "abc" followed
             // by adapter "en0".
             m.mUniqueId = "abcen0";
             m.mTrusted = true;
         })},
        {"get_networks", true, true, plain<VELIpcGetNetworks>()},
        {"update_https_protection_mode", true, true, build<VELIpcMessageUpdateHttpsBlockingMode>([](auto& m) {
             m.mUpdateTracking = true;
             m.mHttpsMode = 2;
         })},
        {"ack_backend_message", true, true, build<VELIpcMessageAcknowledgeBackendMessage>([](auto& m) {
             m.mMessageId = "motd-17";
             m.mSystemNotificationShown = true;
         })},
        {"change_current_language", true, true,
         build<VELIpcMessageSetLanguage>([](auto& m) { m.mLanguage = "pt-BR"; })},
        {"get_site_flag", true, true, build<VELIpcGetSiteFlag>([](auto& m) {
             m.mFlagId = "fi";
             // A space and a three-byte UTF-8 character, so the path also checks text outside
             // ASCII.
             m.mFlagFilePath = "/tmp/flags/fi €.png";
             m.mForceDownload = true;
         })},
        {"get_protocol_status", true, true,
         build<VELIpcMessageGetProtocolStatus>([](auto& m) { m.mProtocol = 1; })},
        {"set_bypass_apps", true, true, build<VELIpcSetVpnBypassApps>([](auto& m) {
             // Two entries, so their order and the separator between them are part of the
             // comparison.
             m.mBypassApps = {"com.example.one|/opt/one", "com.example.two|/opt/two"};
         })},
        {"set_bypass_apps_empty", true, true, plain<VELIpcSetVpnBypassApps>()},
        {"save_protocol_configuration", true, true,
         build<VELIpcMessageSaveProtocolConfiguration>([](auto& m) { m.mProtocol = 4; })},
        {"set_config", true, true, build<VELIpcMessageSetServerConfiguration>([](auto& m) {
             m.mBackendUrl = "https://b.test";
             m.mBackendCaPem = kCa;
         })},
        {"set_config_empty", true, true, plain<VELIpcMessageSetServerConfiguration>()},
        {"set_lowered_protection", true, true, build<VELIpcSetLoweredProtection>([](auto& m) { m.mEnabled = true; })},
        {"set_connect_at_startup", true, true, plain<VELIpcSetConnectAtStartup>()},

        // Events.
        {"traffic_update", false, false, build<VELIpcMessageTrafficUpdate>([](auto& m) { m.mBytes = 123456789012; })},
        {"traffic_update_max", false, false, build<VELIpcMessageTrafficUpdate>([](auto& m) {
             // 18446744073709551615 fits neither a signed 64-bit integer nor, exactly, a double,
             // so a counter that passes through either comes out wrong.
             m.mBytes = std::numeric_limits<uint64_t>::max();
         })},
        {"current_service_status_full", false, false, build<VELIpcMessageCurrentServiceStatus>([](auto& m) {
             m.mState = 4005;
             m.mTrackingProtectionEnabled = true;
             m.mTrackingProtectionHttpsMode = 2;
             m.mBrowsingProtectionHttpsMode = 1;
             // This is 2^53 + 1, the first whole number a double cannot hold; by way of a double
             // it would become 9007199254740992.
             m.mBytesTransferred = 9007199254740993ULL;
             m.mHarmfulSites = 5;
             m.mTrackingAttempts = 7;
             m.mSelectedSiteId = "fi-hel";
             m.mCurrentVpnProtocol = 1;
             // Deliberately out of numerical order: a writer that sorted the list would change the
             // bytes.
             m.mSupportedVpnProtocols = {1, 4, 3};
             m.mKillswitchEnabled = true;
             m.mBypassApps = {"com.example.one|/opt/one"};
             m.mLoweredProtectionEnabled = true;
             m.mConnectAtStartupEnabled = true;
         })},
        {"current_service_status_minimal", false, false, build<VELIpcMessageCurrentServiceStatus>([](auto& m) {
             // Sets two flags that the full row leaves at their initial values.
             m.mState = 4004;
             m.mAutomaticSiteSelectionEnabled = true;
             m.mRebootRequired = true;
         })},
        {"statistics_update", false, false, build<VELIpcMessageStatisticsUpdate>([](auto& m) {
             // Two different numbers, so exchanged counters show up in the bytes.
             m.mHarmfulSites = 5;
             m.mTrackingAttempts = 7;
         })},
        {"vpn_status_changed", false, false, build<VELIpcMessageVpnStatusChanged>([](auto& m) {
             m.mState = 4003;
             m.mSelectedSiteId = "日本-東京";
         })},
        {"vpn_status_changed_no_site", false, false,
         build<VELIpcMessageVpnStatusChanged>([](auto& m) { m.mState = 4001; })},
        {"error_with_site_list_flag", false, false, build<VELIpcMessageErrorInfo>([](auto& m) {
             m.mError = 108;
             // An explicit false; error_plain leaves the member untouched, so the pair covers both
             // states.
             m.mHasSiteList = VELTriStateFalse;
         })},
        {"error_plain", false, false, build<VELIpcMessageErrorInfo>([](auto& m) { m.mError = 129; })},
        {"backend_error_with_text", false, false, build<VELIpcMessageBackendErrorWithText>([](auto& m) {
             m.mMessageId = "motd-17";
             m.mReason = "upgrade-required";
             m.mTitle = "Päivitä \"nyt\"";
             m.mMessage = std::string("Line one\nLine two\ttab \\ back\x01 del\x7f 🎉");
             m.mUrl = "https://example.test/a?b=c&d=e";
             m.mUrlText = "Lue lisää";
         })},
        {"site_list", false, false, build<VELIpcMessageSiteListChange>([](auto& m) {
             m.mStatus = "updated";
             m.mHasSiteList = VELTriStateTrue;
             VELSiteConfigPriv helsinki;
             helsinki.id = "fi-hel";
             helsinki.groupId = "europe";
             helsinki.displayNameShort = "Helsinki";
             helsinki.displayNameLong = "Finland – Helsinki";
             helsinki.displayNameLine1 = "Finland";
             helsinki.displayNameLine2 = "Helsinki";
             // No UI latitude is set, so 60.1699 itself is sent, while the longitude below is
             // replaced by 24.9. One site thus takes both ways through the display getters.
             helsinki.latitude = 60.1699;
             helsinki.longitude = 25.0;
             helsinki.uiLongitude = 24.9; // drawn elsewhere: the display position travels
             helsinki.flagId = "fi";
             helsinki.revId = "r7";
             // The name, DNS name and ports are filled although writeSiteListJson leaves them out;
             // if one slipped into the event, the bytes would no longer match.
             helsinki.name = "not sent";
             helsinki.dns = "gw.fi-hel.test";
             helsinki.openVpnPorts = {{1194, 0, 1300}};
             VELSiteConfigPriv sydney;
             sydney.id = "au-syd";
             sydney.groupId = "oceania";
             sydney.displayNameShort = "Sydney";
             // A negative coordinate. The names, flag and revision not set for this site are still
             // written, as empty strings.
             sydney.latitude = -33.8688;
             sydney.longitude = 151.2093;
             m.mSites = {helsinki, sydney};
             m.mGroups = {{"europe", "Eurooppa"}, {"oceania", "Oseania"}};
             m.mCurrentSite = "fi-hel";
             m.mSuggestedSite = "au-syd";
             m.mIsAutomatic = true;
         })},
        {"site_list_empty", false, false, build<VELIpcMessageSiteListChange>([](auto& m) {
             m.mStatus = "updated";
             m.mHasSiteList = VELTriStateFalse;
         })},
        {"networkinfo_list", false, false, build<VELIpcMessageNetworkInfoList>([](auto& m) {
             // Type 0 is written as is_wifi true and type 2 as false. The second network reads
             // back as type 1, which is written as false again, so the bytes survive the round
             // trip.
             m.mNetworks = {network("abc", "en0", "Kahvila Wi‑Fi", "WPA2", 0, true, true),
                            network("10.0.0.1/", "aa:bb:cc:dd:ee:ff", "Ethernet", "", 2, false, false)};
         })},
        {"networkinfo_list_empty", false, false, plain<VELIpcMessageNetworkInfoList>()},
        {"server_request_completed", false, false, build<VELIpcServerRequestCompletionInfo>([](auto& m) {
             m.mRequestId = "req-42";
             m.mError = 122;
         })},
        {"site_flag_updated", false, false, build<VELIpcMessageSiteFlagUpdated>([](auto& m) {
             m.mSucceeded = true;
             m.mFlagId = "fi";
             m.mFlagFilePath = "/tmp/flags/fi.png";
             // Both ends of the byte range and the largest signed value; 255 taken as a signed
             // byte would be -1.
             m.mFlagData = {0, 127, 255};
         })},
        {"site_flag_updated_failed", false, false, build<VELIpcMessageSiteFlagUpdated>([](auto& m) {
             m.mFlagId = "se";
             m.mFlagFilePath = "/tmp/flags/se.png";
             m.mRetryScheduled = true;
             m.mFlagData = {1, 2, 3}; // not sent without success
         })},
        {"protocol_status", false, false, build<VELIpcMessageProtocolStatus>([](auto& m) {
             m.mProtocol = 4;
             m.mRequiresUserInteractionToSaveConfig = true;
         })},
        {"telemetry_event", false, false, build<VELIpcMessageTelemetryEvent>([](auto& m) {
             m.mEventId = "vpnsdk_error_occurred_event";
             m.mErrorData = "boom";
             m.mErrorCategory = 2;
         })},
        {"protocol_configuration_saving_result", false, false,
         build<VELIpcMessageProtocolConfigurationSavingResult>([](auto& m) {
             m.mResult = 134;
             m.mProtocolId = 9;
         })},
    };
    return table;
}

// Writes the message in the chosen form and gives a null result a text of its own, so that a
// refusal can be compared like any other outcome.
std::string serialize(VELIpcMessageBase& message, bool request)
{
    // A value no refusal should leave behind: the tests expect "length 0", so a serializer that
    // returns null without resetting the length is caught by the 12345 in the text.
    size_t length = 12345;
    const char* data = request ? message.serializeAsRequest(length) : message.serializeAsEvent(length);
    if (!data)
        return "<no data, length " + std::to_string(length) + ">";
    // Built from pointer and length, so a zero byte inside would not cut the comparison short.
    return std::string(data, length);
}

// Loads the golden rows once for the suite and shares them through a static pointer, which the
// tests only read. The user id provider outlives a single test, so it is cleared after each.
class IpcGolden : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_golden = new std::map<std::string, GoldenRow>(loadGoldenRows()); }
    static void TearDownTestSuite()
    {
        delete s_golden;
        s_golden = nullptr;
    }
    // Runs even when an ASSERT leaves the test early, so the "501" provider does not reach the
    // next test.
    void TearDown() override { setIpcUserIdProvider(nullptr); }
    static std::map<std::string, GoldenRow>* s_golden;
};
// Null until SetUpTestSuite has run, so it may be used inside the tests but not while statics are
// initialized.
std::map<std::string, GoldenRow>* IpcGolden::s_golden = nullptr;

// Guards the other tests' coverage: they walk rows(), so a golden row or a class missing from that
// table would otherwise go unnoticed.
TEST_F(IpcGolden, BothTablesNameTheSameRowsAndEveryClass)
{
    std::set<std::string> ours;
    std::set<int> typeIds;
    for (const auto& row : rows()) {
        ours.insert(row.name);
        // A message is made just to ask its type. Rows of one class, such as connect and
        // connect_empty_site, fall together in the set.
        typeIds.insert(row.make()->messageType());
    }
    std::set<std::string> theirs;
    for (const auto& entry : *s_golden)
        theirs.insert(entry.first);
    // Fails for a name found on one side only, whichever side that is.
    EXPECT_EQ(ours, theirs);
    std::set<int> catalogue;
    for (const auto& entry : VELIpcMessageCatalogue::entries())
        catalogue.insert(entry.typeId);
    EXPECT_EQ(typeIds, catalogue) << "every class of the catalogue has a golden row";
    // The comparison above would still pass if a class vanished from the catalogue and the table
    // together; the fixed count, 24 requests and 13 events, would not. Adding a class means
    // raising it.
    EXPECT_EQ(catalogue.size(), 37u);
}

// Writes each row's message and compares it with the golden bytes, then checks that the opposite
// form is refused.
TEST_F(IpcGolden, SerializedBytesMatchPython)
{
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto it = s_golden->find(row.name);
        // Stops the test here, since the iterator is dereferenced below.
        ASSERT_NE(it, s_golden->end());
        // Set or cleared for each row, because the provider of the row before is still installed:
        // disconnect_no_provider directly follows rows that have one.
        if (row.withProvider)
            setIpcUserIdProvider([] { return std::string("501"); });
        else
            setIpcUserIdProvider(nullptr);
        // Made after the provider is chosen, so the right one is in place whether the id is
        // fetched on construction or on writing.
        auto message = row.make();
        EXPECT_EQ(message->messageType(), it->second.typeId);
        const auto* entry = VELIpcMessageCatalogue::findByTypeId(message->messageType());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->direction == VELIpcMessageCatalogue::Direction::Request, row.request);
        EXPECT_EQ(serialize(*message, row.request), it->second.bytes);
        // Serializing again gives the same bytes; the other form gives none.
        EXPECT_EQ(serialize(*message, row.request), it->second.bytes);
        // The expected text also requires the refused call to set the length to 0.
        EXPECT_EQ(serialize(*message, !row.request), "<no data, length 0>");
    }
}

// Starts from the golden bytes instead of the rows' values, so it tests the readers; the table
// supplies just the names and tells events from requests.
TEST_F(IpcGolden, EventsReadPythonBytesAndWriteThemBackUnchanged)
{
    for (const auto& row : rows()) {
        if (row.request)
            continue;
        SCOPED_TRACE(row.name);
        // A missing name makes at() throw, which fails the test instead of quietly skipping the
        // row.
        const auto& golden = s_golden->at(row.name);
        auto event = VELIpcMessageBase::createFromData(golden.bytes.data(), golden.bytes.size());
        // Has to stop the test, as the event is dereferenced next.
        ASSERT_TRUE(event);
        EXPECT_EQ(event->messageType(), golden.typeId);
        // Reading is not exact for every field (a site's position is replaced by
        // its display position), but what travels reads back to the same bytes.
        EXPECT_EQ(serialize(*event, false), golden.bytes);
    }
}

// A request given to the event reader must yield an empty pointer; an exception would fail the
// test as well.
TEST_F(IpcGolden, RequestBytesAreNotReadAsEvents)
{
    setIpcUserIdProvider([] { return std::string("501"); });
    for (const auto& row : rows()) {
        if (!row.request)
            continue;
        const auto& golden = s_golden->at(row.name);
        // A non-fatal check, so one run names all the requests that were wrongly accepted.
        EXPECT_FALSE(VELIpcMessageBase::createFromData(golden.bytes.data(), golden.bytes.size())) << row.name;
    }
}

} // namespace
