// FrameCodec: the byte format of a connection.
//
// A frame is a 4-byte big-endian payload length followed by the payload, a
// CBOR map:
//   "kind"     "call" | "one-way" | "reply" | "error" | "hello"
//   "id"       unsigned integer (call, reply, error)
//   "selector" text (call, one-way)
//   "args"     array of values (call, one-way, reply; empty in a hello)
//   "code", "message"  integer and text (error)
// Values map onto CBOR directly; an endpoint is a 16-byte byte string under
// the tag kEndpointTag. Everything else (floats, other tags, indefinite
// lengths, non-text map keys, nesting deeper than kMaxDepth) is refused, so
// the decoder's answer is the same whatever a hostile peer sends. Payloads
// above kMaxFrameSize are refused on both sides: the sender gets an error, the
// receiver closes the connection.
//
// The encoder measures the message first and writes it straight into one
// buffer that already holds the header (or, splicing, all of it but the large
// byte strings, which are written from the values themselves); the decoder builds values straight
// from the received bytes. Neither goes through an intermediate document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xpc/XpcFrameReader.h"
#include "platform/xpc/XpcMessage.h"

namespace OM {
namespace Xpc {

class FrameCodec {
public:
    static constexpr size_t kMaxFrameSize = 16u * 1024u * 1024u;
    static constexpr size_t kHeaderSize = 4;
    static constexpr size_t kMaxDepth = 32;
    static constexpr uint8_t kEndpointTag = 229;

    // Byte strings of at least this size are not copied into the frame by
    // the encoder that splices.
    static constexpr size_t kSpliceMin = 16u * 1024u;
    // Bytes of a value that belong in the frame at `at` (an offset into the
    // encoded buffer): written from where they are, with the buffer around
    // them, in one gathered write.
    struct Splice {
        size_t at;
        const uint8_t* data;
        size_t size;
    };

    // The whole frame (header and payload); false when the payload would
    // exceed the limit.
    static bool encode(const Message& message, std::vector<uint8_t>& frame, std::string& error);
    // The same frame, less the large byte strings, which `splices` names in
    // order (they stay the message's: it must outlive their use).
    static bool encode(const Message& message, std::vector<uint8_t>& frame, std::vector<Splice>& splices,
                       std::string& error);

    // Decodes one payload (without the header).
    static bool decodePayload(const uint8_t* data, size_t size, Message& message, std::string& error);

    // Payload length announced by a 4-byte header.
    static uint32_t readHeader(const uint8_t* header);

private:
    static bool encodeFrame(const Message& message, std::vector<uint8_t>& frame, std::vector<Splice>* splices,
                            std::string& error);
};

}  // namespace Xpc
}  // namespace OM
