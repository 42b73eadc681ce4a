// BSDIFF40 patches: what Debian's bsdiff makes, ombspatch applies byte for
// byte like Debian's bspatch, and none is longer than the largest patch of
// its new size that archives are held to; hostile patches (short, negative lengths,
// blocks past the file, runs past the old file or the new size, blocks cut
// short whose streams the next block could finish) fail with -1.
#include "clib/lumo2/ombspatch.h"
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/tests/LogCapture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace lumotest;

struct BspatchDeleter {
    void operator()(om_bspatch* patch) const { om_bspatch_destroy(patch); }
};
using Bspatch = std::unique_ptr<om_bspatch, BspatchDeleter>;

std::string number(int64_t value)
{
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i, magnitude >>= 8)
        bytes[i] = static_cast<char>(magnitude & 0xff);
    if (value < 0)
        bytes[7] = static_cast<char>(bytes[7] | 0x80);
    return bytes;
}

struct Triple {
    int64_t diff, extra, seek;
};

std::string controlBytes(const std::vector<Triple>& triples)
{
    std::string bytes;
    for (const Triple& t : triples)
        bytes += number(t.diff) + number(t.extra) + number(t.seek);
    return bytes;
}

// A patch file from compressed blocks; the lengths in the header are the
// blocks' own unless given.
std::string patchFile(const std::string& control, const std::string& diff, const std::string& extra, int64_t newsize,
                      int64_t controlLength = -1, int64_t diffLength = -1)
{
    return "BSDIFF40" + number(controlLength >= 0 ? controlLength : static_cast<int64_t>(control.size())) +
           number(diffLength >= 0 ? diffLength : static_cast<int64_t>(diff.size())) + number(newsize) + control +
           diff + extra;
}

TEST(Bspatch, AppliesDebiansBsdiffOutputLikeDebiansBspatch)
{
    struct Row {
        const char* name;
        std::string oldData;
        std::string newData;
    };
    const std::string base = randomBytes(120000, 21);
    const std::string text = repetitiveBytes(200000);
    const Row rows[] = {
        {"a few edits", base, edited(base, 5)},
        {"long runs beyond 64 KiB", text, edited(text, 9)},
        {"unrelated content", randomBytes(50000, 1), randomBytes(70000, 2)},
        // (Debian's bsdiff refuses empty files.)
        {"a new file grown from one byte", "x", randomBytes(3000, 4)},
        {"all but a few bytes removed", base, base.substr(500, 10)},
        {"one byte from unrelated content", randomBytes(1000, 7), "q"},
    };
    testsupport::TempDir dir;
    Bspatch patcher(om_bspatch_create());
    ASSERT_TRUE(patcher);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string oldPath = dir.file("old"), newPath = dir.file("new"), patchPath = dir.file("patch");
        ASSERT_TRUE(testsupport::writeFile(oldPath, row.oldData));
        ASSERT_TRUE(testsupport::writeFile(newPath, row.newData));
        const std::string patch = bsdiffPatch(oldPath, newPath, patchPath);
        // The bound on patches in archives never refuses a real one.
        EXPECT_LE(static_cast<int64_t>(patch.size()), om_bspatch_largest_patch(static_cast<int64_t>(row.newData.size())));
        const testsupport::RunResult theirs =
            testsupport::run({"/usr/bin/bspatch", oldPath, dir.file("theirs"), patchPath});
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        ASSERT_EQ(om_bspatch_patch_utf8(patcher.get(), oldPath.c_str(), dir.file("ours").c_str(), patchPath.c_str()),
                  0);
        const std::string ours = testsupport::readFile(dir.file("ours"));
        EXPECT_TRUE(ours == testsupport::readFile(dir.file("theirs"))) << ours.size() << " bytes";
        EXPECT_TRUE(ours == row.newData);
    }
}

// Half of a block: its stream cannot be finished from these bytes alone.
int64_t half(const std::string& block)
{
    return static_cast<int64_t>(block.size() / 2);
}

TEST(Bspatch, HostilePatchesFail)
{
    const std::string old = repetitiveBytes(100);
    const std::string zeros10(10, '\0');
    // Two triples that only copy extra bytes: the diff block is never read.
    const std::string extraOnly = bzip2Compress(controlBytes({{0, 5, 0}, {0, 5, 0}}));
    const std::string diffOnly = bzip2Compress(controlBytes({{10, 0, 0}}));
    const std::string emptyBlock = bzip2Compress("");
    const std::string diff10 = bzip2Compress(zeros10);
    const std::string extra10 = bzip2Compress("0123456789");
    struct Row {
        const char* name;
        std::string patch;
        const char* message; // logged, when the row names one
    };
    const Row rows[] = {
        {"31 bytes", std::string(31, 'B'), "patch file length 31 is too short (header is 32 bytes)"},
        {"another magic", "BSDIFF41" + number(0) + number(0) + number(0),
         "the patch file did not start with magic 'BSDIFF40'"},
        {"negative control length", "BSDIFF40" + number(-2147483648ll) + number(0) + number(0),
         "invalid control block length -2147483648"},
        {"negative diff length", "BSDIFF40" + number(0) + number(-5) + number(0), "invalid diff block length -5"},
        {"negative new size", "BSDIFF40" + number(0) + number(0) + number(-1), "invalid new size -1"},
        {"control block past the file", patchFile(diffOnly, diff10, emptyBlock, 10, 1000),
         "the patch file is too short for control block (1000 bytes)"},
        {"diff block past the file", patchFile(diffOnly, diff10, emptyBlock, 10, -1, 5000),
         "the patch file is too short for diff block (5000 bytes)"},
        {"control data not whole triples", patchFile(bzip2Compress(controlBytes({{10, 0, 0}}) + "x"), diff10, emptyBlock, 20),
         "error reading control data, got 1, wanted 24"},
        {"control block not bzip2", patchFile("not a bzip2 stream", diff10, emptyBlock, 10), nullptr},
        {"a diff run past the old file", patchFile(bzip2Compress(controlBytes({{200, 0, 0}})), bzip2Compress(std::string(200, '\0')),
                                                  emptyBlock, 200),
         "Error reading 200 bytes of old data"},
        {"a diff run past the new size", patchFile(diffOnly, diff10, emptyBlock, 9), nullptr},
        {"runs of all triples past the new size", patchFile(extraOnly, emptyBlock, extra10, 9), nullptr},
        {"a negative diff run", patchFile(bzip2Compress(controlBytes({{-10, 0, 0}})), diff10, emptyBlock, 10), nullptr},
        {"an extra run past the extra block", patchFile(bzip2Compress(controlBytes({{0, 50, 0}})), emptyBlock, extra10, 50),
         "Error reading 50 bytes of extra data"},
        // The control stream's last bytes are declared part of the (never
        // read) diff block: reading on into them would let the patch pass.
        {"a control block cut short",
         patchFile(extraOnly, "", extra10, 10, half(extraOnly), static_cast<int64_t>(extraOnly.size()) - half(extraOnly)),
         "reading control block returned error 204 (end of file)"},
        // Likewise the diff stream's tail declared part of the extra block.
        {"a diff block cut short", patchFile(diffOnly, diff10, "", 10, -1, half(diff10)),
         "Error reading 10 bytes of diff data"},
        {"an extra block cut at the end of the file",
         patchFile(bzip2Compress(controlBytes({{0, 10, 0}})), emptyBlock, extra10.substr(0, static_cast<size_t>(half(extra10))), 10),
         "Error reading 10 bytes of extra data"},
    };
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("old"), old));
    Bspatch patcher(om_bspatch_create());
    ASSERT_TRUE(patcher);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(dir.file("patch"), row.patch));
        clibtest::LogCapture log;
        EXPECT_EQ(om_bspatch_patch_utf8(patcher.get(), dir.file("old").c_str(), dir.file("new").c_str(),
                                        dir.file("patch").c_str()),
                  -1);
        if (row.message) {
            EXPECT_TRUE(log.has(row.message)) << log.all();
        }
    }
    // The honest forms of the cut rows apply.
    ASSERT_TRUE(testsupport::writeFile(dir.file("patch"), patchFile(extraOnly, "", extra10, 10)));
    EXPECT_EQ(om_bspatch_patch_utf8(patcher.get(), dir.file("old").c_str(), dir.file("new").c_str(),
                                    dir.file("patch").c_str()),
              0);
    EXPECT_EQ(testsupport::readFile(dir.file("new")), "0123456789");
    ASSERT_TRUE(testsupport::writeFile(dir.file("patch"), patchFile(diffOnly, diff10, "", 10)));
    EXPECT_EQ(om_bspatch_patch_utf8(patcher.get(), dir.file("old").c_str(), dir.file("new").c_str(),
                                    dir.file("patch").c_str()),
              0);
    EXPECT_EQ(testsupport::readFile(dir.file("new")), old.substr(0, 10));
}

TEST(Bspatch, SeeksAreRelativeAndAFailedOneIsOnlyLogged)
{
    const std::string old = "abcdefghijklmnopqrstuvwxyz";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("old"), old));
    // Copy 3, jump forwards 7, copy 3, jump back before the start (fails,
    // the position stays), copy 3.
    const std::string control = bzip2Compress(controlBytes({{3, 0, 7}, {3, 0, -100}, {3, 0, 0}}));
    ASSERT_TRUE(testsupport::writeFile(dir.file("patch"),
                                       patchFile(control, bzip2Compress(std::string(9, '\0')), bzip2Compress(""), 9)));
    Bspatch patcher(om_bspatch_create());
    clibtest::LogCapture log;
    ASSERT_EQ(om_bspatch_patch_utf8(patcher.get(), dir.file("old").c_str(), dir.file("new").c_str(),
                                    dir.file("patch").c_str()),
              0);
    EXPECT_EQ(testsupport::readFile(dir.file("new")), "abckl" "mnop");
    EXPECT_TRUE(log.has("seeking the old file failed")) << log.all();

    // A declared new size beyond the caller's limit fails before writing.
    om_bspatch_set_size_limit(patcher.get(), 8);
    EXPECT_EQ(om_bspatch_patch_utf8(patcher.get(), dir.file("old").c_str(), dir.file("new").c_str(),
                                    dir.file("patch").c_str()),
              -1);
    EXPECT_EQ(testsupport::readFile(dir.file("new")), "");
}

} // namespace
