// Archive downloads over HTTP on 127.0.0.1: a first version and its
// successor of PLAIN, BZIP2 and BSDIFF40 entries from nginx, completed from
// twins, from the previous version and by single-file fetches; resumption
// after a connection closed inside an entry, against servers that honour,
// ignore or misplace the range; the entry format and status table.
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/HttpPeers.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>

namespace {

using namespace lumotest;

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Names in a folder that begin with the prefix.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix)
{
    // A folder that cannot be opened gives an empty list, the same as one without a match.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind(prefix, 0) == 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// A file under nginx's root, at the request target it answers.
void publish(const clibtest::NginxPeer& nginx, const std::string& target, const std::string& content)
{
    // Creates the parent folders from the top down, starting the search behind the leading slash:
    // "/upd/f/arch1" makes "/upd", then "/upd/f". The results of mkdir are ignored because later
    // calls find these folders already there; a folder that is really missing shows when the write
    // fails.
    std::string folder = nginx.root();
    for (size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1))
        ::mkdir((nginx.root() + target.substr(0, slash)).c_str(), 0755);
    ASSERT_TRUE(testsupport::writeFile(nginx.root() + target, content));
}

// One context goes through three downloads: version 1 into an empty folder, version 2 failing for
// want of g.bin, and version 2 again once g.bin is published. Each step builds on the files and
// server answers the step before left, so their order matters.
TEST(LumoArchiveFlow, VersionTwoFromPlainBzip2AndPatchesOverVersionOne)
{
    testsupport::TempDir work, data;
    // Version 2's archive leaves g.bin out: it comes by itself, by digest.
    const TwoVersions two = makeTwoVersions(work.path(), true);
    clibtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.running());
    // The single-file target is the digest of the content, so the name is worked out here, but
    // nothing is published under it until the failing download has been checked.
    const std::string g = sha256Text(two.file(two.v2, "g.bin").content);
    publish(nginx, "/upd/u;t=stable", updatesJson("stable", 1, "ck1"));
    publish(nginx, "/upd/h;t=stable;v=1;c=ck1", two.archive1.header);
    publish(nginx, "/upd/o;t=stable;v=1;c=ck1", optionsJson("arch1", static_cast<long>(two.archive1.bytes().size())));
    publish(nginx, "/upd/f/arch1", two.archive1.bytes());
    publish(nginx, "/upd/h;t=stable;v=2;c=ck2", two.archive2.header);
    // With version 1 held locally, the options request also names that version and its cookie
    // (pv=1, pc=ck1). The first download has no previous version, so its target above ends after
    // the cookie.
    publish(nginx, "/upd/o;t=stable;v=2;c=ck2;pv=1;pc=ck1",
            optionsJson("arch2", static_cast<long>(two.archive2.bytes().size())));
    publish(nginx, "/upd/f/arch2", two.archive2.bytes());

    Lumo2 lumo2(om_lumo2_create());
    ASSERT_EQ(om_lumo2_set_datadir_utf8(lumo2.get(), data.path().c_str()), 0);
    ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), nginx.url("/upd/").c_str()), 0);
    ASSERT_EQ(om_lumo2_update_check_utf8(lumo2.get(), "stable"), 1);
    ASSERT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
    std::string why;
    EXPECT_TRUE(treeMatches(data.file("stable/1"), two.v1, &why)) << why;
    EXPECT_EQ(testsupport::readFile(data.file("stable/header.json")), two.archive1.header);

    // Version 2 while g.bin cannot be had: incomplete, the header stays, and
    // nothing of version 2 is left.
    publish(nginx, "/upd/u;t=stable", updatesJson("stable", 2, "ck2"));
    // The same target now offers version 2. The context has already been through a check and a
    // download with version 1 on offer, so it is told to refresh before the next download.
    ASSERT_EQ(om_lumo2_refresh(lumo2.get()), 0);
    EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), OM_ERROR_INCOMPLETE);
    EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), 1);
    EXPECT_FALSE(exists(data.file("stable/2")));
    EXPECT_TRUE(treeMatches(data.file("stable/1"), two.v1, &why)) << why;

    // With it: complete; an intermediate file left in the version folder
    // goes with the rest of the transport's temporary files.
    publish(nginx, "/upd/f/" + g, two.file(two.v2, "g.bin").content);
    // The failed attempt left no version folder, as checked above, so the test makes one again to
    // hold the leftover file.
    data.makeDirs("stable/2");
    ASSERT_TRUE(testsupport::writeFile(data.file("stable/2/omlumo2_tempfile_left"), "x"));
    ASSERT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
    EXPECT_TRUE(treeMatches(data.file("stable/2"), two.v2, &why)) << why;
    EXPECT_EQ(testsupport::readFile(data.file("stable/header.json")), two.archive2.header);
    // Replacing the header keeps the one before it: header.json is now version 2's and the .bak
    // file is version 1's, both compared byte for byte.
    EXPECT_EQ(testsupport::readFile(data.file("stable/header.json.bak")), two.archive1.header);
    EXPECT_FALSE(exists(data.file("stable/dnld_state.json")));
    EXPECT_FALSE(exists(data.file("stable/patch.bsdiff")));
    EXPECT_TRUE(namesStartingWith(data.file("stable/2"), "omlumo2_tempfile_").empty());
    EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), 2);
}

// The channel "stable" at version 1 on the fake update server, version 2
// offered; the archive's answer is the test's to shape.
class LumoArchiveServer : public LumoContext {
protected:
    // The base class is set up first, since the last line needs its context. The server starts
    // without a scenario; each test sets one before it downloads.
    void SetUp() override
    {
        LumoContext::SetUp();
        two = makeTwoVersions(work.path());
        ASSERT_FALSE(two.archive2.header.empty());
        ASSERT_TRUE(server.running());
        ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
    }
    // The requests of an update from version 1 to 2, in the order of the flow: the list of
    // updates, the header, the options and the archive. The options give the full archive size
    // even when the archive's answer is cut short, so a broken transfer can be told from a
    // complete one.
    Scenario flow(const Answer& archive) const
    {
        return {{"/upd/u;t=stable", {200, updatesJson("stable", 2, "ck2"), {}}},
                {"/upd/h;t=stable;v=2;c=ck2", {200, two.archive2.header, {}}},
                {"/upd/o;t=stable;v=2;c=ck2;pv=1;pc=ck1",
                 {200, optionsJson("arch2", static_cast<long>(two.archive2.bytes().size())), {}}},
                {"/upd/f/arch2", archive}};
    }
    // By default the file is served whole and a Range header is ignored: an empty range means no
    // range handling and a cut of -1 no early close. The status is left at its default for the
    // caller to change.
    static Answer archiveAnswer(const std::string& file, const std::string& range = std::string(), long cut = -1)
    {
        Answer answer;
        answer.file = file;
        answer.range = range;
        answer.cut = cut;
        return answer;
    }
    // Version 1 as the local copy, in a fresh data folder.
    void haveVersionOne()
    {
        writeTree(data.file("stable/1"), two.v1);
        ASSERT_TRUE(testsupport::writeFile(channelPath("stable", "header.json"), two.archive1.header));
    }
    // The Range line of the last archive request, or empty.
    std::string lastRange() const
    {
        // Later matches overwrite earlier ones, so attempts made before the last do not show. The
        // space after the target in the search text keeps a longer target that begins with arch2
        // from matching.
        std::string range;
        for (const Request& request : server.requests())
            if (request.line.find("/upd/f/arch2 ") != std::string::npos)
                range = request.header("Range");
        return range;
    }

    testsupport::TempDir work;
    TwoVersions two;
    UpdateServer server;
};

// The reader must put entry headers, names and streams together however the body is split, here
// over a real connection.
TEST_F(LumoArchiveServer, ABodyWrittenOneByteAtATimeGivesTheVersion)
{
    haveVersionOne();
    Answer drip = archiveAnswer(two.archive2.archive);
    drip.drip = true;
    server.setScenario(flow(drip));
    ASSERT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
    std::string why;
    EXPECT_TRUE(treeMatches(data.file("stable/2"), two.v2, &why)) << why;
}

// Each row breaks a download inside the third entry, may edit the state this leaves, and tries
// again. Only whole entries count as handled: if the first two took 300 and 200 bytes, the
// connection closes at 540, the state says 500 and the next attempt asks for "bytes=500-".
TEST_F(LumoArchiveServer, ACloseInsideTheThirdEntryResumesAfterTheSecond)
{
    const long firstTwo = two.archive2.sizes[0] + two.archive2.sizes[1];
    const std::string state = channelPath("stable", "dnld_state.json");
    struct Row {
        const char* name;
        std::string range;                      // how the next attempt is answered
        std::function<void(std::string*)> edit; // applied to the stored state
        std::string rangeSent;                  // what the next attempt asks for
        int result;
        bool stateAfter; // the next attempt breaks too, leaving a state
    };
    const std::string resume = "bytes=" + std::to_string(firstTwo) + "-";
    // The strings are captured by value because the arguments are temporaries that are gone when
    // the edit runs. A text that is not found makes string::replace throw, so a changed state
    // format fails the test instead of leaving the state unedited.
    auto replace = [](const std::string& from, const std::string& to) {
        return [from, to](std::string* text) { text->replace(text->find(from), from.size(), to); };
    };
    // An edited version or server address makes the state foreign, so no Range is sent and the
    // download starts over. An edited offset still belongs to this download: it is sent as it
    // stands, and the bytes that come back do not begin with an entry. That edit hits the right
    // number because "handled" comes first in the stored text and only the first match is
    // replaced.
    const Row rows[] = {
        {"a server that honours the range", "honour", nullptr, resume, 0, false},
        {"a server that ignores it: read from the start", "", nullptr, resume, 0, false},
        {"a server that ignores it and breaks again: the state counts from the start", "", nullptr, resume,
         OM_ERROR_END_OF_FILE, true},
        {"a server that answers another range: refused, the state goes", "misplace", nullptr, resume,
         OM_ERROR_SERVER, false},
        {"a state of another version is ignored", "honour", replace("\"version\": 2", "\"version\": 3"), "", 0, false},
        {"a state of another server is ignored", "honour", replace(server.base(), "http://127.0.0.1:1/upd/"), "", 0,
         false},
        {"an offset that is no entry boundary: the state goes", "honour",
         replace(std::to_string(firstTwo), std::to_string(firstTwo + 5)),
         "bytes=" + std::to_string(firstTwo + 5) + "-", OM_ERROR_INVALID_ARGUMENT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh data folder for each row keeps one row's state and files from the next, although
        // they share the context and the server.
        testsupport::TempDir folder;
        ASSERT_EQ(om_lumo2_set_datadir_utf8(lumo2.get(), folder.path().c_str()), 0);
        writeTree(folder.file("stable/1"), two.v1);
        ASSERT_TRUE(testsupport::writeFile(folder.file("stable/header.json"), two.archive1.header));

        // The connection closes 40 bytes into the third entry.
        server.setScenario(flow(archiveAnswer(two.archive2.archive, "", firstTwo + 40)));
        EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), OM_ERROR_END_OF_FILE);
        const std::string stored = testsupport::readFile(folder.file("stable/dnld_state.json"));
        // Compared as exact text: the 40 bytes of the third entry are not counted, and the server
        // address and both versions are kept so that a later attempt can tell whether the state is
        // its own.
        EXPECT_EQ(stored, "{ \"handled\": " + std::to_string(firstTwo) + ", \"contenturl\": \"" + server.base() +
                              "\", \"prevversion\": 1, \"version\": 2 }");
        EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), 1);
        if (row.edit) {
            std::string text = stored;
            row.edit(&text);
            ASSERT_TRUE(testsupport::writeFile(folder.file("stable/dnld_state.json"), text));
        }

        // Only the row that expects a second state is cut again. Its server ignores the range, so
        // the cut is counted from the start of the body and falls at the same place as before.
        server.setScenario(
            flow(archiveAnswer(two.archive2.archive, row.range, row.stateAfter ? firstTwo + 40 : -1)));
        EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), row.result);
        EXPECT_EQ(lastRange(), row.rangeSent);
        EXPECT_EQ(exists(folder.file("stable/dnld_state.json")), row.stateAfter);
        if (row.stateAfter) {
            // Broken again at the same place of a body read from its start.
            EXPECT_EQ(testsupport::readFile(folder.file("stable/dnld_state.json")), stored);
            // A state written after a restart from the beginning is as good as the first one: the
            // third attempt resumes from it.
            server.setScenario(flow(archiveAnswer(two.archive2.archive, "honour")));
            EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
            EXPECT_EQ(lastRange(), resume);
        } else if (row.result != 0) {
            // Nothing is resumed from a state that led nowhere.
            server.setScenario(flow(archiveAnswer(two.archive2.archive, "honour")));
            EXPECT_EQ(om_lumo2_download_latest_utf8(lumo2.get(), "stable"), 0);
            EXPECT_EQ(lastRange(), "");
        }
        // Whichever way a row went, its last download succeeded, so each one must end with the
        // complete version 2.
        std::string why;
        EXPECT_TRUE(treeMatches(folder.file("stable/2"), two.v2, &why)) << why;
        EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), 2);
    }
}

// Each row feeds one archive body or status straight to the archive download, without the list,
// header and options requests, and checks the result code and what is left on disk.
TEST_F(LumoArchiveServer, EntryFormatAndStatusTable)
{
    const std::string x = "hello", y = "world!";
    const std::string hx = sha256Text(x), hy = sha256Text(y), he = sha256Text("");
    // Three files of 5, 6 and 0 bytes. The empty one has a digest too, and its entry carries a
    // name but no content.
    const std::string header = headerJson("stable", 3, "ck",
                                          R"([{"filename": "x", "size": 5, "sha256": ")" + hx +
                                              R"("}, {"filename": "y", "size": 6, "sha256": ")" + hy +
                                              R"("}, {"filename": "e", "size": 0, "sha256": ")" + he + "\"}]");
    std::string corrupt = bzip2Compress(x);
    // A bzip2 stream opens with 14 bytes of stream header, block magic and block checksum. Byte 20
    // lies behind them, so the stream is still recognised and the damage is met while the block is
    // decoded.
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0xff);
    const std::string ex = entryBytes("PLAIN", hx, x), ey = entryBytes("PLAIN", hy, y), ee = entryBytes("PLAIN", he, "");
    struct Row {
        const char* name;
        std::string archive;
        int status;
        int result;
    };
    // The names of 256 and 257 bytes stand on either side of the length limit. The type field is 8
    // bytes, NUL-padded, so the PLAIN row needs the string constructor with a length to keep its
    // embedded NULs. The header has three files, which makes a fourth entry one too many even when
    // it repeats a valid one.
    const Row rows[] = {
        {"a whole archive, with an empty file", ex + ey + ee, 200, 0},
        {"a name of 256 bytes is read (and skipped)", entryBytes("PLAIN", std::string(256, 'a'), "zz") + ex + ey, 200,
         0},
        {"a name of 0 bytes", entryBytes("PLAIN", "", "zz") + ex, 200, OM_ERROR_INVALID_ARGUMENT},
        {"a name of 257 bytes", entryBytes("PLAIN", std::string(257, 'a'), "zz") + ex, 200, OM_ERROR_INVALID_ARGUMENT},
        {"another magic", "LUMO2AR2" + ex.substr(8), 200, OM_ERROR_INVALID_ARGUMENT},
        {"PLAIN followed by a non-NUL byte", entryBytes(std::string("PLAIN\0\0x", 8), hx, x), 200,
         OM_ERROR_INVALID_ARGUMENT},
        {"a negative stream length", entryBytes("PLAIN", hx, x, -5), 200, OM_ERROR_INVALID_ARGUMENT},
        {"more entries than files", ex + ey + ee + ex, 200, OM_ERROR_INVALID_ARGUMENT},
        {"bytes after a bzip2 stream's end", entryBytes("BZIP2", hx, bzip2Compress(x) + "junk"), 200,
         OM_ERROR_END_OF_FILE},
        {"a corrupt bzip2 stream", entryBytes("BZIP2", hx, corrupt), 200, OM_ERROR_INVALID_ARGUMENT},
        {"status 404", "", 404, OM_ERROR_NOT_FOUND},
        {"status 404 with a body", "missing", 404, OM_ERROR_NOT_FOUND},
        {"status 503", "busy", 503, OM_ERROR_IN_PROGRESS},
        {"status 500", "", 500, OM_ERROR_SERVER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir folder;
        Lumo2 context(om_lumo2_create());
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), folder.path().c_str()), 0);
        ASSERT_EQ(om_lumo2_set_url_utf8(context.get(), server.base().c_str()), 0);
        ASSERT_TRUE(testsupport::writeFile(work.file("row"), row.archive));
        Answer archive = archiveAnswer(work.file("row"));
        archive.status = row.status;
        // What the archive lacks comes by digest.
        server.setScenario({{"/upd/f/arch3", archive},
                            {"/upd/f/" + hx, {200, x, {}}},
                            {"/upd/f/" + hy, {200, y, {}}},
                            {"/upd/f/" + he, {200, "", {}}}});
        // The parsed header stays the test's own and is destroyed after the call, whatever the
        // result was.
        om_lumo2_header* parsed = om_lumo2_header_parse(header.c_str());
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(om_lumo2_download_update_lumo2ar1_url(context.get(), (server.base() + "f/arch3").c_str(),
                                                        OM_LUMO2_SOURCE_SERVER, parsed,
                                                        static_cast<int64_t>(row.archive.size()), nullptr),
                  row.result);
        om_lumo2_header_destroy(parsed);
        // The header is stored only for a completed version, so its presence must match success
        // exactly.
        EXPECT_EQ(exists(folder.file("stable/header.json")), row.result == 0);
        if (row.result == 0) {
            EXPECT_EQ(testsupport::readFile(folder.file("stable/3/x")), x);
            EXPECT_EQ(testsupport::readFile(folder.file("stable/3/e")), "");
        }
        // The check is tied to the row's name, so renaming the row there without this line would
        // silently drop it. The entry's name and content are valid; with the length of -5 no file
        // may have been created for it.
        if (std::string(row.name) == "a negative stream length") {
            EXPECT_FALSE(exists(folder.file("stable/3/x")));
        }
    }
}

} // namespace
