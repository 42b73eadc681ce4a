// A version's header as the update transport reads it from the server: a
// header that parses names only files inside its own version folder (no
// path leads out through ".." or an absolute part), and survives being
// stored as the channel's header file and loaded back unchanged.
//
// Links: omlumo2
#include "clib/lumo2/omlumo2_header.h"
#include "fuzz/support/FuzzInput.h"
#include "om/omlumo2.h"
#include "om/ommemory.h"

#include <cstring>
#include <string>

namespace {

om_lumo2* g_lumo2 = nullptr;
std::string g_data;

size_t fileCount(const om_lumo2_header* header)
{
    size_t count = 0;
    for (auto* entry = header->files.first; entry; entry = entry->next)
        ++count;
    return count;
}

void checkInside(const om_lumo2_header* header, const om_lumo2_file* file)
{
    char* path = om_lumo2_file_path(g_lumo2, header, file);
    if (!path)
        return;
    const std::string text(path);
    om_free(path);
    const std::string folder = g_data + "/" + header->type + "/" + header->versiontext + "/";
    OMVPN_FUZZ_CHECK(text.compare(0, folder.size(), folder) == 0);
    const std::string rest = "/" + text.substr(folder.size()) + "/";
    OMVPN_FUZZ_CHECK(rest.find("/../") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_data = omfuzz::scratchFolder("lumo2-header");
    g_lumo2 = om_lumo2_create();
    OMVPN_FUZZ_CHECK(g_lumo2 != nullptr);
    OMVPN_FUZZ_CHECK(om_lumo2_set_datadir_utf8(g_lumo2, g_data.c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    om_lumo2_header* header = om_lumo2_header_parse(text.c_str());
    if (!header)
        return 0;
    for (auto* entry = header->files.first; entry; entry = entry->next)
        checkInside(header, reinterpret_cast<const om_lumo2_file*>(entry));
    if (om_lumo2_header_save(g_lumo2, header) == 0) {
        om_lumo2_header* loaded = om_lumo2_header_load(g_lumo2, header->type);
        OMVPN_FUZZ_CHECK(loaded != nullptr);
        OMVPN_FUZZ_CHECK(std::strcmp(loaded->type, header->type) == 0);
        OMVPN_FUZZ_CHECK(loaded->version == header->version);
        OMVPN_FUZZ_CHECK(fileCount(loaded) == fileCount(header));
        om_lumo2_header_destroy(loaded);
    }
    om_lumo2_header_destroy(header);
    return 0;
}
