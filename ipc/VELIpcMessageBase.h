// VELIpcMessageBase: what every engine-client message shares.
//
// A message serializes itself either as a request (client to engine):
//   {"<request key>": payload, "sentFromUserId": "<uid text>"}
// or as an event (engine to client):
//   {"<event key>": payload}
// in one fixed byte form: the library's compact dump (no whitespace), object
// members in ascending byte order of their names at every level, non-ASCII
// text as raw UTF-8, no framing. A class overrides exactly one of the two
// serializers; the other yields no data (null, length 0), and so does a
// message whose text is not valid UTF-8, so such a message is never sent.
//
// The returned pointer points into the message's own buffer and stays valid
// until the message is serialized again or destroyed; callers copy at once.
// Message objects are not shared between threads.
//
// createFromData is the receiving side's dispatcher: it builds the event
// object named by the first known event key of the document.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Process-wide source of the "sentFromUserId" text. Empty until set; set once
// while the client initializes, before its first request, and only read after.
using VELIpcUserIdProvider = std::function<std::string()>;
void setIpcUserIdProvider(VELIpcUserIdProvider provider);
// The provider's text, or the empty text when none is set.
std::string ipcUserId();

class VELIpcMessageBase {
public:
    VELIpcMessageBase() = default;
    VELIpcMessageBase(const VELIpcMessageBase&) = default;
    VELIpcMessageBase& operator=(const VELIpcMessageBase&) = default;
    virtual ~VELIpcMessageBase() = default;

    virtual const char* serializeAsRequest(size_t& length);
    virtual const char* serializeAsEvent(size_t& length);
    virtual int messageType() const;

    // Empty range: empty pointer. Malformed JSON, or an event whose members do
    // not convert: VELJsonException with the library's text. Valid JSON that is
    // not an object or holds no event key: empty pointer.
    static std::shared_ptr<VELIpcMessageBase> createFromData(const void* data, size_t size);

protected:
    // Empties the buffer and starts a request document carrying the user id.
    std::shared_ptr<nlohmann::json> createRequestDocument();
    static void addSenderUserId(nlohmann::json& document);
    // Dumps the document into the buffer; null and length 0 when it cannot be
    // written (text that is not valid UTF-8), with the buffer left empty.
    const char* storeSerialized(const nlohmann::json& document, size_t& length);
    void clearSerialized() { m_serialized.clear(); }

private:
    std::string m_serialized;
};
