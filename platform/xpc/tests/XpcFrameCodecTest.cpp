// The frame format: values survive the trip, hostile payloads are refused
// with an error (never a crash, never a hang), and the frame limit holds.
#include <gtest/gtest.h>

#include <random>

#include "platform/xpc/XpcFrameCodec.h"

using namespace OM::Xpc;

namespace {

// Drives FrameCodec and FrameReader both ways with messages built in memory. callOf wraps values
// in a call with a fixed id and selector, payloadOf encodes a message and cuts off its header, and
// decodes feeds such a payload back, so a round trip is a chain of the three. Hand-written and
// mutated bytes skip the encoder and go straight to the decoder. Whole frames, header included,
// matter to the splice, header, limit and reader tests. The tests share no state and can run in
// any order.
Message callOf(ValueList args)
{
    Message m;
    m.kind = MessageKind::Call;
    m.id = 42;
    m.selector = "launchVpnWithAuthorization:reply:";
    m.args = std::move(args);
    return m;
}

std::vector<uint8_t> payloadOf(const Message& m)
{
    std::vector<uint8_t> frame;
    std::string error;
    EXPECT_TRUE(FrameCodec::encode(m, frame, error)) << error;
    // decodePayload expects the bytes after the length header, as FrameReader::next hands them
    // out, so the header must go first.
    return std::vector<uint8_t>(frame.begin() + FrameCodec::kHeaderSize, frame.end());
}

bool decodes(const std::vector<uint8_t>& payload, Message& out, std::string& error)
{
    return FrameCodec::decodePayload(payload.data(), payload.size(), out, error);
}

}  // namespace

TEST(XpcFrameCodec, EveryValueKindSurvivesTheTrip)
{
    Endpoint::Name name{};
    // Neighbouring bytes differ, so a name that comes back shifted, reordered or cut short does
    // not compare equal.
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<uint8_t>(0xf0 + i);
    const ValueList values = {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-1),
        Value(static_cast<long long>(INT64_MIN)),
        Value(static_cast<long long>(INT64_MAX)),
        Value(""),
        Value("grüße\n"),
        Value(Bytes{0, 1, 0xff}),
        Value(Bytes{}),
        Value(ValueList{Value(1), Value("two"), Value(ValueList{})}),
        Value(ValueMap{{"connectionStatusName", Value("invalid")}, {"nested", Value(ValueMap{{"k", Value()}})}}),
        Value(Endpoint(name)),
    };
    for (MessageKind kind : {MessageKind::Call, MessageKind::OneWay, MessageKind::Reply}) {
        Message m = callOf(values);
        m.kind = kind;
        // With no reply to match, a one-way message has id 0, and it has to come back as 0 too.
        if (kind == MessageKind::OneWay)
            m.id = 0;
        Message out;
        std::string error;
        ASSERT_TRUE(decodes(payloadOf(m), out, error)) << error;
        EXPECT_EQ(out.kind, kind);
        EXPECT_EQ(out.id, m.id);
        // The reply is encoded from a message that still has its selector set, yet decodes with an
        // empty one: a reply is matched by id, and its selector does not travel.
        EXPECT_EQ(out.selector, kind == MessageKind::Reply ? "" : m.selector);
        EXPECT_EQ(out.args, values);
    }
}

// The frame that leaves large byte strings where they are, put together
// with them in order, is byte for byte the frame written whole: at the
// splicing size and around it, nested in arrays and maps, in replies.
TEST(XpcFrameCodec, SplicedFrameIsTheWholeFrame)
{
    // The step of 7 is odd, so the pattern repeats only after 256 bytes: seed 3 gives 3, 10, 17
    // and so on, wrapping from 255 to 6. Different seeds per value make two swapped splices show
    // up as a mismatch.
    auto bytes = [](size_t size, uint8_t seed) {
        Bytes b(size);
        for (size_t i = 0; i < size; ++i)
            b[i] = static_cast<uint8_t>(seed + i * 7);
        return Value(std::move(b));
    };
    const size_t limit = FrameCodec::kSpliceMin;
    struct Row {
        const char* name;
        ValueList args;
        size_t splices;
    };
    // The last number is how many byte strings must stay out of the buffer. One byte below
    // kSpliceMin is still copied in, exactly kSpliceMin is spliced; depth in arrays or maps makes
    // no difference.
    std::vector<Row> rows;
    rows.push_back({"small only", {bytes(0, 1), bytes(limit - 1, 2), Value("text")}, 0});
    rows.push_back({"at the size", {bytes(limit, 3)}, 1});
    rows.push_back({"between others", {Value(1), bytes(limit + 1, 4), Value("x"), bytes(300000, 5), Value(true)}, 2});
    rows.push_back({"nested", {Value(ValueList{bytes(limit * 2, 6), Value(ValueMap{{"k", bytes(limit, 7)}})})}, 2});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const MessageKind kind : {MessageKind::Call, MessageKind::Reply}) {
            Message m = callOf(row.args);
            m.kind = kind;
            std::vector<uint8_t> whole;
            std::vector<uint8_t> buffer;
            std::vector<FrameCodec::Splice> splices;
            std::string error;
            ASSERT_TRUE(FrameCodec::encode(m, whole, error)) << error;
            ASSERT_TRUE(FrameCodec::encode(m, buffer, splices, error)) << error;
            EXPECT_EQ(splices.size(), row.splices);
            std::vector<uint8_t> joined;
            size_t from = 0;
            // splice.at is an offset into buffer, not into the joined frame, and the walk needs
            // the offsets in rising order. With splices at 20 and 30 the result is buffer bytes 0
            // to 19, the first data, bytes 20 to 29, the second data, then the rest.
            for (const auto& splice : splices) {
                // Checked before the iterator arithmetic below, which would be undefined past the
                // end of buffer.
                ASSERT_LE(splice.at, buffer.size());
                joined.insert(joined.end(), buffer.begin() + static_cast<long>(from), buffer.begin() + static_cast<long>(splice.at));
                joined.insert(joined.end(), splice.data, splice.data + splice.size);
                from = splice.at;
            }
            // What follows the last splice; with no splices from is still 0 and this copies the
            // whole buffer.
            joined.insert(joined.end(), buffer.begin() + static_cast<long>(from), buffer.end());
            EXPECT_TRUE(joined == whole) << joined.size() << " bytes against " << whole.size();
        }
    }
}

TEST(XpcFrameCodec, ErrorFrameCarriesCodeAndText)
{
    Message m;
    m.kind = MessageKind::Error;
    m.id = 7;
    m.errorCode = ErrorCode::BadArguments;
    m.errorText = "value 0 is int, expected string";
    Message out;
    std::string error;
    ASSERT_TRUE(decodes(payloadOf(m), out, error)) << error;
    EXPECT_EQ(out.kind, MessageKind::Error);
    EXPECT_EQ(out.id, 7u);
    EXPECT_EQ(out.errorCode, ErrorCode::BadArguments);
    EXPECT_EQ(out.errorText, m.errorText);
}

TEST(XpcFrameCodec, HeaderIsBigEndianPayloadLength)
{
    std::vector<uint8_t> frame;
    std::string error;
    // 300 bytes of data push the payload length past 255, so it needs more than the last header
    // byte and the wrong byte order could not pass.
    ASSERT_TRUE(FrameCodec::encode(callOf({Value(Bytes(300, 7))}), frame, error));
    // The length in the header counts the payload alone, without the four header bytes.
    const size_t payload = frame.size() - 4;
    EXPECT_EQ(frame[0], (payload >> 24) & 0xff);
    EXPECT_EQ(frame[1], (payload >> 16) & 0xff);
    EXPECT_EQ(frame[2], (payload >> 8) & 0xff);
    EXPECT_EQ(frame[3], payload & 0xff);
}

TEST(XpcFrameCodec, RefusesHostilePayloads)
{
    // The map {"kind":"call","id":1,"selector":"s:","args":[X]} with X spliced in.
    auto callWithArg = [](std::vector<uint8_t> arg) {
        // 0xa4 opens a map of four pairs, 0x64 a text of four bytes, and the closing 0x81 an array
        // of one. The argument must therefore be exactly one CBOR item, or the row would fail for
        // another reason.
        std::vector<uint8_t> p = {0xa4, 0x64, 'k', 'i', 'n', 'd', 0x64, 'c', 'a', 'l', 'l', 0x62, 'i', 'd', 0x01,
                                  0x68, 's', 'e', 'l', 'e', 'c', 't', 'o', 'r', 0x62, 's', ':',
                                  0x64, 'a', 'r', 'g', 's', 0x81};
        p.insert(p.end(), arg.begin(), arg.end());
        return p;
    };
    // Forty arrays of one element, each inside the last, around a null: well-formed CBOR, so only
    // the depth can be refused.
    std::vector<uint8_t> deep(40, 0x81);
    deep.push_back(0xf6);
    // An array of more one-byte values than a frame may hold.
    std::vector<uint8_t> many = {0x9a, 0x00, 0x10, 0x00, 0x01};
    // The header above announces 0x00100001 = 1048577 items and as many nulls follow, so the array
    // is complete and is not refused as truncated.
    many.resize(many.size() + (1u << 20) + 1, 0xf6);
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
    };
    // Several rows announce far more than they hold: the long string claims 2147483647 bytes and
    // brings one, the big array claims 4294967296 items and brings none. Such counts have to be
    // checked against the bytes left before room is made for them. In the negative id row, 0x20 is
    // CBOR for -1.
    const Row rows[] = {
        {"empty", {}},
        {"not a map", {0x83, 0x01, 0x02, 0x03}},
        {"truncated map", {0xa4, 0x64, 'k', 'i'}},
        {"float argument", callWithArg({0xfb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0})},
        {"undefined argument", callWithArg({0xf7})},
        {"unknown tag", callWithArg({0xc1, 0x01})},
        {"endpoint of wrong size", callWithArg({0xd8, FrameCodec::kEndpointTag, 0x43, 1, 2, 3})},
        {"indefinite array", callWithArg({0x9f, 0x01, 0xff})},
        {"integer above int64", callWithArg({0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"string longer than payload", callWithArg({0x7a, 0x7f, 0xff, 0xff, 0xff, 'x'})},
        {"array count beyond payload", callWithArg({0x9b, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"integer map key", callWithArg({0xa1, 0x01, 0x02})},
        {"nesting too deep", callWithArg(deep)},
        {"more values than a frame may hold", callWithArg(many)},
        {"trailing bytes", [&] { auto p = callWithArg({0x01}); p.push_back(0x00); return p; }()},
        {"unknown kind", {0xa2, 0x64, 'k', 'i', 'n', 'd', 0x63, 'b', 'a', 'd', 0x62, 'i', 'd', 0x01}},
        {"call without selector",
         {0xa3, 0x64, 'k', 'i', 'n', 'd', 0x64, 'c', 'a', 'l', 'l', 0x62, 'i', 'd', 0x01, 0x64, 'a', 'r', 'g', 's', 0x80}},
        {"reply without id", {0xa2, 0x64, 'k', 'i', 'n', 'd', 0x65, 'r', 'e', 'p', 'l', 'y', 0x64, 'a', 'r', 'g', 's', 0x80}},
        {"negative id",
         {0xa3, 0x64, 'k', 'i', 'n', 'd', 0x65, 'r', 'e', 'p', 'l', 'y', 0x62, 'i', 'd', 0x20, 0x64, 'a', 'r', 'g', 's', 0x80}},
    };
    for (const Row& row : rows) {
        Message out;
        // Fresh for each row, so a reason left by an earlier row cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(decodes(row.payload, out, error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }
    // The base of the spliced rows is itself valid, so the rows fail for the
    // reason they name.
    Message out;
    std::string error;
    EXPECT_TRUE(decodes(callWithArg({0x01}), out, error)) << error;
}

TEST(XpcFrameCodec, FrameLimitHoldsOnBothSides)
{
    std::vector<uint8_t> frame;
    std::string error;
    // The data alone already fills the limit; the map, selector and id around it take the frame
    // over. A refused encode must leave no partial frame behind.
    EXPECT_FALSE(FrameCodec::encode(callOf({Value(Bytes(FrameCodec::kMaxFrameSize, 1))}), frame, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(frame.empty());

    FrameReader reader;
    const uint32_t tooBig = FrameCodec::kMaxFrameSize + 1;
    const uint8_t header[4] = {uint8_t(tooBig >> 24), uint8_t(tooBig >> 16), uint8_t(tooBig >> 8), uint8_t(tooBig)};
    // Only the header arrives, so the reader has to refuse on the announced length, without
    // waiting for a payload.
    reader.append(header, sizeof(header));
    std::vector<uint8_t> payload;
    EXPECT_EQ(reader.next(payload), FrameReader::Status::TooLarge);
}

TEST(XpcFrameCodec, ReaderReassemblesFramesSplitAnywhere)
{
    std::vector<uint8_t> stream;
    std::vector<Message> sent;
    for (int i = 0; i < 5; ++i) {
        Message m = callOf({Value(i), Value(std::string(static_cast<size_t>(i) * 100, 'x'))});
        m.id = static_cast<uint64_t>(i + 1);
        std::vector<uint8_t> frame;
        std::string error;
        ASSERT_TRUE(FrameCodec::encode(m, frame, error));
        stream.insert(stream.end(), frame.begin(), frame.end());
        sent.push_back(m);
    }
    // Chunks of 1 and 3 bytes cut through the four-byte header itself, 64 cuts through payloads,
    // and the full size delivers all five frames in one append.
    for (size_t chunk : {size_t(1), size_t(3), size_t(64), stream.size()}) {
        FrameReader reader;
        std::vector<uint64_t> ids;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            reader.append(stream.data() + pos, std::min(chunk, stream.size() - pos));
            std::vector<uint8_t> payload;
            // One append may complete several frames or none, so the reader is drained until it
            // has no whole frame left.
            while (reader.next(payload) == FrameReader::Status::Frame) {
                Message out;
                std::string error;
                ASSERT_TRUE(FrameCodec::decodePayload(payload.data(), payload.size(), out, error)) << error;
                // ids.size() is the number of frames received so far, hence the index of this one
                // in sent.
                EXPECT_EQ(out.args, sent[ids.size()].args);
                ids.push_back(out.id);
            }
        }
        EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4, 5})) << "chunk " << chunk;
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

// Random and mutated payloads: each either decodes into a message that
// encodes again, or is refused with a reason. A crash or a hang fails the run.
TEST(XpcFrameCodec, FuzzedPayloadsNeverCrash)
{
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(20240611u);
    Endpoint::Name name{};
    const std::vector<uint8_t> seed = payloadOf(callOf(
        {Value(ValueMap{{"a", Value(ValueList{Value(1), Value("x"), Value(Bytes{1, 2})})}}), Value(Endpoint(name)),
         Value(-5), Value(true), Value()}));
    size_t accepted = 0;
    size_t refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> p;
        // A quarter of the rounds use 0 to 63 random bytes; the others make one to four edits to a
        // valid payload, which gets them deeper into the decoder.
        if (round % 4 == 0) {
            p.resize(rng() % 64);
            for (auto& b : p)
                b = static_cast<uint8_t>(rng());
        } else {
            p = seed;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = rng() % p.size();
                switch (rng() % 3) {
                case 0: p[at] = static_cast<uint8_t>(rng()); break;
                case 1: p.erase(p.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: p.insert(p.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
                }
                // The next edit takes a remainder by p.size(), which must not be zero.
                if (p.empty())
                    p.push_back(0);
            }
        }
        Message out;
        std::string error;
        if (FrameCodec::decodePayload(p.data(), p.size(), out, error)) {
            ++accepted;
            std::vector<uint8_t> again;
            // Whatever the decoder accepts must be within what the encoder can write; the bytes
            // may differ from the mutated input.
            EXPECT_TRUE(FrameCodec::encode(out, again, error)) << error;
        } else {
            ++refused;
            EXPECT_FALSE(error.empty());
        }
    }
    // Both counts must be above zero, or one branch of the loop was never tested.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(accepted, 0u);  // mutations of the seed that stay valid
}
