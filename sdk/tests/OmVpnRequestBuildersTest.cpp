// The request builders against the bytes python3's json module makes of the
// expected documents (sorted keys, compact separators, UTF-8 text as it
// is): every builder once, the members left out when empty, and the user
// id with and without a provider.
#include "sdk/OmVpnRequestBuilders.h"

#include "ipc/VELIpcMessageBase.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using OmVpnSDK::OmVpnIpcData;

namespace {

// One builder call and the document it must produce. The name serves in failure messages and, for
// the kill switch row, to pick the row out of the table.
struct Row {
    const char* name;
    std::function<bool(OmVpnIpcData&)> build;
    // The expected document; "@UID@" stands for the sender's user id.
    std::string expected;
};

// Its line breaks must come out as the two characters \n in the JSON. The "init full" and "server
// configuration" rows spell this text out again, so a change here has to be made there too.
const std::string kCaPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// The raw strings use the delimiter J because a document may contain a parenthesis followed by a
// quote: the user agent "Tavelo/1.0 (omvel)" would end a plain R"(...)" in the middle. Inside them
// a backslash is kept, so \n and \" are JSON escapes, not C++ ones.
std::vector<Row> rows()
{
    // Some rows pin down what is left out or kept. Disconnect drops the site it is given, init
    // omits an empty language, URL and CA, and status omits an empty request id. The two HTTPS
    // mode rows send both update flags, with just the one being changed set to true.
    return {
        {"connect", [](OmVpnIpcData& b) { return buildVpnOnOffRequest(b, true, "ch-zürich"); },
         R"J({"connect":{"site_id":"ch-zürich"},"sentFromUserId":"@UID@"})J"},
        {"disconnect ignores the site", [](OmVpnIpcData& b) { return buildVpnOnOffRequest(b, false, "de-1"); },
         R"J({"disconnect":{},"sentFromUserId":"@UID@"})J"},
        {"current site", [](OmVpnIpcData& b) { return buildSetCurrentSiteRequest(b, "jp-東京"); },
         R"J({"set_current_site":{"site_id":"jp-東京"},"sentFromUserId":"@UID@"})J"},
        {"protocol", [](OmVpnIpcData& b) { return buildSetVpnProtocolRequest(b, 4); },
         R"J({"set_vpn_protocol":{"current_vpn_protocol":4},"sentFromUserId":"@UID@"})J"},
        {"init full",
         [](OmVpnIpcData& b) { return buildInitRequest(b, "Tavelo/1.0 (omvel)", "de", "https://127.0.0.1:8443", kCaPem); },
         R"J({"init":{"appUserAgent":"Tavelo/1.0 (omvel)","backendCaPemFromClient":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n","backendUrlFromClient":"https://127.0.0.1:8443","currentLanguage":"de","userId":"@UID@"},"sentFromUserId":"@UID@"})J"},
        {"init without language, URL or CA", [](OmVpnIpcData& b) { return buildInitRequest(b, "ua", "", "", ""); },
         R"J({"init":{"appUserAgent":"ua","userId":"@UID@"},"sentFromUserId":"@UID@"})J"},
        {"ready for event", [](OmVpnIpcData& b) { return buildReadyForEventRequest(b, "backend_message"); },
         R"J({"client_ready_for_event":"backend_message","sentFromUserId":"@UID@"})J"},
        {"tracking protection", [](OmVpnIpcData& b) { return buildTrackingProtectionRequest(b, true); },
         R"J({"update_tracking_protection":{"tracking":true},"sentFromUserId":"@UID@"})J"},
        {"browsing protection", [](OmVpnIpcData& b) { return buildBrowsingProtectionRequest(b, false); },
         R"J({"update_browsing_protection":{"browsing":false},"sentFromUserId":"@UID@"})J"},
        {"status with id", [](OmVpnIpcData& b) { return buildStatusRequest(b, "0F8E-ID"); },
         R"J({"get_status":{"is_foreground":false,"is_periodic":false,"request_id":"0F8E-ID"},"sentFromUserId":"@UID@"})J"},
        {"status without id", [](OmVpnIpcData& b) { return buildStatusRequest(b, ""); },
         R"J({"get_status":{"is_foreground":false,"is_periodic":false},"sentFromUserId":"@UID@"})J"},
        {"periodic status", [](OmVpnIpcData& b) { return buildPeriodicStatusRequest(b, true); },
         R"J({"get_status":{"is_foreground":true,"is_periodic":true},"sentFromUserId":"@UID@"})J"},
        {"foreground", [](OmVpnIpcData& b) { return buildForegroundRequest(b); },
         R"J({"foreground":{"userId":"@UID@"},"sentFromUserId":"@UID@"})J"},
        {"automatic site selection", [](OmVpnIpcData& b) { return buildAutomaticSiteSelectionRequest(b, true); },
         R"J({"sentFromUserId":"@UID@","set_automatic_site_selection":{"is_automatic":true}})J"},
        {"connect at start-up", [](OmVpnIpcData& b) { return buildConnectAtStartupRequest(b, true); },
         R"J({"sentFromUserId":"@UID@","set_connect_at_startup":{"enabled":true}})J"},
        {"kill switch", [](OmVpnIpcData& b) { return buildKillswitchRequest(b, false); },
         R"J({"killswitch":{"enabled":false},"sentFromUserId":"@UID@"})J"},
        {"trusted network", [](OmVpnIpcData& b) { return buildTrustedNetworkRequest(b, "Café-WLANwlan0", true); },
         R"J({"sentFromUserId":"@UID@","set_trusted_network":{"trusted":true,"unique_id":"Café-WLANwlan0"}})J"},
        {"networks", [](OmVpnIpcData& b) { return buildGetNetworksRequest(b); },
         R"J({"get_networks":{},"sentFromUserId":"@UID@"})J"},
        {"tracking HTTPS mode", [](OmVpnIpcData& b) { return buildTrackingHttpsModeRequest(b, 2); },
         R"J({"sentFromUserId":"@UID@","update_https_protection_mode":{"https_mode":2,"update_browsing":false,"update_tracking":true}})J"},
        {"browsing HTTPS mode", [](OmVpnIpcData& b) { return buildBrowsingHttpsModeRequest(b, 1); },
         R"J({"sentFromUserId":"@UID@","update_https_protection_mode":{"https_mode":1,"update_browsing":true,"update_tracking":false}})J"},
        {"acknowledge message", [](OmVpnIpcData& b) { return buildAcknowledgeBackendMessageRequest(b, "motd-7", true); },
         R"J({"ack_backend_message":{"is_system_notifcation_shown":true,"motd_id":"motd-7"},"sentFromUserId":"@UID@"})J"},
        {"language", [](OmVpnIpcData& b) { return buildSetLanguageRequest(b, "pt-BR"); },
         R"J({"change_current_language":{"language":"pt-BR"},"sentFromUserId":"@UID@"})J"},
        {"site flag", [](OmVpnIpcData& b) { return buildGetSiteFlagRequest(b, "ch", "/tmp/flags/ch \"1\".png", true); },
         R"J({"get_site_flag":{"flag_file_path":"/tmp/flags/ch \"1\".png","flag_id":"ch","force_download":true},"sentFromUserId":"@UID@"})J"},
        {"protocol status", [](OmVpnIpcData& b) { return buildGetProtocolStatusRequest(b, 3); },
         R"J({"get_protocol_status":{"mProtocol":3},"sentFromUserId":"@UID@"})J"},
        {"save protocol configuration", [](OmVpnIpcData& b) { return buildSaveProtocolConfigurationRequest(b, 3); },
         R"J({"save_protocol_configuration":{"protocol_id":3},"sentFromUserId":"@UID@"})J"},
        {"bypass apps in order",
         [](OmVpnIpcData& b) { return buildSetBypassAppsRequest(b, {"t2_com.example.mail", "t1_/usr/bin/zsh"}); },
         R"J({"sentFromUserId":"@UID@","set_bypass_apps":{"bypass_apps":["t2_com.example.mail","t1_/usr/bin/zsh"]}})J"},
        {"server configuration",
         [](OmVpnIpcData& b) { return buildSetServerConfigurationRequest(b, "https://127.0.0.1:9443", kCaPem); },
         R"J({"sentFromUserId":"@UID@","set_config":{"backendCaPemFromClient":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n","backendUrlFromClient":"https://127.0.0.1:9443"}})J"},
        {"lowered protection", [](OmVpnIpcData& b) { return buildLoweredProtectionRequest(b, true); },
         R"J({"sentFromUserId":"@UID@","set_lowered_protection":{"enabled":true}})J"},
    };
}

// The search goes on behind the inserted text, so a replacement is never searched again. `what`
// must not be empty, as an empty text would be found at every position without end. An init
// document holds "@UID@" twice, and both are replaced.
std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// python3's canonical bytes of each document, one per line.
std::vector<std::string> golden(const std::vector<std::string>& documents)
{
    // The documents travel as an array of strings, so their quotes and backslashes are escaped
    // once more and reach the script unchanged.
    nlohmann::json list = documents;
    // Each document is parsed twice, first as an element of the list and then by itself. Line
    // breaks inside texts are written as escapes, so a document takes exactly one output line and
    // the output can be split at line ends.
    const char* script =
        "import json,sys\n"
        "for d in json.loads(sys.stdin.read()):\n"
        "    sys.stdout.write(json.dumps(json.loads(d), sort_keys=True, separators=(',', ':'), "
        "ensure_ascii=False) + '\\n')\n";
    testsupport::RunOptions options;
    options.input = list.dump();
    // Fixes the encoding of the script's input and output, which otherwise depends on the locale;
    // texts such as "ch-zürich" and "jp-東京" need UTF-8 both ways.
    options.env = {{"PYTHONIOENCODING", "utf-8"}};
    const auto result = testsupport::run({"/usr/bin/python3", "-c", script}, options);
    // An ASSERT cannot be used in a function that returns a value. After a failure the lines are
    // returned as they are, and the caller's count check stops the comparison.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs the row's builder on a new buffer, so nothing from an earlier row can show up in the bytes.
// The text is made from pointer and size, as the data is not taken to end in a zero byte.
std::string built(const Row& row)
{
    OmVpnIpcData buffer;
    EXPECT_TRUE(row.build(buffer)) << row.name;
    size_t size = 0;
    const uint8_t* data = buffer.getData(size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Fills in the user id, has all documents normalized by a single python3 run, and then compares
// byte for byte. Key order or spacing in the table therefore does not matter, but in the builder's
// output it does.
void checkAgainstPython(const std::vector<Row>& table, const std::string& uid)
{
    std::vector<std::string> documents;
    for (const Row& row : table)
        documents.push_back(replaceAll(row.expected, "@UID@", uid));
    const auto expected = golden(documents);
    // Must hold before the loop, which pairs rows and lines by index; with fewer lines expected[i]
    // would read past the end.
    ASSERT_EQ(expected.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(built(table[i]), expected[i]) << table[i].name;
}

class RequestBuilders : public ::testing::Test {
protected:
    // The provider is shared by the whole process. Without this reset, the test that expects empty
    // user ids would depend on which test ran before it.
    void TearDown() override { setIpcUserIdProvider({}); }
};

TEST_F(RequestBuilders, EveryBuilderWritesPythonsBytes)
{
    // The same function supplies the ids in the requests and the text put in for "@UID@", so the
    // test does not depend on who runs it.
    setIpcUserIdProvider(&getUserIdString);
    const auto table = rows();
    std::set<std::string> names;
    for (const Row& row : table)
        names.insert(row.name);
    // The set swallows duplicates, so a name used twice makes it smaller than the table. Unique
    // names let a failure message point to one row.
    ASSERT_EQ(names.size(), table.size());
    checkAgainstPython(table, getUserIdString());
}

// Without a provider the members stay in the document with an empty text: "userId":"" and
// "sentFromUserId":"", rather than being left out.
TEST_F(RequestBuilders, WithoutProviderTheUserIdsAreEmpty)
{
    const auto all = rows();
    std::vector<Row> table;
    // The quotes in the search text keep it from matching "sentFromUserId", which every row has.
    // That leaves the two init rows and foreground; the kill switch stands for requests that carry
    // only the sender.
    for (const Row& row : all)
        if (row.expected.find("\"userId\"") != std::string::npos || std::string(row.name) == "kill switch")
            table.push_back(row);
    // Three rows with a "userId" member plus the kill switch. A new row with that member, or a new
    // name for the kill switch row, needs a change here.
    ASSERT_EQ(table.size(), 4u);
    checkAgainstPython(table, "");
}

// The sender's id is the real user id, read as each request is built: a
// process that changes its real user (keeping root as its effective one)
// sends the new id from then on.
TEST_F(RequestBuilders, UserIdIsTheRealUidReadEachTime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing the real user id needs root";
    // Has to differ from the real user id the test runs under, otherwise an id that was read once
    // and kept would go unnoticed.
    constexpr uid_t kOther = 65534;
    setIpcUserIdProvider(&getUserIdString);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The user id is changed in a child, so the test process keeps its own for the tests that
    // follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // Sends one request, ended by a line break so that the parent can tell the two apart. A
        // failed build gives null data, and a short write also counts as failure.
        auto send = [&] {
            OmVpnIpcData request;
            size_t size = 0;
            const uint8_t* data = buildSetLanguageRequest(request, "de") ? request.getData(size) : nullptr;
            const bool ok = data && ::write(out[1], data, size) == static_cast<ssize_t>(size)
                            && ::write(out[1], "\n", 1) == 1;
            return ok;
        };
        // The order is the test: one request under the old real id, then the change, then a second
        // request. The first step that fails skips the rest. The child leaves through _exit, so it
        // does not run the exit handlers and buffers it inherited from the test program.
        const bool ok = send() && ::setresuid(kOther, 0, 0) == 0 && send();
        ::_exit(ok ? 0 : 1);
    }
    ::close(out[1]);
    // The parent's write end is closed by now; while it stayed open, the read loop below would
    // never see the end of the pipe.
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof(chunk))) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    // Waits only after reading to the end, so the child cannot be stuck on a full pipe while the
    // parent waits for it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::vector<std::string> senders;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        senders.push_back(nlohmann::json::parse(line).at("sentFromUserId").get<std::string>());
    // The parent's real id never changed, so it is still what the child had at its first request.
    // Started with real id 0, the list is "0", "65534".
    EXPECT_EQ(senders, (std::vector<std::string>{std::to_string(::getuid()), std::to_string(kOther)})) << text;
}

TEST_F(RequestBuilders, TextThatIsNotUtf8BuildsNothingAndKeepsTheBuffer)
{
    OmVpnIpcData buffer;
    ASSERT_TRUE(buildSetLanguageRequest(buffer, "de"));
    // The bytes 0xff and 0xfe do not occur in UTF-8 at all. A refused build must leave the earlier
    // request in the buffer, which the search for "de" with its quotes confirms.
    EXPECT_FALSE(buildSetLanguageRequest(buffer, std::string("\xff\xfe", 2)));
    size_t size = 0;
    const uint8_t* data = buffer.getData(size);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(data), size).find("\"de\""), std::string::npos);
}

TEST(CreateUuidString, UpperCaseGroupsAndNewEachTime)
{
    // 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12. regex_match covers the whole text, so
    // lower case, braces or extra characters fail.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = createUuidString();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    // A repeated id would be stored once and leave fewer than 50.
    EXPECT_EQ(seen.size(), 50u);
}

} // namespace
