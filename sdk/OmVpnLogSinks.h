// The sinks the SDK's log set-up installs: the SDK's own records
// (OmVpnLog) and the support library's records (OM::Log) both go to the
// unified log that VELLog has open, each at its own level.
//
// An OmVpnLog record becomes "<component>: <text>" and is written only when
// the unified log keeps its level; an OM::Log record is written as its
// finished line. Both sinks are safe on any thread: VELLog serialises the
// writes.
#pragma once

namespace OmVpnLogSinks {

// Installs the OmVpnLog sink unless the client installed one of its own (a
// tool or a test that reads the records); true when it was installed here.
bool installSdkLogSink();
// Installs the OM::Log line sink (once per process; later calls do
// nothing). A host program that routed OM::Log itself (a tagged sink)
// keeps its routing, which takes precedence over a line sink.
void installSupportLogSink();

} // namespace OmVpnLogSinks
