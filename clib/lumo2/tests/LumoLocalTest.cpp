// The context's settings and the local side of the update transport: channel
// names, the local updates list and its try-later wait (on an injected
// clock), the clean-up of old versions and the stored download state, which
// a write that fails part of the way through leaves as it was.
#include "clib/lumo2/omlumo2_updates.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/tests/LogCapture.h"
#include "clib/tests/PrivateNamespace.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace lumotest;
using clibtest::LogCapture;

// access follows symbolic links, so for a link this asks about its target: a link whose target is
// gone counts as missing.
bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

using LumoSettings = LumoContext;

TEST_F(LumoSettings, ServerUrlDataFolderAndUserAgentParts)
{
    struct UrlRow {
        const char* url;
        int result;
        const char* stored;
    };
    for (const UrlRow& row : {UrlRow{"https://h/upd", 0, "https://h/upd/"}, UrlRow{"http://h/upd/", 0, "http://h/upd/"},
                              UrlRow{"ftp://h/", OM_ERROR_INVALID_ARGUMENT, "http://h/upd/"},
                              UrlRow{"HTTPS://h/", OM_ERROR_INVALID_ARGUMENT, "http://h/upd/"}}) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(om_lumo2_set_url_utf8(lumo2.get(), row.url), row.result);
        EXPECT_STREQ(lumo2->baseurl, row.stored);
    }
    struct DirRow {
        const char* given;
        const char* stored;
    };
    // Every slash at the end is dropped, not just one: the three after "some/dir" all go.
    for (const DirRow& row : {DirRow{"some/dir///", "some/dir"}, DirRow{"/", ""}}) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(om_lumo2_set_datadir_utf8(lumo2.get(), row.given), 0);
        EXPECT_STREQ(lumo2->datadir, row.stored);
    }

    ASSERT_EQ(om_lumo2_append_user_agent_utf8(lumo2.get(), "App", "2.0", "beta"), 0);
    // A version or a comment without a product is refused, and a refused call must leave the parts
    // of the last accepted one in place, here version "2.0".
    EXPECT_EQ(om_lumo2_append_user_agent_utf8(lumo2.get(), nullptr, "3.0", nullptr), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(om_lumo2_append_user_agent_utf8(lumo2.get(), nullptr, nullptr, "c"), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(lumo2->productversion, "2.0");
    // An accepted call replaces all three parts together. The nulls therefore clear the "2.0" and
    // "beta" set above instead of keeping them beside the new product.
    ASSERT_EQ(om_lumo2_append_user_agent_utf8(lumo2.get(), "App", nullptr, nullptr), 0);
    EXPECT_STREQ(lumo2->product, "App");
    EXPECT_EQ(lumo2->productversion, nullptr);
    EXPECT_EQ(lumo2->comment, nullptr);
}

TEST_F(LumoSettings, ChannelNamesThatAreNoFolderNamesAreRefusedEverywhere)
{
    // The URL is well formed, so the calls below cannot fail for want of one. A name that slipped
    // through would lead to a connection attempt on a port where nobody answers, and the log would
    // show it.
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), "http://127.0.0.1:1/"), 0);
    for (const char* name : {"", ".", "..", "a/b", "../up", "a\nb", "tab\there", "del\x7f"}) {
        // PrintToString escapes the control characters, so a failing name such as "a\nb" stays
        // readable in the trace.
        SCOPED_TRACE(testing::PrintToString(name));
        LogCapture log;
        // The refusal takes the form of each function's own result: -1 where a version is
        // returned, null for a path, and the error code elsewhere.
        EXPECT_EQ(om_lumo2_update_check_utf8(lumo2.get(), name), -1);
        EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), name), OM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), name), -1);
        EXPECT_EQ(om_lumo2_fetch_path_utf8(lumo2.get(), name), nullptr);
        EXPECT_EQ(om_lumo2_clean_up_channel_utf8(lumo2.get(), name), OM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(om_lumo2_verify_and_repair_utf8(lumo2.get(), name), OM_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.has("invalid channel name: it must be a plain folder name")) << log.all();
        // Nothing was asked of the (unreachable) server.
        EXPECT_FALSE(log.has("connection failed, error 111 (connection refused)")) << log.all();
    }
    // A refused name must not leave a channel object behind in the context either.
    EXPECT_EQ(lumo2->channels.first, nullptr);
}

using LumoLocalUpdates = LumoContext;

TEST_F(LumoLocalUpdates, RebuiltFromTheHeadersUnderTheirOwnTypes)
{
    writeChannelFile("alpha", "header.json", headerJson("alpha", 3));
    writeChannelFile("empty", "keep.txt", "no header here");
    // Folder and header disagree here on purpose. The entry is filed under the type in the header,
    // so version 9 is found as "other" and a lookup of "renamed" gives null.
    writeChannelFile("renamed", "header.json", headerJson("other", 9));
    // Setting the data folder is what reads the headers, so the files have to be on disk before
    // this call.
    ASSERT_EQ(om_lumo2_set_datadir_utf8(lumo2.get(), data.path().c_str()), 0);
    om_list* list = lumo2->localupdates;
    size_t count = 0;
    for (auto* e = reinterpret_cast<om_lumo2_local_update*>(list->first); e; e = e->next)
        ++count;
    // Three folders give two entries, because "empty" has no header.json and is skipped.
    EXPECT_EQ(count, 2u);
    ASSERT_NE(om_lumo2_local_updates_fetch_channel(list, "alpha"), nullptr);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(list, "alpha")->version, 3);
    ASSERT_NE(om_lumo2_local_updates_fetch_channel(list, "other"), nullptr);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(list, "other")->version, 9);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(list, "renamed"), nullptr);

    // Only a version at least as new counts; recording it ends a wait.
    om_lumo2_local_updates_set_downloaded_version(lumo2.get(), "alpha", 7);
    // Version 7 has replaced the 3 from the header by now. Both 5 and 0 are lower than 7 and are
    // ignored, so a late or empty result cannot turn the recorded version back.
    om_lumo2_local_updates_set_downloaded_version(lumo2.get(), "alpha", 5);
    om_lumo2_local_updates_set_downloaded_version(lumo2.get(), "alpha", 0);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(list, "alpha")->version, 7);
    // The first try-later answer starts the wait by storing its start time in the channel's entry,
    // where zero means that no wait is running.
    EXPECT_EQ(om_lumo2_local_updates_handle_lanecho_trylater_response(lumo2.get(), "alpha"), OM_ERROR_IN_PROGRESS);
    EXPECT_NE(om_lumo2_local_updates_fetch_channel(list, "alpha")->trylaterstart, 0);
    // The same version 7 again is enough to end the wait. The comparison has to accept equal
    // versions, or trylaterstart would stay set here.
    om_lumo2_local_updates_set_downloaded_version(lumo2.get(), "alpha", 7);
    EXPECT_EQ(om_lumo2_local_updates_fetch_channel(list, "alpha")->trylaterstart, 0);
}

// The time source is a plain function pointer with no data argument, so the time it returns has to
// live outside the test body.
time_t gNow = 0;
time_t fakeNow()
{
    return gNow;
}

TEST_F(LumoLocalUpdates, TryLaterWaitsFourHoursAndRestartsWhenTheClockGoesBack)
{
    om_lumo2_set_time_source(lumo2.get(), fakeNow);
    const time_t start = 1700000000;
    struct Step {
        time_t at;
        int result;
        const char* minutes;
    };
    // The wait lasts 14400 seconds, or 240 minutes; after 600 seconds 230 are left. The end is
    // inclusive: at exactly 14400 seconds the wait still holds with 0 minutes left, and one second
    // later it is over. The last row shows that the new wait counts from start - 60: measured from
    // start only 14341 seconds would have passed, and the answer would still be "in progress".
    const Step steps[] = {
        {start, OM_ERROR_IN_PROGRESS, "240"},
        {start + 600, OM_ERROR_IN_PROGRESS, "230"},
        {start + 14400, OM_ERROR_IN_PROGRESS, "0"},
        {start + 14401, OM_ERROR_NOT_FOUND, "0"},
        {start - 60, OM_ERROR_IN_PROGRESS, "240"}, // the clock went back: a new wait
        {start - 60 + 14401, OM_ERROR_NOT_FOUND, "0"},
    };
    // The steps depend on their order, since the start of the wait is kept in the context from one
    // call to the next. The same call both starts a wait and checks it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at - start);
        gNow = step.at;
        LogCapture log;
        EXPECT_EQ(om_lumo2_local_updates_handle_lanecho_trylater_response(lumo2.get(), "stable"), step.result);
        EXPECT_TRUE(log.has("Handled lanecho 'trylater' response: result:" + std::to_string(step.result) +
                            ", timeout ends in " + step.minutes + " min."))
            << log.all();
    }
}

using LumoCleanUp = LumoContext;

TEST_F(LumoCleanUp, KeepsTheHeadersAndTheCurrentVersionOnly)
{
    // Without a header the current version is unknown, so the clean-up refuses to run instead of
    // treating every folder as old.
    EXPECT_EQ(om_lumo2_clean_up_channel_utf8(lumo2.get(), "stable"), OM_ERROR_NOT_FOUND);

    writeChannelFile("stable", "header.json", headerJson("stable", 42));
    // The backup header is kept as a file, but its version does not count: folder 41 goes although
    // header.json.bak names it. Only header.json decides that 42 stays.
    writeChannelFile("stable", "header.json.bak", headerJson("stable", 41));
    writeChannelFile("stable/41", "old.bin", "old");
    writeChannelFile("stable/42", "new.bin", "new");
    writeChannelFile("stable/7", "older.bin", "older");
    // A link to a folder outside the channel: it goes, what it points at stays.
    writeChannelFile("outside", "precious.bin", "precious");
    // The link looks like a folder to code that follows links. The clean-up has to remove the link
    // itself, because descending into it would delete precious.bin.
    ASSERT_EQ(::symlink(data.file("outside").c_str(), channelPath("stable", "linked").c_str()), 0);

    EXPECT_EQ(om_lumo2_clean_up_channel_utf8(lumo2.get(), "stable"), 0);
    EXPECT_TRUE(exists(channelPath("stable", "header.json")));
    EXPECT_TRUE(exists(channelPath("stable", "header.json.bak")));
    EXPECT_TRUE(exists(channelPath("stable", "42/new.bin")));
    EXPECT_FALSE(exists(channelPath("stable", "41")));
    EXPECT_FALSE(exists(channelPath("stable", "7")));
    // The target folder still exists, so a false answer here can only mean that the link is gone.
    EXPECT_FALSE(exists(channelPath("stable", "linked")));
    EXPECT_EQ(testsupport::readFile(data.file("outside/precious.bin")), "precious");

    // A plain file beside them cannot be removed as a folder: 202, and it stays.
    writeChannelFile("stable", "dnld_state.json", "{}");
    // The first clean-up removed folder 41, so it is made again. The error for the plain file must
    // not cut the run short: 41 has to go whichever of the two the directory lists first.
    writeChannelFile("stable/41", "old.bin", "old");
    EXPECT_EQ(om_lumo2_clean_up_channel_utf8(lumo2.get(), "stable"), OM_ERROR_GENERIC);
    EXPECT_TRUE(exists(channelPath("stable", "dnld_state.json")));
    EXPECT_FALSE(exists(channelPath("stable", "41")));
}

// A download of version 5 of "stable" from http://h/upd/.
class LumoDownloadState : public LumoContext {
protected:
    // The URL is set before the download is created, because a stored state is later compared with
    // the server it names. Each step needs the one before it: the context, its URL, the header,
    // then the download made from that header.
    void SetUp() override
    {
        LumoContext::SetUp();
        ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), "http://h/upd/"), 0);
        header = om_lumo2_header_parse(headerJson("stable", 5).c_str());
        ASSERT_NE(header, nullptr);
        download = om_lumo2_download_create(lumo2.get(), header);
        ASSERT_NE(download, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ends SetUp early, so either pointer may still be
        // null. The download goes first, before the header it was created from.
        if (download)
            om_lumo2_download_destroy(download);
        if (header)
            om_lumo2_header_destroy(header);
    }

    // Both are raw pointers owned by the fixture. They start as null so that TearDown can tell
    // what was really created.
    om_lumo2_header* header = nullptr;
    om_lumo2_download* download = nullptr;
};

TEST_F(LumoDownloadState, IsReadOnlyWhenItBelongsToThisServer)
{
    struct Row {
        const char* name;
        const char* text; // null: no file
        int result;
        // The values are in the order version, prevversion, handled, unlike the JSON text: {5, 4,
        // 300} is version 5, previous version 4 and offset 300.
        om_lumo2_download_state state;
    };
    // The row without a file has to come first, since each later row overwrites the file and none
    // removes it. An unusable offset does not spoil the state: -5 and 3000000000, which is above
    // the signed 32-bit limit of 2147483647, are read as 0 and the version is kept. A missing
    // contenturl is accepted, but a different one is refused.
    const Row rows[] = {
        {"no file", nullptr, OM_ERROR_NOT_FOUND, {0, 0, 0}},
        {"complete", R"({"handled": 300, "contenturl": "http://h/upd/", "prevversion": 4, "version": 5})", 0, {5, 4, 300}},
        {"no previous version, no URL", R"({"handled": 10, "version": 5})", 0, {5, 0, 10}},
        {"negative offset", R"({"handled": -5, "version": 5})", 0, {5, 0, 0}},
        {"offset beyond 32 bits", R"({"handled": 3000000000, "version": 5})", 0, {5, 0, 0}},
        {"another server", R"({"handled": 300, "contenturl": "http://other/", "version": 5})", OM_ERROR_GENERIC,
         {0, 0, 0}},
        {"no version", R"({"handled": 300})", OM_ERROR_GENERIC, {0, 0, 0}},
        {"not JSON", "{", OM_ERROR_GENERIC, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.text)
            writeChannelFile("stable", "dnld_state.json", row.text);
        om_lumo2_download_state state{0, 0, 0};
        EXPECT_EQ(om_lumo2_load_download_state(download, &state), row.result);
        // The fields are compared only after a successful load; the zeros in the failing rows are
        // just fillers.
        if (row.result == 0) {
            EXPECT_EQ(state.version, row.state.version);
            EXPECT_EQ(state.prevversion, row.state.prevversion);
            EXPECT_EQ(state.handled, row.state.handled);
        }
    }
}

TEST_F(LumoDownloadState, AStoreThatCannotBeWrittenLeavesTheEarlierOneWhole)
{
    writeChannelFile("stable", "dnld_state.json", R"({"handled": 300, "contenturl": "http://h/upd/", "version": 5})");
    // This offset differs from the stored 300, so the loads below can tell the old state from the
    // new one.
    download->handled = 123456;
    // In a child whose files may not grow past 16 bytes, as on a disk that
    // fills while the state is written.
    const std::string failure = clibtest::runInChild([&]() -> std::string {
        // By default SIGXFSZ ends the process when a file grows past the limit. With the signal
        // ignored the write fails with an error instead, which the store can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The hard limit is lowered along with the soft one, and an ordinary process cannot raise
        // it again. This is why it is set in a child and not in the test process.
        const struct rlimit limit = {16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return "setrlimit failed";
        const int stored = om_lumo2_store_download_state(download);
        return stored == OM_ERROR_WRITE ? "" : "the store gave " + std::to_string(stored);
    });
    EXPECT_EQ(failure, "");
    // The child worked on the same folder, so this load sees whatever its failed store left on
    // disk. It has to be the earlier state with offset 300.
    om_lumo2_download_state state{0, 0, 0};
    EXPECT_EQ(om_lumo2_load_download_state(download, &state), 0);
    EXPECT_EQ(state.handled, 300);
    std::vector<std::string> names;
    // The listing catches a leftover under another name, which loading the state would not notice.
    // Skipping names with a leading dot leaves out "." and "..".
    if (DIR* folder = ::opendir(channelPath("stable").c_str())) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(folder);
    }
    EXPECT_EQ(names, std::vector<std::string>{"dnld_state.json"}) << "a partial file was left behind";

    // Without the limit the new state replaces the old one.
    ASSERT_EQ(om_lumo2_store_download_state(download), 0);
    // The same state variable is filled again, so its 300 has to give way to 123456.
    EXPECT_EQ(om_lumo2_load_download_state(download, &state), 0);
    EXPECT_EQ(state.handled, 123456);
}

} // namespace
