#include "platform/xpc/XpcFrameCodec.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace OM {
namespace Xpc {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxSelectorSize = 1024;

const char* kindText(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Call: return "call";
    case MessageKind::OneWay: return "one-way";
    case MessageKind::Reply: return "reply";
    case MessageKind::Error: return "error";
    }
    return "";
}

bool kindFromText(const std::string& text, MessageKind& kind)
{
    static const std::pair<const char*, MessageKind> kinds[] = {
        {"call", MessageKind::Call},
        {"one-way", MessageKind::OneWay},
        {"reply", MessageKind::Reply},
        {"error", MessageKind::Error},
    };
    for (const auto& k : kinds) {
        if (text == k.first) {
            kind = k.second;
            return true;
        }
    }
    return false;
}

json toJson(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Null: return nullptr;
    case ValueKind::Bool: return value.asBool();
    case ValueKind::Int: return value.asInt();
    case ValueKind::String: return value.asString();
    case ValueKind::Bytes: return json::binary(value.asBytes());
    case ValueKind::Array: {
        json out = json::array();
        for (const Value& v : value.asArray())
            out.push_back(toJson(v));
        return out;
    }
    case ValueKind::Map: {
        json out = json::object();
        for (const auto& kv : value.asMap())
            out[kv.first] = toJson(kv.second);
        return out;
    }
    case ValueKind::Endpoint: {
        const Endpoint::Name& name = value.asEndpoint().name();
        return json::binary(std::vector<uint8_t>(name.begin(), name.end()), FrameCodec::kEndpointTag);
    }
    }
    return nullptr;
}

// The scan below has already limited depth, kinds and integer ranges; this
// conversion still refuses what it does not know instead of guessing.
bool fromJson(const json& j, Value& out, std::string& error)
{
    switch (j.type()) {
    case json::value_t::null: out = Value(); return true;
    case json::value_t::boolean: out = Value(j.get<bool>()); return true;
    case json::value_t::number_integer: out = Value(static_cast<long long>(j.get<int64_t>())); return true;
    case json::value_t::number_unsigned: {
        uint64_t u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            error = "integer out of range";
            return false;
        }
        out = Value(static_cast<long long>(u));
        return true;
    }
    case json::value_t::string: out = Value(j.get<std::string>()); return true;
    case json::value_t::binary: {
        const json::binary_t& bin = j.get_binary();
        if (!bin.has_subtype()) {
            out = Value(Bytes(bin.begin(), bin.end()));
            return true;
        }
        if (bin.subtype() != FrameCodec::kEndpointTag || bin.size() != Endpoint::kNameSize) {
            error = "unknown tagged value";
            return false;
        }
        Endpoint::Name name{};
        std::copy(bin.begin(), bin.end(), name.begin());
        out = Value(Endpoint(name));
        return true;
    }
    case json::value_t::array: {
        ValueList list;
        list.reserve(j.size());
        for (const json& item : j) {
            Value v;
            if (!fromJson(item, v, error))
                return false;
            list.push_back(std::move(v));
        }
        out = Value(std::move(list));
        return true;
    }
    case json::value_t::object: {
        ValueMap map;
        for (auto it = j.begin(); it != j.end(); ++it) {
            Value v;
            if (!fromJson(it.value(), v, error))
                return false;
            map.emplace(it.key(), std::move(v));
        }
        out = Value(std::move(map));
        return true;
    }
    default:
        error = "unsupported value kind";
        return false;
    }
}

// Walks the CBOR item structure without recursion, so that a hostile payload
// (deep nesting, lengths beyond the buffer, kinds we never send) is refused
// before the recursive JSON reader sees it.
bool scanCbor(const uint8_t* data, size_t size, std::string& error)
{
    struct Open {
        uint64_t remaining;  // items left; for maps keys and values counted separately
        bool isMap;
    };
    std::vector<Open> stack;
    size_t pos = 0;
    auto fail = [&](const char* why) {
        error = why;
        return false;
    };

    for (;;) {
        if (pos >= size)
            return fail("truncated payload");
        const bool wantKey = !stack.empty() && stack.back().isMap && stack.back().remaining % 2 == 0;
        const uint8_t initial = data[pos++];
        const uint8_t major = initial >> 5;
        const uint8_t info = initial & 0x1f;
        uint64_t arg = 0;
        if (info < 24) {
            arg = info;
        } else if (info <= 27) {
            const size_t n = size_t(1) << (info - 24);
            if (size - pos < n)
                return fail("truncated payload");
            for (size_t i = 0; i < n; ++i)
                arg = (arg << 8) | data[pos++];
        } else {
            return fail("indefinite or reserved length");
        }
        if (wantKey && major != 3)
            return fail("map key is not text");

        const uint64_t left = size - pos;
        switch (major) {
        case 0:
        case 1:
            if (arg > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return fail("integer out of range");
            break;
        case 2:
        case 3:
            if (arg > left)
                return fail("length beyond payload");
            pos += static_cast<size_t>(arg);
            break;
        case 4:
        case 5: {
            const uint64_t items = major == 5 ? arg * 2 : arg;
            if (arg > left || items > left)
                return fail("length beyond payload");
            if (items > 0) {
                if (stack.size() >= FrameCodec::kMaxDepth)
                    return fail("nesting too deep");
                stack.push_back({items, major == 5});
                continue;  // the container's items follow
            }
            break;
        }
        case 6:
            if (info != 24 || arg != FrameCodec::kEndpointTag)
                return fail("unknown tag");
            if (left < 1 + Endpoint::kNameSize || data[pos] != (0x40 | Endpoint::kNameSize))
                return fail("malformed endpoint");
            pos += 1 + Endpoint::kNameSize;
            break;
        case 7:
            if (info < 20 || info > 22)
                return fail("unsupported simple value");
            break;
        }

        // One item is complete: close every container it completes.
        for (;;) {
            if (stack.empty()) {
                if (pos != size)
                    return fail("trailing bytes");
                return true;
            }
            if (--stack.back().remaining > 0)
                break;
            stack.pop_back();
        }
    }
}

}  // namespace

bool FrameCodec::encode(const Message& message, std::vector<uint8_t>& frame, std::string& error)
{
    json doc = json::object();
    doc["kind"] = kindText(message.kind);
    if (message.kind != MessageKind::OneWay)
        doc["id"] = message.id;
    if (message.kind == MessageKind::Call || message.kind == MessageKind::OneWay)
        doc["selector"] = message.selector;
    if (message.kind == MessageKind::Error) {
        doc["code"] = static_cast<int>(message.errorCode);
        doc["message"] = message.errorText;
    } else {
        json args = json::array();
        for (const Value& v : message.args)
            args.push_back(toJson(v));
        doc["args"] = std::move(args);
    }

    frame.assign(kHeaderSize, 0);
    json::to_cbor(doc, frame);
    const size_t payload = frame.size() - kHeaderSize;
    if (payload > kMaxFrameSize) {
        error = "message of " + std::to_string(payload) + " bytes exceeds the frame limit";
        frame.clear();
        return false;
    }
    for (size_t i = 0; i < kHeaderSize; ++i)
        frame[i] = static_cast<uint8_t>(payload >> (8 * (kHeaderSize - 1 - i)));
    return true;
}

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
    if (!scanCbor(data, size, error))
        return false;

    json doc;
    try {
        doc = json::from_cbor(data, data + size, true, true, json::cbor_tag_handler_t::store);
    } catch (const json::exception& e) {
        error = std::string("CBOR: ") + e.what();
        return false;
    }
    if (!doc.is_object()) {
        error = "payload is not a map";
        return false;
    }

    Message out;
    auto kind = doc.find("kind");
    if (kind == doc.end() || !kind->is_string() || !kindFromText(kind->get<std::string>(), out.kind)) {
        error = "missing or unknown kind";
        return false;
    }
    if (out.kind != MessageKind::OneWay) {
        auto id = doc.find("id");
        if (id == doc.end() || !id->is_number_unsigned()) {
            error = "missing call id";
            return false;
        }
        out.id = id->get<uint64_t>();
    }
    if (out.kind == MessageKind::Call || out.kind == MessageKind::OneWay) {
        auto sel = doc.find("selector");
        if (sel == doc.end() || !sel->is_string() || sel->get_ref<const std::string&>().empty() ||
            sel->get_ref<const std::string&>().size() > kMaxSelectorSize) {
            error = "missing or invalid selector";
            return false;
        }
        out.selector = sel->get<std::string>();
    }
    if (out.kind == MessageKind::Error) {
        auto code = doc.find("code");
        if (code == doc.end() || !code->is_number_integer()) {
            error = "error without code";
            return false;
        }
        const int64_t c = code->get<int64_t>();
        // A code we do not know still fails the call, as a generic one.
        out.errorCode = (c <= 0 || c > static_cast<int64_t>(ErrorCode::NoReply)) ? ErrorCode::Invalid
                                                                                  : static_cast<ErrorCode>(c);
        auto text = doc.find("message");
        if (text != doc.end() && text->is_string())
            out.errorText = text->get<std::string>();
    } else {
        auto args = doc.find("args");
        if (args == doc.end() || !args->is_array()) {
            error = "missing arguments";
            return false;
        }
        Value list;
        if (!fromJson(*args, list, error))
            return false;
        out.args = list.asArray();
    }
    message = std::move(out);
    return true;
}

void FrameReader::append(const uint8_t* data, size_t size)
{
    // Drop what has been handed out before growing, so the buffer stays
    // bounded by one frame plus one read.
    if (consumed_ > 0 && consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ > 65536) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Status FrameReader::next(std::vector<uint8_t>& payload)
{
    const size_t avail = buffer_.size() - consumed_;
    if (avail < FrameCodec::kHeaderSize)
        return Status::NeedMore;
    const uint32_t length = FrameCodec::readHeader(buffer_.data() + consumed_);
    if (length > FrameCodec::kMaxFrameSize)
        return Status::TooLarge;
    if (avail - FrameCodec::kHeaderSize < length)
        return Status::NeedMore;
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_ + FrameCodec::kHeaderSize);
    payload.assign(begin, begin + length);
    consumed_ += FrameCodec::kHeaderSize + length;
    return Status::Frame;
}

}  // namespace Xpc
}  // namespace OM
