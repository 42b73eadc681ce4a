// What createFromData makes of malformed and unusual input, class by class:
// an exception of one type with the library's text, an empty result, or an
// event read leniently. Every refusal leaves a log line; none ends the process.
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELJsonException.h"
#include "ipc/tests/IpcTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Pushes a table of JSON inputs through VELIpcMessageBase::createFromData and compares what comes
// back with what each row expects. The helpers throws, empty and built each make one kind of Case,
// cases() lists the rows grouped by event key, and one looping test switches on the outcome to
// pick the checks. Two shorter tests at the end cover input without bytes and a network list that
// breaks off while the message is still built.
enum class Outcome { Throws, Empty, Built };
using Check = std::function<void(const VELIpcMessageBase&)>;

// The helpers below fill this by position, so the order of the members matters to them.
struct Case {
    const char* name;
    std::string input;
    Outcome outcome;
    // Throws: a part of the error text. Built: the type id as text.
    std::string expect;
    // Only built() sets this. The Built branch calls it without testing it, and calling an empty
    // std::function throws std::bad_function_call, so a Built row needs a check.
    Check check = nullptr;
};

// The cast to a reference throws std::bad_cast on a wrong class instead of giving null. The loop
// compares type ids first but does not stop there, so a wrong class shows as an id mismatch
// followed by this exception.
template <class M>
const M& as(const VELIpcMessageBase& message)
{
    return dynamic_cast<const M&>(message);
}

// The part is searched for in the exception's text and in the log line, so it has to be a fragment
// the two share. An empty part would match any text.
Case throws(const char* name, std::string input, std::string part) { return {name, std::move(input), Outcome::Throws, std::move(part)}; }
// The expected text stays blank because the Empty branch does not read it; that branch asks only
// for a falsy result and a line logged under createFromData.
Case empty(const char* name, std::string input) { return {name, std::move(input), Outcome::Empty, ""}; }
// The caller has to name M, since it cannot be deduced from a lambda passed as a std::function. It
// also fixes what const auto& means in the rows' generic lambdas.
template <class M>
Case built(const char* name, std::string input, std::function<void(const M&)> check)
{
    // The type id is kept as text to fit the member that holds the error fragment in Throws rows.
    // The wrapper owns a copy of the check, which therefore outlives this call.
    return {name, std::move(input), Outcome::Built, std::to_string(M::kTypeId),
            [check](const VELIpcMessageBase& m) { check(as<M>(m)); }};
}

// Repeats open, then adds the core, then repeats close: "[", "]" and depth 3 give [[[1]]]. With
// depth 0 only the core is left.
std::string nested(const std::string& open, const std::string& close, size_t depth, const std::string& core = "1")
{
    std::string text;
    // The exact final size, so the string need not grow while it is built. For {"a": and } at
    // depth 50000 that is 50000 * 6 + 1 = 300001 bytes.
    text.reserve(depth * (open.size() + close.size()) + core.size());
    for (size_t i = 0; i < depth; ++i)
        text += open;
    text += core;
    for (size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Members a status payload must have, so that a row using them can fail only for the member it
// adds. There are no braces and no comma at the end: a row writes its own members and a comma in
// front, and closes the braces itself.
const std::string kStatusRequired =
    R"("lowered_protection_enabled":false,"automatic_site_selection_enabled":true,)"
    R"("connect_at_startup_enabled":false,"reboot_required":false)";

std::vector<Case> cases()
{
    using Status = VELIpcMessageCurrentServiceStatus;
    // Some rows rest on numeric limits. 18446744073709551616 is 2^64, one more than uint64_t
    // holds, and is refused, while -1 is taken and wraps to the maximum. In flag data 300 is 256 +
    // 44 and leaves 44, -1 leaves 255, and 2.9 loses its fraction. Deep nesting is no error by
    // itself: a deep array gives no message because its top level is not an object, and as the
    // value of sites it holds one element that is not an object, which is skipped.
    return {
        // Whole documents.
        throws("truncated", R"({"traffic_update":{"bytes":1)", "parse_error"),
        throws("trailing content", R"({"traffic_update":{}} {})", "parse_error"),
        throws("comment", R"({"traffic_update":{}} // note)", "parse_error"),
        throws("invalid UTF-8 in text", "{\"error\":{\"error\":1},\"x\":\"a\xff\"}", "ill-formed UTF-8"),
        throws("overlong UTF-8", "{\"backend_error_with_text\":{\"title\":\"\xc0\xaf\"}}", "ill-formed UTF-8"),
        throws("lone surrogate escape", R"({"backend_error_with_text":{"title":"\ud800"}})", "surrogate"),
        throws("number beyond double", R"({"traffic_update":{"bytes":1e400}})", "number overflow"),
        throws("not JSON", "\x01\x02\x03", "parse_error"),
        empty("array", "[]"),
        empty("string", R"("traffic_update")"),
        empty("number", "4005"),
        empty("null", "null"),
        empty("empty object", "{}"),
        empty("request key only", R"({"connect":{"site_id":"x"},"sentFromUserId":"501"})"),
        empty("deeply nested array", nested("[", "]", 100000)),
        empty("deeply nested object without event key", nested(R"({"a":)", "}", 50000)),
        built<VELIpcMessageTrafficUpdate>("first key of the search order wins",
                                          R"({"site_list":{"is_automatic":true},"traffic_update":{"bytes":3}})",
                                          [](const auto& m) { EXPECT_EQ(m.mBytes, 3u); }),

        // "traffic_update"
        throws("traffic payload not an object", R"({"traffic_update":"3"})", "cannot use value() with string"),
        throws("traffic bytes text", R"({"traffic_update":{"bytes":"3"}})", "type must be number, but is string"),
        throws("traffic bytes above 64 bits", R"({"traffic_update":{"bytes":18446744073709551616}})", "out of range"),
        built<VELIpcMessageTrafficUpdate>("traffic bytes absent", R"({"traffic_update":{}})",
                                          [](const auto& m) { EXPECT_EQ(m.mBytes, 0u); }),
        built<VELIpcMessageTrafficUpdate>("traffic bytes boolean", R"({"traffic_update":{"bytes":true}})",
                                          [](const auto& m) { EXPECT_EQ(m.mBytes, 1u); }),
        built<VELIpcMessageTrafficUpdate>("traffic bytes negative wraps", R"({"traffic_update":{"bytes":-1}})",
                                          [](const auto& m) { EXPECT_EQ(m.mBytes, std::numeric_limits<uint64_t>::max()); }),

        // "current_service_status"
        throws("status lacks reboot_required",
               R"({"current_service_status":{"lowered_protection_enabled":false,"automatic_site_selection_enabled":true,"connect_at_startup_enabled":false}})",
               "key 'reboot_required' not found"),
        throws("status payload array", R"({"current_service_status":[]})", "cannot use at() with array"),
        throws("status state text", R"({"current_service_status":{"state":"4005",)" + kStatusRequired + "}}",
               "type must be number, but is string"),
        throws("status state huge float", R"({"current_service_status":{"state":1e30,)" + kStatusRequired + "}}",
               "out of range"),
        throws("status flag as number", R"({"current_service_status":{"killswitch_enabled":1,)" + kStatusRequired + "}}",
               "type must be boolean, but is number"),
        throws("statistics with one count",
               R"({"current_service_status":{"protection_statistics":{"harmful_sites":3},)" + kStatusRequired + "}}",
               "key 'tracking_attempts' not found"),
        throws("statistics not an object",
               R"({"current_service_status":{"protection_statistics":"3",)" + kStatusRequired + "}}",
               "cannot use at() with string"),
        throws("bypass app not text", R"({"current_service_status":{"bypass_apps":["a",1],)" + kStatusRequired + "}}",
               "type must be string, but is number"),
        throws("protocol list holds text",
               R"({"current_service_status":{"supported_vpn_protocols":[1,"2"],)" + kStatusRequired + "}}",
               "type must be number, but is string"),
        built<Status>("status with only required members", R"({"current_service_status":{)" + kStatusRequired + "}}",
                      [](const Status& m) {
                          EXPECT_EQ(m.mState, 0);
                          EXPECT_FALSE(m.mTrackingProtectionEnabled);
                          EXPECT_FALSE(m.mKillswitchEnabled);
                          // This true comes from kStatusRequired. It shows that the payload was
                          // really read, which the zero and false values around it could not show.
                          EXPECT_TRUE(m.mAutomaticSiteSelectionEnabled);
                          // Leaving out protection_statistics altogether gives a zero count,
                          // whereas an object there with only one of the two counts is refused.
                          EXPECT_EQ(m.mHarmfulSites, 0u);
                          EXPECT_TRUE(m.mSupportedVpnProtocols.empty());
                      }),
        built<Status>("protocol list given as text",
                      R"({"current_service_status":{"supported_vpn_protocols":"1,4",)" + kStatusRequired + "}}",
                      [](const Status& m) { EXPECT_TRUE(m.mSupportedVpnProtocols.empty()); }),
        built<Status>("float state truncated, integers wrap to 32 bits",
                      R"({"current_service_status":{"state":4005.9,"current_vpn_protocol":4294967297,)" + kStatusRequired + "}}",
                      [](const Status& m) {
                          // The fraction of 4005.9 is cut off, not rounded up to 4006. A float too
                          // large for the member, such as 1e30 in an earlier row, is refused
                          // instead.
                          EXPECT_EQ(m.mState, 4005);
                          // 4294967297 is 2^32 + 1, so its low 32 bits are 1. An integer that is
                          // too large wraps here, unlike the float 1e30.
                          EXPECT_EQ(m.mCurrentVpnProtocol, 1);
                      }),

        // "statistics_update"
        throws("statistics lack tracking", R"({"statistics_update":{"harmful_sites":5}})", "key 'tracking_attempts' not found"),
        throws("statistics count text", R"({"statistics_update":{"harmful_sites":"5","tracking_attempts":7}})",
               "type must be number, but is string"),
        throws("statistics payload null", R"({"statistics_update":null})", "cannot use at() with null"),

        // "vpn_status_changed"
        throws("vpn status state null", R"({"vpn_status_changed":{"state":null}})", "type must be number, but is null"),
        throws("selected site id number", R"({"vpn_status_changed":{"selected_site":{"id":5}}})",
               "type must be string, but is number"),
        built<VELIpcMessageVpnStatusChanged>("selected site as text",
                                             R"({"vpn_status_changed":{"state":4005,"selected_site":"fi-hel"}})",
                                             [](const auto& m) {
                                                 EXPECT_EQ(m.mState, 4005);
                                                 // The text fi-hel is not taken as the id, which is
                                                 // read only from an object. An object whose id is a
                                                 // number is refused, so the leniency covers the
                                                 // outer value only.
                                                 EXPECT_EQ(m.mSelectedSiteId, "");
                                             }),

        // "error"
        throws("error flag as text", R"({"error":{"error":108,"has_site_list":"no"}})", "type must be boolean"),
        throws("error code beyond 32 bits as float", R"({"error":{"error":1.5e10}})", "out of range"),
        built<VELIpcMessageErrorInfo>("error without code ignores the flag", R"({"error":{"has_site_list":true}})",
                                      [](const auto& m) {
                                          EXPECT_EQ(m.mError, 0);
                                          // The flag counts only next to a code: the input says
                                          // true, yet the value stays unset. With code 108 in the
                                          // next row the same flag gives VELTriStateTrue.
                                          EXPECT_EQ(m.mHasSiteList, VELTriStateUnset);
                                      }),
        built<VELIpcMessageErrorInfo>("error with flag true", R"({"error":{"error":108,"has_site_list":true}})",
                                      [](const auto& m) { EXPECT_EQ(m.mHasSiteList, VELTriStateTrue); }),

        // "backend_error_with_text": never fails on its members.
        built<VELIpcMessageBackendErrorWithText>(
            "backend text members of other types",
            R"({"backend_error_with_text":{"title":7,"message":null,"reason":["x"],"url":"https://u.test"}})",
            [](const auto& m) {
                EXPECT_EQ(m.mTitle, "");
                EXPECT_EQ(m.mMessage, "");
                EXPECT_EQ(m.mReason, "");
                // The one member of the right type is kept, so a bad member does not cost the good
                // one that comes with it.
                EXPECT_EQ(m.mUrl, "https://u.test");
            }),
        built<VELIpcMessageBackendErrorWithText>("backend payload text", R"({"backend_error_with_text":"x"})",
                                                 [](const auto& m) { EXPECT_EQ(m.mMessageId, ""); }),

        // "site_list"
        throws("site list lacks is_automatic", R"({"site_list":{"status":"updated"}})", "key 'is_automatic' not found"),
        throws("site latitude text", R"({"site_list":{"is_automatic":true,"sites":[{"id":"a","latitude":"north"}]}})",
               "type must be number, but is string"),
        throws("group name number", R"({"site_list":{"is_automatic":true,"groups":[{"group":"g","display-name":3}]}})",
               "type must be string, but is number"),
        throws("site list flag text", R"({"site_list":{"is_automatic":true,"has_site_list":"yes"}})", "type must be boolean"),
        built<VELIpcMessageSiteListChange>(
            "site elements that are not objects are skipped",
            R"({"site_list":{"is_automatic":false,"sites":[1,"x",{"id":"a"},null],"groups":{"group":"g"}}})",
            [](const auto& m) {
                // Of the four elements only the object is kept. ASSERT_EQ protects the indexing on
                // the next line; it leaves this lambda only, so the loop goes on to the next row.
                ASSERT_EQ(m.mSites.size(), 1u);
                EXPECT_EQ(m.mSites[0].id, "a");
                EXPECT_TRUE(m.mGroups.empty());
                EXPECT_EQ(m.mHasSiteList, VELTriStateUnset);
            }),
        built<VELIpcMessageSiteListChange>("deeply nested site element",
                                           R"({"site_list":{"is_automatic":true,"sites":)" + nested("[", "]", 100000) + "}}",
                                           [](const auto& m) { EXPECT_TRUE(m.mSites.empty()); }),

        // "networkinfo_list": never fails; keeps what it could read.
        built<VELIpcMessageNetworkInfoList>(
            "network element lacks extrainfo",
            R"({"networkinfo_list":{"networkinfolist":[)"
            R"({"id":"a","displayname":"A","extrainfo":"","is_wifi":true,"is_trusted":false,"is_connected":false},)"
            R"({"id":"b","displayname":"B","is_wifi":true,"is_trusted":false,"is_connected":false},)"
            R"({"id":"c","displayname":"C","extrainfo":"","is_wifi":true,"is_trusted":false,"is_connected":false}]}})",
            [](const auto& m) {
                // Reading stops at the first element that lacks a member. Element b has no
                // extrainfo, so c is lost as well although it is complete; skipping b alone would
                // give 2.
                ASSERT_EQ(m.mNetworks.size(), 1u);
                EXPECT_EQ(m.mNetworks[0]->getId(), "a");
            }),
        built<VELIpcMessageNetworkInfoList>("network list payload text", R"({"networkinfo_list":"x"})",
                                            [](const auto& m) { EXPECT_TRUE(m.mNetworks.empty()); }),

        // "server_request_completed"
        throws("completion lacks http_code", R"({"server_request_completed":{"request_id":"r","error":0}})",
               "key 'http_code' not found"),
        throws("completion id number", R"({"server_request_completed":{"request_id":5,"error":0,"http_code":0}})",
               "type must be string, but is number"),

        // "site_flag_updated"
        throws("flag success without data",
               R"({"site_flag_updated":{"succeeded":true,"flag_id":"fi","flag_file_path":"/f","retry_scheduled":false}})",
               "key 'flag_data' not found"),
        throws("flag data holds text",
               R"({"site_flag_updated":{"succeeded":true,"flag_id":"fi","flag_file_path":"/f","retry_scheduled":false,"flag_data":[1,"2"]}})",
               "type must be number, but is string"),
        throws("flag data not an array",
               R"({"site_flag_updated":{"succeeded":true,"flag_id":"fi","flag_file_path":"/f","retry_scheduled":false,"flag_data":"AAE="}})",
               "type must be array, but is string"),
        built<VELIpcMessageSiteFlagUpdated>(
            "failed flag download ignores data",
            R"({"site_flag_updated":{"succeeded":false,"flag_id":"fi","flag_file_path":"/f","retry_scheduled":true,"flag_data":"junk"}})",
            [](const auto& m) {
                EXPECT_TRUE(m.mRetryScheduled);
                // The data matters only after a success. With succeeded true, text in flag_data is
                // refused, as the row above shows.
                EXPECT_TRUE(m.mFlagData.empty());
            }),
        built<VELIpcMessageSiteFlagUpdated>(
            "flag data keeps the low byte",
            R"({"site_flag_updated":{"succeeded":true,"flag_id":"fi","flag_file_path":"/f","retry_scheduled":false,"flag_data":[300,-1,2.9]}})",
            [](const auto& m) { EXPECT_EQ(m.mFlagData, (std::vector<uint8_t>{44, 255, 2})); }),

        // "protocol_status"
        throws("protocol status boolean protocol",
               R"({"protocol_status":{"mProtocol":true,"mRequiresUserInteractionToSaveConfig":false}})",
               "type must be number, but is boolean"),
        throws("protocol status lacks flag", R"({"protocol_status":{"mProtocol":1}})",
               "key 'mRequiresUserInteractionToSaveConfig' not found"),
        throws("protocol status negative float",
               R"({"protocol_status":{"mProtocol":-2.5,"mRequiresUserInteractionToSaveConfig":false}})", "out of range"),

        // "telemetry_event"
        throws("telemetry lacks category",
               R"({"telemetry_event":{"event_id":"e","event_data":"","error_data":""}})", "key 'error_category' not found"),
        throws("telemetry id null",
               R"({"telemetry_event":{"event_id":null,"event_data":"","error_data":"","error_category":0}})",
               "type must be string, but is null"),

        // "protocol_configuration_saving_result"
        throws("saving result boolean protocol",
               R"({"protocol_configuration_saving_result":{"result":0,"protocol_id":false}})",
               "type must be number, but is boolean"),
        throws("saving result lacks result", R"({"protocol_configuration_saving_result":{"protocol_id":1}})",
               "key 'result' not found"),
    };
}

TEST(IpcMalformed, EachInputGivesItsResultAndRefusalsAreLogged)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Made inside the loop so that lines from an earlier row cannot satisfy this one. Its
        // destructor restores the console sink and the level after each pass.
        LogRecorder log;
        switch (c.outcome) {
        case Outcome::Throws:
            // Only VELJsonException is caught. An exception of another type would leave the test
            // body and fail it, with the remaining rows not run.
            try {
                VELIpcMessageBase::createFromData(c.input.data(), c.input.size());
                // Reached only if the call returns; the failure is recorded and the remaining rows
                // still run.
                ADD_FAILURE() << "no exception";
            } catch (const VELJsonException& e) {
                EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
            }
            // Stands after the try block so that the log is checked whether or not an exception
            // came. The line must contain the same fragment as the exception.
            EXPECT_TRUE(log.has("createFromData: invalid message: ", c.expect)) << log.dump();
            break;
        case Outcome::Empty:
            EXPECT_FALSE(VELIpcMessageBase::createFromData(c.input.data(), c.input.size()));
            EXPECT_TRUE(log.has("createFromData: ")) << log.dump();
            break;
        case Outcome::Built: {
            const auto message = VELIpcMessageBase::createFromData(c.input.data(), c.input.size());
            // The pointer is dereferenced below, so a missing message has to stop here.
            // ASSERT_TRUE returns from the whole test, and later rows are not run.
            ASSERT_TRUE(message);
            EXPECT_EQ(std::to_string(message->messageType()), c.expect);
            c.check(*message);
            break;
        }
        }
    }
}

TEST(IpcMalformed, NoBytesMeansNoMessage)
{
    LogRecorder log;
    // The pointer is valid and there is text behind it, but a length of 0 makes it no input.
    EXPECT_FALSE(VELIpcMessageBase::createFromData("{}", 0));
    // Here the length claims five bytes, so the null pointer must be noticed before any is read.
    EXPECT_FALSE(VELIpcMessageBase::createFromData(nullptr, 5));
    EXPECT_TRUE(log.has("createFromData: no data"));
}

TEST(IpcMalformed, IncompleteNetworkListIsLogged)
{
    LogRecorder log;
    const std::string input = R"({"networkinfo_list":{"networkinfolist":[{"id":"a"}]}})";
    // A broken list still gives a message, unlike a missing member in most other events, so the
    // log line is what tells the two apart.
    ASSERT_TRUE(VELIpcMessageBase::createFromData(input.data(), input.size()));
    EXPECT_TRUE(log.has("fromJson: network list read partly: ", "key 'displayname' not found")) << log.dump();
}

} // namespace
