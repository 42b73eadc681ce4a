// VELEngineHelperTool: how the engine service runs the process's helper-tool
// client (VELHelperToolClient::instance()).
//
// The engine is a service connection: no application path, no certificate
// to migrate, and it never installs the helper. The helper's events (the
// end of openvpn, an update about to be installed) run on the service's main
// run loop. A successful connection gives the engine keychain's secret, and
// from then on the settings for any user are written through the helper.
//
// The program has loaded its customization (the version the helper must
// have) and its plugin (the helper's names and signature requirement) first.
#pragma once

#include "sdk/helpertool/VELHelperToolResponses.h"

#include <chrono>

namespace OM {
class RunLoop;
}

namespace VELEngineHelperTool {

// The helper's events and results run on `loop`, which outlives the client's
// use of it (the service's main loop is never destroyed).
void setMainLoop(OM::RunLoop& loop);

// The longest a connection attempt of the client takes with its retries: a
// helper that accepts but never answers costs each attempt the handshake
// limit, a helper that is gone the retry interval.
std::chrono::milliseconds connectBound();

// Connects to the helper and waits for the outcome at most connectBound().
// A client that is connected already is connected afresh (a second
// initialisation alone would answer empty). Unanswered in time: the client
// is uninitialised, which answers its attempt, and the response is empty.
VELHelperToolInitResponse connect();

} // namespace VELEngineHelperTool
