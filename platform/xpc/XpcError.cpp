/*
 * Spells out an ErrorCode as its enumerator's name, handing back string literals that the caller
 * must not free.
 */
#include "platform/xpc/XpcError.h"

namespace OM {
namespace Xpc {

const char* errorCodeName(ErrorCode code)
{
    switch (code) {
    case ErrorCode::None: return "None";
    case ErrorCode::Interrupted: return "Interrupted";
    case ErrorCode::Invalid: return "Invalid";
    case ErrorCode::UnknownSelector: return "UnknownSelector";
    case ErrorCode::BadArguments: return "BadArguments";
    case ErrorCode::BadReply: return "BadReply";
    case ErrorCode::TimedOut: return "TimedOut";
    case ErrorCode::PeerRejected: return "PeerRejected";
    case ErrorCode::MessageTooLarge: return "MessageTooLarge";
    case ErrorCode::NoReply: return "NoReply";
    }
    // Reached by a value outside the enum, such as 10 cast to ErrorCode, since the switch has no
    // default.
    return "Unknown";
}

}  // namespace Xpc
}  // namespace OM
