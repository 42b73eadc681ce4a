// Message: one frame's content on a connection.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xpc/XpcError.h"
#include "platform/xpc/XpcValue.h"

namespace OM {
namespace Xpc {

// Hello: the first frame of every connection, sent by the listener once it
// admitted the peer; a client writes nothing before it arrives.
enum class MessageKind : uint8_t { Call, OneWay, Reply, Error, Hello };

struct Message {
    MessageKind kind = MessageKind::Call;
    uint64_t id = 0;           // pairs a call with its reply or error; 0 for one-way and hello
    std::string selector;      // call and one-way only
    ValueList args;            // call, one-way and reply (empty in a hello)
    ErrorCode errorCode = ErrorCode::None;  // error only
    std::string errorText;     // error only
};

}  // namespace Xpc
}  // namespace OM
