// The update transport's bzip2 streams, decoded both ways the transport
// uses them: pushed in pieces of the size the first input byte picks (as
// archive entries arrive) and pulled (as a patch's blocks are read). Both
// must agree with each other and with libbz2's own one-call decoder on
// whether the stream is whole and what it holds. Output past 1 MiB is not
// followed: a small stream may expand without bound.
//
// Links: omlumo2 BZip2::BZip2
#include "clib/lumo2/ombzip2.h"
#include "fuzz/support/FuzzInput.h"
#include "om/omerror.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kLimit = 1u << 20;

struct Pushed {
    std::string out;
    bool full = false;
};

size_t sink(om_bzip2*, const void* data, size_t count, void* context)
{
    auto* pushed = static_cast<Pushed*>(context);
    if (pushed->out.size() + count > kLimit) {
        pushed->full = true;
        return 0;
    }
    pushed->out.append(static_cast<const char*>(data), count);
    return count;
}

struct Source {
    const std::string* bytes;
    size_t at = 0;
};

size_t source(om_bzip2*, void* buffer, size_t size, void* context)
{
    auto* from = static_cast<Source*>(context);
    const size_t take = std::min(size, from->bytes->size() - from->at);
    std::memcpy(buffer, from->bytes->data() + from->at, take);
    from->at += take;
    return take;
}

// Whole stream decoded: true with its bytes; false when it is damaged,
// short, or expands past the limit.
bool push(const std::string& stream, size_t piece, std::string& out, bool& tooLarge)
{
    om_bzip2* bz = om_bzip2_create();
    OMVPN_FUZZ_CHECK(bz != nullptr);
    Pushed pushed;
    OMVPN_FUZZ_CHECK(om_bzip2_decompress_to_callback(bz, sink, &pushed) == 0);
    bool ok = false;
    for (size_t at = 0; at < stream.size();) {
        const size_t count = std::min(piece, stream.size() - at);
        const size_t used = om_bzip2_write(bz, stream.data() + at, count);
        OMVPN_FUZZ_CHECK(used <= count);
        at += used;
        const uint32_t error = om_bzip2_get_error(bz);
        if (error == OM_ERROR_END_OF_FILE) {
            ok = true;
            break;
        }
        if (error != OM_ERROR_NONE || used == 0)
            break;
    }
    if (!ok && om_bzip2_get_eof(bz))
        ok = true;
    tooLarge = pushed.full;
    om_bzip2_destroy(bz);
    out = pushed.out;
    return ok && !tooLarge;
}

bool pull(const std::string& stream, std::string& out)
{
    om_bzip2* bz = om_bzip2_create();
    OMVPN_FUZZ_CHECK(bz != nullptr);
    Source from{&stream};
    OMVPN_FUZZ_CHECK(om_bzip2_decompress_from_callback(bz, source, &from) == 0);
    static std::vector<char> buffer(65536);
    for (;;) {
        const size_t got = om_bzip2_read(bz, buffer.data(), buffer.size());
        out.append(buffer.data(), got);
        if (out.size() > kLimit || om_bzip2_get_error(bz) != OM_ERROR_NONE)
            break;
        if (got == 0)
            break;
    }
    const bool ok = om_bzip2_get_eof(bz) != 0 && out.size() <= kLimit;
    om_bzip2_destroy(bz);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    const size_t piece = 1 + input.byte() % 64 * 97;
    const std::string stream = input.rest();

    // Made once: clearing a buffer this size on every run would cost more
    // than the decoding.
    static std::vector<char> referenceBuffer(kLimit);
    unsigned int referenceLength = static_cast<unsigned int>(referenceBuffer.size());
    const int referenceResult = BZ2_bzBuffToBuffDecompress(referenceBuffer.data(), &referenceLength,
                                                           const_cast<char*>(stream.data()),
                                                           static_cast<unsigned int>(stream.size()), 0, 0);
    const std::string reference(referenceBuffer.data(), referenceLength);

    std::string pushed;
    bool tooLarge = false;
    const bool pushedOk = push(stream, piece, pushed, tooLarge);
    std::string pulled;
    const bool pulledOk = pull(stream, pulled);
    if (referenceResult == BZ_OUTBUFF_FULL || tooLarge)
        return 0;
    // libbz2's one-call form wants the end marker and takes the first
    // stream, as both directions do.
    OMVPN_FUZZ_CHECK(pushedOk == (referenceResult == BZ_OK));
    OMVPN_FUZZ_CHECK(pulledOk == (referenceResult == BZ_OK));
    if (referenceResult == BZ_OK) {
        OMVPN_FUZZ_CHECK(pushed == reference);
        OMVPN_FUZZ_CHECK(pulled == reference);
    }
    return 0;
}
