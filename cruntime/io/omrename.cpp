// Renames through the C library; on POSIX an existing file at `newpath` is replaced atomically.
#define OM_ASSERT_SOURCE "io/omrename"
#include "cruntime/util/omassert.h"
#include "om/omfile.h"

#include <cstdio>

extern "C" int om_rename(const char* oldpath, const char* newpath)
{
    OM_ASSERT(oldpath != NULL);
    OM_ASSERT(newpath != NULL);
    return std::rename(oldpath, newpath);
}
