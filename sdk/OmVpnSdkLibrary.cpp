// The OmVpnSDK shared library's own translation unit: the library is the
// SDK core and the om_ runtime, whole; this file only gives the target a
// source of its own.
#include "sdk/OmVpnIpcData.h"
