// Thin path operations: each hands its result straight from the platform.
#define OM_ASSERT_SOURCE "io/omutf8rename"
#include "cruntime/util/omassert.h"
#include "om/omutf8.h"

#include <cstdio>
#include <unistd.h>

extern "C" {

// An existing file at `newpath` is replaced.
int om_utf8rename(const char* oldpath, const char* newpath)
{
    OM_ASSERT(oldpath != NULL);
    OM_ASSERT(newpath != NULL);
    return std::rename(oldpath, newpath);
}

#undef OM_ASSERT_SOURCE
#define OM_ASSERT_SOURCE "io/omutf8rmdir"
// Fails on a folder that is not empty, so removeTree clears the contents first.
int om_utf8rmdir(const char* path)
{
    OM_ASSERT(path != NULL);
    return ::rmdir(path);
}

#undef OM_ASSERT_SOURCE
#define OM_ASSERT_SOURCE "io/omutf8deletefile"
// Removes a symbolic link itself, not its target; the recursive removal depends on this.
int om_utf8deletefile(const char* path)
{
    OM_ASSERT(path != NULL);
    return ::unlink(path);
}

} // extern "C"
