/*
 * Turns a Message into one length-prefixed CBOR frame, and a received payload back into a Message.
 * Encoding walks the same values twice: valueSize() and its helpers add up the exact byte count,
 * then Writer fills a buffer of just that size without bounds checks, so the two passes must agree
 * on every byte. With splicing, large byte strings count towards the announced length but stay out
 * of the buffer. Decoding runs through Reader, which holds each length against the bytes left, and
 * decodePayload() then checks the fields the message kind calls for.
 */
#include "platform/xpc/XpcFrameCodec.h"

#include <cstring>
#include <limits>

namespace OM {
namespace Xpc {

namespace {

constexpr size_t kMaxSelectorSize = 1024;
// Values in one frame. A frame of one-byte items would otherwise decode
// into tens of times its size; this keeps a full frame's values within
// about 64 MiB, far above any message the system sends.
constexpr size_t kMaxValues = size_t(1) << 20;

// CBOR major types and the simple values we use.
enum Major : uint8_t { kUnsigned = 0, kNegative = 1, kByteString = 2, kTextString = 3, kArray = 4, kMap = 5, kTag = 6, kSimple = 7 };
// Whole initial bytes: major type 7 in the top three bits, then 20, 21 or 22. Writer emits them
// with byte(), and Reader compares them with the full initial byte.
constexpr uint8_t kFalse = 0xf4;
constexpr uint8_t kTrue = 0xf5;
constexpr uint8_t kNull = 0xf6;

// The wire spelling of a kind. It has to match the table in kindFromText(), or the receiver
// refuses the frame; the empty fallback matches no entry there.
const char* kindText(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Call: return "call";
    case MessageKind::OneWay: return "one-way";
    case MessageKind::Reply: return "reply";
    case MessageKind::Error: return "error";
    case MessageKind::Hello: return "hello";
    }
    return "";
}

// The text is not NUL-terminated, so the length is compared first; that also keeps memcmp inside
// both strings. On no match, kind is left as it was.
bool kindFromText(const uint8_t* text, size_t size, MessageKind& kind)
{
    static const std::pair<const char*, MessageKind> kinds[] = {
        {"call", MessageKind::Call},
        {"one-way", MessageKind::OneWay},
        {"reply", MessageKind::Reply},
        {"error", MessageKind::Error},
        {"hello", MessageKind::Hello},
    };
    for (const auto& k : kinds) {
        if (std::strlen(k.first) == size && std::memcmp(k.first, text, size) == 0) {
            kind = k.second;
            return true;
        }
    }
    return false;
}

// ---- encoding -------------------------------------------------------------

size_t headSize(uint64_t arg)
{
    // An argument below 24 fits in the initial byte; larger ones add 1, 2, 4 or 8 bytes. So 23
    // takes 1 byte, 24 takes 2, 256 takes 3 and 65536 takes 5.
    return arg < 24 ? 1 : arg <= 0xff ? 2 : arg <= 0xffff ? 3 : arg <= 0xffffffffu ? 5 : 9;
}

size_t textSize(size_t length)
{
    return headSize(length) + length;
}

// The measuring twin of Writer::value(): a change to how a kind is written needs the same change
// here, or Writer runs past the buffer or leaves part of it unwritten.
size_t valueSize(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool: return 1;
    case ValueKind::Int: {
        // CBOR stores a negative i as -1 - i, so -500 is measured as 499 (3 bytes). Unlike
        // negating, this cannot overflow for the smallest int64, which becomes the largest.
        const int64_t i = value.asInt();
        return headSize(i >= 0 ? static_cast<uint64_t>(i) : static_cast<uint64_t>(-1 - i));
    }
    case ValueKind::String: return textSize(value.asString().size());
    case ValueKind::Bytes: return textSize(value.asBytes().size());
    case ValueKind::Array: {
        size_t size = headSize(value.asArray().size());
        for (const Value& v : value.asArray())
            size += valueSize(v);
        return size;
    }
    case ValueKind::Map: {
        size_t size = headSize(value.asMap().size());
        for (const auto& kv : value.asMap())
            size += textSize(kv.first.size()) + valueSize(kv.second);
        return size;
    }
    // Two bytes of tag head, one byte of string head and the 16-byte name: 19 in all.
    case ValueKind::Endpoint: return 2 + textSize(Endpoint::kNameSize);
    }
    return 1;
}

// What splicing leaves out of the buffer: the large byte strings.
size_t splicedSize(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Bytes:
        // Must be the same test as in Writer::value(). Only the content is counted, because the
        // string's head is still written into the buffer.
        return value.asBytes().size() >= FrameCodec::kSpliceMin ? value.asBytes().size() : 0;
    case ValueKind::Array: {
        size_t size = 0;
        for (const Value& v : value.asArray())
            size += splicedSize(v);
        return size;
    }
    case ValueKind::Map: {
        size_t size = 0;
        for (const auto& kv : value.asMap())
            size += splicedSize(kv.second);
        return size;
    }
    default: return 0;
    }
}

// Writes items at a moving pointer and trusts the caller to have sized the buffer with the
// functions above.
class Writer {
public:
    // Without splices, every byte string is copied in. With them, base must be the start of the
    // frame, header included, because splice offsets are taken from it.
    explicit Writer(uint8_t* at, std::vector<FrameCodec::Splice>* splices = nullptr, const uint8_t* base = nullptr)
        : p_(at), splices_(splices), base_(base) {}
    uint8_t* position() const { return p_; }

    // The major type goes in the top three bits; the low five hold a small argument, or 24 to 27
    // to announce 1, 2, 4 or 8 bytes. A byte string of 20000 gets 0x59 0x4e 0x20.
    void head(uint8_t major, uint64_t arg)
    {
        const uint8_t m = static_cast<uint8_t>(major << 5);
        if (arg < 24) {
            *p_++ = static_cast<uint8_t>(m | arg);
        } else if (arg <= 0xff) {
            *p_++ = m | 24;
            *p_++ = static_cast<uint8_t>(arg);
        } else if (arg <= 0xffff) {
            *p_++ = m | 25;
            bigEndian(arg, 2);
        } else if (arg <= 0xffffffffu) {
            *p_++ = m | 26;
            bigEndian(arg, 4);
        } else {
            *p_++ = m | 27;
            bigEndian(arg, 8);
        }
    }
    void raw(uint8_t major, const void* data, size_t size)
    {
        head(major, size);
        // An empty container's data() may be null, which memcpy does not allow even for zero
        // bytes.
        if (size)
            std::memcpy(p_, data, size);
        p_ += size;
    }
    void text(const std::string& s) { raw(kTextString, s.data(), s.size()); }
    void text(const char* s) { raw(kTextString, s, std::strlen(s)); }
    void byte(uint8_t b) { *p_++ = b; }

    void value(const Value& v)
    {
        switch (v.kind()) {
        case ValueKind::Null: byte(kNull); return;
        case ValueKind::Bool: byte(v.asBool() ? kTrue : kFalse); return;
        case ValueKind::Int: {
            const int64_t i = v.asInt();
            if (i >= 0)
                head(kUnsigned, static_cast<uint64_t>(i));
            else
                head(kNegative, static_cast<uint64_t>(-1 - i));
            return;
        }
        case ValueKind::String: text(v.asString()); return;
        case ValueKind::Bytes:
            if (splices_ && v.asBytes().size() >= FrameCodec::kSpliceMin) {
                head(kByteString, v.asBytes().size());
                // p_ does not move past the content, so the next item's head lands right at this
                // offset. Offsets therefore count buffer bytes only, not the content of earlier
                // splices.
                splices_->push_back({static_cast<size_t>(p_ - base_), v.asBytes().data(), v.asBytes().size()});
                return;
            }
            raw(kByteString, v.asBytes().data(), v.asBytes().size());
            return;
        case ValueKind::Array:
            head(kArray, v.asArray().size());
            for (const Value& item : v.asArray())
                value(item);
            return;
        case ValueKind::Map:
            head(kMap, v.asMap().size());
            for (const auto& kv : v.asMap()) {
                text(kv.first);
                value(kv.second);
            }
            return;
        case ValueKind::Endpoint:
            byte(static_cast<uint8_t>(kTag << 5 | 24));
            byte(FrameCodec::kEndpointTag);
            raw(kByteString, v.asEndpoint().name().data(), Endpoint::kNameSize);
            return;
        }
    }

private:
    // Most significant byte first: 500 in two bytes becomes 0x01 0xf4.
    void bigEndian(uint64_t arg, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            *p_++ = static_cast<uint8_t>(arg >> (8 * i));
    }
    uint8_t* p_;
    std::vector<FrameCodec::Splice>* splices_;
    const uint8_t* base_;
};

// ---- decoding -------------------------------------------------------------

// Reads one item at a time, refusing what we never send before building
// anything from it: lengths beyond the payload, indefinite lengths, floats,
// unknown tags and simple values, integers outside int64, non-text map keys
// and nesting deeper than kMaxDepth.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool atEnd() const { return p_ == end_; }
    const std::string& error() const { return error_; }
    // Keeps the first reason, so an outer level cannot overwrite the precise one. It returns false
    // so that callers can fail in one statement.
    bool fail(const char* why)
    {
        if (error_.empty())
            error_ = why;
        return false;
    }

    // The head of the next item: its major type and argument.
    bool head(uint8_t& major, uint64_t& arg)
    {
        if (p_ >= end_)
            return fail("truncated payload");
        const uint8_t initial = *p_++;
        // Kept for value(), which needs the exact byte to tell tags and simple values apart after
        // the head has been split up.
        initial_ = initial;
        major = initial >> 5;
        const uint8_t info = initial & 0x1f;
        if (info < 24) {
            arg = info;
            return true;
        }
        // 28 to 30 are reserved and 31 means indefinite length; refusing them here also keeps the
        // shift below within 8 bytes.
        if (info > 27)
            return fail("indefinite or reserved length");
        // 24, 25, 26 and 27 give 1, 2, 4 and 8 bytes. With 0x19 0x01 0xf4, info is 25, n is 2 and
        // arg becomes 500.
        const size_t n = size_t(1) << (info - 24);
        if (static_cast<size_t>(end_ - p_) < n)
            return fail("truncated payload");
        arg = 0;
        for (size_t i = 0; i < n; ++i)
            arg = (arg << 8) | *p_++;
        return true;
    }

    // The bytes of a string whose head has been read.
    bool body(uint64_t length, const uint8_t*& data)
    {
        // Compares against the bytes left instead of computing p_ + length, which a huge length
        // could push out of range. The returned pointer aims into the payload and copies nothing.
        if (length > static_cast<uint64_t>(end_ - p_))
            return fail("length beyond payload");
        data = p_;
        p_ += length;
        return true;
    }

    bool text(std::string& out)
    {
        uint8_t major;
        uint64_t length;
        const uint8_t* data;
        if (!head(major, length))
            return false;
        if (major != kTextString)
            return fail("map key is not text");
        if (!body(length, data))
            return false;
        out.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }

    bool value(Value& out, size_t depth)
    {
        uint8_t major;
        uint64_t arg;
        if (!head(major, arg))
            return false;
        // Copied at once, because reading nested items overwrites initial_.
        const uint8_t initial = initial_;
        const uint64_t left = static_cast<uint64_t>(end_ - p_);
        // Each value costs far more decoded than its one byte on the wire.
        if (++values_ > kMaxValues)
            return fail("too many values");
        switch (major) {
        case kUnsigned:
        case kNegative:
            // The one bound serves both signs: the largest allowed argument gives INT64_MAX when
            // unsigned and -1 - INT64_MAX, the smallest int64, when negative.
            if (arg > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return fail("integer out of range");
            out = major == kUnsigned ? Value(static_cast<long long>(arg)) : Value(-1LL - static_cast<long long>(arg));
            return true;
        case kByteString: {
            const uint8_t* data;
            if (!body(arg, data))
                return false;
            out = Value(Bytes(data, data + arg));
            return true;
        }
        case kTextString: {
            const uint8_t* data;
            if (!body(arg, data))
                return false;
            out = Value(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(arg)));
            return true;
        }
        case kArray: {
            // Every item takes at least one byte: a count beyond the payload
            // is refused before anything is reserved for it.
            if (arg > left)
                return fail("length beyond payload");
            // The payload map's fields are read at depth 1, so with a limit of 32 a container may
            // sit at depths 1 to 31, and only plain values at 32. This bounds the recursion.
            if (depth >= FrameCodec::kMaxDepth)
                return fail("nesting too deep");
            ValueList list(static_cast<size_t>(arg));
            for (Value& item : list) {
                if (!value(item, depth + 1))
                    return false;
            }
            out = Value(std::move(list));
            return true;
        }
        case kMap: {
            // An entry takes at least two bytes, one for its key and one for its value: 5 bytes
            // left allow at most 2 entries.
            if (arg > left / 2)
                return fail("length beyond payload");
            if (depth >= FrameCodec::kMaxDepth)
                return fail("nesting too deep");
            ValueMap map;
            std::string key;
            for (uint64_t i = 0; i < arg; ++i) {
                Value item;
                if (!text(key) || !value(item, depth + 1))
                    return false;
                map[key] = std::move(item);  // a repeated key: the last one counts
            }
            out = Value(std::move(map));
            return true;
        }
        case kTag: {
            const uint8_t* data = nullptr;
            if (initial != (kTag << 5 | 24) || arg != FrameCodec::kEndpointTag)
                return fail("unknown tag");
            // The size test must come first, as it makes reading *p_ valid. The string head has to
            // be the single byte 0x50, a byte string of exactly 16.
            if (left < 1 + Endpoint::kNameSize || *p_ != (kByteString << 5 | Endpoint::kNameSize))
                return fail("malformed endpoint");
            ++p_;
            if (!body(Endpoint::kNameSize, data))
                return false;
            Endpoint::Name name{};
            std::memcpy(name.data(), data, name.size());
            out = Value(Endpoint(name));
            return true;
        }
        default:  // simple values and floats
            // Matches the whole initial byte, so floats and the longer encodings of simple values
            // end in the refusal.
            switch (initial) {
            case kFalse: out = Value(false); return true;
            case kTrue: out = Value(true); return true;
            case kNull: out = Value(); return true;
            default: return fail("unsupported simple value");
            }
        }
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint8_t initial_ = 0;
    size_t values_ = 0;
    std::string error_;
};

}  // namespace

bool FrameCodec::encode(const Message& message, std::vector<uint8_t>& frame, std::string& error)
{
    return encodeFrame(message, frame, nullptr, error);
}

bool FrameCodec::encode(const Message& message, std::vector<uint8_t>& frame, std::vector<Splice>& splices,
                        std::string& error)
{
    // Cleared before anything can fail, so a refused message leaves no splices behind from an
    // earlier call.
    splices.clear();
    return encodeFrame(message, frame, &splices, error);
}

bool FrameCodec::encodeFrame(const Message& message, std::vector<uint8_t>& frame, std::vector<Splice>* splices,
                             std::string& error)
{
    // These choices drive both the size count and the writing below, and decodePayload() demands
    // the same fields for each kind.
    const bool hasId = message.kind != MessageKind::OneWay && message.kind != MessageKind::Hello;
    const bool hasSelector = message.kind == MessageKind::Call || message.kind == MessageKind::OneWay;
    const bool isError = message.kind == MessageKind::Error;
    const int64_t code = static_cast<int64_t>(message.errorCode);

    // Keys in sorted order, as every encoder of this format has written them.
    size_t fields = 1;  // kind
    // The literal lengths in this block are those of the keys: 4 for "kind", "args" and "code", 7
    // for "message", 2 for "id", 8 for "selector". Renaming a key means changing its number too.
    size_t payload = textSize(4) + textSize(std::strlen(kindText(message.kind)));
    if (isError) {
        fields += 2;
        payload += textSize(4) + headSize(static_cast<uint64_t>(code < 0 ? -1 - code : code));
        payload += textSize(7) + textSize(message.errorText.size());
    } else {
        fields += 1;
        payload += textSize(4) + headSize(message.args.size());
        for (const Value& v : message.args)
            payload += valueSize(v);
    }
    if (hasId) {
        ++fields;
        payload += textSize(2) + headSize(message.id);
    }
    if (hasSelector) {
        ++fields;
        payload += textSize(8) + textSize(message.selector.size());
    }
    // Added last, since the map's head depends on the final field count. The limit covers the
    // payload alone, without the 4 header bytes.
    payload += headSize(fields);
    if (payload > kMaxFrameSize) {
        error = "message of " + std::to_string(payload) + " bytes exceeds the frame limit";
        frame.clear();
        return false;
    }

    size_t spliced = 0;
    if (splices && !isError) {
        for (const Value& v : message.args)
            spliced += splicedSize(v);
    }
    // A reply with id 1 and one 20000-byte string has a payload of 20025 bytes; spliced, the
    // buffer holds 4 + 20025 - 20000 = 29, and the splice sits at offset 14.
    frame.resize(kHeaderSize + payload - spliced);
    // The header announces the full payload, spliced bytes included, because the receiver sees one
    // continuous frame.
    for (size_t i = 0; i < kHeaderSize; ++i)
        frame[i] = static_cast<uint8_t>(payload >> (8 * (kHeaderSize - 1 - i)));
    Writer w(frame.data() + kHeaderSize, splices, frame.data());
    w.head(kMap, fields);
    if (!isError) {
        w.text("args");
        w.head(kArray, message.args.size());
        for (const Value& v : message.args)
            w.value(v);
    } else {
        w.text("code");
        w.value(Value(static_cast<long long>(code)));
    }
    if (hasId) {
        w.text("id");
        w.head(kUnsigned, message.id);
    }
    w.text("kind");
    w.text(kindText(message.kind));
    if (isError) {
        w.text("message");
        w.text(message.errorText);
    }
    if (hasSelector) {
        w.text("selector");
        w.text(message.selector);
    }
    return true;
}

// Needs four readable bytes and does not apply the frame limit. Widening before the shift keeps a
// first byte of 0x80 or more out of the sign bit; 00 00 4e 39 reads as 20025.
uint32_t FrameCodec::readHeader(const uint8_t* header)
{
    return (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
           uint32_t(header[3]);
}

bool FrameCodec::decodePayload(const uint8_t* data, size_t size, Message& message, std::string& error)
{
    if (size > kMaxFrameSize) {
        error = "frame too large";
        return false;
    }
    Reader r(data, size);
    uint8_t major;
    uint64_t count;
    if (!r.head(major, count) || major != kMap) {
        error = r.error().empty() ? "payload is not a map" : r.error();
        return false;
    }
    // The same two-bytes-per-entry bound as for nested maps, applied before the loop starts.
    if (count > size / 2) {
        error = "length beyond payload";
        return false;
    }

    // Every field is read whole (so a malformed value anywhere refuses the
    // frame); the meaning is checked once the map is complete.
    Value kind, id, selector, args, code, text;
    std::string key;
    for (uint64_t i = 0; i < count; ++i) {
        Value item;
        if (!r.text(key) || !r.value(item, 1)) {
            error = r.error();
            return false;
        }
        // A field with an unfamiliar key is still decoded and counted, then dropped, so extra
        // fields do not refuse the frame.
        Value* slot = key == "kind" ? &kind : key == "id" ? &id : key == "selector" ? &selector
                    : key == "args" ? &args : key == "code" ? &code : key == "message" ? &text : nullptr;
        if (slot)
            *slot = std::move(item);  // a repeated key: the last one counts
    }
    // The map must fill the payload exactly; anything after it refuses the frame.
    if (!r.atEnd()) {
        error = "trailing bytes";
        return false;
    }

    // Built apart and moved into message only at the end, so a refused payload leaves the caller's
    // message as it was.
    Message out;
    const std::string& kindName = kind.asString();
    if (kind.kind() != ValueKind::String ||
        !kindFromText(reinterpret_cast<const uint8_t*>(kindName.data()), kindName.size(), out.kind)) {
        error = "missing or unknown kind";
        return false;
    }
    // Mirrors hasId in encodeFrame(). An id on a one-way or hello is ignored. The sign is checked
    // before the cast, which would turn -1 into a huge id.
    if (out.kind != MessageKind::OneWay && out.kind != MessageKind::Hello) {
        if (id.kind() != ValueKind::Int || id.asInt() < 0) {
            error = "missing call id";
            return false;
        }
        out.id = static_cast<uint64_t>(id.asInt());
    }
    if (out.kind == MessageKind::Call || out.kind == MessageKind::OneWay) {
        // Accepts 1 to kMaxSelectorSize bytes; whether the selector exists is not decided here.
        if (selector.kind() != ValueKind::String || selector.asString().empty() ||
            selector.asString().size() > kMaxSelectorSize) {
            error = "missing or invalid selector";
            return false;
        }
        out.selector = selector.asString();
    }
    if (out.kind == MessageKind::Error) {
        if (code.kind() != ValueKind::Int) {
            error = "error without code";
            return false;
        }
        // Codes 1 to 9 pass through, while 0, negatives and 10 become Invalid. Zero must not pass,
        // as Error treats None as no failure. A code added after NoReply needs this bound moved.
        const int64_t c = code.asInt();
        // A code we do not know still fails the call, as a generic one.
        out.errorCode = (c <= 0 || c > static_cast<int64_t>(ErrorCode::NoReply)) ? ErrorCode::Invalid
                                                                                  : static_cast<ErrorCode>(c);
        if (text.kind() == ValueKind::String)
            out.errorText = text.asString();
    } else {
        // Required for every kind but error, even when empty; encodeFrame() writes an empty array
        // in that case.
        if (args.kind() != ValueKind::Array) {
            error = "missing arguments";
            return false;
        }
        out.args = args.takeArray();
    }
    message = std::move(out);
    return true;
}

}  // namespace Xpc
}  // namespace OM
