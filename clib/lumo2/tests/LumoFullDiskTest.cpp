// The archive reader on a full disk: a small tmpfs in a mount namespace of
// the test's own holds the data folder. A patch stream that fills it ends
// the transfer at the first failed write with "no space left", its partial
// patch file gone, so that the download state can still be written.
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/tests/PrivateNamespace.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace lumotest;

const size_t kDiskSize = 1 << 20;
const size_t kChunk = 64 << 10;

TEST(LumoFullDisk, APatchThatFillsTheDiskEndsTheTransferAndLeavesNoPartialFile)
{
    testsupport::TempDir mountPoint;
    const std::string failure = clibtest::runInPrivateNamespaces("127.0.0.1 localhost\n", [&]() -> std::string {
        const std::string options = "size=" + std::to_string(kDiskSize);
        if (::mount("none", mountPoint.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("cannot mount a tmpfs: ") + strerror(errno);
        Lumo2 lumo2(om_lumo2_create());
        if (om_lumo2_set_datadir_utf8(lumo2.get(), mountPoint.path().c_str()) != 0 ||
            om_lumo2_set_url_utf8(lumo2.get(), "http://h/upd/") != 0)
            return "cannot set up the context";
        const std::string old = "hellp";
        mountPoint.makeDirs("stable/1");
        if (!testsupport::writeFile(mountPoint.file("stable/1/o"), old))
            return "cannot write the old file";
        om_lumo2_header* previous = om_lumo2_header_parse(
            headerJson("stable", 1, "ck", R"([{"filename": "o", "size": 5, "sha256": ")" + sha256Text(old) + "\"}]")
                .c_str());
        // A file of a size for which a 10 GiB patch is not out of bounds.
        const std::string target = std::string(64, 'a');
        Reader reader(lumo2.get(),
                      headerJson("stable", 2, "ck",
                                 R"([{"filename": "x", "size": 1000000000, "sha256": ")" + target + "\"}]"),
                      previous);
        const std::string entry = entryBytes("BSDIFF40", target + "_from_" + sha256Text(old), "", 10LL << 30);
        int result = reader.feed(entry, entry.size());
        size_t fed = 0;
        const std::string zeros(kChunk, '\0');
        while (result == 0 && fed < 8 * kDiskSize) {
            result = reader.feed(zeros, kChunk);
            fed += kChunk;
        }
        om_lumo2_header_destroy(previous);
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

} // namespace
