// The helper-tool client that the SDK initialises before it connects to the
// engine in the product's own GUI: the process-wide VELHelperToolClient as a
// user connection, behind the channel's helper-tool seam.
#pragma once

#include "sdk/OmVpnIpcManager.h"

namespace OmVpnHelperToolSetup {

// Makes the client now, so that it outlives the channel manager that makes
// this call (the manager's exit stop still ends the client), and gives it
// the SDK's own serial queue as its main queue: the helper's events and
// diagnostics results then run one at a time, in order, off the caller's
// thread, as the SDK's other callbacks do. That queue has a thread only
// while the client is initialised; uninit joins it.
OmVpnIpcManager::HelperToolClient makeClient();

} // namespace OmVpnHelperToolSetup
