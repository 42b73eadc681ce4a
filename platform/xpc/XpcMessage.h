// Message: one frame's content on a connection.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xpc/XpcError.h"
#include "platform/xpc/XpcValue.h"

namespace OM {
namespace Xpc {

enum class MessageKind : uint8_t { Call, OneWay, Reply, Error };

struct Message {
    MessageKind kind = MessageKind::Call;
    uint64_t id = 0;           // pairs a call with its reply or error; 0 for one-way
    std::string selector;      // call and one-way only
    ValueList args;            // call, one-way and reply
    ErrorCode errorCode = ErrorCode::None;  // error only
    std::string errorText;     // error only
};

}  // namespace Xpc
}  // namespace OM
