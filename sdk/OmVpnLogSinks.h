// The sinks the SDK's log set-up installs: the SDK's own records
// (OmVpnLog) and the support library's records (OM::Log) both go to the
// unified log that VELLog has open, each at its own level.
//
// An OmVpnLog record becomes "<component>: <text>" and is written only when
// the unified log keeps its level; an OM::Log record is written as its
// finished line. Both sinks are safe on any thread and hand their lines to
// one writer (OmVpnLogWriter), which keeps their order and writes them in
// batches.
#pragma once

namespace OmVpnLogSinks {

// Installs the OmVpnLog sink unless the client installed one of its own (a
// tool or a test that reads the records); true when it was installed here.
bool installSdkLogSink();
// Writes the records the SDK's own sink still holds: on return they are in
// the unified log. Error and fatal records never wait; the others are
// written within a few milliseconds, at a clean exit, or here.
void flushSdkLog();
// Installs the OM::Log line sink (once per process; later calls do
// nothing). A host program that routed OM::Log itself (a tagged sink)
// keeps its routing, which takes precedence over a line sink.
void installSupportLogSink();

} // namespace OmVpnLogSinks
