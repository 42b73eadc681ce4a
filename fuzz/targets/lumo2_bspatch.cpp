// The update transport's BSDIFF40 patches, applied as an archive's patch
// entries are: an old file (its length from the first two input bytes, its
// bytes next) and the rest as the patch, under the transport's size limit.
// A patch that succeeds makes a file of exactly the size its header
// declares; no patch, successful or not, writes past that size or the limit.
//
// Links: omlumo2
#include "clib/lumo2/ombspatch.h"
#include "fuzz/support/FuzzInput.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

const int64_t kLimit = 1 << 20;

std::string g_folder;

void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    OMVPN_FUZZ_CHECK(file != nullptr);
    OMVPN_FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    OMVPN_FUZZ_CHECK(std::fclose(file) == 0);
}

int64_t declaredSize(const std::string& patch)
{
    if (patch.size() < 32)
        return -1;
    uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = (magnitude << 8) | static_cast<unsigned char>(patch[24 + i] & (i == 7 ? 0x7f : 0xff));
    return (patch[31] & 0x80) ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = omfuzz::scratchFolder("bspatch");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const size_t oldLength = (static_cast<size_t>(input.byte()) << 8) | input.byte();
    const std::string old = input.take(oldLength);
    const std::string patch = input.rest();
    const std::string oldPath = g_folder + "/old", newPath = g_folder + "/new", patchPath = g_folder + "/patch";
    writeFile(oldPath, old);
    writeFile(patchPath, patch);
    std::remove(newPath.c_str());

    om_bspatch* bspatch = om_bspatch_create();
    OMVPN_FUZZ_CHECK(bspatch != nullptr);
    om_bspatch_set_size_limit(bspatch, kLimit);
    const int result = om_bspatch_patch_utf8(bspatch, oldPath.c_str(), newPath.c_str(), patchPath.c_str());
    om_bspatch_destroy(bspatch);

    struct stat info {};
    const bool made = ::stat(newPath.c_str(), &info) == 0;
    const int64_t declared = declaredSize(patch);
    if (result == 0) {
        OMVPN_FUZZ_CHECK(made);
        OMVPN_FUZZ_CHECK(info.st_size == declared);
    }
    if (made) {
        OMVPN_FUZZ_CHECK(info.st_size <= kLimit);
        OMVPN_FUZZ_CHECK(info.st_size <= (declared < 0 ? 0 : declared));
    }
    return 0;
}
