/*
 * Builds the call table: one method, an array in, an integer and a string out.
 */
#include "platform/launchd/LaunchdProtocol.h"

namespace OM {
namespace Launchd {

Xpc::Interface interface()
{
    Xpc::Interface table("OmVpnLaunchd");
    table.method(kRunSelector, {Xpc::Arg::Array}, {Xpc::Arg::Int, Xpc::Arg::String});
    return table;
}

} // namespace Launchd
} // namespace OM
