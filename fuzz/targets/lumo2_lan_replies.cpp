// Replies of peers on the local network as the update transport's LAN
// client reads them: the first input byte picks a find-servers reply or a
// session-open reply, the rest is the datagram. A find-servers reply that
// is taken yields the hexadecimal text of a cookie of at most 64 bytes (the
// discovery drops those over 64 characters); a
// session-open reply is checked up to its cookie, which here never matches,
// so no download starts.
//
// Links: omlumo2
#include "clib/lumo2/omlumo2_header.h"
#include "clib/lumo2/omlumo2_lanecho.h"
#include "fuzz/support/FuzzInput.h"
#include "om/omlumo2.h"
#include "om/ommemory.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

om_lumo2* g_lumo2 = nullptr;
om_lumo2_header* g_header = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string folder = omfuzz::scratchFolder("lumo2-lan");
    g_lumo2 = om_lumo2_create();
    OMVPN_FUZZ_CHECK(g_lumo2 != nullptr);
    OMVPN_FUZZ_CHECK(om_lumo2_set_datadir_utf8(g_lumo2, folder.c_str()) == 0);
    g_header = om_lumo2_header_parse(
        "{\"type\": \"stable\", \"version\": 2, \"title\": \"t\", \"cookie\": \"ck\", \"files\": []}");
    OMVPN_FUZZ_CHECK(g_header != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const bool find = (input.byte() & 1) == 0;
    const std::string rest = input.rest();
    // The datagram in a buffer of its own size, as the socket fills it.
    // An empty datagram is dropped before any parser sees it.
    if (rest.empty())
        return 0;
    std::vector<unsigned char> packet(rest.begin(), rest.end());
    const unsigned char* bytes = packet.data();
    if (find) {
        char* cookie = nullptr;
        const int result = om_lumo2_parse_lanecho_find_servers_response(g_lumo2, "stable", 2, bytes, packet.size(),
                                                                        &cookie);
        OMVPN_FUZZ_CHECK((result == 0) == (cookie != nullptr));
        if (cookie) {
            const size_t length = std::strlen(cookie);
            OMVPN_FUZZ_CHECK(length <= 128 && length % 2 == 0);
            OMVPN_FUZZ_CHECK(std::strspn(cookie, "0123456789abcdefABCDEF") == length);
            om_free(cookie);
        }
    } else {
        // "-" is no hexadecimal digit: no received cookie equals it.
        const int result = om_lumo2_parse_lanecho_session_open_response(g_lumo2, g_header, nullptr, bytes,
                                                                        packet.size(), "-", "127.0.0.1");
        OMVPN_FUZZ_CHECK(result != 0);
    }
    return 0;
}
