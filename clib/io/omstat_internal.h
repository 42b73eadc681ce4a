// The status object's layout, shared with the directory listing.
#pragma once

#include "cruntime/io/omutf8stat_internal.h"
#include "om/omdir.h"

struct om_statinfo {
    om_utf8stat status;
};
