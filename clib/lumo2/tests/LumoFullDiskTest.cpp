// The update transport on a small disk: a tmpfs in a mount namespace of the
// test's own holds the data folder. A header cannot switch the disk bounds
// off with a size of -1; a file whose header size is larger than the disk
// ends the transfer at the first write the disk refuses; an entry that
// outgrows its file is refused without reading the rest of its stream. In
// every case the disk is as free afterwards as before: no partial file of
// the broken transfer is left, and the download state can be stored.
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/PrivateNamespace.h"
#include "om/omerror.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using namespace lumotest;

const size_t kDiskSize = 1 << 20;
const size_t kChunk = 64 << 10;

std::string mountTmpfs(const std::string& folder, size_t size)
{
    const std::string options = "size=" + std::to_string(size);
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

} // namespace
