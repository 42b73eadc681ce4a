// The update transport's "LUMO2AR1" archive reader, fed as the HTTP client
// feeds it after a 200 answer: the input is a version's header, a NUL, and
// the archive's bytes, handed over in pieces of the size the header's
// length picks. Whatever the archive holds, no file of the version grows
// past the size its header gives, and every file the reader calls verified
// has that size.
//
// Links: omlumo2
#include "clib/lumo2/omlumo2_download.h"
#include "clib/lumo2/omlumo2_header.h"
#include "clib/lumo2/omlumo2_internal.h"
#include "fuzz/support/FuzzInput.h"
#include "om/omlumo2.h"
#include "om/ommemory.h"
#include "om/omsha256.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

om_lumo2* g_lumo2 = nullptr;
std::string g_data;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_data = omfuzz::scratchFolder("lumo2-archive");
    g_lumo2 = om_lumo2_create();
    OMVPN_FUZZ_CHECK(g_lumo2 != nullptr);
    OMVPN_FUZZ_CHECK(om_lumo2_set_datadir_utf8(g_lumo2, g_data.c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string::npos)
        return 0;
    const std::string headerText = input.substr(0, split);
    const std::string archive = input.substr(split + 1);
    om_lumo2_header* header = om_lumo2_header_parse(headerText.c_str());
    if (!header)
        return 0;
    om_lumo2_download* download = om_lumo2_download_create(g_lumo2, header);
    OMVPN_FUZZ_CHECK(download != nullptr);
    download->sha256 = om_sha256_create();
    download->http = g_lumo2->http;
    download->source = OM_LUMO2_SOURCE_SERVER;
    download->state = 2;
    const size_t piece = 1 + split % 251;
    for (size_t at = 0; at < archive.size(); at += piece) {
        if (om_lumo2_lumo2ar1_callback(archive.data() + at, std::min(piece, archive.size() - at), download) != 0)
            break;
    }
    om_lumo2_lumo2ar1_check(download);
    om_lumo2_lumo2ar1_cleanup(download);

    for (auto* entry = header->files.first; entry; entry = entry->next) {
        auto* file = reinterpret_cast<om_lumo2_file*>(entry);
        char* path = om_lumo2_file_path(g_lumo2, header, file);
        OMVPN_FUZZ_CHECK(path != nullptr);
        struct stat info {};
        if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
            OMVPN_FUZZ_CHECK(info.st_size <= std::max<int64_t>(file->size, 0));
            if (file->verified)
                OMVPN_FUZZ_CHECK(info.st_size == file->size);
        }
        om_free(path);
    }
    om_lumo2_download_destroy(download);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(g_data) / header->type, ignored);
    om_lumo2_header_destroy(header);
    return 0;
}
