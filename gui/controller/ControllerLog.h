// Small helpers the controller's log records share.
#pragma once

#include "common/Log.h"

namespace controllerlog {

inline const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// A request for work this build does not do yet: the record says so, so a
// reader of the log can tell it from work done.
inline void notBuilt(const char* name)
{
    OM::Log(OM::LogDebug, name) << "Not available in this build";
}

} // namespace controllerlog
