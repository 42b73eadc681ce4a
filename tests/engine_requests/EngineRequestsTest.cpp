// The agent's client requests through the real engine process: a registered
// watcher client collects the events, a sender client sends the requests,
// and the engine's settings file is read back with python3. Each request
// batch ends with "get_site_list", whose "site_list" answer marks where the
// batch's events end, so a missing event is seen without waiting on a clock.
#include "tests/engine_service/EngineServiceFixture.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
using json = nlohmann::json;

const char* kDomain = "com.ombrix.tavelo";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string withSender(json request)
{
    request["sentFromUserId"] = "0";
    return request.dump();
}

bool hasEvent(const json& line, const std::string& name)
{
    return line["event"].is_object() && line["event"].contains(name);
}

size_t countEvents(const std::vector<json>& events, const std::string& name)
{
    size_t n = 0;
    for (const auto& e : events)
        n += hasEvent(e, name) ? 1 : 0;
    return n;
}

class EngineRequestsTest : public EngineFixture {
protected:
    // Helper, engine and a watcher whose start-up events are already in.
    void startWithWatcher()
    {
        startHelper();
        startEngine();
        m_watcher = client("watcher", {"--until", "no-such-event-text", "--time-limit", "300"});
        ASSERT_TRUE(m_watcher->waitForOutput("\"init\":true")) << m_watcher->output() << m_engine->output();
        exchange({});
    }
    void TearDown() override { m_watcher.reset(); }

    // Sends the requests and the marker in order; returns the events the
    // watcher received for them (those after the previous marker).
    std::vector<json> exchange(const std::vector<json>& requests)
    {
        std::vector<std::string> texts;
        for (const auto& r : requests)
            texts.push_back(withSender(r));
        texts.push_back(withSender({{"get_site_list", json::object()}}));
        EXPECT_TRUE(request(texts)) << readFile(m_root.file("sender.out"));
        const size_t target = ++m_markers;
        std::vector<json> events;
        const bool arrived = waitUntil(
            [&] {
                events = eventsIn(m_watcher->output());
                return countEvents(events, "site_list") >= target;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(arrived) << m_watcher->output() << m_engine->output();
        std::vector<json> batch;
        size_t seen = 0;
        for (const auto& e : events) {
            if (hasEvent(e, "site_list")) {
                if (++seen == target)
                    break;
                continue;
            }
            if (seen == target - 1)
                batch.push_back(e);
        }
        return batch;
    }

    std::string settingsFile() const
    {
        return m_root.file(std::string("var/lib/ombrix/preferences/") + kDomain + ".json");
    }
    // The stored setting's value, null when absent.
    json setting(const std::string& key) const
    {
        const json all = json::parse(readFile(settingsFile()), nullptr, false);
        if (!all.is_object() || !all.contains(key))
            return json();
        return all[key].value("value", json());
    }

    // The networks the direct request "get_networks" answers, by id.
    std::map<std::string, json> networks()
    {
        auto asker = client("networks", {"--no-init", "--direct", R"({"get_networks":{}})", "--time-limit", "15"});
        EXPECT_EQ(asker->waitExit(std::chrono::seconds(20)), 0) << asker->output();
        std::map<std::string, json> byId;
        for (const auto& line : linesOf(asker->output())) {
            const json doc = json::parse(line, nullptr, false);
            if (!doc.is_object() || !doc.contains("direct"))
                continue;
            const json list = doc["direct"].value("networkinfo_list", json::object()).value("networkinfolist", json());
            EXPECT_TRUE(list.is_array()) << line;
            for (const auto& network : list.is_array() ? list : json::array())
                byId[network.value("id", std::string())] = network;
        }
        return byId;
    }

    std::unique_ptr<Child> m_watcher;
    size_t m_markers = 0;
};

// ---- protection choices and simple settings -----------------------------

struct ToggleRow {
    const char* name;
    std::vector<json> requests;
    std::vector<std::pair<const char*, json>> settings; // null: not written
    size_t statusPushes;                                // "current_service_status" events
    size_t settingsPushes = 0;                          // "settings" events: the window reads its settings again
};

class EngineToggleTest : public EngineRequestsTest, public ::testing::WithParamInterface<ToggleRow> {};

TEST_P(EngineToggleTest, RequestStoresItsSettingAndPushesStatusOnlyOnChange)
{
    const ToggleRow& row = GetParam();
    startWithWatcher();
    const auto events = exchange(row.requests);
    EXPECT_EQ(countEvents(events, "current_service_status"), row.statusPushes) << m_watcher->output();
    EXPECT_EQ(countEvents(events, "settings"), row.settingsPushes) << m_watcher->output();
    for (const auto& [key, value] : row.settings)
        EXPECT_EQ(setting(key), value) << key << "\n" << readFile(settingsFile());
}

json tracking(bool on) { return {{"update_tracking_protection", {{"tracking", on}}}}; }
json browsing(bool on) { return {{"update_browsing_protection", {{"browsing", on}}}}; }
json httpsMode(int mode, bool browsingToo, bool trackingToo)
{
    return {{"update_https_protection_mode",
             {{"https_mode", mode}, {"update_browsing", browsingToo}, {"update_tracking", trackingToo}}}};
}
json enabled(const char* request, const char* member, bool on) { return {{request, {{member, on}}}}; }

// The engine stores the customization's defaults at its start: both
// protections on, both HTTPS modes the server default (0).
INSTANTIATE_TEST_SUITE_P(
    Settings, EngineToggleTest,
    ::testing::Values(
        ToggleRow{"TrackingOffThenOn", {tracking(false), tracking(true)}, {{"TrackingProtection", true}}, 2},
        ToggleRow{"TrackingUnchanged", {tracking(true)}, {{"TrackingProtection", true}}, 0},
        ToggleRow{"BrowsingOffTwice", {browsing(false), browsing(false)}, {{"BrowsingProtection", false}}, 1},
        ToggleRow{"TrackingHttpsModeOnce",
                  {httpsMode(2, false, true), httpsMode(2, false, true)},
                  {{"TrackingProtectionHttpsMode", 2}, {"BrowsingProtectionHttpsMode", 0}},
                  1},
        ToggleRow{"BothHttpsModes",
                  {httpsMode(1, true, true)},
                  {{"TrackingProtectionHttpsMode", 1}, {"BrowsingProtectionHttpsMode", 1}},
                  2},
        ToggleRow{"HttpsModeUnchanged", {httpsMode(0, true, true)}, {{"TrackingProtectionHttpsMode", 0}}, 0},
        ToggleRow{"ConnectAtStartupOn",
                  {enabled("set_connect_at_startup", "enabled", true)},
                  {{"LaunchAtStartup", true}},
                  1},
        ToggleRow{"ConnectAtStartupOffIsNotWritten",
                  {enabled("set_connect_at_startup", "enabled", false)},
                  {{"LaunchAtStartup", nullptr}},
                  0},
        ToggleRow{"KillSwitch", {enabled("killswitch", "enabled", true)}, {{"KillSwitchEnabled", true}}, 1},
        ToggleRow{"LoweredProtectionPushesOnChangeOnly",
                  {enabled("set_lowered_protection", "enabled", true),
                   enabled("set_lowered_protection", "enabled", true)},
                  {},
                  1},
        ToggleRow{"PlainFlags",
                  {enabled("launch_at_startup", "startup", true), enabled("notifications_enabled", "enabled", false),
                   enabled("improve_service", "improve", true), enabled("tray_notification", "hidden", true),
                   enabled("LocaleChangeNotification", "enabled", true)},
                  {{"LaunchTaveloWhenSystemStarts", true},
                   {"NotificationsEnabled", false},
                   {"ImproveServiceEnabled", true},
                   {"HideTrayNotification", true},
                   {"LocaleChangeNotificationEnabled", true}},
                  0,
                  3},
        ToggleRow{"Language", {{{"change_current_language", {{"language", "de"}}}}}, {{"Language", "de"}}, 0}),
    testsupport::NameOfRow());

// ---- trusted networks ---------------------------------------------------

std::string pythonTrusted(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/python3", OMTEST_TRUSTED_NETWORKS_PY};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testsupport::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST_F(EngineRequestsTest, TrustedNetworkRecordMatchesAnIndependentEncoderAfterEachChange)
{
    // Two networks the engine knows only from the stored record; names with
    // characters outside ASCII and outside the basic plane.
    const json home = {"sig-home", "en0", "Home \u00fc", "(10.0.0.1)", 0};
    const json office = {"sig-office", "en1", "Office \U0001D11E", "", 1};
    const std::string seeded = pythonTrusted({"encode", json::array({home, office}).dump()});
    ASSERT_TRUE(testsupport::run({"/bin/mkdir", "-p", m_root.file("var/lib/ombrix/preferences")}).exitCode == 0);
    ASSERT_TRUE(testsupport::writeFile(settingsFile(),
                                       json{{"TrustedNetworks", {{"type", "bytes"}, {"value", seeded}}}}.dump()));
    startWithWatcher();
    // Clients see both in the network list: trusted, not present, with what
    // the record holds.
    {
        const auto listed = networks();
        ASSERT_TRUE(listed.count("sig-homeen0") && listed.count("sig-officeen1")) << m_engine->output();
        EXPECT_EQ(listed.at("sig-homeen0"), (json{{"displayname", "Home \u00fc"}, {"extrainfo", "(10.0.0.1)"},
                                                  {"id", "sig-homeen0"}, {"is_connected", false},
                                                  {"is_trusted", true}, {"is_wifi", true}}));
        EXPECT_EQ(listed.at("sig-officeen1").value("is_wifi", true), false);
        EXPECT_EQ(listed.at("sig-officeen1").value("displayname", ""), "Office \U0001D11E");
    }

    struct Step {
        const char* name;
        const char* uniqueId;
        bool trusted;
        json expected;
    };
    const std::vector<Step> steps{
        {"already trusted stays as it was", "sig-officeen1", true, json::array({home, office})},
        {"id without its adapter matches nothing", "sig-home", false, json::array({home, office})},
        {"untrusting drops the entry", "sig-homeen0", false, json::array({office})},
        {"an unknown network is not added", "sig-homeen0", true, json::array({office})},
        {"the last one leaves the empty record", "sig-officeen1", false, json::array()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto events = exchange({{{"set_trusted_network", {{"unique_id", step.uniqueId}, {"trusted", step.trusted}}}}});
        EXPECT_EQ(pythonTrusted({"stored", settingsFile()}), pythonTrusted({"encode", step.expected.dump()}))
            << m_engine->output();
    }
    // Magic, version and a count of 0: 12 bytes, "AsFdbwAAAGQAAAAA" in Base64.
    EXPECT_EQ(pythonTrusted({"stored", settingsFile()}), "AsFdbwAAAGQAAAAA");
    const auto listed = networks();
    EXPECT_FALSE(listed.count("sig-homeen0") || listed.count("sig-officeen1")) << "no longer trusted, not present";
}

// ---- bypass apps ----------------------------------------------------------

TEST_F(EngineRequestsTest, BypassAppsAreAcknowledgedWithStatusAndNotStored)
{
    startWithWatcher();
    struct Row {
        const char* name;
        json payload;
        size_t statusPushes;
    };
    const std::vector<Row> rows{
        {"list", {{"bypass_apps", {"com.example.a", "com.example.b"}}}, 1},
        {"non-text entries skipped", {{"bypass_apps", {"com.example.a", 7, nullptr}}}, 1},
        {"null clears", {{"bypass_apps", nullptr}}, 1},
        {"missing member refused", json::object(), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto events = exchange({{{"set_bypass_apps", row.payload}}});
        EXPECT_EQ(countEvents(events, "current_service_status"), row.statusPushes) << m_watcher->output();
    }
    EXPECT_EQ(setting("VpnBypassApps"), json()) << "the list is the client's to keep";
}

// ---- site flags -----------------------------------------------------------

TEST_F(EngineRequestsTest, FlagIdThatCouldLeaveTheFlagFolderIsRefused)
{
    startWithWatcher();
    const std::string path = m_root.file("flags/flag.png");
    auto flagRequest = [&](const std::string& id) {
        return json{{"get_site_flag", {{"flag_id", id}, {"flag_file_path", path}, {"force_download", true}}}};
    };
    // Refused ids first, then a well-formed one as the control: the engine
    // serves requests in order, so once the control's answer is in, an
    // answer to a refused id would have been sent before it.
    const std::vector<std::string> refused{"../../etc/passwd", "..", "de/../x", "de.png", std::string(65, 'a')};
    std::vector<json> batch;
    for (const auto& id : refused)
        batch.push_back(flagRequest(id));
    batch.push_back(flagRequest("de"));
    exchange(batch);
    ASSERT_TRUE(m_watcher->waitForOutput("\"site_flag_updated\"")) << m_watcher->output() << m_engine->output();
    // One more marker round, so a late answer has every chance to show.
    exchange({});

    std::vector<std::string> answered;
    for (const auto& e : eventsIn(m_watcher->output()))
        if (hasEvent(e, "site_flag_updated"))
            answered.push_back(e["event"]["site_flag_updated"].value("flag_id", std::string()));
    EXPECT_EQ(answered, std::vector<std::string>{"de"}) << m_watcher->output();
}

// ---- protection log across users -----------------------------------------

TEST_F(EngineRequestsTest, ProtectionLogRequestsActOnlyOnTheSendersOwnAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    startWithWatcher();
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto other = client("nobody-watcher", {"--until", "no-such-event-text", "--time-limit", "120"}, OMTEST_CLIENT,
                        asNobody);
    ASSERT_TRUE(waitUntil([&] { return other->output().find("\"init\"") != std::string::npos; },
                          std::chrono::seconds(20)))
        << other->output() << m_engine->output();
    ASSERT_NE(other->output().find("\"init\":true"), std::string::npos) << other->output() << m_engine->output() << engineLog();

    // The other user names root's account and even writes root's uid as the
    // sender: the engine goes by the connection's credentials and refuses.
    std::vector<std::string> forged;
    for (const json& r : {json{{"request_protection_log", {{"userAccountId", "0"}}}},
                          json{{"get_protection_log_status", {{"userAccountId", "0"}, {"forced", true}}}},
                          json{{"update_protection_log_config", {{"userAccountId", "0"}, {"clear", true}}}}})
        forged.push_back(withSender(r));
    std::vector<std::string> args{"--no-init", "--time-limit", "15"};
    for (const auto& r : forged)
        args.insert(args.end(), {"--request", r});
    auto sender = client("nobody-sender", args, OMTEST_CLIENT, asNobody);
    ASSERT_EQ(sender->waitExit(std::chrono::seconds(20)), 0) << sender->output();
    // Root asking for its own log is served.
    exchange({{{"request_protection_log", {{"userAccountId", "0"}}}}});

    // The engine logs into the log folder under its root prefix.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.file("var/log/ombrix")))
        log += testsupport::readFile(entry.path().string());
    EXPECT_EQ(count(log, "Protection log request for another account refused, from user:65534"), 3u) << log;
    EXPECT_EQ(count(log, "refused, from user:0"), 0u) << log;
}

// An update package is handed to the helper with the rights of the user
// whose client asked, whatever sender the request names: another user's
// request for a file in a folder only root may enter is refused, and the
// log, which every user reads, does not name the file; root's own request
// for it reaches the package checks.
TEST_F(EngineRequestsTest, AnUpdateIsHandedOverWithTheRightsOfTheUserWhoAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    startWithWatcher();
    const std::string closed = m_root.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    const std::string package = closed + "/root-only-update.pkg";
    ASSERT_TRUE(testsupport::writeFile(package, "no package of ours"));
    const json install{{"triggerDaemonToInstallUpgrade", {{"installer", package}, {"version", "99.0"}}}};
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The request names root as its sender; the engine goes by the
    // connection's credentials.
    auto sender = client("nobody-sender", {"--no-init", "--time-limit", "15", "--request", withSender(install)},
                         OMTEST_CLIENT, asNobody);
    ASSERT_EQ(sender->waitExit(std::chrono::seconds(20)), 0) << sender->output();
    EXPECT_TRUE(waitUntil([&] { return count(engineLog(), "Not found: a path uid 65534 may not open") == 1; },
                          std::chrono::seconds(30)))
        << engineLog();
    EXPECT_EQ(count(engineLog(), "root-only-update"), 0u) << engineLog();
    EXPECT_EQ(count(engineLog(), "installer is not valid update package"), 0u) << "root read the file";
    // The refusal reaches the clients, and ends the hand-over.
    EXPECT_TRUE(waitUntil([&] { return countEvents(eventsIn(m_watcher->output()), "error") == 1; },
                          std::chrono::seconds(30)))
        << m_watcher->output();

    // Root's client may read it: the helper copies and checks it.
    ASSERT_TRUE(request(withSender(install))) << readFile(m_root.file("sender.out"));
    EXPECT_TRUE(waitUntil([&] { return count(engineLog(), "installer is not valid update package") == 1; },
                          std::chrono::seconds(30)))
        << engineLog();
}

// A file named as an update that is no package: the helper judges it from
// the descriptor it opened with the requester's rights, and refuses it
// before root writes any of it, however large it is (a sparse file of
// 1 GiB takes a few kB on the disk).
TEST_F(EngineRequestsTest, AFileThatIsNoPackageIsRefusedBeforeRootCopiesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper runs as root";
    startWithWatcher();
    const std::string package = m_root.file("large-update.pkg");
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(1) << 30), 0);
    ::close(fd);
    // What the helper has written so far, to files, sockets and its log alike.
    const auto written = [&] {
        std::istringstream io(readFile("/proc/" + std::to_string(m_helper->pid()) + "/io"));
        for (std::string line; std::getline(io, line);)
            if (line.rfind("wchar: ", 0) == 0)
                return std::stoull(line.substr(7));
        return 0ull;
    };
    const unsigned long long before = written();
    ASSERT_GT(before, 0u);
    const json install{{"triggerDaemonToInstallUpgrade", {{"installer", package}, {"version", "99.0"}}}};
    ASSERT_TRUE(request(withSender(install))) << readFile(m_root.file("sender.out"));
    ASSERT_TRUE(waitUntil([&] { return count(engineLog(), "installer is not valid update package") == 1; },
                          std::chrono::seconds(120)))
        << engineLog();
    EXPECT_EQ(count(engineLog(), "Not an update package: not an update package"), 1u) << engineLog();
    EXPECT_LT(written() - before, 256ull << 10) << "root copied the file";
}

} // namespace
