// Desktop-session helpers the client needs outside its widgets: whether it
// shows itself as a regular application (the dock flag) with the window
// activation that goes with showing, the answer to the session manager's
// quit request, the locale's country and one short turn of the event loop.
//
// All functions run on the client's main thread.
#pragma once

#include <QString>

#include <functional>

// Whether the client presents itself as a regular application; true until
// it is told to hide.
bool isAppShownInDock();

// show: sets the flag, then raises the client's visible windows and asks for
// the focus for its focused window (else the first visible one), ahead of
// other applications. hide: clears the flag only; nothing is deactivated.
// Both are logged (level 5). Without a QGuiApplication only the flag changes.
void setApplicationActivationModeWithDockIcon(bool show);

// Stores `exitCallback` (replacing an earlier one; an empty function removes
// it) and has the application's session-manager quit requests answered by
// handleQuitRequest, as it does SIGTERM (a request nobody waits on; without a
// callback it ends the event loop). Without a QGuiApplication nothing can be installed: logged
// (level 3, "Failed to install event handler:" and -1), the callback is kept.
void setupExitMonitor(std::function<bool(bool replyExpected)> exitCallback);

// The answer to a quit request: true lets the quit go on. With no callback
// the quit goes on; otherwise the callback decides, told whether the
// requester waits for the answer (a session manager that lets the client
// interact, and so can be told to cancel).
bool handleQuitRequest(bool replyExpected);

// The country of the user's locale (LC_ALL, else LC_MESSAGES, else LANG, as
// for the texts the client shows): "DE" for "de_DE.UTF-8"; "" for "C",
// "POSIX" or a locale without a country.
QString getLocaleCountryCode();

// With `run`, processes the application's events for one second (a
// QCoreApplication must exist); otherwise returns at once.
void runMainRunLoopOnce(bool run);
