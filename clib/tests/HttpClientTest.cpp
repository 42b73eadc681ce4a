// The HTTP/1.0 client on the wire, against scripted python3 peers on
// loopback: the request bytes, the status and header lines, the body rules,
// redirects and the timers.
#include "clib/tests/HttpFetch.h"
#include "clib/tests/HttpPeers.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"
#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace clibtest;

// The announced length matches the body, so a fetch of this succeeds and a test can look at the
// request alone.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(ClibHttpWire, RequestHeadCarriesTargetHostCallerLinesAndLength)
{
    struct Row {
        const char* name;
        const char* host;
        std::vector<std::string> lines;
        // Kept in full because the test compares the whole head: an additional, missing or
        // reordered line fails it.
        std::string expectedAfterHost; // the rest of the head after the Host line
    };
    // The client adds "Content-Length: 0" after the caller's lines even for a GET. In the last row
    // the caller's own line is recognised despite its lower case and the space before the colon,
    // so no second one follows.
    const Row rows[] = {
        {"IPv4 with caller lines", "127.0.0.1", {"User-Agent: t/1", "Range: bytes=5-"},
         "User-Agent: t/1\r\nRange: bytes=5-\r\nContent-Length: 0\r\n\r\n"},
        {"IPv6 literal in brackets", "::1", {}, "Content-Length: 0\r\n\r\n"},
        {"a caller's own length wins", "127.0.0.1", {"content-length : 0"}, "content-length : 0\r\n\r\n"},
    };
    HttpObject http = makeClient();
    ASSERT_TRUE(http);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row because the address it listens on differs, while the client
        // object is reused.
        ScriptedHttpPeer peer({{"/a?b=1", {send(kOk)}}}, row.host);
        ASSERT_TRUE(peer.running()) << peer.output();
        const Fetched got = fetch(http.get(), peer.url("/a?b=1"), row.lines);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.body, "ok");
        // A colon in the host marks an IPv6 literal, which needs brackets to keep it apart from
        // the port: "::1" becomes "[::1]:" and the port number.
        const std::string host = std::string(row.host).find(':') != std::string::npos
                                     ? "[" + std::string(row.host) + "]"
                                     : std::string(row.host);
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_EQ(peer.requests()[0], "GET /a?b=1 HTTP/1.0\r\nHost: " + host + ":" + std::to_string(peer.port()) +
                                          "\r\n" + row.expectedAfterHost);
    }
}

TEST(ClibHttpWire, StatusLinesAndHeaderLines)
{
    // The limit counts the whole line with its line end. "X-Long: \r\n" takes 10 bytes, so the
    // value gets 4096 - 10 = 4086, and one more 'v' makes the line too long.
    const std::string longValue(4096 - std::string("X-Long: \r\n").size(), 'v');
    std::string hundredLines;
    // Makes 99 lines. The rows add one more to reach the limit of 100 or two to pass it.
    for (int i = 0; i < 99; ++i)
        hundredLines += "X-" + std::to_string(i) + ": v\r\n";
    struct Row {
        const char* name;
        std::string response;
        int result;
        // Expected even when the fetch fails. A bad status line leaves 0, while a header line that
        // breaks a limit comes after the status was read, so 200 remains.
        int status;
        const char* header; // a header to read back, or null
        std::string value;
    };
    // The names to read back are in lower case while the peer sends mixed case, so the lookup must
    // ignore case. One space after the colon is not part of the value, but a tab there is. An
    // empty code between two spaces is accepted as status 0, while a line that ends without any
    // code is a protocol error.
    const Row rows[] = {
        {"1.1 200 OK", "HTTP/1.1 200 OK\r\nServer: s\r\n\r\n", 0, 200, "server", "s"},
        {"1.0 404 without reason", "HTTP/1.0 404\r\n\r\n", 0, 404, nullptr, ""},
        {"letter in the code", "HTTP/1.1 2x0 OK\r\n\r\n", OM_ERROR_PROTOCOL, 0, nullptr, ""},
        {"not HTTP", "ICY 200 OK\r\n\r\n", OM_ERROR_PROTOCOL, 0, nullptr, ""},
        {"no code at all", "HTTP/1.1\r\n\r\n", OM_ERROR_PROTOCOL, 0, nullptr, ""},
        {"two spaces give status 0", "HTTP/1.1  200 OK\r\n\r\n", 0, 0, nullptr, ""},
        {"a tab stays and trailing space too", "HTTP/1.0 200 OK\r\nX-Tab:\tv \r\n\r\n", 0, 200, "x-tab", "\tv "},
        {"a line without colon is kept without value", "HTTP/1.0 200 OK\r\nNoColon\r\nX: y\r\n\r\n", 0, 200, "x",
         "y"},
        {"a 4,096-byte line fits", "HTTP/1.0 200 OK\r\nX-Long: " + longValue + "\r\n\r\n", 0, 200, "x-long",
         longValue},
        {"a 4,097-byte line does not", "HTTP/1.0 200 OK\r\nX-Long: " + longValue + "v\r\n\r\n",
         OM_ERROR_MESSAGE_TOO_LONG, 200, nullptr, ""},
        {"100 header lines", "HTTP/1.0 200 OK\r\n" + hundredLines + "X-Last: z\r\n\r\n", 0, 200, "x-last", "z"},
        {"101 header lines", "HTTP/1.0 200 OK\r\n" + hundredLines + "X-A: z\r\nX-B: z\r\n\r\n",
         OM_ERROR_MESSAGE_TOO_LONG, 200, nullptr, ""},
    };
    PeerRoutes routes;
    // The row's index serves as its path, so one peer can answer for the whole table.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        routes["/" + std::to_string(i)] = {send(rows[i].response)};
    ScriptedHttpPeer peer(routes);
    ASSERT_TRUE(peer.running()) << peer.output();
    HttpObject http = makeClient();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps the records of one response from satisfying the check
        // of another.
        LogCapture log;
        const Fetched got = fetch(http.get(), peer.url("/" + std::to_string(i)));
        EXPECT_EQ(got.result, row.result) << log.all();
        EXPECT_EQ(got.status, row.status);
        if (row.header) {
            const char* value = om_http_get_response_header(http.get(), row.header);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(value), row.value);
        }
        if (row.response.find("NoColon") != std::string::npos) {
            EXPECT_TRUE(log.has("header 'NoColon' without a colon"));
        }
    }
}

// A 97-byte period: no piece or buffer size of the client is a multiple of
// it, so a byte lost, doubled or moved at a piece's border shows.
std::string period97()
{
    // The characters run from '!' to 'z', all printable. Since 7 and 90 have no common factor, the
    // first 90 differ from one another, and the last seven repeat the first seven.
    std::string text;
    for (int i = 0; i < 97; ++i)
        text += static_cast<char>('!' + (i * 7) % 90);
    return text;
}

std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST(ClibHttpWire, BodyEndsAtItsLengthOrTheCloseAndAShortOneIsAnError)
{
    std::string tenThousand;
    for (int k = 0; k < 1000; ++k)
        tenThousand += "0123456789";
    // Bodies of several read pieces: 3,100 periods are 300,700 bytes; the
    // first bytes come in the segment of the head, the rest in writes of
    // their own with a pause between.
    const std::string p = period97();
    const std::string large = repeated(p, 3100);
    // Ends just before the number, so each large row can announce a length of its own.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: ";
    struct Row {
        const char* name;
        std::vector<PeerAction> actions;
        int result;
        // Also checked for the rows that fail: bytes that arrived before an early close must still
        // be handed over.
        std::string body;
    };
    // The length 3000000000 is more than a signed 32-bit integer can hold. It must still count,
    // since ignoring it would turn the early close into a success. The large rows send 3100
    // periods in all, for example 3 + 1500 + 1597. The length 200000 is 2061 whole periods and 83
    // bytes, so it ends inside a period of the second batch, and the rest must not reach the body.
    // A length such as "1x" is treated as if there were none.
    const Row rows[] = {
        {"no length: until the close", {send("HTTP/1.0 200 OK\r\n\r\nall of it")}, 0, "all of it"},
        {"only the announced length is taken", {send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef")}, 0,
         "abc"},
        {"closed before the length", {send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd")},
         OM_ERROR_END_OF_FILE, "abcd"},
        {"a length beyond 32 bits still counts",
         {send("HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r\n\r\nabcd")}, OM_ERROR_END_OF_FILE, "abcd"},
        {"a length that is no number: until the close",
         {send("HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\nabcd")}, 0, "abcd"},
        {"in pieces across the buffer",
         {send("HTTP/1.0 200 OK\r\nContent-Length: 10000\r\n\r\n"), repeat("0123456789", 500), pause(0.05),
          repeat("0123456789", 500)},
         0, tenThousand},
        {"large: head and body in one segment, then pieces",
         {send(head + "300700\r\n\r\n" + repeated(p, 3)), repeat(p, 1500), pause(0.05), repeat(p, 1597)}, 0, large},
        {"large: the length ends inside a piece",
         {send(head + "200000\r\n\r\n"), repeat(p, 1500), pause(0.05), repeat(p, 1600)}, 0, large.substr(0, 200000)},
        {"large without a length: until the close",
         {send("HTTP/1.0 200 OK\r\n\r\n"), repeat(p, 1), pause(0.05), repeat(p, 3099)}, 0, large},
        {"large, closed before the length", {send(head + "400000\r\n\r\n"), repeat(p, 3100)},
         OM_ERROR_END_OF_FILE, large},
    };
    PeerRoutes routes;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        routes["/" + std::to_string(i)] = rows[i].actions;
    ScriptedHttpPeer peer(routes);
    ASSERT_TRUE(peer.running()) << peer.output();
    HttpObject http = makeClient();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].name);
        // The same client object fetches all rows, so a short or failed body must leave nothing
        // behind for the next one.
        const Fetched got = fetch(http.get(), peer.url("/" + std::to_string(i)));
        EXPECT_EQ(got.result, rows[i].result);
        EXPECT_EQ(got.body, rows[i].body);
    }
}

TEST(ClibHttpWire, RedirectsFollowNineAndKeepTheServerForAbsolutePaths)
{
    PeerRoutes routes;
    // /c<n> redirects to /c<n-1>; /c0 is the end.
    for (int n = 1; n <= 10; ++n)
        routes["/c" + std::to_string(n)] = {
            send("HTTP/1.0 30" + std::string(n % 2 ? "1" : "2") + " Moved\r\nLocation: /c" + std::to_string(n - 1) +
                 "\r\nContent-Length: 4\r\n\r\nmove")};
    // The redirects on the way carry the body "move". Getting exactly "end" shows that their
    // bodies are kept out of the result.
    routes["/c0"] = {send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nend")};
    // The location has no leading slash and no scheme. The client does not resolve it against the
    // current path but ends with an invalid argument.
    routes["/bare"] = {send("HTTP/1.0 302 Found\r\nLocation: elsewhere\r\n\r\n")};
    // Statuses 303 and 307 are handed to the caller as plain results even though they name a
    // location. Only 301 and 302 are followed here.
    routes["/see-other"] = {send("HTTP/1.0 303 See Other\r\nLocation: /c0\r\n\r\n")};
    routes["/temporary"] = {send("HTTP/1.0 307 Temporary Redirect\r\nLocation: /c0\r\n\r\n")};
    // A 301 without a Location line leaves nowhere to go and ends as a protocol error.
    routes["/nowhere"] = {send("HTTP/1.0 301 Moved\r\nContent-Length: 0\r\n\r\n")};
    ScriptedHttpPeer peer(routes);
    ASSERT_TRUE(peer.running()) << peer.output();
    HttpObject http = makeClient();

    // Nine redirects from /c9 down to /c1 and the final /c0 make the ten requests checked below.
    Fetched got = fetch(http.get(), peer.url("/c9"));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "end");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 10u);
    // Each follow-up went to the same host and port, with the new path.
    EXPECT_EQ(requests[9].substr(0, requests[9].find("\r\nContent-Length")),
              "GET /c0 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()));

    {
        LogCapture log;
        // One redirect more than the chain above: the tenth is refused, and /c0 is not reached.
        got = fetch(http.get(), peer.url("/c10"));
        EXPECT_EQ(got.result, OM_ERROR_OUT_OF_RANGE);
        EXPECT_TRUE(log.has("Too many redirects (10)")) << log.all();
    }
    struct Row {
        const char* target;
        int result;
        int status;
    };
    const Row rows[] = {
        {"/bare", OM_ERROR_INVALID_ARGUMENT, 302},
        {"/see-other", 0, 303},
        {"/temporary", 0, 307},
        {"/nowhere", OM_ERROR_PROTOCOL, 301},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // The peer keeps its requests for the whole test, so each row is measured as a difference.
        const size_t before = peer.requests().size();
        got = fetch(http.get(), peer.url(row.target));
        EXPECT_EQ(got.result, row.result);
        EXPECT_EQ(got.status, row.status);
        EXPECT_EQ(peer.requests().size(), before + 1); // nothing followed
    }
}

// The two timers are told apart by their errors: silence gives OM_ERROR_TIMED_OUT, and a transfer
// that goes on too long gives OM_ERROR_TIMER_EXPIRED.
TEST(ClibHttpWire, TimersEndSilentAndEndlessTransfers)
{
    ScriptedHttpPeer peer({
        {"/silent", {send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\na"), pause(20)}},
        {"/endless", {send("HTTP/1.0 200 OK\r\n\r\n"), drip("x", 400, 0.05)}},
    });
    ASSERT_TRUE(peer.running()) << peer.output();
    HttpObject http = makeClient();
    // The arguments are seconds and microseconds, so this is 0.3 s. The peer sends one of five
    // bytes and then pauses for 20 s, which lets the timer fire long before the peer closes.
    om_http_set_idle_timeout(http.get(), 0, 300000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(http.get(), peer.url("/silent")).result, OM_ERROR_TIMED_OUT);

    // Raised well above the length of the next transfer, so that only the full transfer timer can
    // end it. A byte every 0.05 s would hardly let the idle timer run anyway.
    om_http_set_idle_timeout(http.get(), 30, 0);
    // Long enough for the peer's first bytes to arrive on a loaded machine,
    // far shorter than its twenty seconds of dripping.
    om_http_set_full_transfer_timeout(http.get(), 2, 0);
    const Fetched got = fetch(http.get(), peer.url("/endless"));
    EXPECT_EQ(got.result, OM_ERROR_TIMER_EXPIRED);
    EXPECT_FALSE(got.body.empty()); // what arrived stays readable
    // Covers both fetches. The peer alone would take about twenty seconds for either, so staying
    // under ten shows that the timers ended them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ClibHttpWire, ProgressIsReportedDuringSilenceAndItsAnswerCanAbort)
{
    // The pause of 1.4 s is longer than the one second within which a report is due, so at least
    // one must come while 10 of the 20 bytes are there. The second route announces 100000 bytes
    // but sends 1000, so it cannot complete normally.
    ScriptedHttpPeer peer({
        {"/paused", {send("HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n"), pause(0.1), send("0123456789"),
                     pause(1.4), send("0123456789")}},
        {"/big", {send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n"), drip("x", 1000, 0.01)}},
    });
    ASSERT_TRUE(peer.running()) << peer.output();
    HttpObject http = makeClient();
    struct Call {
        int64_t done;
        int64_t total;
    };
    std::vector<Call> calls;
    // Has no captures, so it converts to the plain function pointer the client takes. The vector
    // travels through the data pointer, and returning 0 lets the transfer go on.
    auto record = [](int64_t done, int64_t total, void* data, om_http_progress*) {
        static_cast<std::vector<Call>*>(data)->push_back({done, total});
        return 0;
    };
    om_http_reset(http.get());
    om_http_set_download_progress_callback(http.get(), record, &calls);
    ASSERT_EQ(om_http_set_url(http.get(), peer.url("/paused").c_str()), 0);
    ASSERT_EQ(om_http_perform(http.get()), 0);
    ASSERT_FALSE(calls.empty());
    // The first report comes before the response head has been read, so nothing is done and the
    // total is still unknown, given as -1.
    EXPECT_EQ(calls.front().done, 0);
    EXPECT_EQ(calls.front().total, -1);
    // A report came while the server was silent, half-way through.
    bool halfway = false;
    for (const Call& c : calls)
        halfway = halfway || (c.done == 10 && c.total == 20);
    EXPECT_TRUE(halfway) << [&] { std::string t; for (const Call& c : calls) t += std::to_string(c.done) + "/" + std::to_string(c.total) + " "; return t; }();
    // The last report must carry the full count, so a caller can rely on seeing the end of the
    // transfer.
    EXPECT_EQ(calls.back().done, 20);

    om_http_reset(http.get());
    // Waits for the first body bytes and then returns 7. Any value other than 0 would abort; this
    // one is easy to recognise in the log record.
    om_http_set_download_progress_callback(
        http.get(), [](int64_t done, int64_t, void*, om_http_progress*) { return done > 0 ? 7 : 0; }, nullptr);
    ASSERT_EQ(om_http_set_url(http.get(), peer.url("/big").c_str()), 0);
    LogCapture log;
    EXPECT_EQ(om_http_perform(http.get()), OM_ERROR_CANCELED);
    // Either wording is accepted, so the check does not depend on which of the two callback
    // messages the client writes.
    EXPECT_TRUE(log.has("The progress callback returned 7, aborting the transfer") ||
                log.has("The download progress callback returned 7, aborting the transfer"))
        << log.all();
}

TEST(ClibHttpWire, UnreachableServerAndUnsupportedSchemes)
{
    HttpObject http = makeClient();
    // A port bound here but never listened on refuses every connection. A
    // port merely let go could be taken by another test meanwhile, or be the
    // very source port the connection picks, which then connects to itself.
    const testsupport::RefusingLoopbackPort held;
    // The URL below needs a real port. Without one the fetch would fail for another reason than a
    // refused connection.
    ASSERT_GT(held.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(held.port()) + "/";
    EXPECT_EQ(fetch(http.get(), url).result, OM_ERROR_CONNECTION_REFUSED);
    // The error names the scheme as the cause and not a refused connection.
    EXPECT_EQ(fetch(http.get(), "ftp://127.0.0.1:21/").result, OM_ERROR_UNSUPPORTED);
}

} // namespace
