// bzip2 streams over libbz2's decompressor. The internal buffer is the
// input buffer in pull mode and the output buffer in push mode; counts
// handed to the library are clamped to its 32-bit fields.
#define OM_ASSERT_SOURCE "lumo2/ombzip2"
#define OM_LOG_SOURCE "lumo2/ombzip2"
#include "clib/lumo2/ombzip2.h"

#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omutil.h"

#include <bzlib.h>

#include <cstring>

namespace {

// This bounds one call of the source in pull mode and one delivery to the sink in push mode. It
// also fits an unsigned int, so the whole buffer can be offered to the library in one round.
const size_t kBufferSize = 65536;
// Idle must stay 0: a zeroed context counts as having no library state to end.
const uint32_t kModeIdle = 0;
const uint32_t kModeDecompress = 2;

} // namespace

// One context runs one stream at a time, in either direction. Starting a stream first clears both
// callbacks and then sets one of them, so source and sink are not both set.
struct om_bzip2 {
    uint32_t mode;
    // Each read or write starts by clearing this. OM_ERROR_END_OF_FILE is the one code here that
    // can accompany valid output.
    uint32_t error;
    size_t buffersize;
    unsigned char* buffer;
    // In pull mode its next_in and avail_in carry compressed bytes left in the buffer from one
    // read to the next, so nothing else may overwrite the buffer between reads.
    bz_stream bzstream;
    // Set only when the library reports the end marker. A truncated stream leaves the same
    // OM_ERROR_END_OF_FILE in error but keeps this at 0, which is how a caller tells the two
    // apart.
    uint32_t eof;
    om_bzip2_source_callback source;
    void* sourcecontext;
    om_bzip2_sink_callback sink;
    void* sinkcontext;
};

namespace {

void* om_bzip2_bzalloc(void* opaque, int nmemb, int size)
{
    OM_ASSERT(opaque == NULL);
    OM_ASSERT(nmemb > 0);
    OM_ASSERT(size > 0);
    const size_t count = static_cast<size_t>(nmemb);
    const size_t each = static_cast<size_t>(size);
    // Dividing keeps the test itself from wrapping, and needs the size to be non-zero. With a
    // limit of 4294967295, for instance, 65536 x 65536 is refused because 65536 exceeds 4294967295
    // / 65536 = 65535.
    if (count > om_limit_max_size_t() / each) {
        OM_LOG(OM_LOG_WARNING, "unable to allocate %d x %d bytes of memory because of multiplication overflow", nmemb,
               size);
        // The library turns a null answer into BZ_MEM_ERROR, which reaches the caller as
        // OM_ERROR_NO_MEMORY.
        return nullptr;
    }
    void* memory = om_malloc(count * each);
    if (!memory)
        OM_LOG(OM_LOG_WARNING, "not enough memory in bzalloc callback (%lu bytes)",
               static_cast<unsigned long>(count * each));
    return memory;
}

void om_bzip2_bzfree(void* opaque, void* memory)
{
    OM_ASSERT(opaque == NULL);
    OM_ASSERT(memory != NULL);
    om_free(memory);
}

// Ends a running stream and clears the library's state.
void om_bzip2_init(om_bzip2* ombzip2)
{
    // The library's own state hangs off bzstream, so it has to be released before the memset below
    // wipes the pointer to it.
    if (ombzip2->mode == kModeDecompress) {
        const int res = BZ2_bzDecompressEnd(&ombzip2->bzstream);
        OM_ASSERT(res == BZ_OK);
        // Ended: a second reset must not end it again.
        ombzip2->mode = kModeIdle;
    }
    std::memset(&ombzip2->bzstream, 0, sizeof ombzip2->bzstream);
    // Set after the memset: with null allocators the library would fall back on malloc and free.
    // The error field is left alone here, so a reset does not hide the last result.
    ombzip2->bzstream.bzalloc = om_bzip2_bzalloc;
    ombzip2->bzstream.bzfree = om_bzip2_bzfree;
    ombzip2->bzstream.opaque = nullptr;
    ombzip2->eof = 0;
    ombzip2->source = nullptr;
    ombzip2->sourcecontext = nullptr;
    ombzip2->sink = nullptr;
    ombzip2->sinkcontext = nullptr;
}

int om_bzip2_decompress_init(om_bzip2* ombzip2)
{
    om_bzip2_init(ombzip2);
    // The 1 is the library's verbosity, and the 0 picks its faster algorithm, which takes more
    // memory than the small one.
    const int res = BZ2_bzDecompressInit(&ombzip2->bzstream, 1, 0);
    switch (res) {
    case BZ_OK:
        ombzip2->error = OM_ERROR_NONE;
        // Set only on success, so that a later reset does not try to end a stream that never
        // started.
        ombzip2->mode = kModeDecompress;
        return 0;
    case BZ_CONFIG_ERROR:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompressInit() returned BZ_CONFIG_ERROR");
        ombzip2->error = OM_ERROR_INVALID_ARGUMENT;
        break;
    case BZ_PARAM_ERROR:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompressInit() returned BZ_PARAM_ERROR");
        ombzip2->error = OM_ERROR_INVALID_ARGUMENT;
        break;
    case BZ_MEM_ERROR:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompressInit() returned BZ_MEM_ERROR");
        ombzip2->error = OM_ERROR_NO_MEMORY;
        break;
    default:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompressInit() returned an unexpected error %d", res);
        ombzip2->error = OM_ERROR_GENERIC;
        break;
    }
    return -1;
}

// The error a failed BZ2_bzDecompress call leaves, logged.
uint32_t decompressError(int res, bool push)
{
    switch (res) {
    case BZ_PARAM_ERROR:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompress() returned BZ_PARAM_ERROR");
        return OM_ERROR_INVALID_ARGUMENT;
    case BZ_DATA_ERROR:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompress() returned BZ_DATA_ERROR");
        return OM_ERROR_INVALID_ARGUMENT;
    case BZ_DATA_ERROR_MAGIC:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompress() returned BZ_DATA_ERROR_MAGIC");
        return OM_ERROR_INVALID_ARGUMENT;
    case BZ_MEM_ERROR:
        OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompress() returned BZ_MEM_ERROR");
        return OM_ERROR_NO_MEMORY;
    // Only push mode maps this to an invalid argument; in pull mode it leaves the switch and is
    // reported as unexpected, with OM_ERROR_GENERIC.
    case BZ_SEQUENCE_ERROR:
        if (push) {
            OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompress() returned BZ_SEQUENCE_ERROR");
            return OM_ERROR_INVALID_ARGUMENT;
        }
        break;
    default:
        break;
    }
    OM_LOG(OM_LOG_ERROR, "BZ2_bzDecompress() returned an unexpected error %d", res);
    return OM_ERROR_GENERIC;
}

// Hands one block of output to the sink: the error afterwards.
uint32_t om_bzip2_deliver_output(om_bzip2* ombzip2, const unsigned char* data, size_t count)
{
    if (!ombzip2->sink) {
        OM_LOG(OM_LOG_ERROR, "no decompression target");
        ombzip2->error = OM_ERROR_INVALID_ARGUMENT;
        return ombzip2->error;
    }
    // The sink gets the context and may call om_bzip2_set_error. Its own code is looked at before
    // the count, so it wins over the OM_ERROR_WRITE of a short write.
    const size_t accepted = ombzip2->sink(ombzip2, data, count, ombzip2->sinkcontext);
    // OM_ERROR_END_OF_FILE is let through because om_bzip2_write sets it before handing over the
    // last block. If that block is taken only in part, OM_ERROR_WRITE replaces it.
    if (ombzip2->error != OM_ERROR_NONE && ombzip2->error != OM_ERROR_END_OF_FILE) {
        OM_LOG(OM_LOG_WARNING, "omerror %d (%s)", static_cast<int>(ombzip2->error),
               om_error_string(static_cast<int>(ombzip2->error)));
    } else if (accepted < count) {
        OM_LOG(OM_LOG_WARNING, "short write, only %lu bytes out of %lu written", static_cast<unsigned long>(accepted),
               static_cast<unsigned long>(count));
        ombzip2->error = OM_ERROR_WRITE;
    }
    return ombzip2->error;
}

// A count too large for the library's field is cut down, not refused; the loops in read and write
// take the rest in further rounds.
unsigned int clamp(size_t count)
{
    unsigned int value = 0;
    om_convert_uint_from_size_t_and_limit(&value, count);
    return value;
}

} // namespace

om_bzip2* om_bzip2_create(void)
{
    // The block has to come zeroed, since om_bzip2_init reads mode before anything has set it.
    auto* ombzip2 = static_cast<om_bzip2*>(om_cmalloc(sizeof(om_bzip2)));
    if (!ombzip2) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for ombzip2 context");
        return nullptr;
    }
    ombzip2->buffersize = kBufferSize;
    ombzip2->buffer = static_cast<unsigned char*>(om_malloc(kBufferSize));
    if (!ombzip2->buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the internal buffer (%lu bytes)",
               static_cast<unsigned long>(kBufferSize));
        om_free(ombzip2);
        return nullptr;
    }
    om_bzip2_init(ombzip2);
    return ombzip2;
}

void om_bzip2_destroy(om_bzip2* ombzip2)
{
    OM_ASSERT(ombzip2 != NULL);
    // Ends a stream that is still running, so a context can be destroyed halfway through one.
    om_bzip2_init(ombzip2);
    om_free(ombzip2->buffer);
    om_free(ombzip2);
}

uint32_t om_bzip2_get_error(const om_bzip2* ombzip2)
{
    OM_ASSERT(ombzip2 != NULL);
    return ombzip2->error;
}

void om_bzip2_set_error(om_bzip2* ombzip2, uint32_t error)
{
    OM_ASSERT(ombzip2 != NULL);
    ombzip2->error = error;
}

int om_bzip2_get_eof(const om_bzip2* ombzip2)
{
    OM_ASSERT(ombzip2 != NULL);
    return ombzip2->eof ? 1 : 0;
}

int om_bzip2_decompress_from_callback(om_bzip2* ombzip2, om_bzip2_source_callback source, void* context)
{
    OM_ASSERT(ombzip2 != NULL);
    if (om_bzip2_decompress_init(ombzip2) != 0)
        return -1;
    // The callback is stored after the initialisation, which clears it. The same order holds for
    // the sink below.
    ombzip2->source = source;
    ombzip2->sourcecontext = context;
    return 0;
}

int om_bzip2_decompress_to_callback(om_bzip2* ombzip2, om_bzip2_sink_callback sink, void* context)
{
    OM_ASSERT(ombzip2 != NULL);
    if (om_bzip2_decompress_init(ombzip2) != 0)
        return -1;
    ombzip2->sink = sink;
    ombzip2->sinkcontext = context;
    return 0;
}

// Fills the caller's buffer by alternating between refilling the input and decompressing. It
// returns fewer than maxlen bytes only at the end of the stream or on failure, and error then says
// which.
size_t om_bzip2_read(om_bzip2* ombzip2, void* buffer, size_t maxlen)
{
    OM_ASSERT(ombzip2 != NULL);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(maxlen > 0);
    ombzip2->error = OM_ERROR_NONE;
    if (ombzip2->mode != kModeDecompress || !ombzip2->source) {
        OM_LOG(OM_LOG_ERROR, "invalid call, operation not yet started");
        ombzip2->error = OM_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    // The end may come together with the last bytes of an earlier read. The next read then stops
    // here with 0 and OM_ERROR_END_OF_FILE, without touching the finished library stream.
    if (ombzip2->eof) {
        OM_LOG(OM_LOG_DEBUG, "EOF reached");
        ombzip2->error = OM_ERROR_END_OF_FILE;
        return 0;
    }
    bz_stream* bzstream = &ombzip2->bzstream;
    char* out = static_cast<char*>(buffer);
    size_t left = 0;
    while (left < maxlen) {
        const unsigned int window = clamp(maxlen - left);
        bzstream->next_out = out + left;
        bzstream->avail_out = window;
        OM_ASSERT(bzstream->avail_out > 0);
        bool dry = false;
        // The source is asked only once the earlier input is used up; refilling sooner would
        // overwrite bytes the library has yet to read.
        if (bzstream->avail_in == 0) {
            const size_t got = ombzip2->source(ombzip2, ombzip2->buffer, ombzip2->buffersize, ombzip2->sourcecontext);
            OM_ASSERT(got <= ombzip2->buffersize);
            bzstream->next_in = reinterpret_cast<char*>(ombzip2->buffer);
            bzstream->avail_in = static_cast<unsigned int>(got);
            // An empty source is not yet the end: the library may still hold output from input it
            // has already taken. The loop therefore gives up only when a dry round also produces
            // nothing.
            dry = got == 0;
        }
        const int res = BZ2_bzDecompress(bzstream);
        OM_LOG(OM_LOG_DEBUG, "BZ2_bzDecompress() returned %d", res);
        const size_t produced = window - bzstream->avail_out;
        if (res == BZ_OK) {
            OM_LOG(OM_LOG_DEBUG, "count %lu", static_cast<unsigned long>(produced));
            left += produced;
            // A source that has nothing more while the stream is unfinished
            // would otherwise be asked again and again.
            if (dry && produced == 0) {
                OM_LOG(OM_LOG_WARNING, "the compressed stream ended before its end marker");
                ombzip2->error = OM_ERROR_END_OF_FILE;
                break;
            }
            continue;
        }
        if (res == BZ_STREAM_END) {
            OM_LOG(OM_LOG_DEBUG, "BZ_STREAM_END");
            ombzip2->eof = 1;
            ombzip2->error = OM_ERROR_END_OF_FILE;
            left += produced;
            break;
        }
        // Output of the failing round is not counted, so the return value covers only the rounds
        // before it.
        ombzip2->error = decompressError(res, false);
        break;
    }
    OM_ASSERT(left <= maxlen);
    return left;
}

// Pushes compressed bytes through the library and hands each filled buffer to the sink. It returns
// how many input bytes were consumed, which can be fewer than size even on success.
size_t om_bzip2_write(om_bzip2* ombzip2, const void* data, size_t size)
{
    OM_ASSERT(ombzip2 != NULL);
    OM_ASSERT(data != NULL);
    ombzip2->error = OM_ERROR_NONE;
    if (ombzip2->mode != kModeDecompress) {
        OM_LOG(OM_LOG_ERROR, "invalid call, operation not yet started");
        ombzip2->error = OM_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    if (size == 0) {
        OM_LOG(OM_LOG_ERROR, "invalid call, write size was zero");
        ombzip2->error = OM_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    if (ombzip2->eof) {
        OM_LOG(OM_LOG_DEBUG, "EOF reached");
        ombzip2->error = OM_ERROR_END_OF_FILE;
        return 0;
    }
    bz_stream* bzstream = &ombzip2->bzstream;
    // Every run of the loop below ends by clearing both fields, so input of an earlier call is not
    // still pending here.
    OM_ASSERT(bzstream->avail_in == 0);
    OM_ASSERT(bzstream->next_in == NULL);
    const char* in = static_cast<const char*>(data);
    size_t left = size;
    for (;;) {
        bzstream->next_out = reinterpret_cast<char*>(ombzip2->buffer);
        bzstream->avail_out = clamp(ombzip2->buffersize);
        if (bzstream->avail_in == 0) {
            // The offset is what has been consumed so far: with size 100 and left 30, the next
            // input starts at byte 70.
            bzstream->next_in = const_cast<char*>(in + (size - left));
            bzstream->avail_in = clamp(left);
        }
        const unsigned int before = bzstream->avail_in;
        const int res = BZ2_bzDecompress(bzstream);
        left -= before - bzstream->avail_in;
        OM_LOG(OM_LOG_DEBUG, "%u compressed bytes consumed, %lu left", before - bzstream->avail_in,
               static_cast<unsigned long>(left));
        if (res == BZ_OK || res == BZ_STREAM_END) {
            if (res == BZ_STREAM_END) {
                OM_LOG(OM_LOG_DEBUG, "BZ_STREAM_END");
                ombzip2->eof = 1;
                // Set before the delivery, so the sink can already see that this is the last
                // block, and a delivery error can still replace it.
                ombzip2->error = OM_ERROR_END_OF_FILE;
            }
            const size_t produced = ombzip2->buffersize - bzstream->avail_out;
            if (produced > 0) {
                OM_LOG(OM_LOG_DEBUG, "count %lu", static_cast<unsigned long>(produced));
                const uint32_t delivered = om_bzip2_deliver_output(ombzip2, ombzip2->buffer, produced);
                if (delivered != OM_ERROR_NONE && delivered != OM_ERROR_END_OF_FILE)
                    break;
            }
            // Bytes behind the end marker are not consumed: if the stream ends after 900 of 1000
            // bytes, the call returns 900.
            if (res == BZ_STREAM_END)
                break;
            // A full output window may hide more output of input already
            // consumed: go on until the library has no more to give.
            if (left == 0 && bzstream->avail_out != 0)
                break;
            continue;
        }
        ombzip2->error = decompressError(res, true);
        // Corrupt data makes the call report 0 bytes consumed, though earlier rounds may already
        // have given output to the sink. Other library errors keep the count reached.
        if (res == BZ_DATA_ERROR)
            left = size;
        break;
    }
    // The input belongs to the caller and may be gone after the return, so the library's stream
    // must not keep pointing into it.
    bzstream->next_in = nullptr;
    bzstream->avail_in = 0;
    OM_ASSERT(left <= size);
    return size - left;
}
