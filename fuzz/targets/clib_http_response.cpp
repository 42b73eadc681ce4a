// The C library's HTTP response reader: status line, header lines and body,
// read by the HTTP client's own steps from a connection that hands out the
// server's bytes. A connection delivers a response in pieces of any size,
// so the same bytes read in pieces of the size the first input byte picks
// and read whole must give the same result, status and body.
//
// Links: omclib
#include "clib/omhttps_internal.h"
#include "fuzz/support/FuzzInput.h"
#include "om/omerror.h"
#include "om/omhandle.h"
#include "om/omhttps.h"
#include "om/ommemory.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The server's side of the connection: its bytes in pieces, then the close.
struct Peer {
    std::string bytes;
    size_t piece = 1;
    size_t at = 0;
    int attempts = 0;
};

size_t readPeer(om_handle* handle, void* buffer, size_t count)
{
    auto* peer = static_cast<Peer*>(om_handle_get_context(handle));
    const size_t take = std::min({count, peer->piece, peer->bytes.size() - peer->at});
    if (take == 0) {
        om_handle_set_error(handle, OM_ERROR_END_OF_FILE);
        return 0;
    }
    std::memcpy(buffer, peer->bytes.data() + peer->at, take);
    peer->at += take;
    return take;
}

Peer* g_peer = nullptr;

// In place of the client's attempt (connect, request, exchange): the
// exchange's reading steps over the peer's bytes.
int readResponse(om_http* omhttp)
{
    auto* context = static_cast<om_https*>(om_http_get_context(omhttp));
    // A redirect's attempt is a new connection, which this server closes
    // at once.
    if (g_peer->attempts++ > 0)
        g_peer->at = g_peer->bytes.size();
    om_handle* stream = om_handle_create();
    OMVPN_FUZZ_CHECK(stream != nullptr);
    om_handle_set_context(stream, g_peer);
    om_handle_set_read_callback(stream, readPeer);
    context->bufferpos = 0;
    context->bufferuse = 0;
    int result = om_https_read_status_code(omhttp, context, stream);
    if (result == OM_ERROR_NONE)
        result = om_https_read_headers(omhttp, context, stream);
    if (result == OM_ERROR_NONE)
        result = om_https_read_body(omhttp, context, stream);
    om_handle_destroy(stream);
    return result;
}

struct Outcome {
    int result;
    int status;
    std::string body;
    bool operator==(const Outcome& other) const
    {
        return result == other.result && status == other.status && body == other.body;
    }
};

Outcome fetch(const std::string& bytes, size_t piece)
{
    Peer peer{bytes, piece, 0, 0};
    g_peer = &peer;
    om_http* omhttp = om_https_create();
    OMVPN_FUZZ_CHECK(omhttp != nullptr);
    om_http_set_perform_callback(omhttp, readResponse);
    OMVPN_FUZZ_CHECK(om_http_set_url(omhttp, "http://127.0.0.1:9/update") == OM_ERROR_NONE);
    Outcome outcome{om_http_perform(omhttp), om_http_get_status_code(omhttp), {}};
    char* body = nullptr;
    if (om_http_get_response_body(omhttp, &body) == OM_ERROR_NONE) {
        outcome.body = body;
        om_free(body);
    }
    // The header look-ups callers make.
    int length = 0;
    om_http_get_response_header_int(omhttp, "Content-Length", &length);
    om_http_get_response_header(omhttp, "Location");
    om_http_destroy(omhttp);
    g_peer = nullptr;
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const size_t piece = 1 + input.byte() % 16;
    const std::string bytes = input.rest();
    const Outcome whole = fetch(bytes, bytes.size() + 1);
    const Outcome pieces = fetch(bytes, piece);
    OMVPN_FUZZ_CHECK(whole == pieces);
    return 0;
}
