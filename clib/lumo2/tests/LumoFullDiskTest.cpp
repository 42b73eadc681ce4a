// The update transport on a small disk: a tmpfs in a mount namespace of the
// test's own holds the data folder. A header cannot switch the disk bounds
// off with a size of -1; a file whose header size is larger than the disk
// ends the transfer at the first write the disk refuses; an entry that
// outgrows its file is refused without reading the rest of its stream. In
// every case the disk is as free afterwards as before: no partial file of
// the broken transfer is left, and the download state can be stored. Files
// count like bytes: a version of many files keeps a margin of the disk's
// files (inodes) free and, failing, gives every one back. Links planted in
// the data folder are never followed, written through or read.
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/PrivateNamespace.h"
#include "om/omerror.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace lumotest;

const size_t kDiskSize = 1 << 20;
const size_t kChunk = 64 << 10;

// A tmpfs of `size` bytes (and at most `files` files, when given) at folder.
std::string mountTmpfs(const std::string& folder, size_t size, size_t files = 0)
{
    const std::string options = "size=" + std::to_string(size) + (files ? ",nr_inodes=" + std::to_string(files) : "");
    if (::mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + strerror(errno);
    return "";
}

TEST(LumoFullDisk, APatchThatFillsTheDiskEndsTheTransferAndLeavesNoPartialFile)
{
    testsupport::TempDir mountPoint;
    const std::string failure = clibtest::runInPrivateNamespaces("127.0.0.1 localhost\n", [&]() -> std::string {
        const std::string mounted = mountTmpfs(mountPoint.path(), kDiskSize);
        if (!mounted.empty())
            return mounted;
        Lumo2 lumo2(om_lumo2_create());
        if (om_lumo2_set_datadir_utf8(lumo2.get(), mountPoint.path().c_str()) != 0 ||
            om_lumo2_set_url_utf8(lumo2.get(), "http://h/upd/") != 0)
            return "cannot set up the context";
        const std::string old = "hellp";
        mountPoint.makeDirs("stable/1");
        if (!testsupport::writeFile(mountPoint.file("stable/1/o"), old))
            return "cannot write the old file";
        // The download points to the previous version's header up to its
        // state's store below: the header goes after the reader.
        const Header previous(om_lumo2_header_parse(
            headerJson("stable", 1, "ck", R"([{"filename": "o", "size": 5, "sha256": ")" + sha256Text(old) + "\"}]")
                .c_str()));
        if (!previous)
            return "cannot parse the previous header";
        // A file of a size for which a 10 GiB patch is not out of bounds.
        const std::string target = std::string(64, 'a');
        Reader reader(lumo2.get(),
                      headerJson("stable", 2, "ck",
                                 R"([{"filename": "x", "size": 1000000000, "sha256": ")" + target + "\"}]"),
                      previous.get());
        const std::string entry = entryBytes("BSDIFF40", target + "_from_" + sha256Text(old), "", 10LL << 30);
        int result = reader.feed(entry, entry.size());
        size_t fed = 0;
        const std::string zeros(kChunk, '\0');
        while (result == 0 && fed < 8 * kDiskSize) {
            result = reader.feed(zeros, kChunk);
            fed += kChunk;
        }
        if (result != OM_ERROR_NO_SPACE)
            return "the transfer gave " + std::to_string(result) + " after " + std::to_string(fed) + " bytes";
        if (fed > kDiskSize + kChunk)
            return "the transfer went on after the disk was full: " + std::to_string(fed) + " bytes";
        if (::access(mountPoint.file("stable/patch.bsdiff").c_str(), F_OK) == 0)
            return "the partial patch file is still there";
        // With the space back, the state of the broken transfer is kept.
        if (om_lumo2_store_download_state(reader.download) != 0)
            return "the download state was not written";
        om_lumo2_download_state state{0, 0, 0};
        if (om_lumo2_load_download_state(reader.download, &state) != 0 || state.version != 2 ||
            state.prevversion != 1)
            return "the download state does not read back";
        return "";
    });
    EXPECT_EQ(failure, "");
}

long long freeFiles(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.f_favail);
}

// The whole download against the update server, version 1 ("hellp") local,
// version 2 offered with one file "x" whose header size and archive entry
// each row shapes.
const size_t kSmallDisk = 8 << 20;
// A size a header may give (it fits the format's 32 bits) that the disk
// cannot hold.
const int64_t kHugeSize = 2000000000;
// An entry length no server ever finishes sending.
const long long kNeverEnds = 1LL << 40;
// What the state file, the version folder and the patch folder may take.
const long long kSlack = 64 << 10;

long long freeBytes(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

class LumoSmallDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(testsupport::writeFile(work.file("old"), old));
        // 32 MiB of nothing: a few KiB compressed, and as a patch's result.
        const std::string nothing(32 << 20, 'h');
        ASSERT_TRUE(testsupport::writeFile(work.file("big"), nothing));
        bomb = bzip2Compress(nothing);
        bigPatch = bsdiffPatch(work.file("old"), work.file("big"), work.file("big.patch"));
        ASSERT_LT(bomb.size(), 64u << 10);
        ASSERT_LT(bigPatch.size(), 64u << 10);
    }

    std::string versionOneHeader() const
    {
        return headerJson("stable", 1, "ck1",
                          R"([{"filename": "o", "size": 5, "sha256": ")" + sha256Text(old) + "\"}]");
    }

    const std::string old = "hellp";
    testsupport::TempDir work;
    UpdateServer server;
    std::string bomb, bigPatch;
};

TEST_F(LumoSmallDisk, NoHeaderSizeOrEntryFillsTheDiskOrLeavesAPartialFile)
{
    const std::string hx = sha256Text("hello");
    const std::string patchName = hx + "_from_" + sha256Text(old);
    const int headerRefused = OM_ERROR_GENERIC;
    struct Row {
        const char* name;
        long long size;       // the header's size of x
        std::string entry;    // the archive's bytes before the tail
        long long tail;       // zero bytes after them, the body then ending only when the client goes
        int result;
    };
    const Row rows[] = {
        // -1 once meant "no limit" for every bound of the file.
        {"PLAIN, size -1", -1, entryBytes("PLAIN", hx, "", kNeverEnds), kNeverEnds, headerRefused},
        {"BZIP2, size -1", -1, entryBytes("BZIP2", hx, bomb), 0, headerRefused},
        {"BSDIFF40, size -1", -1, entryBytes("BSDIFF40", patchName, "", kNeverEnds), kNeverEnds, headerRefused},
        // The first write the disk refuses ends the transfer.
        {"PLAIN, a size beyond the disk", kHugeSize, entryBytes("PLAIN", hx, "", kHugeSize), kNeverEnds,
         OM_ERROR_NO_SPACE},
        {"BZIP2, a size beyond the disk", kHugeSize, entryBytes("BZIP2", hx, bomb), 0, OM_ERROR_NO_SPACE},
        {"BSDIFF40, a size beyond the disk", kHugeSize, entryBytes("BSDIFF40", patchName, bigPatch), 0,
         OM_ERROR_NO_SPACE},
        // More than the file's size is never read on: the single fetch
        // (answered 404 here) takes over.
        {"PLAIN, a stream that never ends", 5, entryBytes("PLAIN", hx, "", kNeverEnds), kNeverEnds,
         OM_ERROR_INCOMPLETE},
        {"BZIP2, a stream that never ends", 5, entryBytes("BZIP2", hx, bomb, kNeverEnds), kNeverEnds,
         OM_ERROR_INCOMPLETE},
        {"BSDIFF40, a stream that never ends", 5, entryBytes("BSDIFF40", patchName, "", kNeverEnds), kNeverEnds,
         OM_ERROR_INCOMPLETE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string header = headerJson(
            "stable", 2, "ck2",
            R"([{"filename": "x", "size": )" + std::to_string(row.size) + R"(, "sha256": ")" + hx + "\"}]");
        ASSERT_TRUE(testsupport::writeFile(work.file("archive"), row.entry));
        Answer archive;
        archive.file = work.file("archive");
        archive.tail = row.tail;
        server.setScenario({{"/upd/u;t=stable", {200, updatesJson("stable", 2, "ck2"), {}}},
                            {"/upd/h;t=stable;v=2;c=ck2", {200, header, {}}},
                            {"/upd/o;t=stable;v=2;c=ck2;pv=1;pc=ck1",
                             {200, optionsJson("arch2", static_cast<long>(row.entry.size())), {}}},
                            {"/upd/f/arch2", archive}});
        const size_t requestsBefore = server.targets().size();

        testsupport::TempDir disk;
        const std::string failure = clibtest::runWithPrivateMounts([&]() -> std::string {
            const std::string mounted = mountTmpfs(disk.path(), kSmallDisk);
            if (!mounted.empty())
                return mounted;
            disk.makeDirs("stable/1");
            if (!testsupport::writeFile(disk.file("stable/1/o"), old) ||
                !testsupport::writeFile(disk.file("stable/header.json"), versionOneHeader()))
                return "cannot write version 1";
            Lumo2 lumo2(om_lumo2_create());
            if (om_lumo2_set_datadir_utf8(lumo2.get(), disk.path().c_str()) != 0 ||
                om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()) != 0)
                return "cannot set up the context";
            const long long before = freeBytes(disk.path());
            const int result = om_lumo2_download_latest_utf8(lumo2.get(), "stable");
            std::string why;
            if (result != row.result)
                why += "the download gave " + std::to_string(result) + "; ";
            const long long after = freeBytes(disk.path());
            if (after < before - kSlack)
                why += "the disk lost " + std::to_string(before - after) + " bytes; ";
            for (const char* left : {"stable/2/x", "stable/patch.bsdiff"})
                if (::access(disk.file(left).c_str(), F_OK) == 0)
                    why += std::string(left) + " is left; ";
            // A stored state is whole.
            const std::string state = testsupport::readFile(disk.file("stable/dnld_state.json"));
            if (::access(disk.file("stable/dnld_state.json").c_str(), F_OK) == 0 &&
                !nlohmann::json::parse(state, nullptr, false).is_object())
                why += "the download state is not whole: '" + state + "'; ";
            if (testsupport::readFile(disk.file("stable/header.json")) != versionOneHeader())
                why += "the local header changed; ";
            return why;
        });
        EXPECT_EQ(failure, "");
        const std::vector<std::string> targets = server.targets();
        const bool archiveAsked =
            std::find(targets.begin() + static_cast<long>(requestsBefore), targets.end(), "/upd/f/arch2") !=
            targets.end();
        EXPECT_EQ(archiveAsked, row.result != headerRefused);
    }
}


// The lowest free space of a disk while a step runs, looked at as often as
// the machine allows from a thread of its own (a bzip2 stream or a patch
// can fill a small disk and be removed again within one chunk) and at each
// look the test asks for.
class FreeSpaceWatch {
public:
    explicit FreeSpaceWatch(std::string folder)
        : m_folder(std::move(folder)), m_lowest(freeBytes(m_folder)), m_thread([this] {
              while (!m_stop)
                  look();
          })
    {
    }
    ~FreeSpaceWatch() { stop(); }
    void look()
    {
        const long long now = freeBytes(m_folder);
        long long lowest = m_lowest;
        while (now >= 0 && now < lowest && !m_lowest.compare_exchange_weak(lowest, now)) {
        }
    }
    long long lowest()
    {
        stop();
        return m_lowest;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string m_folder;
    std::atomic<long long> m_lowest;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

long long totalBytes(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.f_blocks) * static_cast<long long>(info.f_frsize);
}

// Every entry kind on a small disk: one whose declared size does not fit the
// room the disk keeps free is refused before anything of it is written, and
// one that fits when it starts but outgrows the free space while it is
// written (someone else fills the disk meanwhile) stops there. Either way
// the transfer ends with 28, leaves no partial file, and the disk never
// loses its margin: a twentieth of it stays free throughout.
TEST_F(LumoSmallDisk, NoEntryTakesTheMarginTheDiskKeepsFree)
{
    const std::string hx = sha256Text("hello");
    const std::string fromOld = "_from_" + sha256Text(old);
    // 4 MiB: declared sizes that fit the small disk when the entry starts.
    const std::string four(4 << 20, 'h');
    ASSERT_TRUE(testsupport::writeFile(work.file("four"), four));
    const std::string fourBzip2 = bzip2Compress(four);
    const std::string fourPatch = bsdiffPatch(work.file("old"), work.file("four"), work.file("four.patch"));
    const std::string fourRandom = randomBytes(4 << 20, 7);
    const std::string hFour = sha256Text(four);
    // Sizes the disk holds, but not with its margin.
    const size_t almostAll = kSmallDisk - kSmallDisk / 40;
    const std::string almost = randomBytes(almostAll, 8);
    struct Row {
        const char* name;
        std::string digest;  // of x
        long long size;      // the header's size of x
        std::string entry;   // the archive's bytes up to where the disk is filled
        std::string rest;    // the bytes after that
    };
    const Row rows[] = {
        // Refused before anything is written.
        {"PLAIN of a size the disk holds but not with its margin", sha256Text(almost), almostAll,
         entryBytes("PLAIN", sha256Text(almost), almost), ""},
        {"PLAIN of a size beyond the disk", hx, kHugeSize, entryBytes("PLAIN", hx, std::string(kSmallDisk, '\0'), kHugeSize),
         ""},
        {"BZIP2 of a size beyond the disk", hx, kHugeSize, entryBytes("BZIP2", hx, bomb), ""},
        {"BSDIFF40 of a size beyond the disk", hx, kHugeSize, entryBytes("BSDIFF40", hx + fromOld, bigPatch), ""},
        // Stopped while written, once the disk is filled up to its margin
        // and a little more.
        {"PLAIN outgrowing the free space", sha256Text(fourRandom), 4 << 20,
         entryBytes("PLAIN", sha256Text(fourRandom), fourRandom.substr(0, 64 << 10), 4 << 20),
         fourRandom.substr(64 << 10)},
        {"BZIP2 outgrowing the free space", hFour, 4 << 20,
         entryBytes("BZIP2", hFour, "", static_cast<int64_t>(fourBzip2.size())), fourBzip2},
        {"BSDIFF40 outgrowing the free space", hFour, 4 << 20,
         entryBytes("BSDIFF40", hFour + fromOld, fourPatch.substr(0, fourPatch.size() - 1),
                    static_cast<int64_t>(fourPatch.size())),
         fourPatch.substr(fourPatch.size() - 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir disk;
        const std::string failure = clibtest::runWithPrivateMounts([&]() -> std::string {
            const std::string mounted = mountTmpfs(disk.path(), kSmallDisk);
            if (!mounted.empty())
                return mounted;
            disk.makeDirs("stable/1");
            if (!testsupport::writeFile(disk.file("stable/1/o"), old))
                return "cannot write version 1";
            Lumo2 lumo2(om_lumo2_create());
            if (om_lumo2_set_datadir_utf8(lumo2.get(), disk.path().c_str()) != 0)
                return "cannot set up the context";
            om_lumo2_header* previous = om_lumo2_header_parse(versionOneHeader().c_str());
            const long long margin = totalBytes(disk.path()) / 20;
            std::string why;
            {
                Reader reader(lumo2.get(),
                              headerJson("stable", 2, "ck2",
                                         R"([{"filename": "x", "size": )" + std::to_string(row.size) +
                                             R"(, "sha256": ")" + row.digest + "\"}]"),
                              previous);
                FreeSpaceWatch watch(disk.path());
                int result = 0;
                for (size_t at = 0; at < row.entry.size() && result == 0; at += kChunk) {
                    result = reader.feed(row.entry.substr(at, kChunk), kChunk);
                    watch.look();
                }
                if (!row.rest.empty() && result == 0) {
                    // Somebody else fills the disk up to the margin and 256 KiB.
                    const long long ballast = freeBytes(disk.path()) - margin - (256 << 10);
                    if (ballast <= 0 || !testsupport::writeFile(disk.file("ballast"), std::string(static_cast<size_t>(ballast), 'b')))
                        return "cannot fill the disk";
                    for (size_t at = 0; at < row.rest.size() && result == 0; at += kChunk) {
                        result = reader.feed(row.rest.substr(at, kChunk), kChunk);
                        watch.look();
                    }
                }
                const long long lowest = watch.lowest();
                if (result != OM_ERROR_NO_SPACE)
                    why += "the entry gave " + std::to_string(result) + "; ";
                if (lowest < margin)
                    why += "the disk went down to " + std::to_string(lowest) + " free bytes, below its margin of " +
                           std::to_string(margin) + "; ";
            }
            om_lumo2_header_destroy(previous);
            for (const char* left : {"stable/2/x", "stable/patch.bsdiff"})
                if (::access(disk.file(left).c_str(), F_OK) == 0)
                    why += std::string(left) + " is left; ";
            return why;
        });
        EXPECT_EQ(failure, "");
    }
}

// The tree under a folder: every path with its size (folders with -1).
std::map<std::string, long long> treeOf(const std::string& folder)
{
    std::map<std::string, long long> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const bool file = it->is_regular_file(error);
        tree[it->path().string().substr(folder.size())] = file ? static_cast<long long>(it->file_size(error)) : -1;
    }
    return tree;
}

// The tree as text, its first 40 entries (a version of many files would
// drown the rest of a report).
std::string describe(const std::map<std::string, long long>& tree)
{
    std::string text;
    size_t shown = 0;
    for (const auto& [path, size] : tree)
        if (shown++ < 40)
            text += path + " (" + std::to_string(size) + ") ";
    if (shown > 40)
        text += "and " + std::to_string(shown - 40) + " more ";
    return text;
}

// Versions 2, 3, 4 and 2 again are offered in a row, each with three 1 MiB
// files of which the archive brings one right and two with wrong bytes, and
// the server has one of those two with wrong bytes again and the other not
// at all. Every version fails, and after each the disk is back where it was:
// no file of the failed version (right or wrong) is left, nor anything else.
TEST_F(LumoSmallDisk, FailedVersionsLeaveNothingBehind)
{
    struct Offer {
        std::string header;
        Answer archive;
        Answer wrongAgain;
        std::string wrongDigest;
    };
    std::map<int, Offer> offers;
    for (int version : {2, 3, 4}) {
        const std::string v = std::to_string(version);
        const std::string right = randomBytes(1 << 20, version * 10 + 1);
        const std::string wrongY = randomBytes(1 << 20, version * 10 + 2);
        const std::string wrongZ = randomBytes(1 << 20, version * 10 + 3);
        const std::string dx = sha256Text(right), dy = sha256Text(randomBytes(1 << 20, version * 10 + 4)),
                          dz = sha256Text(randomBytes(1 << 20, version * 10 + 5));
        Offer& offer = offers[version];
        offer.header = headerJson("stable", version, "ck" + v,
                                  R"([{"filename": "x", "size": 1048576, "sha256": ")" + dx +
                                      R"("}, {"filename": "y", "size": 1048576, "sha256": ")" + dy +
                                      R"(", "path": ["lib"]}, {"filename": "z", "size": 1048576, "sha256": ")" + dz +
                                      "\"}]");
        ASSERT_TRUE(testsupport::writeFile(work.file("archive" + v),
                                           entryBytes("PLAIN", dx, right) + entryBytes("PLAIN", dy, wrongY) +
                                               entryBytes("PLAIN", dz, wrongZ)));
        ASSERT_TRUE(testsupport::writeFile(work.file("wrong" + v), wrongY));
        offer.archive.file = work.file("archive" + v);
        offer.wrongAgain.file = work.file("wrong" + v);
        offer.wrongDigest = dy;
    }
    const auto offerVersion = [&](int version) {
        const std::string v = std::to_string(version);
        const Offer& offer = offers[version];
        const long size = static_cast<long>(testsupport::readFile(offer.archive.file).size());
        server.setScenario({{"/upd/u;t=stable", {200, updatesJson("stable", version, "ck" + v), {}}},
                            {"/upd/h;t=stable;v=" + v + ";c=ck" + v, {200, offer.header, {}}},
                            {"/upd/o;t=stable;v=" + v + ";c=ck" + v + ";pv=1;pc=ck1",
                             {200, optionsJson("arch" + v, size), {}}},
                            {"/upd/f/arch" + v, offer.archive},
                            {"/upd/f/" + offer.wrongDigest, offer.wrongAgain}});
    };

    testsupport::TempDir disk;
    const std::string failure = clibtest::runWithPrivateMounts([&]() -> std::string {
        const std::string mounted = mountTmpfs(disk.path(), kSmallDisk);
        if (!mounted.empty())
            return mounted;
        disk.makeDirs("stable/1");
        if (!testsupport::writeFile(disk.file("stable/1/o"), old) ||
            !testsupport::writeFile(disk.file("stable/header.json"), versionOneHeader()))
            return "cannot write version 1";
        const auto before = treeOf(disk.path());
        const long long freeBefore = freeBytes(disk.path());
        std::string why;
        for (int version : {2, 3, 4, 2}) {
            offerVersion(version);
            Lumo2 lumo2(om_lumo2_create());
            if (om_lumo2_set_datadir_utf8(lumo2.get(), disk.path().c_str()) != 0 ||
                om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()) != 0)
                return "cannot set up the context";
            const int result = om_lumo2_download_latest_utf8(lumo2.get(), "stable");
            const std::string at = "version " + std::to_string(version) + ": ";
            if (result != OM_ERROR_INCOMPLETE)
                why += at + "the download gave " + std::to_string(result) + "; ";
            const auto after = treeOf(disk.path());
            if (after != before)
                why += at + "the disk holds " + describe(after) + "instead of " + describe(before) + "; ";
            if (freeBytes(disk.path()) != freeBefore)
                why += at + "the disk has " + std::to_string(freeBytes(disk.path())) + " bytes free instead of " +
                       std::to_string(freeBefore) + "; ";
        }
        return why;
    });
    EXPECT_EQ(failure, "");
}

// Versions that fail after their files were written give back every byte
// and every file (inode) of the disk they took: one of many empty files on
// a disk of few files, stopped at the margin of files the disk keeps free
// (once it used them all, so that no header could be stored and another
// user could not make a file), and one whose header cannot be stored.
TEST_F(LumoSmallDisk, AVersionThatFailsGivesBackEveryFileItMade)
{
    const size_t kDiskFiles = 1000;
    // Nearly as many empty files as the disk holds: the archive brings one,
    // the rest are its twins.
    std::string manyFiles = "[";
    for (size_t i = 0; i < kDiskFiles - 7; ++i)
        manyFiles += std::string(i ? ", " : "") + R"({"filename": "e)" + std::to_string(i) +
                     R"(", "size": 0, "sha256": ")" + sha256Text("") + "\"}";
    manyFiles += "]";
    const std::string hello = "hello";
    const std::string oneFile = R"([{"filename": "x", "size": 5, "sha256": ")" + sha256Text(hello) + "\"}]";
    struct Row {
        const char* name;
        std::string files;   // version 2's header's file list
        std::string archive; // its archive
        std::string blocker; // a folder made where the transport must write, or ""
        int result;
    };
    const Row rows[] = {
        {"a version of more files than the disk keeps free", manyFiles, entryBytes("PLAIN", sha256Text(""), ""), "",
         OM_ERROR_NO_SPACE},
        {"a version whose header cannot be stored", oneFile, entryBytes("PLAIN", sha256Text(hello), hello),
         "stable/header.json.tmp", OM_ERROR_WRITE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(work.file("archive"), row.archive));
        Answer archive;
        archive.file = work.file("archive");
        server.setScenario({{"/upd/u;t=stable", {200, updatesJson("stable", 2, "ck2"), {}}},
                            {"/upd/h;t=stable;v=2;c=ck2", {200, headerJson("stable", 2, "ck2", row.files), {}}},
                            {"/upd/o;t=stable;v=2;c=ck2;pv=1;pc=ck1",
                             {200, optionsJson("arch2", static_cast<long>(row.archive.size())), {}}},
                            {"/upd/f/arch2", archive}});
        testsupport::TempDir disk;
        const std::string failure = clibtest::runWithPrivateMounts([&]() -> std::string {
            const std::string mounted = mountTmpfs(disk.path(), kSmallDisk, kDiskFiles);
            if (!mounted.empty())
                return mounted;
            disk.makeDirs("stable/1");
            if (!row.blocker.empty())
                disk.makeDirs(row.blocker);
            if (!testsupport::writeFile(disk.file("stable/1/o"), old) ||
                !testsupport::writeFile(disk.file("stable/header.json"), versionOneHeader()))
                return "cannot write version 1";
            Lumo2 lumo2(om_lumo2_create());
            if (om_lumo2_set_datadir_utf8(lumo2.get(), disk.path().c_str()) != 0 ||
                om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()) != 0)
                return "cannot set up the context";
            const auto before = treeOf(disk.path());
            const long long bytesBefore = freeBytes(disk.path());
            const long long filesBefore = freeFiles(disk.path());
            std::string why;
            const int result = om_lumo2_download_latest_utf8(lumo2.get(), "stable");
            if (result != row.result)
                why += "the download gave " + std::to_string(result) + "; ";
            const auto after = treeOf(disk.path());
            if (after != before)
                why += "the disk holds " + describe(after) + "instead of " + describe(before) + "; ";
            if (freeBytes(disk.path()) != bytesBefore || freeFiles(disk.path()) != filesBefore)
                why += "the disk has " + std::to_string(freeBytes(disk.path())) + " bytes and " +
                       std::to_string(freeFiles(disk.path())) + " files free instead of " +
                       std::to_string(bytesBefore) + " and " + std::to_string(filesBefore) + "; ";
            if (testsupport::readFile(disk.file("stable/header.json")) != versionOneHeader())
                why += "the local header changed; ";
            // Another user's file still finds room.
            if (!testsupport::writeFile(disk.file("another"), ""))
                why += "no file can be made on the disk: " + std::string(strerror(errno)) + "; ";
            return why;
        });
        EXPECT_EQ(failure, "");
    }
}

// Links planted in the data folder, whose user may change it at any time
// while the transport writes with rights of its own: a link at the name of
// the file a resumed transfer writes is replaced, not written through (the
// file outside stays as it was), and a finished file swapped for a link to
// an endless device is neither read nor taken as verified, in the
// completion of a resumed transfer and in the repair; nor is a file read
// past its size (one swapped for a sparse file of a terabyte). The file is
// fetched again instead. Each case ends in bounded time with version 2
// whole.
TEST_F(LumoSmallDisk, LinksAreNeverFollowedNorFilesReadPastTheirSize)
{
    const std::string x = randomBytes(64 << 10, 11), y = randomBytes(1 << 20, 12);
    const std::string files = R"([{"filename": "x", "size": 65536, "sha256": ")" + sha256Text(x) +
                              R"("}, {"filename": "y", "size": 1048576, "sha256": ")" + sha256Text(y) + "\"}]";
    const std::string entryX = entryBytes("PLAIN", sha256Text(x), x);
    ASSERT_TRUE(testsupport::writeFile(work.file("archive"), entryX + entryBytes("PLAIN", sha256Text(y), y)));
    ASSERT_TRUE(testsupport::writeFile(work.file("x"), x));
    const std::string victim(1000, 'v');
    struct Row {
        const char* name;
        bool breakOff;      // the first transfer breaks off inside y, the second resumes
        std::string link;   // the entry of version 2 replaced
        std::string target; // by a link to this ("" for the file outside the data folder), or "sparse"
        bool repair;        // then the download is verified and repaired
    };
    const Row rows[] = {
        {"a link at the name of the file a resume writes", true, "y", "", false},
        {"a finished file swapped for a link to /dev/zero before the resume", true, "x", "/dev/zero", false},
        {"a finished file swapped for a link to /dev/zero before a repair", false, "x", "/dev/zero", true},
        {"a finished file swapped for a link outside before a repair", false, "x", "", true},
        {"a finished file swapped for a sparse file of a terabyte before a repair", false, "x", "sparse", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Answer archive;
        archive.file = work.file("archive");
        archive.range = "honour";
        Answer cut = archive;
        cut.cut = static_cast<long>(entryX.size()) + 4096;
        Answer byDigest;
        byDigest.file = work.file("x");
        const long size = static_cast<long>(testsupport::readFile(work.file("archive")).size());
        const auto offer = [&](const Answer& body) {
            server.setScenario({{"/upd/u;t=stable", {200, updatesJson("stable", 2, "ck2"), {}}},
                                {"/upd/h;t=stable;v=2;c=ck2", {200, headerJson("stable", 2, "ck2", files), {}}},
                                {"/upd/o;t=stable;v=2;c=ck2;pv=1;pc=ck1", {200, optionsJson("arch2", size), {}}},
                                {"/upd/f/arch2", body},
                                {"/upd/f/" + sha256Text(x), byDigest}});
        };
        testsupport::TempDir disk;
        const std::string failure = clibtest::runWithPrivateMounts(
            [&]() -> std::string {
                const std::string mounted = mountTmpfs(disk.path(), kSmallDisk);
                if (!mounted.empty())
                    return mounted;
                disk.makeDirs("data/stable/1");
                disk.makeDirs("other");
                const std::string outside = disk.file("other/victim");
                if (!testsupport::writeFile(disk.file("data/stable/1/o"), old) ||
                    !testsupport::writeFile(disk.file("data/stable/header.json"), versionOneHeader()) ||
                    !testsupport::writeFile(outside, victim))
                    return "cannot set up the disk";
                Lumo2 lumo2(om_lumo2_create());
                if (om_lumo2_set_datadir_utf8(lumo2.get(), disk.file("data").c_str()) != 0 ||
                    om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()) != 0)
                    return "cannot set up the context";
                std::string why;
                offer(row.breakOff ? cut : archive);
                int result = om_lumo2_download_latest_utf8(lumo2.get(), "stable");
                if (result != (row.breakOff ? OM_ERROR_END_OF_FILE : 0))
                    return "the first download gave " + std::to_string(result);
                const std::string planted = disk.file("data/stable/2/" + row.link);
                ::unlink(planted.c_str());
                const bool plantedOk =
                    row.target == "sparse"
                        ? testsupport::writeFile(planted, "") && ::truncate(planted.c_str(), 1LL << 40) == 0
                        : ::symlink((row.target.empty() ? outside : row.target).c_str(), planted.c_str()) == 0;
                if (!plantedOk)
                    return "cannot plant the entry";
                offer(archive);
                result = row.repair ? om_lumo2_verify_and_repair_utf8(lumo2.get(), "stable")
                                    : om_lumo2_download_latest_utf8(lumo2.get(), "stable");
                if (result != 0)
                    why += "the second step gave " + std::to_string(result) + "; ";
                if (testsupport::readFile(outside) != victim)
                    why += "the file outside the data folder changed; ";
                for (const auto& [name, content] : {std::make_pair("x", x), std::make_pair("y", y)}) {
                    struct stat seen;
                    const std::string path = disk.file(std::string("data/stable/2/") + name);
                    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) ||
                        testsupport::readFile(path) != content)
                        why += std::string(name) + " is not version 2's file; ";
                }
                if (om_lumo2_get_version_utf8(lumo2.get(), "stable") != 2)
                    why += "version 2 is not the local copy; ";
                return why;
            },
            std::chrono::seconds(45));
        EXPECT_EQ(failure, "");
    }
}

} // namespace
