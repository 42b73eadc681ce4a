// The update server protocol against the fake update server: the request
// URLs and User-Agent lines byte for byte, the download flow up to the
// archive transfer (which a stub stands in for here: it fetches the archive
// URL and, on 200, stores the header as the new local copy), values that
// cannot travel in a URL, progress aborts, and TLS through the system store.
#include "clib/lumo2/omlumo2_updates.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/HttpPeers.h"
#include "clib/tests/StreamsTestSupport.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/utsname.h>
#include <thread>

namespace {

using namespace lumotest;
using clibtest::LogCapture;

// The entries are spliced in as they stand, so a caller with several puts the commas in itself,
// and "" gives a valid list that offers nothing.
std::string updatesJson(const std::string& entries)
{
    return "{\"updates\": [" + entries + "]}";
}

// Nothing is escaped: what the arguments hold becomes part of the JSON source. The cookie
// "ck5\\r\\nX: y" below relies on this, since it reaches the JSON as the escapes \r\n, which a
// parser turns into a real line break.
std::string entry(const std::string& type, int version, const std::string& cookie)
{
    return "{\"type\": \"" + type + "\", \"version\": " + std::to_string(version) + ", \"cookie\": \"" + cookie + "\"}";
}

// The id ends up as the last part of the archive URL, /upd/f/arch-5, and the size reaches the stub
// as 1234. The second key stands for a method the download passes over.
const std::string kOptions = R"({"lumo2ar1": {"id": "arch-5", "size": 1234}, "other": {}})";

// What the archive transfer stub saw, and its stand-in for the archive: the
// server's answer to the archive URL decides; 200 stores the header.
struct StubRecord {
    std::vector<std::string> urls;
    std::vector<int64_t> sizes;
};
// Global because the transfer callback has no parameter through which a test could hand in its own
// record. SetUp() empties it, so one test does not see the calls of another.
StubRecord gStub;

// Runs inside om_lumo2_download_latest_utf8(), on the thread that called it and over the context's
// own http object. It sets no time limit itself, so the deadline the trickling test expects for
// the archive has to be in force before this is called.
int stubTransfer(om_lumo2* lumo2, const char* url, uint32_t, om_lumo2_header* header, int64_t size,
                 om_lumo2_header*)
{
    gStub.urls.push_back(url);
    gStub.sizes.push_back(size);
    om_http* http = lumo2->http;
    om_http_set_url(http, url);
    om_lumo2_set_user_agent(lumo2, http);
    int result = om_http_perform(http);
    const int status = om_http_get_status_code(http);
    om_http_reset(http);
    // A transport failure goes back unchanged and before the status is looked at. This is how
    // OM_ERROR_TIMER_EXPIRED from a trickled archive reaches the test.
    if (result != 0)
        return result;
    // The download does not pass this code on: the row "the archive is missing" expects
    // OM_ERROR_IN_PROGRESS for it.
    if (status == 404)
        return OM_ERROR_NOT_FOUND;
    if (status != 200)
        return OM_ERROR_SERVER;
    // Saving the header is what makes the new version the local one. It happens after a 200 and on
    // no other path, so a failed transfer leaves the old header in place.
    return om_lumo2_header_save(lumo2, header);
}

// Points the context of each test at a server of its own and puts the stub in place of the archive
// transfer. The scenario starts empty, so a test sets its answers before it makes requests.
class LumoServer : public LumoContext {
protected:
    void SetUp() override
    {
        LumoContext::SetUp();
        ASSERT_TRUE(server.running());
        ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
        om_lumo2_set_archive_transfer(lumo2.get(), stubTransfer);
        gStub = StubRecord();
    }
    // The targets received since the last call.
    std::vector<std::string> newTargets()
    {
        // targets() reads the whole request log again each time, and a new scenario does not clear
        // it. The count in seen marks where the last call stopped: with 4 targets seen and 6
        // logged, the last two are returned.
        const std::vector<std::string> all = server.targets();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    UpdateServer server;
    size_t seen = 0;
};

// Five calls lead to four requests. The first refresh knows no channel and asks for "-", each
// check of a new name adds it to the list asked for, the repeated check sends nothing, and the
// last refresh repeats the URL with both names. beta stands before stable although it was asked
// for later.
TEST_F(LumoServer, UpdatesListUrlsNameTheKnownChannelsInByteOrder)
{
    server.setScenario({
        {"/upd/u;t=-", {200, updatesJson(""), {}}},
        {"/upd/u;t=stable", {200, updatesJson(entry("stable", 7, "a") + ", " + entry("stable", 8, "b")), {}}},
        {"/upd/u;t=beta;stable", {200, updatesJson(entry("stable", 7, "a") + ", " + entry("beta", 3, "c")), {}}},
    });
    EXPECT_EQ(om_lumo2_refresh(lumo2.get()), 0);
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "stable"), 7); // listed twice: the first counts
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "stable"), 7); // known already: no request
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "beta"), 3);
    EXPECT_EQ(om_lumo2_refresh(lumo2.get()), 0);
    EXPECT_EQ(newTargets(), (std::vector<std::string>{"/upd/u;t=-", "/upd/u;t=stable", "/upd/u;t=beta;stable",
                                                      "/upd/u;t=beta;stable"}));

    // A list that is no JSON: 209, and the last good one stays.
    server.setScenario({{"/upd/u;t=beta;stable", {200, "{\"updates\": [", {}}}});
    // The server's body breaks off inside the array. The next check still finds beta at 3, which
    // can only come from the list fetched earlier, as this scenario has no usable one.
    EXPECT_EQ(om_lumo2_refresh(lumo2.get()), OM_ERROR_INVALID_SYNTAX);
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "beta"), 3);
    // Drops the target of the failed refresh, so that the empty list expected at the end covers
    // just the checks in between.
    newTargets();

    // The local copy at the offered version: 0, and recorded as stored.
    writeChannelFile("beta", "header.json", headerJson("beta", 3));
    // Version 3 is on disk and 3 is offered, so there is no update to report. Both the offer and
    // the local copy are at hand, and no request goes out.
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "beta"), 0);
    ASSERT_NE(om_lumo2_local_updates_fetch_channel(lumo2->localupdates, "beta"), nullptr);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(lumo2->localupdates, "beta")->version, 3);
    EXPECT_TRUE(newTargets().empty());
}

TEST_F(LumoServer, UserAgentCarriesTheSystemAndTheProduct)
{
    server.setScenario({{"/upd/u;t=-", {200, updatesJson(""), {}}}});
    struct utsname names;
    ASSERT_EQ(::uname(&names), 0);
    // The system name and machine come from uname(), as they differ between the hosts that run the
    // test, while the product version is spelled out and has to change together with the
    // library's.
    const std::string system = "omlumo2/1.1.78 (" + std::string(names.sysname) + "; " + names.machine + ")";
    struct Row {
        const char* product;
        const char* version;
        const char* comment;
        std::string suffix;
    };
    // The expected suffix is that of its own row alone, although all rows share one context: a
    // call replaces what the call before it set, and null for the product takes the suffix away. A
    // comment without a version follows the product directly.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, ""},
        {"App", nullptr, nullptr, " App"},
        {"App", "2.0", nullptr, " App/2.0"},
        {"App", "2.0", "beta", " App/2.0 (beta)"},
        {"App", nullptr, "beta", " App (beta)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.suffix);
        ASSERT_EQ(om_lumo2_append_user_agent_utf8(lumo2.get(), row.product, row.version, row.comment), 0);
        // No channel is known in this test, so each refresh asks for /upd/u;t=- and one scenario
        // entry serves all rows.
        ASSERT_EQ(om_lumo2_refresh(lumo2.get()), 0);
        EXPECT_EQ(server.requests().back().header("User-Agent"), system + row.suffix);
    }
}

// Walks the download through its requests in order: list (u), header (h), options (o), archive
// (f). Each row changes at most a few answers, and its list of targets shows how far the flow got
// before it ended.
TEST_F(LumoServer, DownloadFlow)
{
    const std::string header5 = headerJson("stable", 5, "ck5");
    const Scenario base = {
        {"/upd/u;t=stable", {200, updatesJson(entry("stable", 5, "ck5")), {}}},
        {"/upd/h;t=stable;v=5;c=ck5", {200, header5, {}}},
        {"/upd/o;t=stable;v=5;c=ck5", {200, kOptions, {}}},
        {"/upd/o;t=stable;v=5;c=ck5;pv=4;pc=ck4", {200, kOptions, {}}},
        {"/upd/f/arch-5", {200, "archive", {}}},
    };
    // Works on a copy, so base stays as it is for the other rows. Assigning by target replaces an
    // answer that base has and adds one that it lacks, as the N/A row needs for its own URLs.
    auto with = [&](std::map<std::string, Answer> changes) {
        Scenario scenario = base;
        for (auto& [target, answer] : changes)
            scenario[target] = answer;
        return scenario;
    };
    struct Row {
        const char* name;
        Scenario scenario;
        int localVersion; // 0: no local copy
        int result;
        std::vector<std::string> targets;
        int versionAfter;
    };
    // opv is the options request when a patch is possible: pv and pc carry the version and cookie
    // of the local copy. With version 4 on disk, whose cookie is "ck4", they read pv=4;pc=ck4.
    const std::string u = "/upd/u;t=stable", h = "/upd/h;t=stable;v=5;c=ck5", o = "/upd/o;t=stable;v=5;c=ck5",
                      opv = "/upd/o;t=stable;v=5;c=ck5;pv=4;pc=ck4", f = "/upd/f/arch-5";
    // A header that does not match its list entry ends the flow before the options are asked for.
    // That a local copy is current is also found after the header request, hence {u, h} for that
    // row. Values that cannot travel in a URL, such as the id "a;b", stop it before the request
    // that would carry them.
    const Row rows[] = {
        {"a first download", base, 0, 0, {u, h, o, f}, 5},
        {"a patch of the local copy", base, 4, 0, {u, h, opv, f}, 5},
        {"a local copy with a negative version is not patched", base, -3, 0, {u, h, o, f}, 5},
        {"the header names another version", with({{h, {200, headerJson("stable", 6, "ck5"), {}}}}), 4,
         OM_ERROR_SERVER, {u, h}, 4},
        {"the header names another channel", with({{h, {200, headerJson("beta", 5, "ck5"), {}}}}), 4,
         OM_ERROR_SERVER, {u, h}, 4},
        {"the header is busy", with({{h, {503, "", {}}}}), 4, OM_ERROR_IN_PROGRESS, {u, h}, 4},
        {"the local copy is current", base, 5, OM_ERROR_EXISTS, {u, h}, 5},
        {"options say try later", with({{opv, {503, "", {{"Retry-After", "5"}}}}}), 4, OM_ERROR_IN_PROGRESS,
         {u, h, opv}, 4},
        {"options without a known method", with({{opv, {200, R"({"zip": {"id": "x"}})", {}}}}), 4,
         OM_ERROR_INTERNAL, {u, h, opv}, 4},
        {"options that are no JSON", with({{opv, {200, "{", {}}}}), 4, OM_ERROR_INTERNAL, {u, h, opv}, 4},
        {"options with an unsendable archive id", with({{opv, {200, R"({"lumo2ar1": {"id": "a;b"}})", {}}}}), 4,
         OM_ERROR_INVALID_ARGUMENT, {u, h, opv}, 4},
        {"the archive is missing", with({{f, {404, "", {}}}}), 4, OM_ERROR_IN_PROGRESS, {u, h, opv, f}, 4},
        {"an unknown channel", with({{u, {200, updatesJson(entry("beta", 5, "x")), {}}}}), 4, OM_ERROR_NOT_FOUND,
         {u}, 4},
        {"an entry without version", with({{u, {200, updatesJson(R"({"type": "stable", "cookie": "ck5"})"), {}}}}), 4,
         OM_ERROR_SERVER, {u}, 4},
        {"an entry at version 0", with({{u, {200, updatesJson(entry("stable", 0, "ck5")), {}}}}), 4, OM_ERROR_SERVER,
         {u}, 4},
        {"a cookie that would add a header line", with({{u, {200, updatesJson(entry("stable", 5, "ck5\\r\\nX: y")), {}}}}),
         4, OM_ERROR_INVALID_ARGUMENT, {u}, 4},
        {"no cookie travels as N/A",
         with({{u, {200, updatesJson(R"({"type": "stable", "version": 5})"), {}}},
               {"/upd/h;t=stable;v=5;c=N/A", {200, header5, {}}},
               {"/upd/o;t=stable;v=5;c=N/A;pv=4;pc=ck4", {200, kOptions, {}}}}),
         4, 0, {u, "/upd/h;t=stable;v=5;c=N/A", "/upd/o;t=stable;v=5;c=N/A;pv=4;pc=ck4", f}, 5},
    };
    // Each row gets its own context and folder, so neither a fetched list nor a stored header
    // carries over to the next. The server is shared and just changes its scenario.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir folder;
        Lumo2 context(om_lumo2_create());
        ASSERT_TRUE(context);
        ASSERT_EQ(om_lumo2_set_url_utf8(context.get(), server.base().c_str()), 0);
        om_lumo2_set_archive_transfer(context.get(), stubTransfer);
        // The cookie follows the version, so version 4 gets "ck4", the value opv expects. For
        // version 0 the text is built but not written.
        const std::string local = headerJson("stable", row.localVersion, "ck" + std::to_string(row.localVersion));
        if (row.localVersion != 0) {
            ::mkdir(folder.file("stable").c_str(), 0755);
            ASSERT_TRUE(testsupport::writeFile(folder.file("stable/header.json"), local));
        }
        // Set after the header file is written, so the context finds the local copy in place from
        // the start.
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), folder.path().c_str()), 0);
        server.setScenario(row.scenario);
        // Called for its effect on seen: the comparison after the download then covers the
        // requests of this row and no earlier ones.
        newTargets();
        EXPECT_EQ(om_lumo2_download_latest_utf8(context.get(), "stable"), row.result);
        EXPECT_EQ(newTargets(), row.targets);
        EXPECT_EQ(om_lumo2_get_version_utf8(context.get(), "stable"), row.versionAfter > 0 ? row.versionAfter : -1);
        // Where the version did not move, the file must be the same byte for byte, since a header
        // rewritten with the same version would get past the check above.
        if (row.versionAfter == row.localVersion && row.localVersion > 0) {
            EXPECT_EQ(testsupport::readFile(folder.file("stable/header.json")), local);
        }
    }
    // The first row is the first to reach the stub, so this is the size from kOptions, passed
    // through the download unchanged.
    EXPECT_EQ(gStub.sizes.front(), 1234);
}

// Every request has a deadline for its whole transfer. A server that
// trickles its answer, a byte every 50 ms (a minute for the whole answer),
// holds a document request (the updates list, the header, the options) for
// the request's allowance only, and the archive for the allowance and its
// declared size at the floor rate; an archive that comes faster than the
// floor rate is not cut, also when it takes longer than the allowance.
TEST_F(LumoServer, ATricklingServerHoldsNoRequestPastItsDeadline)
{
    // The downloads below run on a second thread, so the log is set up for threads before the
    // first of them starts.
    ASSERT_EQ(om_log_init_threaded(), 0);
    // 1200 bytes at 0.05 s each take 60 s, far past any deadline here. The documents stay valid
    // with it, so a failure is due to the time and not to the content.
    const std::string padding(1200, ' '); // white space a JSON document may hold
    const std::string u = "/upd/u;t=stable", h = "/upd/h;t=stable;v=5;c=ck5", o = "/upd/o;t=stable;v=5;c=ck5",
                      f = "/upd/f/arch-5";
    const Scenario base = {
        {u, {200, updatesJson(entry("stable", 5, "ck5")), {}}},
        {h, {200, headerJson("stable", 5, "ck5"), {}}},
        {o, {200, kOptions, {}}}, // the archive's declared size: 1234 bytes
        {f, {200, "archive", {}}},
    };
    struct Row {
        const char* name;
        std::string target;
        std::string body;
        double trickle;
        int64_t floorRate; // bytes a second; the allowance is 1 s
        int result;
    };
    // The documents may take 1 s. The slow archive may take 1 + 1234/1000, about 2.2 s, and needs
    // 60 s. The last one may take 1 + 1234/50, about 25.7 s; its 150 bytes at 0.01 s need 1.5 s
    // for the body alone, so it outlasts the bare allowance and must still succeed.
    const Row rows[] = {
        {"the updates list", u, updatesJson(entry("stable", 5, "ck5")) + padding, 0.05, 1000, OM_ERROR_TIMER_EXPIRED},
        {"the header", h, headerJson("stable", 5, "ck5") + padding, 0.05, 1000, OM_ERROR_TIMER_EXPIRED},
        {"the options", o, kOptions + padding, 0.05, 1000, OM_ERROR_TIMER_EXPIRED},
        // 1 s and 1234 bytes at 1000 a second.
        {"the archive", f, std::string(1200, 'a'), 0.05, 1000, OM_ERROR_TIMER_EXPIRED},
        // 1 s and 1234 bytes at 50 a second; it comes in about 3 s.
        {"an archive above the floor rate", f, std::string(150, 'a'), 0.01, 50, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scenario scenario = base;
        // Slows down one answer and leaves the others at full speed, so the expected timeout
        // belongs to the request the row names.
        scenario[row.target].body = row.body;
        scenario[row.target].trickle = row.trickle;
        server.setScenario(scenario);
        testsupport::TempDir folder;
        Lumo2 context(om_lumo2_create());
        ASSERT_TRUE(context);
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), folder.path().c_str()), 0);
        ASSERT_EQ(om_lumo2_set_url_utf8(context.get(), server.base().c_str()), 0);
        om_lumo2_set_archive_transfer(context.get(), stubTransfer);
        om_lumo2_set_transfer_limits(context.get(), 1, row.floorRate);

        // Written by the worker and read here, hence atomic. The worker stores the result before
        // it sets done.
        std::atomic<int> result{-1};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = om_lumo2_download_latest_utf8(context.get(), "stable");
            done = true;
        });
        // Lies between the longest time a row should take, about 3 s, and the 60 s of a trickled
        // answer without a deadline.
        const bool ended = testsupport::waitUntil([&] { return done.load(); }, std::chrono::seconds(20));
        // Ends a download that is still running, so that join() comes back and the test reports a
        // failure in place of hanging.
        if (!ended)
            om_lumo2_abort(context.get());
        worker.join();
        EXPECT_TRUE(ended) << "the trickled request went on past its deadline";
        EXPECT_EQ(result.load(), row.result);
        // The folder starts empty and the stub saves the header after a complete transfer, so a
        // timed out row must leave no version behind.
        EXPECT_EQ(om_lumo2_get_version_utf8(context.get(), "stable"), row.result == 0 ? 5 : -1);
    }
}

// A value outside the range is not moved to the nearer end: 5 and 86401 both give 10, the same as
// a missing header, while 60 is taken as it is.
TEST_F(LumoServer, TryLaterTakesRetryAfterWithinItsRange)
{
    struct Row {
        const char* name;
        std::map<std::string, std::string> headers;
        int retry;
    };
    const Row rows[] = {
        {"below the range", {{"Retry-After", "5"}}, 10},
        {"inside it", {{"Retry-After", "60"}}, 60},
        {"beyond it", {{"Retry-After", "86401"}}, 10},
        {"absent", {}, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.setScenario({{"/upd/o;t=stable;v=5;c=ck5", {503, "", row.headers}}});
        om_json* options = nullptr;
        int retry = -1;
        // Version -1 and a null cookie say that there is no local copy, so the target has no pv
        // and pc. Starting retry at -1 shows that the call writes it on this failure too.
        EXPECT_EQ(om_lumo2_download_options(lumo2.get(), "stable", 5, "ck5", -1, nullptr, &options, &retry),
                  OM_ERROR_IN_PROGRESS);
        EXPECT_EQ(options, nullptr);
        EXPECT_EQ(retry, row.retry);
    }
}

TEST_F(LumoServer, WithoutAnUpdatesListThereIsNothingToDownload)
{
    // The list request fails: the channel is known, but no list came.
    server.setScenario({});
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), OM_ERROR_SERVER);
    // The failed first call has made the channel known, so this one does not ask for the list
    // again and ends with another code. The single target below confirms it.
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(newTargets(), std::vector<std::string>{"/upd/u;t=stable"});
    // A channel name that cannot travel in a URL is refused before any request.
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "two words"), -1);
    // A semicolon separates the parameters of a target, so this name would read as two of them.
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "a;b"), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(newTargets().empty());
}

TEST_F(LumoServer, AProgressCallbackAnsweringSevenEndsTheDownloadWith125)
{
    server.setScenario({
        {"/upd/u;t=stable", {200, updatesJson(entry("stable", 5, "ck5")), {}}},
        {"/upd/h;t=stable;v=5;c=ck5", {200, headerJson("stable", 5, "ck5"), {}}},
    });
    // Fetches the list before the callback is set. The download then has the header as its first
    // request, and the empty list of targets below shows that the abort came ahead of it.
    ASSERT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "stable"), 5);
    newTargets();
    om_lumo2_set_progress_callback(lumo2.get(), [](uint64_t, int64_t, void*) { return 7; }, nullptr);
    LogCapture log;
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), OM_ERROR_CANCELED);
    EXPECT_TRUE(clibtest::logged(log, OM_LOG_WARNING, "progress callback returned 7")) << log.all();
    EXPECT_TRUE(clibtest::logged(log, OM_LOG_WARNING, "progress callback returned 7, aborting operation"));
    EXPECT_TRUE(newTargets().empty()); // stopped before the header request went out
    EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), -1);
}

// Uses no fixture, as the fixture's server speaks plain HTTP. One context goes through three
// states of trust: no store, a store with the wrong authority, and one with the right authority.
TEST(LumoServerTls, TheSystemStoreNamedBySslCertFileIsTrusted)
{
    clibtest::TestPki pki;
    ASSERT_TRUE(pki.made());
    UpdateServer server({{"/upd/u;t=stable", {200, updatesJson(entry("stable", 9, "c")), {}}}},
                        pki.file("pki/server.pem"), pki.file("pki/server.key"));
    ASSERT_TRUE(server.running());
    Lumo2 lumo2(om_lumo2_create());
    ASSERT_TRUE(lumo2);
    // The host in the URL is the name a TLS client compares with the certificate; base() would
    // otherwise give 127.0.0.1.
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base("localhost").c_str()), 0);
    // Without the system store there is nothing to trust.
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "stable"), -1);
    // The failed check has made stable known, so the refresh asks for the same target. With no
    // store at all the code differs from the one for an unknown authority below.
    EXPECT_EQ(om_lumo2_refresh(lumo2.get()), OM_ERROR_INVALID_ARGUMENT);
    ::setenv("SSL_CERT_FILE", pki.file("pki/other-ca.pem").c_str(), 1);
    om_lumo2_enable_system_ca(lumo2.get());
    // A store is there now, but the authority in it is not the one behind the server's
    // certificate.
    EXPECT_EQ(om_lumo2_refresh(lumo2.get()), OM_ERROR_UNTRUSTED_ROOT_CA);
    ::setenv("SSL_CERT_FILE", pki.file("pki/ca.pem").c_str(), 1);
    // The variable changed after om_lumo2_enable_system_ca() and without a second call to it, so
    // this passes only if the store is looked up again for a later request.
    EXPECT_EQ(om_lumo2_refresh(lumo2.get()), 0);
    ::unsetenv("SSL_CERT_FILE");
    // Answered from the list the refresh has just brought, so it no longer matters that the
    // variable is gone.
    EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "stable"), 9);
}

} // namespace
