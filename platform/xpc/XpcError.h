// The failures a cross-process call can end with.
//
// An error reaches the caller's error handler (or a synchronous call's result)
// instead of the reply; exactly one of the two is delivered for every call
// that expects a reply.
#pragma once

#include <string>

namespace OM {
namespace Xpc {

enum class ErrorCode : int {
    None = 0,
    Interrupted = 1,      // the peer went away while the call was outstanding
    Invalid = 2,          // the connection was invalidated or never came up
    UnknownSelector = 3,  // the peer exports no such method
    BadArguments = 4,     // arguments do not match the method's signature
    BadReply = 5,         // the reply does not match the declared reply types
    TimedOut = 6,         // a synchronous call outlived its time limit
    PeerRejected = 7,     // the process behind the socket failed our check
    MessageTooLarge = 8,  // the encoded message exceeds the frame limit
    NoReply = 9,          // the peer's handler dropped the call without replying
};

struct Error {
    ErrorCode code = ErrorCode::None;
    std::string message;

    explicit operator bool() const { return code != ErrorCode::None; }
};

const char* errorCodeName(ErrorCode code);

}  // namespace Xpc
}  // namespace OM
