/*
 * Wraps file-system calls so that failures end in a log line and a plain result, using error codes
 * instead of the throwing std::filesystem forms. The functions share no state.
 */
#include "common/VELFileUtil.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

bool chmod(const std::string& path, uint16_t mode)
{
    char octal[8];
    // Octal digits without a leading zero, so mode 0644 is logged as "644". A 16-bit mode needs at
    // most six digits, which fit the buffer with the terminator.
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
    OMLOG(OM::LogInfo) << "chmod " << octal << " " << path;
    // Both functions are in the global namespace, so the argument type decides: c_str() selects
    // the system call, while passing the string would recurse.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // Saved at once, because formatting and logging may overwrite errno.
    const int error = errno;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(error));
    OMLOG(OM::LogWarning) << "chmod failed with err 0x" << hex << " " << std::strerror(error);
    return false;
}

bool mktree(const std::string& path)
{
    OMLOG(OM::LogDebug) << "Creating " << path;
    std::error_code error;
    // Follows links, so a link to a folder counts as the folder.
    if (fs::is_directory(path, error))
        return true;
    fs::create_directories(path, error);
    // The folder is looked up again instead of using the result of create_directories, which is
    // also false when the folder already exists, for example because another process made it in
    // between.
    if (!error && fs::is_directory(path, error))
        return true;
    OMLOG(OM::LogWarning) << "Failed to create directory '" << path << "'. Error: "
                          << (error ? error.message() : std::string("not a directory"));
    return false;
}

bool rmtree(const std::string& path)
{
    OMLOG(OM::LogDebug) << "Deleting " << path;
    std::error_code error;
    // Looks at the link itself, so a link whose target is gone still counts as present and is
    // removed.
    if (!fs::exists(fs::symlink_status(path, error)))
        return true;
    fs::remove_all(path, error);
    if (!error)
        return true;
    OMLOG(OM::LogWarning) << "Failed to remove directory '" << path << "'. Error: " << error.message();
    return false;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    // Opened at the end, so the position read below is the file size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        OMLOG(OM::LogDebug) << "File not found or not readable:" << path;
        return {};
    }
    const std::streamoff size = file.tellg();
    // Also covers a failed tellg, which gives -1.
    if (size <= 0)
        return {};
    std::vector<uint8_t> bytes;
    try {
        // A failed allocation leaves the vector empty, and the size comparison below turns that
        // into the logged error.
        bytes.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
    }
    if (bytes.size() != static_cast<size_t>(size)) {
        OMLOG(OM::LogError) << "Failed to allocate memory for file's contents. size:" << size;
        return {};
    }
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    // A file that shrank under us yields what was there, not stale zeros.
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

bool isSymbolicLink(const std::string& path)
{
    bool isDirectory = false;
    bool symbolicLink = false;
    return checkPathExists(path, isDirectory, symbolicLink) && symbolicLink;
}
