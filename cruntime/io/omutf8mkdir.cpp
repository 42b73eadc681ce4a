// Creates single folders, whole folder chains and the folder a file path needs.
// om_utf8mkdir_file_path cuts off the file name and calls om_utf8mkdir_recursive, which makes
// missing parents first and returns library codes, using mkdirErrorCode for failures of mkdir. The
// other two public calls answer 0 or -1 instead, so callers must not mix the conventions.
#define OM_ASSERT_SOURCE "io/omutf8mkdir"
#define OM_LOG_SOURCE "io/omutf8mkdir"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Platform errors of mkdir as the library's codes.
int mkdirErrorCode(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
        return OM_ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return OM_ERROR_NOT_DIRECTORY;
    case ENOMEM:
        return OM_ERROR_NO_MEMORY;
    case ENOSPC:
        return OM_ERROR_NO_SPACE;
    case EROFS:
        return OM_ERROR_READ_ONLY_FILE_SYSTEM;
    case EMLINK:
        return OM_ERROR_TOO_MANY_LINKS;
    case ELOOP:
        return OM_ERROR_TOO_MANY_SYMLINKS;
    case ENAMETOOLONG:
        return OM_ERROR_NAME_TOO_LONG;
    default:
        OM_LOG(OM_LOG_WARNING, "an unhandled error %d occurred", error);
        return OM_ERROR_GENERIC;
    }
}

} // namespace

extern "C" {

int om_utf8mkdir(const char* path)
{
    OM_ASSERT(path != NULL);
    return ::mkdir(path, 0777);
}

int om_utf8mkdir_recursive(const char* path)
{
    OM_ASSERT(path != NULL);
    struct stat info;
    // An existing folder ends the recursion at once; anything else under that name gives
    // OM_ERROR_EXISTS.
    if (::stat(path, &info) == 0)
        return S_ISDIR(info.st_mode) ? OM_ERROR_NONE : OM_ERROR_EXISTS;
    const char* separator = std::strrchr(path, '/');
    // Stops at a name without a slash and at the root: "a/b/c" asks for "a/b", then "a", and the
    // folders are made on the way back.
    if (separator && separator != path) {
        char* parent = om_strndup(path, static_cast<size_t>(separator - path));
        if (!parent) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for parent directory path name");
            return OM_ERROR_NO_MEMORY;
        }
        int result = om_utf8mkdir_recursive(parent);
        om_free(parent);
        // A parent that is a file passes this test; the mkdir below then fails with ENOTDIR and
        // gives OM_ERROR_NOT_DIRECTORY.
        if (result != OM_ERROR_NONE && result != OM_ERROR_EXISTS)
            return result;
    }
    // EEXIST is success because another process may have made the folder meanwhile; "a/b/" also
    // ends here, as its parent "a/b" is the same folder.
    if (::mkdir(path, 0777) == 0 || errno == EEXIST)
        return OM_ERROR_NONE;
    return mkdirErrorCode(errno);
}

int om_utf8mkdir_file_path(const char* path)
{
    OM_ASSERT(path != NULL);
    const char* separator = std::strrchr(path, '/');
    // No folder part, or only the root: nothing to create.
    if (!separator || separator == path)
        return 0;
    char* folder = om_strndup(path, static_cast<size_t>(separator - path));
    if (!folder) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for copying path name for file '%s'", path);
        errno = ENOMEM;
        return -1;
    }
    int code = om_utf8mkdir_recursive(folder);
    if (code != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "creating path '%s' failed, error %d (%s)", folder, code, om_error_string(code));
    om_free(folder);
    return code == OM_ERROR_NONE ? 0 : -1;
}

} // extern "C"
