/*
 * Describes the telemetry calls once, on first use, and returns the same object afterwards;
 * initialising a local static is thread-safe, so callers need no lock.
 */
#include "common/OmVpnTelemetryProtocol.h"

namespace OmVpnTelemetryProtocol {

const OM::Xpc::Interface& interface()
{
    static const OM::Xpc::Interface protocol = [] {
        OM::Xpc::Interface i("OmVpnTelemetryProtocol");
        i.oneWay(kSendTelemetryEvent, {OM::Xpc::Arg::String, OM::Xpc::Arg::String});
        i.oneWay(kSendTelemetryError, {OM::Xpc::Arg::String, OM::Xpc::Arg::String});
        i.oneWay(kSendTelemetryFatalError, {OM::Xpc::Arg::String, OM::Xpc::Arg::String});
        return i;
    }();
    return protocol;
}

} // namespace OmVpnTelemetryProtocol
