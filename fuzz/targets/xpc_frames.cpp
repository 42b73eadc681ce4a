// A connection's received bytes, as XpcConnectionStream takes them: cut into
// frames by the frame reader (the bytes arriving in reads of the sizes the
// input chooses), each payload decoded by the frame codec. A message the
// codec accepts must encode again and decode to the same message.
//
// Links: platform_xpc
#include "fuzz/support/FuzzInput.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcFrameReader.h"

#include <algorithm>
#include <cstring>

using namespace OM::Xpc;

namespace {

bool sameMessage(const Message& a, const Message& b)
{
    return a.kind == b.kind && a.id == b.id && a.selector == b.selector && a.args == b.args &&
           a.errorCode == b.errorCode && a.errorText == b.errorText;
}

void decodeAndCheck(const uint8_t* payload, size_t size)
{
    Message message;
    std::string error;
    if (!FrameCodec::decodePayload(payload, size, message, error))
        return;
    std::vector<uint8_t> frame;
    OMVPN_FUZZ_CHECK(FrameCodec::encode(message, frame, error));
    OMVPN_FUZZ_CHECK(frame.size() >= FrameCodec::kHeaderSize);
    OMVPN_FUZZ_CHECK(FrameCodec::readHeader(frame.data()) == frame.size() - FrameCodec::kHeaderSize);
    Message again;
    OMVPN_FUZZ_CHECK(FrameCodec::decodePayload(frame.data() + FrameCodec::kHeaderSize,
                                               frame.size() - FrameCodec::kHeaderSize, again, error));
    OMVPN_FUZZ_CHECK(sameMessage(message, again));
}

// A frame announced far beyond the input's bytes is only ever waited for:
// the reader reserves its room and asks for more. Such an input shows
// nothing a shorter announcement does not, while the sanitizers' bookkeeping
// of megabytes per run would slow the fuzzer to a crawl; it is skipped.
bool announcesFarBeyond(const std::string& stream)
{
    size_t offset = 0;
    while (offset + FrameCodec::kHeaderSize <= stream.size()) {
        const size_t length = FrameCodec::readHeader(reinterpret_cast<const uint8_t*>(stream.data() + offset));
        if (length > FrameCodec::kMaxFrameSize)
            return false;
        if (length > stream.size() + 65536)
            return true;
        offset += FrameCodec::kHeaderSize + length;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    omfuzz::FuzzInput input(data, size);
    // The first byte picks the size of the reads (1 to 64 bytes, or all at once).
    const size_t chunk = input.byte() % 65;
    const std::string stream = input.rest();
    if (announcesFarBeyond(stream))
        return 0;
    FrameReader reader;
    size_t offset = 0;
    while (offset < stream.size()) {
        size_t room = 0;
        uint8_t* into = reader.prepare(room);
        OMVPN_FUZZ_CHECK(into != nullptr && room >= 1);
        const size_t want = chunk == 0 ? stream.size() - offset : chunk;
        const size_t count = std::min({room, want, stream.size() - offset});
        std::memcpy(into, stream.data() + offset, count);
        reader.commit(count);
        offset += count;
        while (true) {
            const uint8_t* payload = nullptr;
            size_t payloadSize = 0;
            const FrameReader::Status status = reader.next(payload, payloadSize);
            if (status == FrameReader::Status::TooLarge)
                return 0; // the connection closes here
            if (status == FrameReader::Status::NeedMore)
                break;
            decodeAndCheck(payload, payloadSize);
        }
    }
    reader.shrink();
    return 0;
}
