// Files, directories, the environment and time for wide-character callers.
// With "PRINT_ERRORS" set in the environment, file failures are printed.
#include "om/omsysutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sys/stat.h>
#include <unistd.h>

namespace OMsysutil {

namespace {

// Carries out file, directory, environment and time requests by passing them to the C library and
// the system. Wide paths and names are first turned into UTF-8 with om_ftoa, and that temporary
// array is freed before the function returns. Files opened by om_open are used with om_read and
// om_write and must be given to om_close. The directory mode gives owner and group full access and
// others only passage, less whatever the umask takes away.
const mode_t kDirectoryMode = 0771;

void printError(const char* format, const char* path, int error)
{
    // secure_getenv finds nothing in a process that runs with raised privileges, so such a process
    // prints no errors. The format must take two strings, the path and then the error text.
    if (::secure_getenv("PRINT_ERRORS"))
        std::printf(format, path, std::strerror(error));
}

// mkdir of one UTF-8 path; an existing entry counts as made. The errno, or 0.
int makeOne(const char* path)
{
    if (::mkdir(path, kDirectoryMode) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

} // namespace

FILE* om_open(const wchar_t* path, int mode)
{
    // The mode is the index: 1 empties or creates the file, 2 reads, 3 appends. Index 0 has no
    // meaning and is refused below.
    const char* modes[] = {nullptr, "wb", "rb", "ab"};
    if (!path || mode < 1 || mode > 3)
        return nullptr;
    char* narrow = om_ftoa(path);
    FILE* file = std::fopen(narrow, modes[mode]);
    if (!file)
        printError("Opening %s failed %s\n", narrow, errno);
    delete[] narrow;
    return file;
}

int om_close(FILE* file)
{
    return std::fclose(file);
}

int om_rename(const wchar_t* from, const wchar_t* to)
{
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    char* narrowFrom = om_ftoa(from);
    char* narrowTo = om_ftoa(to);
    const int result = std::rename(narrowFrom, narrowTo);
    // Printing and freeing may change errno, so it is saved here and put back for the caller.
    const int error = errno;
    if (result != 0)
        printError("Renaming %s failed %s\n", narrowFrom, error);
    delete[] narrowFrom;
    delete[] narrowTo;
    errno = error;
    return result;
}

int om_remove(const wchar_t* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    char* narrow = om_ftoa(path);
    // unlink removes a symbolic link itself, not its target.
    const int result = ::unlink(narrow);
    const int error = errno;
    delete[] narrow;
    errno = error;
    return result;
}

size_t om_read(FILE* file, void* buffer, size_t count)
{
    // With an item size of 1 the result is a byte count, which WrapFileLimitSize compares with the
    // file size.
    return std::fread(buffer, 1, count, file);
}

size_t om_write(FILE* file, const void* bytes, size_t count)
{
    return std::fwrite(bytes, 1, count, file);
}

int om_stat(const wchar_t* path, struct stat* status)
{
    if (!path || !status)
        return -1;
    char* narrow = om_ftoa(path);
    const int result = ::stat(narrow, status);
    if (result != 0)
        printError("Statting %s failed %s\n", narrow, errno);
    delete[] narrow;
    return result == 0 ? 0 : -1;
}

unsigned om_process_uid()
{
    return static_cast<unsigned>(::geteuid());
}

wchar_t* om_getenv(const wchar_t* name)
{
    if (!name)
        return nullptr;
    char* narrow = om_ftoa(name);
    const char* value = std::getenv(narrow);
    delete[] narrow;
    // The value lies in the environment, so the caller gets a copy to free with delete[]. An unset
    // variable gives null, an empty one an empty string.
    return value ? om_atof(value) : nullptr;
}

int omsysutil_mkdir(const wchar_t* path)
{
    if (!path)
        return KORA2_ERR_FILE_OPEN;
    char* narrow = om_ftoa(path);
    const int error = makeOne(narrow);
    if (error != 0)
        printError("Creating Directory %s failed %s\n", narrow, error);
    delete[] narrow;
    return error == 0 ? KORA2_SUCCESS : KORA2_ERR_FILE_OPEN;
}

int omsysutil_mkdir_p(const wchar_t* path)
{
    if (!path)
        return KORA2_ERR_FILE_OPEN;
    char* narrow = om_ftoa(path);
    int error = makeOne(narrow);
    if (error != 0) {
        // Every parent in turn, from the top, then the whole path again.
        for (char* slash = std::strchr(narrow + (narrow[0] ? 1 : 0), '/'); slash; slash = std::strchr(slash + 1, '/')) {
            *slash = '\0';
            // The slash is overwritten so that narrow ends at this parent. For "/a/b/c" the loop
            // makes "/a" and then "/a/b"; the search starts behind the first character, so the
            // root is not tried.
            const int parent = makeOne(narrow);
            *slash = '/';
            if (parent != 0)
                break;
        }
        // This last attempt alone decides the result; the error of a parent is not passed on.
        error = makeOne(narrow);
    }
    delete[] narrow;
    return error == 0 ? KORA2_SUCCESS : KORA2_ERR_FILE_OPEN;
}

long om_timezone()
{
    ::tzset();
    // The value is in seconds west of UTC without daylight saving, so a zone one hour east gives
    // -3600. tzset must run first to fill it.
    return ::timezone;
}

int om_gmtime(struct tm* result, const time_t* when)
{
    if (!result)
        return -1;
    const time_t now = when ? *when : std::time(nullptr);
    return ::gmtime_r(&now, result) ? 0 : -1;
}

time_t om_mktime(struct tm* broken)
{
    // mktime reads the fields as local time and also writes them back normalized, so the caller's
    // struct changes.
    return std::mktime(broken);
}

time_t omsysutil_time(time_t* out)
{
    return std::time(out);
}

} // namespace OMsysutil
