// The archive reader fed by hand: chunk sizes do not matter (one byte at a
// time and all at once give the same trees; an entry header split across
// chunks is parsed once complete), PLAIN, BZIP2 and BSDIFF40 entries become
// the files the generator's digests name, and no file grows past its size
// (nor a patch past what a patch of that size can be): such an entry ends
// the transfer, its partial file removed.
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sys/stat.h>

namespace {

using namespace lumotest;

long long sizeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

class LumoArchive : public LumoContext {
protected:
    testsupport::TempDir work;
};

TEST_F(LumoArchive, OneByteAtATimeAndOneChunkGiveTheSameTrees)
{
    const TwoVersions two = makeTwoVersions(work.path());
    ASSERT_FALSE(two.archive2.header.empty());
    const std::string bytes1 = two.archive1.bytes(), bytes2 = two.archive2.bytes();
    for (size_t chunk : {size_t{1}, bytes1.size() + bytes2.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        testsupport::TempDir data;
        Lumo2 context(om_lumo2_create());
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), data.path().c_str()), 0);
        Reader first(context.get(), two.archive1.header);
        ASSERT_EQ(first.feed(bytes1, chunk), 0);
        EXPECT_EQ(first.download->handled,
                  std::accumulate(two.archive1.sizes.begin(), two.archive1.sizes.end(), 0L));
        EXPECT_EQ(first.download->verifiedcount, first.download->filecount);
        EXPECT_EQ(om_lumo2_lumo2ar1_check(first.download), 0);
        std::string why;
        EXPECT_TRUE(treeMatches(data.file("stable/1"), two.v1, &why)) << why;

        // Version 2 patches version 1's files and copies what it shares.
        Reader second(context.get(), two.archive2.header, first.header);
        ASSERT_EQ(second.feed(bytes2, chunk), 0);
        EXPECT_EQ(om_lumo2_lumo2ar1_check(second.download), 0);
        EXPECT_EQ(second.download->verifiedcount, second.download->filecount);
        EXPECT_TRUE(treeMatches(data.file("stable/2"), two.v2, &why)) << why;
        EXPECT_NE(::access(data.file("stable/patch.bsdiff").c_str(), F_OK), 0);
    }
}

TEST_F(LumoArchive, AnEntryHeaderSplitAcrossChunksIsParsedOnceComplete)
{
    const std::string content = "hello";
    const std::string header =
        headerJson("stable", 1, "ck", R"([{"filename": "x", "size": 5, "sha256": ")" + sha256Text(content) + "\"}]");
    const std::string entry = entryBytes("PLAIN", sha256Text(content), content);
    Reader reader(lumo2.get(), header);
    ASSERT_EQ(reader.feed(entry.substr(0, 27), 27), 0);
    EXPECT_EQ(reader.download->state, 2u);
    EXPECT_EQ(reader.download->readcount, 27u);
    EXPECT_EQ(reader.download->entriesseen, 0u);
    ASSERT_EQ(reader.feed(entry.substr(27, 1), 1), 0);
    EXPECT_EQ(reader.download->state, 3u);
    EXPECT_EQ(reader.download->entriesseen, 1u);
    EXPECT_EQ(reader.download->namelength, 64u);
    ASSERT_EQ(reader.feed(entry.substr(28), 7), 0);
    EXPECT_EQ(reader.download->verifiedcount, 1u);
    EXPECT_EQ(testsupport::readFile(channelPath("stable", "1/x")), content);
}

TEST_F(LumoArchive, NoFileGrowsPastItsHeaderSize)
{
    const std::string x = "hello", y = "world!", old = "hellp";
    const std::string header = headerJson("stable", 2, "ck",
                                          R"([{"filename": "x", "size": 5, "sha256": ")" + sha256Text(x) +
                                              R"("}, {"filename": "y", "size": 6, "sha256": ")" + sha256Text(y) +
                                              "\"}]");
    const std::string patchName = sha256Text(x) + "_from_" + sha256Text(old);
    // A real patch from the old file to 1 MiB: small enough for a patch of
    // a 5-byte file, but it builds far more than 5 bytes.
    ASSERT_TRUE(testsupport::writeFile(work.file("old"), old));
    ASSERT_TRUE(testsupport::writeFile(work.file("big"), std::string(1 << 20, 'h')));
    const std::string bigPatch = bsdiffPatch(work.file("old"), work.file("big"), work.file("big.patch"));
    ASSERT_LT(bigPatch.size(), 1000u);
    struct Row {
        const char* name;
        std::string entry;
        // 214: the entry is refused and the transfer ends there, the rest
        // of the entry unread; 0: the patch only fails, the next entry is
        // read.
        int result;
    };
    const Row rows[] = {
        {"a PLAIN entry longer than its file", entryBytes("PLAIN", sha256Text(x), std::string(100000, 'A')),
         OM_ERROR_INCOMPLETE},
        {"a BZIP2 entry that decompresses far beyond it",
         entryBytes("BZIP2", sha256Text(x), bzip2Compress(std::string(20 << 20, '\0'))), OM_ERROR_INCOMPLETE},
        {"a BSDIFF40 entry longer than any patch of its file",
         entryBytes("BSDIFF40", patchName, "BSDIFF40" + std::string(100000, '\0')), OM_ERROR_INCOMPLETE},
        {"a BSDIFF40 entry that builds far beyond it", entryBytes("BSDIFF40", patchName, bigPatch), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir data;
        Lumo2 context(om_lumo2_create());
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), data.path().c_str()), 0);
        data.makeDirs("stable/1");
        ASSERT_TRUE(testsupport::writeFile(data.file("stable/1/o"), old));
        const Header previous(om_lumo2_header_parse(
            headerJson("stable", 1, "ck", R"([{"filename": "o", "size": 5, "sha256": ")" + sha256Text(old) + "\"}]")
                .c_str()));
        ASSERT_NE(previous, nullptr);
        Reader reader(context.get(), header, previous.get());
        clibtest::LogCapture log;
        const std::string archive = row.entry + entryBytes("PLAIN", sha256Text(y), y);
        // The patch file never holds more than a patch of a 5-byte file can
        // be, and no byte of a refused entry is read after the refusal.
        long long largestPatch = -1;
        int result = 0;
        for (size_t at = 0; at < archive.size() && result == 0; at += 4096) {
            result = reader.feed(archive.substr(at, 4096), 4096);
            largestPatch = std::max(largestPatch, sizeOf(data.file("stable/patch.bsdiff")));
        }
        EXPECT_EQ(result, row.result);
        EXPECT_LE(largestPatch, 4096);
        EXPECT_EQ(sizeOf(data.file("stable/patch.bsdiff")), -1);
        // Nothing of x is left, written or patched.
        EXPECT_EQ(sizeOf(data.file("stable/2/x")), -1);
        auto* fx = reinterpret_cast<om_lumo2_file*>(reader.header->files.first);
        EXPECT_EQ(fx->verified, 0);
        if (row.result == 0) {
            EXPECT_EQ(reader.download->handled, static_cast<int64_t>(archive.size()));
            EXPECT_EQ(testsupport::readFile(data.file("stable/2/y")), y);
            EXPECT_EQ(fx->next->verified, 1);
        } else {
            EXPECT_EQ(reader.download->handled, 0);
            EXPECT_LE(reader.download->consumed, static_cast<int64_t>(row.entry.size()));
            EXPECT_EQ(sizeOf(data.file("stable/2/y")), -1);
        }
        bool warned = false;
        for (const auto& record : log.records())
            warned = warned || record.message.rfind("the output file is exceeding its size, ", 0) == 0 ||
                     record.message.rfind("the patch '" + patchName + "' of ", 0) == 0 ||
                     record.message.rfind("the resulting file size 1048576 exceeds the expected 5", 0) == 0;
        EXPECT_TRUE(warned) << log.all();
    }
}

TEST_F(LumoArchive, APeerIsHeldToPlainEntriesOfTheHeadersSizesAndRightDigests)
{
    const std::string x = "hello";
    const std::string header =
        headerJson("stable", 1, "ck", R"([{"filename": "x", "size": 5, "sha256": ")" + sha256Text(x) + "\"}]");
    struct Row {
        const char* name;
        std::string entry;
        bool fileLeft;
    };
    const Row rows[] = {
        {"a BZIP2 entry", entryBytes("BZIP2", sha256Text(x), bzip2Compress(x)), false},
        {"a PLAIN entry of another size", entryBytes("PLAIN", sha256Text(x), "hello!"), false},
        {"a name the header does not have", entryBytes("PLAIN", sha256Text("other"), "hello"), false},
        {"a damaged file", entryBytes("PLAIN", sha256Text(x), "jello"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir data;
        Lumo2 context(om_lumo2_create());
        ASSERT_EQ(om_lumo2_set_datadir_utf8(context.get(), data.path().c_str()), 0);
        Reader reader(context.get(), header, nullptr, OM_LUMO2_SOURCE_LANECHO);
        EXPECT_EQ(reader.feed(row.entry, row.entry.size()), OM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(sizeOf(data.file("stable/1/x")) >= 0, row.fileLeft);
    }
}

} // namespace
