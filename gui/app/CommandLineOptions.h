// The GUI's command line: each argument, the program path included, is
// logged and compared whole (case-sensitively) with the four options; an
// option given twice acts twice.
//
//   "-m"        start minimized
//   "-r"        continue a restart: wait (5000 ms) so the previous process
//               can go, then go on with the restart flag set
//   "-warp"     warp render mode
//   "-software" software render mode
#pragma once

#include <functional>

struct CommandLineResult {
    bool restart = false;
};

// How "-r" waits; the product sleeps the main thread (nothing else runs yet).
using RestartWait = std::function<void(unsigned long milliseconds)>;
inline constexpr unsigned long kRestartWaitMs = 5000;

// Replaces the wait (an empty function puts the product's back).
void setRestartWait(RestartWait wait);

CommandLineResult readCommandLine(int argc, char** argv);
