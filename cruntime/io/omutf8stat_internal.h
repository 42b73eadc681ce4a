// The status context's layout, shared by the path family's sources.
#pragma once

#include "om/omutf8.h"

#include <sys/stat.h>

struct om_utf8stat {
    int valid;
    struct stat info; // of the path itself: links are not followed
    // A folder, or a symbolic link whose target is a folder.
    int isDirectory;
};
