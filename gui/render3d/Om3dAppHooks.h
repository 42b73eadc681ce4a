// The 3D engine's hook-up to the application. The engine knows neither the
// GUI's log nor where its images live; the GUI's start-up calls
// om3dInstallAppHooks once, on the GUI thread, before any engine object
// exists, and from then on
// - every engine log record is written as one OM::Log record, the engine's
//   tag in place of the function name, so it reads "<tag>: <text>";
// - every image request of the engine is answered from the application's Qt
//   resources or from a local file.
#pragma once

#include "gui/render3d/OM3DLog.h"

#include <atomic>
#include <memory>

namespace om3d {
struct UriRequest;
}

// In compatibility (software rendering) mode the engine's complaints are
// expected and harmless: its fatal and error records are then written at
// info level, so they do not read as failures of the application.
extern std::atomic<bool> om3dDemoteEngineErrors;

void om3dInstallAppHooks(bool demoteErrors);

// The engine's log callback: levels 1 to 6 are the OM::Log levels.
void om3dLogSink(OM3DLogLevel level, const char* tag, const char* text);

// The engine's request callback, answered synchronously on the calling
// loader thread (several at once; it touches no shared state):
// - ":/globe/flag_<code>..." (not the pin image "...flag_pin.png") is read
//   from the flags folder of the resources, ":/images/flags/flag_<code>...";
// - any other ":/..." is that Qt resource;
// - "file:///..." is that local file;
// - anything else opens nothing.
// The content type follows the requested name: ".png" "image/png", ".svg"
// "image/svg+xml", else none. A file that cannot be opened is logged and
// answered without a body. A request without onResponse throws
// std::bad_function_call.
void _OM3DUriRequestCallback(const std::shared_ptr<om3d::UriRequest>& request);
