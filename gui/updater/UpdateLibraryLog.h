// The update library's log (the C log of the update transport and the
// libraries beneath it) as part of the application's: each line goes into
// the application's log at its level and to the application object, which
// hands errors on to the controller. Without it those lines reach standard
// error only.
#pragma once

#include "common/Log.h"

// Installs the hook once per process; later calls change nothing.
void hookUpdateLibraryLog();

// The application's level of a line of the C log (0 to 16, smaller is more
// severe; 6 error, 7 warning, 13 debug).
OM::LogLevel updateLibraryLogLevel(int level);
