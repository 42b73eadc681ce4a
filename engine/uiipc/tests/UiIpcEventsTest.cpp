// The engine's events: bytes against python's json, the send rules (no
// client, traffic accumulation, the queued backend message), the site
// records look-up and the typed getters.
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/VELBackendMessageQueue.h"
#include "engine/uiipc/VELEngineJsonGetters.h"
#include "engine/uiipc/VELIpcEventSender.h"
#include "engine/uiipc/VELSiteConfig.h"
#include "engine/uiipc/VELSiteListHelper.h"
#include "engine/uiipc/tests/UiIpcTestSupport.h"
#include "tests/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace uiipctest;

namespace {

// Runs the fixture script and reads one event per line: a name, a tab, then the event's bytes as
// hex. Hex lets the bytes hold non-ASCII text or line breaks without upsetting the line format.
std::map<std::string, std::string> expectedEvents()
{
    const auto result = testsupport::run({"/usr/bin/python3", UIIPC_FIXTURES_DIR "/expected_events.py"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> rows;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        std::string bytes;
        for (size_t i = tab + 1; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        rows[line.substr(0, tab)] = bytes;
    }
    return rows;
}

// Fills a complete site record. The texts "never sent" mark internal fields: the events are
// compared byte for byte, so one of these leaking into the site list would fail the comparison.
VELSiteConfigPriv site(const std::string& id, const std::string& group, const std::string& shortName,
                       const std::string& longName, const std::string& line1, const std::string& line2, double lat,
                       double lon, double uiLat, double uiLon, const std::string& flag, const std::string& rev)
{
    VELSiteConfigPriv s;
    s.id = id;
    s.name = "never sent";
    s.dns = "gw." + id + ".test";
    s.continent = "never sent";
    s.country = "never sent";
    s.openVpnExtraConfig = "never sent";
    s.groupId = group;
    s.displayNameShort = shortName;
    s.displayNameLong = longName;
    s.displayNameLine1 = line1;
    s.displayNameLine2 = line2;
    s.latitude = lat;
    s.longitude = lon;
    s.uiLatitude = uiLat;
    s.uiLongitude = uiLon;
    s.flagId = flag;
    s.revId = rev;
    s.openVpnPorts = {{1194, 0, 1300}, {0, 443, 0}};
    return s;
}

// Joins a real server and sender to a recording registry, so the tests see the bytes handed over
// for clients. The members depend on their order: the server takes the scheduler and the registry,
// and the sender takes the server.
class UiIpcEventsTest : public ::testing::Test {
protected:
    std::string sendOne(const std::function<void()>& send)
    {
        // Drains what earlier steps sent, so the count below covers this call alone.
        registry.takeSent();
        send();
        const auto sent = registry.takeSent();
        EXPECT_EQ(sent.size(), 1u);
        // The expectation above does not stop the test, so this return keeps sent[0] from being
        // read in an empty list.
        if (sent.size() != 1)
            return {};
        EXPECT_EQ(sent[0].type, 2);
        return sent[0].bytes;
    }

    LogRecorder log;
    RecordingRegistry registry;
    VEL::TaskScheduler scheduler;
    UiIpcServer server{&scheduler, registry};
    VELIpcEventSender sender{server};
};

TEST_F(UiIpcEventsTest, EventBytesMatchPythonsJson)
{
    const auto expected = expectedEvents();
    // The values reach for edges: 5000000000 bytes does not fit in 32 bits, and protocol 7 is none
    // of the ids clients know, which leads to the conversion warning checked at the end.
    VELServiceStatusValues status;
    status.state = 4005;
    status.trackingProtectionEnabled = true;
    status.trackingProtectionHttpsMode = 2;
    status.browsingProtectionHttpsMode = 1;
    status.bytesTransferred = 5000000000LL;
    status.harmfulSites = 5;
    status.trackingAttempts = 7;
    status.currentSiteId = "fi-hel";
    status.currentVpnProtocol = 7;
    status.protocols = {{3, 100}, {4, 200}};
    status.killswitchEnabled = true;
    status.automaticSiteSelectionEnabled = true;
    // The same status with only the site id cleared, so a difference between the two events can
    // come only from the missing site.
    VELServiceStatusValues noSite = status;
    noSite.currentSiteId.clear();

    VELSiteListValues list;
    // Coordinates such as 25.0, 0.0 and -0.0 and names in Japanese are where two JSON writers most
    // easily differ in their bytes. The second site also has an empty flag and revision.
    list.sites = {site("fi-hel", "eu", "Helsinki", "Finland, Helsinki", "Finland", "Helsinki", 60.2, 25.0, 0.0, 24.9, "fi", "r1"),
                  site("de-fra", "eu", "Frankfurt", "Deutschland, Frankfurt", "Deutschland", "Frankfurt am Main", 50.1, 8.7, -0.0, 0.0, "", ""),
                  site("jp-tyo", "asia", "東京", "Japan, Tokyo", "Japan", "東京", 35.6, 139.7, 35.5, 139.75, "jp", "r3")};
    list.groups = {{"eu", "Europe"}, {"asia", "Asia"}};
    list.currentSiteOrDefault = "de-fra";
    list.suggestedSite = "fi-hel";
    VELSiteListValues empty;
    empty.automatic = true;

    // Each name is a key in the script's output. The sends are stored as functions and run one at
    // a time inside sendOne, which ties each event to its row.
    const std::vector<std::pair<std::string, std::function<void()>>> rows{
        {"traffic", [&] { sender.sendTrafficUpdate(123456789012LL); }},
        {"status", [&] { sender.sendCurrentServiceStatus(status); }},
        {"status_no_site", [&] { sender.sendCurrentServiceStatus(noSite); }},
        {"statistics", [&] { sender.sendStatisticsUpdate(5, 7); }},
        {"vpn_status", [&] { sender.sendVpnStatusChanged(4003, "de-fra"); }},
        {"vpn_status_no_site", [&] { sender.sendVpnStatusChanged(4004, ""); }},
        {"error_108_empty_list", [&] { sender.sendError(108, false); }},
        {"error_109", [&] { sender.sendError(109); }},
        {"backend_message", [&] {
             sender.sendBackendMessage({"motd-17", "maintenance", "Päivitys €", "Huolto klo 22–23",
                                        "https://example.test/info", "Lue lisää"});
         }},
        {"site_list", [&] { sender.sendSiteList(list); }},
        {"site_list_empty", [&] { sender.sendSiteList(empty); }},
        {"request_completed", [&] { sender.sendServerRequestCompleted("req-42", 122, 0); }},
        {"flag_ok", [&] { sender.sendSiteFlag("fi", "/tmp/flags/fi.png", true, false, {0, 127, 255}); }},
        {"flag_failed", [&] { sender.sendSiteFlag("fi", "/tmp/flags/fi.png", false, true, {1, 2, 3}); }},
        {"protocol_status", [&] { sender.sendProtocolStatus(3, true); }},
        {"saving_result", [&] { sender.sendProtocolConfigurationSavingResult(134, 9); }},
    };
    // Equal sizes together with the look-up of each name also catch an event the script describes
    // but no row sends.
    ASSERT_EQ(expected.size(), rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        ASSERT_EQ(expected.count(row.first), 1u);
        EXPECT_EQ(sendOne(row.second), expected.at(row.first));
    }
    EXPECT_TRUE(log.has(OM::LogWarning, "convertVpnProtocol", "Cannot convert protocol value")) << log.dump();
    EXPECT_TRUE(log.has(OM::LogWarning, "notifyError", "code:109"));
}

TEST_F(UiIpcEventsTest, NothingIsBuiltWithoutAClient)
{
    // With no client registered, each of the calls below has to return without handing anything to
    // the registry, even when given default values.
    registry.clients = 0;
    sender.sendTrafficUpdate(1);
    sender.sendCurrentServiceStatus({});
    sender.sendStatisticsUpdate(1, 2);
    sender.sendVpnStatusChanged(4005, "a");
    sender.sendError(103);
    sender.sendBackendMessage({});
    sender.sendSiteList({});
    sender.sendServerRequestCompleted("r", 0, 0);
    sender.sendSiteFlag("fi", "p", true, false, {1});
    sender.sendProtocolStatus(1, false);
    sender.sendProtocolConfigurationSavingResult(0, 1);
    EXPECT_TRUE(registry.takeSent().empty());
    // The status is still logged although no event goes out, so the log shows why nothing was
    // sent.
    EXPECT_TRUE(log.has(OM::LogInfo, "updateProtocolStatus", "is UI Connected:no; mRequiresUserInteractionToSaveConfig:no"));
}

TEST_F(UiIpcEventsTest, SaveProtocolConfigurationAnswersWithTheClientsId)
{
    // Covers the two ids in play: the one the client sent and the one used for the look-up. The
    // client's 9 is unknown and becomes 0 for the look-up, yet the answer carries 9 again so the
    // client can match it. Without an object for the id the result is 134; with one, it is that
    // object's own save result, 7 in the last row.
    const struct {
        const char* name;
        int sent;
        std::map<int, int> objects; // service-side id -> save result
        int lookedUp;
        std::string event;
    } table[]{
        {"known protocol", 4, {{4, 0}, {1, 5}}, 4, "{\"protocol_configuration_saving_result\":{\"protocol_id\":4,\"result\":0}}"},
        {"no object", 3, {{1, 0}}, 3, "{\"protocol_configuration_saving_result\":{\"protocol_id\":3,\"result\":134}}"},
        {"id 9 looks up 0", 9, {{1, 0}}, 0, "{\"protocol_configuration_saving_result\":{\"protocol_id\":9,\"result\":134}}"},
        {"id 9 with object 0", 9, {{0, 7}}, 0, "{\"protocol_configuration_saving_result\":{\"protocol_id\":9,\"result\":7}}"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Records every id asked for; comparing with a one-element list also proves that the
        // look-up happens exactly once.
        std::vector<int> asked;
        const std::string bytes = sendOne([&] {
            sender.answerSaveProtocolConfiguration(row.sent, [&](int id) -> std::optional<int> {
                // An empty optional means there is no such protocol object, which differs from a
                // save that returned 0.
                asked.push_back(id);
                const auto it = row.objects.find(id);
                return it == row.objects.end() ? std::nullopt : std::optional<int>(it->second);
            });
        });
        EXPECT_EQ(bytes, row.event);
        EXPECT_EQ(asked, std::vector<int>{row.lookedUp});
    }
    EXPECT_TRUE(log.has(OM::LogWarning, "convertVpnProtocolToServiceSideValue", "Cannot convert protocol value"));
}

// Clients see only the engine's protocol objects: 1, 3 and 4; type 2 names
// none, so it goes out as 0 like any unknown value, and each is logged.
TEST_F(UiIpcEventsTest, ProtocolIdsAsClientsSeeThem)
{
    const struct {
        int stored;
        int sent;
    } table[]{{1, 1}, {3, 3}, {4, 4}, {2, 0}, {0, 0}, {5, 0}, {-1, 0}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.stored);
        // Cleared for each row, otherwise a warning from an earlier value would count for this
        // one.
        log.clear();
        EXPECT_EQ(VELIpcEventSender::convertVpnProtocol(row.stored), row.sent);
        EXPECT_EQ(log.has(OM::LogWarning, "convertVpnProtocol", "Cannot convert protocol value"), row.sent == 0);
    }
}

// One reading of the running counters, not an increment: 1000 followed by 1500 means 500 new
// bytes.
struct TrafficReport {
    uint64_t in;
    uint64_t out;
    bool connecting;
};

// One counter's life: the totals loaded from storage, the readings that follow, and the totals and
// events they must lead to.
struct TrafficRow {
    const char* name;
    int64_t storedIn;
    int64_t storedOut;
    std::vector<TrafficReport> reports;
    int64_t totalIn;
    int64_t totalOut;
    std::vector<std::string> events; // "traffic_update" bytes values in order
};

TEST_F(UiIpcEventsTest, TrafficAccumulation)
{
    // Events carry in and out together: 1000 + 10 gives 1010, then 1500 + 30 gives 1530. A reading
    // below the previous one means the source restarted, so 300 after 5000 is added whole, giving
    // 5300. While connecting, a reading sets the baseline and sends nothing: from 4000/4000 to
    // 4100/4050 adds 100 and 50 to the stored 100 and 50, so the event says 300. Negative stored
    // totals count as 0, and a sum past the 64-bit limit stays at that limit.
    const std::vector<TrafficRow> table{
        {"growth adds the difference", 0, 0, {{1000, 10, false}, {1500, 30, false}}, 1500, 30, {"1010", "1530"}},
        {"restart adds the whole new value", 0, 0, {{5000, 0, false}, {300, 0, false}}, 5300, 0, {"5000", "5300"}},
        {"connecting only moves the baseline", 100, 50, {{4000, 4000, true}, {4100, 4050, false}}, 200, 100, {"300"}},
        {"stored totals carry on", 7000, 3000, {{10, 20, false}}, 7010, 3020, {"10030"}},
        {"damaged negative totals restart", -5, -1, {{1, 1, false}}, 1, 1, {"2"}},
        {"huge counters saturate", std::numeric_limits<int64_t>::max() - 1, 0, {{10, 0, false}},
         std::numeric_limits<int64_t>::max(), 0, {std::to_string(std::numeric_limits<int64_t>::max())}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        registry.takeSent();
        VELTrafficCounter counter;
        // A fresh counter for each row, loaded as after a program start, so baselines do not carry
        // over between rows.
        counter.load(row.storedIn, row.storedOut);
        std::vector<std::pair<int64_t, int64_t>> stored;
        for (const auto& r : row.reports)
            sender.reportTraffic(counter, r.in, r.out, r.connecting,
                                 [&](int64_t in, int64_t out) { stored.emplace_back(in, out); });
        EXPECT_EQ(counter.totalIn(), row.totalIn);
        EXPECT_EQ(counter.totalOut(), row.totalOut);
        // Must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(stored.empty());
        // The last pair handed to storage has to equal the totals in memory, or a later load would
        // resume from a different figure.
        EXPECT_EQ(stored.back(), std::make_pair(row.totalIn, row.totalOut));
        std::vector<std::string> events;
        for (const auto& e : registry.takeSent())
            events.push_back(e.bytes);
        std::vector<std::string> expected;
        for (const auto& bytes : row.events)
            expected.push_back("{\"traffic_update\":{\"bytes\":" + bytes + "}}");
        // Comparing the whole list also checks the number of events: the connecting row has two
        // readings but only one event.
        EXPECT_EQ(events, expected);
    }
}

// Steps on the backend-message slot: a message, or a client's readiness, with
// the number of registered clients and whether the agent has started.
struct SlotStep {
    // Message feeds a backend message into the queue; Ready reports that a client can now take the
    // named event.
    enum Kind { Message, Ready } kind;
    std::string value; // message id, or event name
    // The number of clients at the time of the step, so a row can let a client appear or vanish
    // midway.
    size_t clients;
    bool agentReady;
};

// Steps run in order on a new queue; the last field tells whether a message must still be waiting
// afterwards.
struct SlotRow {
    const char* name;
    std::vector<SlotStep> steps;
    std::vector<std::string> delivered; // message ids in send order
    bool queuedAtEnd;
};

TEST_F(UiIpcEventsTest, QueuedBackendMessage)
{
    using S = SlotStep;
    // The queue holds one message at most, so "b" replaces a waiting "a". Before the agent has
    // started a message is dropped, not queued, and a later Ready finds nothing to send. A waiting
    // message goes out only on Ready for "backend_message" with a client present: in the sixth row
    // the first Ready has no client, the message stays queued, and the second Ready delivers it
    // once.
    const std::vector<SlotRow> table{
        {"client present: sent at once", {{S::Message, "a", 1, true}}, {"a"}, false},
        {"before start: dropped", {{S::Message, "a", 1, false}, {S::Ready, "backend_message", 1, true}}, {}, false},
        {"queued until ready", {{S::Message, "a", 0, true}, {S::Ready, "backend_message", 1, true}}, {"a"}, false},
        {"later message replaces", {{S::Message, "a", 0, true}, {S::Message, "b", 0, true}, {S::Ready, "backend_message", 1, true}}, {"b"}, false},
        {"other event name keeps it", {{S::Message, "a", 0, true}, {S::Ready, "site_list", 1, true}}, {}, true},
        {"ready without a client queues again", {{S::Message, "a", 0, true}, {S::Ready, "backend_message", 0, true}, {S::Ready, "backend_message", 1, true}}, {"a"}, false},
        {"ready with nothing queued", {{S::Ready, "backend_message", 1, true}}, {}, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        registry.takeSent();
        // Made anew for each row, so a message left waiting by the "keeps it" row cannot turn up
        // in the next.
        VELBackendMessageQueue queue(sender);
        for (const auto& step : row.steps) {
            // Set before the step, because whether a message is sent or queued depends on the
            // count at that moment.
            registry.clients = step.clients;
            if (step.kind == S::Message)
                queue.onBackendMessage({step.value, "r", "t", "m", "u", "ut"}, step.agentReady);
            else
                queue.onClientReadyForEvent(step.value, step.agentReady);
        }
        std::vector<std::string> delivered;
        for (const auto& e : registry.takeSent()) {
            const auto doc = nlohmann::json::parse(e.bytes);
            // The at() calls throw when a member is missing, so an event of another shape fails
            // the test instead of adding an empty id.
            delivered.push_back(doc.at("backend_error_with_text").at("motd_id").get<std::string>());
            EXPECT_EQ(doc.at("backend_error_with_text").at("url_text"), "ut"); // roles kept
        }
        EXPECT_EQ(delivered, row.delivered);
        EXPECT_EQ(queue.hasQueued(), row.queuedAtEnd);
    }
    registry.clients = 1;
    // The log is not cleared between rows, so these lines may come from whichever row took that
    // path.
    EXPECT_TRUE(log.has(OM::LogInfo, "onMOTDOrBackendAPIFailWithTextExplanation", "Queue MOTD as client not connected"));
    EXPECT_TRUE(log.has(OM::LogWarning, "onMOTDOrBackendAPIFailWithTextExplanation", "Not yet ready for provisioning updates"));
    EXPECT_TRUE(log.has(OM::LogInfo, "uiReadyForEvent", "Notify queued MOTD"));
}

TEST(UiIpcSiteRecords, LookUpById)
{
    // The first and last records share an id but differ in name, which shows that the earlier one
    // wins.
    std::vector<VELSiteConfigPriv> sites(3);
    sites[0].id = "fi-hel";
    sites[0].name = "first";
    sites[1].id = "de";
    sites[2].id = "fi-hel";
    sites[2].name = "second";
    sites[0].openVpnPorts = {{1194, 443, 1300}};
    // Ids must match completely and in case: "fi" is only a prefix of "fi-hel" and finds nothing,
    // as does "FI-HEL". The record "de" has no name, so the returned id is what tells a hit from a
    // miss; a miss gives a record with an empty id.
    const struct {
        const char* id;
        std::string name;
        std::string foundId;
    } table[]{{"fi-hel", "first", "fi-hel"}, {"fi", "", ""}, {"de", "", "de"}, {"", "", ""}, {"FI-HEL", "", ""}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        const VELSiteConfigPriv found = getSiteConfigById(sites, row.id);
        EXPECT_EQ(found.id, row.foundId);
        EXPECT_EQ(found.name, row.name);
    }
    EXPECT_EQ(getSiteConfigById({}, "fi-hel").id, "");
    // A copy carries its own port entries.
    VELSiteConfigPriv copy = getSiteConfigById(sites, "fi-hel");
    ASSERT_EQ(copy.openVpnPorts.size(), 1u);
    EXPECT_EQ(copy.openVpnPorts[0].fragmentSize, 1300);
    // Changes both an existing entry and the length of the copy's list, so sharing of either kind
    // would show in the original below.
    copy.openVpnPorts[0].udpPort = 1;
    copy.openVpnPorts.push_back({});
    EXPECT_EQ(sites[0].openVpnPorts.size(), 1u);
    EXPECT_EQ(sites[0].openVpnPorts[0].udpPort, 1194);

    VELSiteListHelper helper;
    // Both lists exist as soon as the helper is made. The check is fatal because the next line
    // dereferences them.
    ASSERT_TRUE(helper.first && helper.second);
    EXPECT_TRUE(helper.first->empty() && helper.second->empty());
    // Two separate lists: filling one must not show up in the other.
    EXPECT_NE(helper.first, helper.second);
}

TEST(UiIpcJsonGetters, TypedMembersAndTheirFailures)
{
    // Each member exercises a conversion or a failure. true reads as the integer 1, 1194.9 loses
    // its fraction, and the whole number 60 reads as a double. 4294967297 is 2^32 + 1, so its low
    // 32 bits leave 1.
    const auto doc = nlohmann::json::parse(
        R"({"id":"fi","nul":null,"port":true,"fport":1194.9,"sport":"1194","latitude":60,"bad":false,"big":4294967297})");
    EXPECT_EQ(getJsonString(doc, "id"), "fi");
    EXPECT_EQ(getJsonInt(doc, "port"), 1);
    EXPECT_EQ(getJsonInt(doc, "fport"), 1194);
    EXPECT_EQ(getJsonInt(doc, "big"), 1); // low 32 bits
    EXPECT_DOUBLE_EQ(getJsonDouble(doc, "latitude"), 60.0);

    // Two kinds of failure stay distinct. A missing member, or a document that is not an object,
    // raises VELJsonException with the member's name; a member of the wrong type lets the JSON
    // library's own type_error through.
    enum Kind { Missing, TypeError };
    const struct {
        const char* name;
        std::function<void()> read;
        Kind kind;
        std::string text;
    } failures[]{
        {"absent string", [&] { getJsonString(doc, "name"); }, Missing, "Missing value name:name"},
        {"array", [&] { getJsonString(nlohmann::json::array({1}), "id"); }, Missing, "Missing value name:id"},
        {"null value", [&] { getJsonInt(nlohmann::json(), "port"); }, Missing, "Missing value name:port"},
        {"string as int", [&] { getJsonInt(doc, "sport"); }, TypeError, "type must be number, but is string"},
        {"bool as double", [&] { getJsonDouble(doc, "bad"); }, TypeError, "type must be number, but is boolean"},
        {"null member", [&] { getJsonString(doc, "nul"); }, TypeError, "type must be string, but is null"},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        try {
            row.read();
            // Reached only when the read returned normally, so a getter that quietly yields a
            // default fails the row.
            ADD_FAILURE() << "no exception";
        } catch (const VELJsonException& e) {
            EXPECT_EQ(row.kind, Missing);
            EXPECT_STREQ(e.what(), row.text.c_str());
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_EQ(row.kind, TypeError);
            // 302 is the library's id for a value whose type does not fit the requested one, which
            // sets it apart from its other type errors.
            EXPECT_EQ(e.id, 302);
            // Searches for the text instead of comparing it whole, since the library puts a prefix
            // with the exception's name and id in front.
            EXPECT_NE(std::string(e.what()).find(row.text), std::string::npos) << e.what();
        }
    }
}

} // namespace
