// The update library's log (the C log of the update transport and the
// libraries beneath it) as part of the application's: each line goes into
// the application's log at its level and to the application object, which
// hands errors on to the controller. Without it those lines reach standard
// error only.
#pragma once

// Installs the hook once per process; later calls change nothing.
void hookUpdateLibraryLog();
