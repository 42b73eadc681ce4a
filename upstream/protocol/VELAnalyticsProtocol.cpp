/*
 * Builds the table of argument types for the four analytics calls once, on first use, and hands
 * out a reference to it.
 */
#include "upstream/protocol/VELAnalyticsProtocol.h"

namespace VELAnalyticsProtocol {

const OM::Xpc::Interface& interface()
{
    using namespace OM::Xpc;
    static const Interface protocol = [] {
        const ArgType dictionary = Arg::nullable(Arg::Map);
        Interface i("VELAnalyticsProtocol");
        // Argument order must match the signature comments beside the selector constants.
        i.oneWay(kTrackLaunchEvent, {Arg::Bool, Arg::String, dictionary});
        i.oneWay(kTrackUserInteraction, {Arg::String, Arg::String, dictionary, Arg::String, dictionary, dictionary});
        i.oneWay(kTrackApplicationAction, {Arg::String, dictionary, Arg::String, dictionary, dictionary});
        i.oneWay(kTrackCrashEvent, {Arg::String, Arg::String});
        return i;
    }();
    return protocol;
}

} // namespace VELAnalyticsProtocol
