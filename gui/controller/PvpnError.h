// PvpnError: an engine error code as the GUI reports it to the user (100
// generic, 104 service restart needed, 109 no location, 113, 114, 115, 123,
// 124 and 138 as the error dialogs know them).
#pragma once

using PvpnError = int;
