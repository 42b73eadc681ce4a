// The LAN peer download against the python LEC2 peer on 127.0.0.1: no peer
// means three queries and the server; a peer delivers only what the local
// version lacks; replies and sessions that are not what was asked for are
// refused with their codes; a peer that breaks the archive rules is left
// for the next source; and the two reply parsers take any datagram.
#include "clib/lumo2/omlumo2_lanecho.h"
#include "clib/lumo2/omlumo2_updates.h"
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LanechoPeer.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace lumotest;
using nlohmann::json;

// Twenty files, every fifth one in a folder; the first `changed` differ
// from the base version's.
Version twentyFiles(int version, int changed)
{
    // The cookie follows from the version, "ck1" or "ck2", and serverScenario spells these same
    // texts in its request paths.
    Version v{"stable", version, "ck" + std::to_string(version), {}};
    for (int i = 0; i < 20; ++i) {
        // The seed decides the content. With `changed` = 2, files 0 and 1 get seeds 1000 and 1001,
        // while files 2 to 19 keep their index as seed and so equal those of every other version
        // made here.
        const uint32_t seed = static_cast<uint32_t>(i < changed ? 1000 + i : i);
        // Sizes run from 2000 to 3843 bytes and do not depend on `changed`, so a changed file can
        // be told from its old one only by content, not by size. f0, f5, f10 and f15 go into the
        // folder.
        v.files.push_back({"f" + std::to_string(i) + ".bin", i % 5 == 0 ? std::vector<std::string>{"sub"}
                                                                        : std::vector<std::string>{},
                           randomBytes(2000 + 97 * static_cast<size_t>(i), seed)});
    }
    return v;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Holds two versions that differ in f0 and f1, a peer configuration and an update server that both
// offer version 2. As either source yields the same tree, a matching tree does not tell who
// delivered it; the tests look at the server's request list for that.
class LumoLanecho : public LumoContext {
protected:
    void SetUp() override
    {
        // The base part goes first, since the next line already uses the context.
        LumoContext::SetUp();
        listenLong(lumo2.get());
        v1 = twentyFiles(1, 0);
        v2 = twentyFiles(2, 2);
        // The trees must be on disk before makeArchive is given their folders.
        writeTree(work.file("v1"), v1);
        writeTree(work.file("v2"), v2);
        ::mkdir(work.file("h1").c_str(), 0755);
        ::mkdir(work.file("h2").c_str(), 0755);
        header1 = makeArchive(work.file("h1"), work.file("v1"), v1, {}).header;
        // The archive carries only the two files that version 2 changed, as PLAIN entries; the
        // other eighteen have to come from a local version 1.
        built2 = makeArchive(work.file("h2"), work.file("v2"), v2,
                             {{"PLAIN", v2.files[0].relative(), ""}, {"PLAIN", v2.files[1].relative(), ""}});
        // A failed build would otherwise surface later as a refused header or a missing archive in
        // every test.
        ASSERT_FALSE(built2.header.empty());
    }
    // The peer's configuration: it holds version 2.
    json peerConfig(const json& replies = json::object(), const json& serve = json::object()) const
    {
        // `replies` bends the peer's datagrams and `serve` its archive. Left empty, both give a
        // peer that keeps to the protocol.
        return {{"bind", "127.0.0.1"}, {"series", "stable"}, {"version", 2}, {"tree", work.file("v2")},
                {"header", work.file("h2/header.json")}, {"replies", replies}, {"serve", serve}};
    }
    // Version 1 as the local copy.
    void haveVersionOne()
    {
        // Both parts are needed: the folder holds the files, and header.json is what makes version
        // 1 the current one.
        writeTree(channelPath("stable", "1"), v1);
        writeChannelFile("stable", "header.json", header1);
    }
    void enable(const LanechoPeer& peer)
    {
        // The port is known only once the peer runs, so tests check running() first. A further
        // call replaces the earlier target, which lets loops start a new peer per row.
        ASSERT_EQ(om_lumo2_set_lanecho_utf8(lumo2.get(), 1, "127.0.0.1", static_cast<uint32_t>(peer.udpPort())), 0);
    }
    Header parse(const std::string& text) const { return Header(om_lumo2_header_parse(text.c_str())); }
    // How long each discovery pass listens. An answer that comes after its
    // pass is read by the next pass, which has asked once more, so a peer
    // that answers gets a window its process meets even on a loaded
    // machine. The short one only where no usable answer is expected.
    static void listenLong(om_lumo2* context) { om_lumo2_set_lanecho_wait(context, 2, 0); }
    static void listenShort(om_lumo2* context) { om_lumo2_set_lanecho_wait(context, 0, 300000); }
    // The update server's part: the list, the header and the options of
    // version 2, and its archive (the two changed files).
    Scenario serverScenario() const
    {
        // The options are listed twice, for a client that reports version 1 with its cookie and
        // for one that has no local version; both point to the same archive.
        Answer archive;
        archive.file = built2.archive;
        return {{"/upd/u;t=stable", {200, updatesJson("stable", 2, "ck2"), {}}},
                {"/upd/h;t=stable;v=2;c=ck2", {200, built2.header, {}}},
                {"/upd/o;t=stable;v=2;c=ck2;pv=1;pc=ck1", {200, optionsJson("arch2", 1), {}}},
                {"/upd/o;t=stable;v=2;c=ck2", {200, optionsJson("arch2", 1), {}}},
                {"/upd/f/arch2", archive}};
    }
    bool serverSentArchive() const
    {
        // Goes by the requests the server has noted since it started, so a test that shares the
        // server between rows has to count from an offset instead.
        for (const std::string& target : server.targets())
            if (target == "/upd/f/arch2")
                return true;
        return false;
    }

    testsupport::TempDir work;
    Version v1, v2;
    std::string header1;
    Built built2;
    UpdateServer server;
};

using LumoLanechoSettings = LumoContext;

TEST_F(LumoLanechoSettings, TheLanClientIsOffUntilSetAndTakesOnlyIpv4AddressesAndPorts)
{
    EXPECT_EQ(lumo2->lanenabled, 0);
    EXPECT_EQ(lumo2->lantarget, nullptr);
    const struct {
        const char* address;
        uint32_t port;
        int result;
    } rows[] = {{"10.0.0.255", 4000, 0}, {nullptr, 65535, 0}, {"host.example", 4000, OM_ERROR_INVALID_ARGUMENT},
                {"10.0.0.256", 4000, OM_ERROR_INVALID_ARGUMENT}, {"010.0.0.1", 4000, OM_ERROR_INVALID_ARGUMENT},
                {"10.0.0.1.2", 4000, OM_ERROR_INVALID_ARGUMENT}, {"10.1", 4000, OM_ERROR_INVALID_ARGUMENT},
                {"", 4000, OM_ERROR_INVALID_ARGUMENT}, {"10.0.0.1", 0, OM_ERROR_INVALID_ARGUMENT},
                {"10.0.0.1", 65536, OM_ERROR_INVALID_ARGUMENT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address ? row.address : "broadcast");
        EXPECT_EQ(om_lumo2_set_lanecho_utf8(lumo2.get(), 1, row.address, row.port), row.result);
    }
    // The state is still that of the second row, broadcast on port 65535, so a refused call
    // changes nothing, not even the port when only the address was wrong.
    EXPECT_EQ(lumo2->lanenabled, 1);
    EXPECT_EQ(lumo2->lantarget, nullptr);
    EXPECT_EQ(lumo2->lanport, 65535u);
}

TEST_F(LumoLanecho, WithoutAPeerThreeQueriesGoUnansweredAndTheServerDelivers)
{
    // A silent peer stands in for an absent one, because it can still count the queries that reach
    // it.
    LanechoPeer peer(peerConfig({{"silent", true}}));
    ASSERT_TRUE(peer.running());
    ASSERT_TRUE(server.running());
    haveVersionOne();
    enable(peer);
    listenShort(lumo2.get());
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
    server.setScenario(serverScenario());
    // The capture has to be in place before the download, whose result is 0 and shows nothing of
    // the failed LAN attempt.
    clibtest::LogCapture log;
    ASSERT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
    // One query for each of the three passes.
    EXPECT_EQ(peer.datagrams(10), 3);
    EXPECT_TRUE(log.has("failed to download update using lanecho, error 207 (item not found)")) << log.all();
    EXPECT_TRUE(log.has("trying without lanecho"));
    EXPECT_TRUE(serverSentArchive());
    std::string why;
    EXPECT_TRUE(treeMatches(channelPath("stable", "2"), v2, &why)) << why;
}

TEST_F(LumoLanecho, APeerDeliversWhatTheLocalVersionLacks)
{
    // Sixteen files differ from version 1 here, but the version number and cookie remain those of
    // v2, so the server's request paths fit both.
    const Version sixteen = twentyFiles(2, 16);
    writeTree(work.file("v2b"), sixteen);
    ::mkdir(work.file("h2b").c_str(), 0755);
    const std::string header16 = makeArchive(work.file("h2b"), work.file("v2b"), sixteen, {}).header;
    const std::string h0 = sha256Text(v2.files[0].content), h1 = sha256Text(v2.files[1].content);
    struct Row {
        const char* name;
        bool local;
        bool sixteenChanged;
        std::string query; // what the peer is asked for after the cookie
    };
    // With 2 files missing the client names their digests; with 16 of 20 missing, or with no local
    // version, it names none and takes the whole version. The rows do not pin down where between 2
    // and 16 the change comes.
    const Row rows[] = {
        {"2 of 20 files differ", true, false, "&h0=" + h0 + "&h1=" + h1},
        {"16 of 20 files differ", true, true, ""},
        {"no local version", false, false, ""},
    };
    ASSERT_TRUE(server.running());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir folder;
        // Each row has its own context and data folder, as a version 2 delivered by one row would
        // leave the next with nothing to fetch.
        Lumo2 context(om_lumo2_create());
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), folder.path().c_str()), 0);
        ASSERT_EQ(om_lumo2_set_url_utf8(context.get(), server.base().c_str()), 0);
        listenLong(context.get());
        if (row.local) {
            writeTree(folder.file("stable/1"), v1);
            ASSERT_TRUE(testsupport::writeFile(folder.file("stable/header.json"), header1));
        }
        // A state left by a broken server transfer is not resumed by a peer.
        ::mkdir(folder.file("stable").c_str(), 0755);
        // Were this state taken up, the first 100 bytes of the peer's archive would count as done
        // already. The download must also remove it, which is checked below.
        ASSERT_TRUE(testsupport::writeFile(folder.file("stable/dnld_state.json"),
                                           R"({"handled": 100, "version": 2, "prevversion": 1})"));
        json config = peerConfig();
        // Tree and header change together, and so does the header the server gives out below: the
        // client checks the peer's files against the header it got from the server.
        if (row.sixteenChanged) {
            config["tree"] = work.file("v2b");
            config["header"] = work.file("h2b/header.json");
        }
        LanechoPeer peer(config);
        ASSERT_TRUE(peer.running());
        ASSERT_EQ(om_lumo2_set_lanecho_utf8(context.get(), 1, "127.0.0.1", static_cast<uint32_t>(peer.udpPort())), 0);
        Scenario scenario = serverScenario();
        if (row.sixteenChanged)
            scenario["/upd/h;t=stable;v=2;c=ck2"] = {200, header16, {}};
        server.setScenario(scenario);
        // The server outlives the rows, so only requests from this point on belong to this one.
        const size_t before = server.targets().size();
        ASSERT_EQ(om_lumo2_download_latest_utf8(context.get(), "stable"), 0);
        // Asserted, because front() on an empty list is undefined.
        ASSERT_EQ(peer.requests().size(), 1u);
        ASSERT_EQ(peer.cookies().size(), 1u);
        // The request must carry the cookie the peer gave out. For the first row it reads
        // "/LEC2?cookie=", that cookie, then "&h0=" and "&h1=" with the digests of f0 and f1 in
        // file order.
        EXPECT_EQ(peer.requests().front(), "/LEC2?cookie=" + peer.cookies().front() + row.query);
        std::string why;
        EXPECT_TRUE(treeMatches(folder.file("stable/2"), row.sixteenChanged ? sixteen : v2, &why)) << why;
        EXPECT_FALSE(exists(folder.file("stable/dnld_state.json")));
        // One copy of the list is held, so that both iterators below belong to the same vector.
        const std::vector<std::string> targets = server.targets();
        EXPECT_EQ(std::count(targets.begin() + static_cast<long>(before), targets.end(), "/upd/f/arch2"), 0);
    }
}

TEST_F(LumoLanecho, RepliesAndSessionsThatDoNotFitAreRefused)
{
    haveVersionOne();
    // The headers are handed in directly, so no update server takes part and the result is that of
    // the LAN download alone.
    Header header = parse(built2.header), local = parse(header1);
    struct Row {
        const char* name;
        json replies;
        int result;
        int sessions; // session requests the peer received
    };
    // The session count tells where a reply was refused. With 0 the search reply already failed;
    // with 3 every pass got as far as a session request and was refused; with 1 the first pass
    // succeeded. The successful row stands last, so the others run while version 2 is still
    // absent.
    const Row rows[] = {
        {"a peer without the version yet", {{"version", 0}}, OM_ERROR_IN_PROGRESS, 0},
        {"a longer series name with the requested prefix", {{"series", "stablex"}}, OM_ERROR_NOT_FOUND, 0},
        {"another cookie in the session reply", {{"session_cookie", "0011"}}, OM_ERROR_IDENTIFIER_MISMATCH, 3},
        {"a session reply from another address", {{"session_from", "127.0.0.2"}}, OM_ERROR_IDENTIFIER_MISMATCH, 3},
        {"HTTP port 0", {{"http_port", 0}}, OM_ERROR_PROTOCOL, 3},
        {"replies with extra bytes", {{"extra", "trailing"}}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LanechoPeer peer(peerConfig(row.replies));
        ASSERT_TRUE(peer.running());
        enable(peer);
        if (row.sessions == 0)
            listenShort(lumo2.get()); // no server is listed: every pass listens to its end
        else
            listenLong(lumo2.get());
        // A capture for each row, so that a message of an earlier row cannot satisfy this one.
        clibtest::LogCapture log;
        EXPECT_EQ(om_lumo2_download_lanecho(lumo2.get(), header.get(), local.get()), row.result) << log.all();
        EXPECT_EQ(peer.datagrams(20), row.sessions);
        // "Not found" is also what silence gives. The log line proves that the reply did arrive
        // and was refused for its name.
        if (row.result == OM_ERROR_NOT_FOUND) {
            EXPECT_TRUE(log.has("processing lanecho find servers response failed, error 215 (identifier mismatch)"))
                << log.all();
        }
    }
}

TEST_F(LumoLanecho, APeerAnsweringTwiceIsListedOnceWithItsNewerCookie)
{
    // The peer sends two answers to the query, each with a cookie of its own.
    LanechoPeer peer(peerConfig({{"twice", true}}));
    ASSERT_TRUE(peer.running());
    enable(peer);
    Header header = parse(built2.header);
    om_list* servers = nullptr;
    ASSERT_EQ(om_lumo2_download_lanecho_find_servers(lumo2.get(), header.get(), &servers), 0);
    auto* first = reinterpret_cast<om_lumo2_lanecho_server*>(servers->first);
    ASSERT_NE(first, nullptr);
    // The second answer updates the entry of the first instead of adding another server.
    EXPECT_EQ(first->next, nullptr);
    EXPECT_STREQ(first->address, "127.0.0.1");
    // Makes sure that two different answers went out, without which the comparison with the newer
    // cookie would prove nothing.
    ASSERT_EQ(peer.cookies().size(), 2u);
    EXPECT_EQ(first->cookie, peer.cookies().back());
    // The caller owns the list that the search hands out.
    om_lumo2_lanecho_servers_destroy(servers);
}

TEST_F(LumoLanecho, APeerWithoutTheVersionStartsTheTryLaterWait)
{
    // Version 0 in a reply means that the peer does not have the version yet and the client should
    // try later.
    LanechoPeer peer(peerConfig({{"version", 0}}));
    ASSERT_TRUE(peer.running());
    ASSERT_TRUE(server.running());
    haveVersionOne();
    enable(peer);
    listenShort(lumo2.get()); // no server is listed: every pass listens to its end
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
    server.setScenario(serverScenario());
    // Static, because the time source is a lambda without captures and can reach only variables
    // that outlive the call.
    static time_t now = 1700000000;
    om_lumo2_set_time_source(lumo2.get(), [] { return now; });
    // Unlike the other LAN failures this one ends the download: the server is ready with the
    // archive and still must not be asked for it.
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), OM_ERROR_IN_PROGRESS);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(lumo2->localupdates, "stable")->trylaterstart, now);
    EXPECT_FALSE(serverSentArchive());
    // Four hours on, the server is asked.
    now += 14401;
    // The wait is 4 * 3600 = 14400 seconds, and the clock now stands one second past it. The peer
    // still answers with version 0, so it is the elapsed time alone that opens the way to the
    // server.
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
    EXPECT_TRUE(serverSentArchive());
}

TEST_F(LumoLanecho, APeerBreakingTheArchiveRulesIsLeftForTheServer)
{
    haveVersionOne();
    Header header = parse(built2.header), local = parse(header1);
    // `grow` and `damage` name the file to spoil by its digest, here that of sub/f0.bin.
    const std::string h0 = sha256Text(v2.files[0].content);
    struct Row {
        const char* name;
        json serve;
    };
    const Row rows[] = {
        {"BZIP2 entries", {{"encoding", "BZIP2"}}},
        {"a PLAIN entry of the wrong size", {{"grow", h0}}},
        {"a damaged file", {{"damage", h0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LanechoPeer peer(peerConfig(json::object(), row.serve));
        ASSERT_TRUE(peer.running());
        enable(peer);
        // All three breaches end with the same code, whether the entry's form or the content of
        // the file is wrong.
        EXPECT_EQ(om_lumo2_download_lanecho(lumo2.get(), header.get(), local.get()), OM_ERROR_INVALID_ARGUMENT);
        // Nothing of the refused file may remain at its final place, and no state that a later
        // server transfer would try to resume.
        EXPECT_FALSE(exists(channelPath("stable", "2/" + v2.files[0].relative())));
        EXPECT_FALSE(exists(channelPath("stable", "dnld_state.json")));
    }

    // Through the download: the server takes over.
    LanechoPeer peer(peerConfig(json::object(), {{"damage", h0}}));
    ASSERT_TRUE(server.running());
    enable(peer);
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
    server.setScenario(serverScenario());
    // The error of the peer is not the result of the download: the server's archive brings the
    // version and the call returns 0.
    ASSERT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
    EXPECT_TRUE(serverSentArchive());
    std::string why;
    EXPECT_TRUE(treeMatches(channelPath("stable", "2"), v2, &why)) << why;
}

TEST_F(LumoLanecho, DigestsThatAreNoSha256TextNeverReachAPeer)
{
    LanechoPeer peer(peerConfig());
    ASSERT_TRUE(peer.running());
    enable(peer);
    std::string text = built2.header;
    const std::string digest = sha256Text(v2.files[0].content);
    // 60 digits and "&x=y" make 64 characters again, so a check of the length alone would pass it.
    // Put into the request as it is, the digest would add a parameter of its own.
    text.replace(text.find(digest), digest.size(), digest.substr(0, 60) + "&x=y");
    Header header = parse(text);
    // The header parser does not hold digests to the SHA-256 form, so the refusal has to come from
    // the LAN download.
    ASSERT_TRUE(header);
    EXPECT_EQ(om_lumo2_download_lanecho(lumo2.get(), header.get(), nullptr), OM_ERROR_INVALID_ARGUMENT);
    // The digests are checked before the first query, so the peer sees neither a datagram nor a
    // request.
    EXPECT_EQ(peer.datagrams(10), 0);
    EXPECT_TRUE(peer.requests().empty());
}

// A datagram in a block of exactly its size, so that a read past its end
// is caught (AddressSanitizer).
std::unique_ptr<unsigned char[]> exactCopy(const std::string& bytes)
{
    // A std::string would not do, since it keeps a terminator after its last byte and a read one
    // past the end would go unnoticed.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

std::string be32(uint32_t v)
{
    // Most significant byte first: 8080 is 0x1f90 and becomes 00 00 1f 90.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be64(int64_t v)
{
    // High word first. The shift is done on the unsigned value, so that a negative version keeps
    // its bit pattern.
    return be32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)) + be32(static_cast<uint32_t>(v));
}

TEST_F(LumoLanechoSettings, TheReplyParsersReadNothingPastTheDatagram)
{
    om_lumo2_set_lanecho_wait(lumo2.get(), 0, 300000);
    const std::string cookie = "\x01\x02\x03\x04\x05\x06\x07\x08";
    // The smallest complete search reply for "stable": magic 4, type 1 (0x64 = 100), name length
    // 4, name 6, version 8, one byte, cookie length 4 and cookie 8, together 36 bytes.
    const std::string find = "LEC2" + std::string(1, '\x64') + be32(6) + "stable" + be64(2) + "\x01" + be32(8) + cookie;
    // The session reply has type 0x78 = 120, then port, cookie length and cookie: 4 + 1 + 4 + 4 +
    // 8 = 21 bytes.
    const std::string session = "LEC2" + std::string(1, '\x78') + be32(8080) + be32(8) + cookie;
    Header header(om_lumo2_header_parse(headerJson("stable", 2).c_str()));
    auto parseFind = [&](const std::string& packet, char** out) {
        // The copy must live until the parser returns, hence the named variable.
        auto copy = exactCopy(packet);
        return om_lumo2_parse_lanecho_find_servers_response(lumo2.get(), "stable", 2, copy.get(), packet.size(), out);
    };
    // The session parser downloads when everything fits: the expected
    // cookie here is never the one in the datagram.
    auto parseSession = [&](const std::string& packet) {
        auto copy = exactCopy(packet);
        return om_lumo2_parse_lanecho_session_open_response(lumo2.get(), header.get(), nullptr, copy.get(),
                                                            packet.size(), "ffffffffffffffff", "127.0.0.1");
    };
    char* hex = nullptr;
    ASSERT_EQ(parseFind(find, &hex), 0);
    // The cookie comes out as text with two hex digits per byte; the caller frees it.
    EXPECT_STREQ(hex, "0102030405060708");
    om_free(hex);
    // Every truncation is too short; longer packets are taken with a warning.
    for (size_t length = 1; length < find.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(parseFind(find.substr(0, length), &hex), OM_ERROR_OUT_OF_RANGE);
        // `hex` still held the freed pointer when the loop began, so null here shows that the
        // parser clears its output on failure too.
        EXPECT_EQ(hex, nullptr);
    }
    for (size_t length = 1; length < session.size(); ++length)
        EXPECT_EQ(parseSession(session.substr(0, length)), OM_ERROR_OUT_OF_RANGE) << length;
    clibtest::LogCapture log;
    ASSERT_EQ(parseFind(find + std::string(600, 'x'), &hex), 0);
    om_free(hex);
    // 36 bytes are expected and 636 arrive; the parse still succeeds, and only the log tells of
    // the surplus.
    EXPECT_TRUE(log.has("packet length " + std::to_string(find.size() + 600) + " exceeds the expected length " +
                        std::to_string(find.size())));
    // Lengths that claim more than the datagram holds.
    const std::string claims[] = {
        "LEC2" + std::string(1, '\x64') + be32(0xffffffffu) + "stable",
        "LEC2" + std::string(1, '\x64') + be32(6) + "stable" + be64(2) + "\x01" + be32(64) + cookie,
        "LEC2" + std::string(1, '\x64') + be32(6) + "stable" + be64(2) + "\x01" + be32(0xffffffffu) + cookie,
    };
    // Added in 32 bits, a name length of 0xffffffff behind the 9 bytes before it would wrap to 8
    // and seem to fit. Either code will do, as a length may be refused for its size or for lack of
    // bytes.
    for (const std::string& claim : claims) {
        const int result = parseFind(claim, &hex);
        EXPECT_TRUE(result == OM_ERROR_OUT_OF_RANGE || result == OM_ERROR_NAME_TOO_LONG) << result;
    }
    EXPECT_EQ(parseSession("LEC2" + std::string(1, '\x78') + be32(8080) + be32(0xfffffff0u) + cookie),
              OM_ERROR_OUT_OF_RANGE);
    // Random datagrams, and random ones behind a right magic and type.
    std::mt19937 random(20);
    for (int i = 0; i < 4000; ++i) {
        std::string packet = randomBytes(1 + random() % 600, static_cast<uint32_t>(i));
        // Even rounds stay fully random and mostly test the magic. Odd ones get the first five
        // bytes of a search reply (i % 4 is 1) or a session reply (i % 4 is 3), so that the random
        // bytes reach the length fields.
        if (i % 2)
            packet = (i % 4 == 1 ? find.substr(0, 5) : session.substr(0, 5)) + packet;
        const int a = parseFind(packet, &hex);
        om_free(hex);
        // Cleared because the next round frees `hex` again after its parse.
        hex = nullptr;
        const int b = parseSession(packet);
        // Success is not in the list, so a random datagram that passed as a reply would fail the
        // test.
        for (int result : {a, b})
            EXPECT_TRUE(result == OM_ERROR_OUT_OF_RANGE || result == OM_ERROR_IDENTIFIER_MISMATCH ||
                        result == OM_ERROR_NAME_TOO_LONG || result == OM_ERROR_PROTOCOL ||
                        result == OM_ERROR_IN_PROGRESS)
                << result;
    }
}

TEST_F(LumoLanechoSettings, EachReplyFieldIsHeldToWhatWasAsked)
{
    const std::string cookie = "\x0a\x0b\x0c";
    // The cookie length is given apart from the cookie, so that a row can claim another length
    // than the three bytes appended; the name length is always the true one.
    auto find = [&](const std::string& magic, int type, const std::string& name, int64_t version, uint32_t cookieLength) {
        return magic + std::string(1, static_cast<char>(type)) + be32(static_cast<uint32_t>(name.size())) + name +
               be64(version) + "\x01" + be32(cookieLength) + cookie;
    };
    struct FindRow {
        const char* name;
        std::string packet;
        int result;
    };
    // The first row is accepted, and each later one departs from it in one respect. A name of 256
    // bytes is still compared and found different, while 257 is refused for its length. The
    // 65-byte cookie is really there (3 + 62), so its row fails on the length and not on a short
    // datagram.
    const FindRow findRows[] = {
        {"the reply asked for", find("LEC2", 100, "stable", 2, 3), 0},
        {"another magic", find("LEC1", 100, "stable", 2, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"a session reply", find("LEC2", 120, "stable", 2, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"a longer name with the asked one as prefix", find("LEC2", 100, "stablex", 2, 3),
         OM_ERROR_IDENTIFIER_MISMATCH},
        {"a shorter name", find("LEC2", 100, "stabl", 2, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"a name of 256 bytes", find("LEC2", 100, std::string(256, 's'), 2, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"a name of 257 bytes", find("LEC2", 100, std::string(257, 's'), 2, 3), OM_ERROR_NAME_TOO_LONG},
        {"version 0: try later", find("LEC2", 100, "stable", 0, 3), OM_ERROR_IN_PROGRESS},
        {"another version", find("LEC2", 100, "stable", 3, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"a cookie of 65 bytes", find("LEC2", 100, "stable", 2, 65) + std::string(62, 'c'), OM_ERROR_OUT_OF_RANGE},
    };
    for (const FindRow& row : findRows) {
        SCOPED_TRACE(row.name);
        auto copy = exactCopy(row.packet);
        char* hex = nullptr;
        EXPECT_EQ(om_lumo2_parse_lanecho_find_servers_response(lumo2.get(), "stable", 2, copy.get(),
                                                                row.packet.size(), &hex),
                  row.result);
        // A cookie is handed out exactly when the reply is accepted.
        EXPECT_EQ(hex != nullptr, row.result == 0);
        if (hex) {
            EXPECT_STREQ(hex, "0a0b0c");
        }
        om_free(hex);
    }

    // Session replies that end before any download.
    auto session = [&](const std::string& magic, int type, uint32_t port, uint32_t cookieLength) {
        return magic + std::string(1, static_cast<char>(type)) + be32(port) + be32(cookieLength) + cookie;
    };
    struct SessionRow {
        const char* name;
        std::string packet;
        int result;
    };
    // No row is accepted, as that would start a download from 127.0.0.1. Port 65536 is the first
    // value that 16 bits cannot hold; cut down it would be 0. In the last row only two of the
    // three bytes count, which gives 0a0b: a mere prefix of the expected cookie 0a0b0c is not
    // enough.
    const SessionRow sessionRows[] = {
        {"another magic", session("LEC3", 120, 8080, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"a find-servers reply", session("LEC2", 100, 8080, 3), OM_ERROR_IDENTIFIER_MISMATCH},
        {"HTTP port 0", session("LEC2", 120, 0, 3), OM_ERROR_PROTOCOL},
        {"HTTP port 65536", session("LEC2", 120, 65536, 3), OM_ERROR_PROTOCOL},
        {"a cookie of 65 bytes", session("LEC2", 120, 8080, 65) + std::string(62, 'c'), OM_ERROR_OUT_OF_RANGE},
        {"another cookie", session("LEC2", 120, 8080, 2), OM_ERROR_IDENTIFIER_MISMATCH},
    };
    Header header(om_lumo2_header_parse(headerJson("stable", 2).c_str()));
    ASSERT_TRUE(header);
    for (const SessionRow& row : sessionRows) {
        SCOPED_TRACE(row.name);
        auto copy = exactCopy(row.packet);
        EXPECT_EQ(om_lumo2_parse_lanecho_session_open_response(lumo2.get(), header.get(), nullptr, copy.get(),
                                                                row.packet.size(), "0a0b0c", "127.0.0.1"),
                  row.result);
    }
}

} // namespace
