// Unlinks one path; a symbolic link goes itself, its target stays.
#define OM_ASSERT_SOURCE "io/omdeletefile"
#include "cruntime/util/omassert.h"
#include "om/omfile.h"

#include <unistd.h>

extern "C" int om_deletefile(const char* filename)
{
    OM_ASSERT(filename != NULL);
    return ::unlink(filename);
}
