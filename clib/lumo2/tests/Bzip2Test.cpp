// bzip2 streams against Debian's bzip2: push and pull decoding give what
// `bzip2 -dc` gives, however the bytes are cut; bytes after the stream stay
// unconsumed; corrupt data, a sink that takes less and a source that runs
// dry end with their codes instead of wrong output or a spin.
#include "clib/lumo2/ombzip2.h"
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace lumotest;

struct Bzip2Deleter {
    void operator()(om_bzip2* bz) const { om_bzip2_destroy(bz); }
};
using Bzip2 = std::unique_ptr<om_bzip2, Bzip2Deleter>;

// Collects what the decoder pushes out; accepts at most `limit` per call.
struct Sink {
    std::string out;
    size_t limit = SIZE_MAX;
    static size_t take(om_bzip2*, const void* data, size_t count, void* context)
    {
        auto* sink = static_cast<Sink*>(context);
        const size_t accepted = std::min(count, sink->limit);
        sink->out.append(static_cast<const char*>(data), accepted);
        return accepted;
    }
};

// Hands out compressed bytes in pieces of at most `piece`, then nothing.
struct Source {
    std::string data;
    size_t at = 0;
    size_t piece = SIZE_MAX;
    int calls = 0;
    static size_t give(om_bzip2*, void* buffer, size_t size, void* context)
    {
        auto* source = static_cast<Source*>(context);
        ++source->calls;
        const size_t n = std::min({size, source->piece, source->data.size() - source->at});
        std::copy_n(source->data.data() + source->at, n, static_cast<char*>(buffer));
        source->at += n;
        return n;
    }
};

std::string pushAll(om_bzip2* bz, const std::string& compressed, size_t chunk, Sink* sink)
{
    EXPECT_EQ(om_bzip2_decompress_to_callback(bz, Sink::take, sink), 0);
    for (size_t at = 0; at < compressed.size();) {
        const size_t n = std::min(chunk, compressed.size() - at);
        const size_t used = om_bzip2_write(bz, compressed.data() + at, n);
        const uint32_t error = om_bzip2_get_error(bz);
        EXPECT_TRUE(error == OM_ERROR_NONE || error == OM_ERROR_END_OF_FILE) << error;
        EXPECT_EQ(used, n);
        at += n;
    }
    return sink->out;
}

std::string pullAll(om_bzip2* bz, Source* source, size_t maxlen)
{
    EXPECT_EQ(om_bzip2_decompress_from_callback(bz, Source::give, source), 0);
    std::string out;
    std::string buffer(maxlen, '\0');
    for (;;) {
        const size_t got = om_bzip2_read(bz, buffer.data(), maxlen);
        out.append(buffer.data(), got);
        if (got < maxlen)
            break;
    }
    return out;
}

TEST(Bzip2, DecodesLikeDebiansBzip2HoweverTheBytesAreCut)
{
    struct Row {
        const char* name;
        std::string plain;
    };
    const Row rows[] = {
        {"random", randomBytes(300000, 7)},
        {"repetitive", repetitiveBytes(2000000)}, // one block expands far past the 64 KiB buffer
        {"empty", ""},
    };
    Bzip2 bz(om_bzip2_create());
    ASSERT_TRUE(bz);
    for (const Row& row : rows) {
        const std::string compressed = bzip2Compress(row.plain);
        const std::string expected = bzip2Decompress(compressed);
        ASSERT_EQ(expected, row.plain);
        for (size_t chunk : {size_t{1}, size_t{977}, compressed.size()}) {
            SCOPED_TRACE(std::string(row.name) + " pushed in pieces of " + std::to_string(chunk));
            if (chunk == 1 && compressed.size() > 20000)
                continue; // byte by byte is shown on the random stream's head below
            Sink sink;
            EXPECT_EQ(pushAll(bz.get(), compressed, chunk, &sink), expected);
            EXPECT_EQ(om_bzip2_get_eof(bz.get()), 1);
        }
        for (size_t maxlen : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(row.name) + " pulled " + std::to_string(maxlen) + " at a time");
            if (maxlen == 1 && expected.size() > 100000)
                continue;
            Source source{compressed, 0, 1000};
            EXPECT_EQ(pullAll(bz.get(), &source, maxlen), expected);
            EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_END_OF_FILE));
            EXPECT_EQ(om_bzip2_get_eof(bz.get()), 1);
            // Past the end: nothing more, still the end.
            char byte = 0;
            EXPECT_EQ(om_bzip2_read(bz.get(), &byte, 1), 0u);
            EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_END_OF_FILE));
        }
    }
    // Byte-by-byte push of a whole (small) random stream.
    const std::string plain = randomBytes(5000, 3);
    Sink sink;
    EXPECT_EQ(pushAll(bz.get(), bzip2Compress(plain), 1, &sink), plain);
}

TEST(Bzip2, BytesAfterTheStreamAreLeftUnconsumed)
{
    const std::string plain = repetitiveBytes(100000);
    const std::string compressed = bzip2Compress(plain);
    const std::string trailing = compressed + "trailing bytes";
    Bzip2 bz(om_bzip2_create());
    ASSERT_TRUE(bz);
    Sink sink;
    ASSERT_EQ(om_bzip2_decompress_to_callback(bz.get(), Sink::take, &sink), 0);
    EXPECT_EQ(om_bzip2_write(bz.get(), trailing.data(), trailing.size()), compressed.size());
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_END_OF_FILE));
    EXPECT_EQ(sink.out, plain);
    // Once ended, further bytes are refused outright.
    EXPECT_EQ(om_bzip2_write(bz.get(), "x", 1), 0u);
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_END_OF_FILE));

    // A new start on the same context decodes the next stream.
    Sink again;
    EXPECT_EQ(pushAll(bz.get(), compressed, compressed.size(), &again), plain);
}

TEST(Bzip2, FailuresEndWithTheirCodes)
{
    const std::string plain = randomBytes(200000, 11);
    const std::string compressed = bzip2Compress(plain);
    std::string corrupt = compressed;
    for (size_t i = 200; i < 260; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    Bzip2 bz(om_bzip2_create());
    ASSERT_TRUE(bz);
    clibtest::LogCapture log;

    // Corrupt data: 22 from a write (reporting nothing consumed) and a read.
    Sink sink;
    ASSERT_EQ(om_bzip2_decompress_to_callback(bz.get(), Sink::take, &sink), 0);
    EXPECT_EQ(om_bzip2_write(bz.get(), corrupt.data(), corrupt.size()), 0u);
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_INVALID_ARGUMENT));
    Source bad{corrupt};
    pullAll(bz.get(), &bad, 65536);
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_INVALID_ARGUMENT));
    EXPECT_TRUE(log.has("BZ2_bzDecompress() returned BZ_DATA_ERROR")) << log.all();

    // Not bzip2 at all.
    Sink none;
    ASSERT_EQ(om_bzip2_decompress_to_callback(bz.get(), Sink::take, &none), 0);
    om_bzip2_write(bz.get(), "plain text", 10);
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_INVALID_ARGUMENT));

    // A sink that takes less than it is given: 203 and the write ends.
    Sink shortSink;
    shortSink.limit = 100;
    ASSERT_EQ(om_bzip2_decompress_to_callback(bz.get(), Sink::take, &shortSink), 0);
    EXPECT_LT(om_bzip2_write(bz.get(), compressed.data(), compressed.size()), compressed.size());
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_WRITE));
    EXPECT_EQ(shortSink.out, plain.substr(0, 100));

    // A source that runs dry before the end marker: 204 after a bounded
    // number of calls, and the stream is not at its end.
    Source dry{compressed.substr(0, compressed.size() / 2)};
    const std::string got = pullAll(bz.get(), &dry, 1 << 20);
    EXPECT_EQ(om_bzip2_get_error(bz.get()), static_cast<uint32_t>(OM_ERROR_END_OF_FILE));
    EXPECT_EQ(om_bzip2_get_eof(bz.get()), 0);
    EXPECT_LT(got.size(), plain.size());
    EXPECT_EQ(got, plain.substr(0, got.size()));
    EXPECT_LT(dry.calls, 10);

    // Before any start: 22 and nothing done.
    Bzip2 fresh(om_bzip2_create());
    char byte = 0;
    EXPECT_EQ(om_bzip2_read(fresh.get(), &byte, 1), 0u);
    EXPECT_EQ(om_bzip2_get_error(fresh.get()), static_cast<uint32_t>(OM_ERROR_INVALID_ARGUMENT));
    EXPECT_EQ(om_bzip2_write(fresh.get(), "x", 1), 0u);
    EXPECT_EQ(om_bzip2_get_error(fresh.get()), static_cast<uint32_t>(OM_ERROR_INVALID_ARGUMENT));
}

} // namespace
