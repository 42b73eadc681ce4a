#define OM_ASSERT_SOURCE "io/omfile"
#define OM_LOG_SOURCE "io/omfile"
#include "cruntime/io/omfile_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omfile.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<OmSaveStepHook> gSaveStepHook{nullptr};

void reachStep(int step)
{
    // One load serves both the null test and the call; reading twice could test one pointer and
    // then call another that has become null.
    if (OmSaveStepHook hook = gSaveStepHook.load())
        hook(step);
}

FILE* om_file_fopen(const char* filename, const char* mode)
{
    OM_ASSERT(filename != NULL);
    OM_ASSERT(mode != NULL);
    return std::fopen(filename, mode);
}

// Makes the renames in the file's folder durable too.
void syncParentFolder(const char* filename)
{
    std::string folder(filename);
    size_t slash = folder.rfind('/');
    // "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".".
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a folder that cannot be opened is left unsynced and the save still counts as
    // done.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void deleteTemporary(const char* name)
{
    if (om_deletefile(name) != 0)
        OM_LOG(OM_LOG_WARNING, "unable to delete the temporary file");
}

} // namespace

void om_file_set_save_step_hook_for_testing(OmSaveStepHook hook)
{
    gSaveStepHook.store(hook);
}

int om_file_save_internal(const char* filename, const void* data, size_t datalen, bool durable)
{
    OM_ASSERT(filename != NULL);
    OM_ASSERT(data != NULL || datalen == 0);
    FILE* file = om_file_fopen(filename, "wb");
    if (!file)
        return -1;
    bool ok = true;
    // With 5 bytes the halves are 2 and 3; a single byte cannot be split and takes the plain
    // branch.
    if (durable && datalen > 1) {
        // Written in two halves so a crash test can stop in between.
        size_t half = datalen / 2;
        // Flushed so that the first half is in the file, not in the stream's buffer, when the hook
        // ends the process.
        ok = std::fwrite(data, 1, half, file) == half && std::fflush(file) == 0;
        reachStep(OmSaveStepTemporaryPartlyWritten);
        ok = ok && std::fwrite(static_cast<const char*>(data) + half, 1, datalen - half, file) == datalen - half;
    } else if (datalen > 0) {
        ok = std::fwrite(data, 1, datalen, file) == datalen;
    }
    // fflush hands the stream's buffer to the system and fsync then forces it to disk; the other
    // way round, buffered bytes would miss the sync.
    if (durable)
        ok = ok && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    // Closing runs even after a failed write, to release the stream. Without `durable` it may be
    // the first moment buffered bytes are written, so its failure fails the save.
    if (std::fclose(file) != 0)
        ok = false;
    return ok ? 0 : -1;
}

// Reads the file into one allocation that the caller owns and releases with om_free. The outputs
// are cleared first, so after a failure `*data` is null and `*datalen`, if asked for, is 0.
int om_file_load_internal(const char* filename, void** data, size_t* datalen)
{
    OM_ASSERT(filename != NULL);
    OM_ASSERT(data != NULL);
    *data = nullptr;
    if (datalen)
        *datalen = 0;
    FILE* file = om_file_fopen(filename, "rb");
    if (!file)
        return -1;
    char* buffer = nullptr;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        length = std::ftell(file);
    bool ok = length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        // One extra byte holds a terminator that `*datalen` leaves out: a 3-byte file takes 4
        // bytes and reports 3. An empty file still yields a non-null buffer.
        buffer = static_cast<char*>(om_malloc(static_cast<size_t>(length) + 1));
        ok = buffer != nullptr;
    }
    if (ok) {
        buffer[length] = '\0';
        ok = std::fread(buffer, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    }
    std::fclose(file);
    if (!ok) {
        om_free(buffer);
        return -1;
    }
    *data = buffer;
    if (datalen)
        *datalen = static_cast<size_t>(length);
    return 0;
}

// Returns 0 once the new data stands under `filename`. If writing the temporary or moving the
// previous file fails, the previous file is still in place; if only the last rename fails, it
// survives as the backup, where om_file_load_with_backup_internal finds it. Each of these failures
// also tries to delete the temporary.
int om_file_save_with_backup_internal(const char* filename, const void* data, size_t datalen,
                                      bool deleteBackupOnlyIfPresent)
{
    OM_ASSERT(filename != NULL);
    OM_ASSERT(data != NULL || datalen == 0);
    char* temporary = om_strdupf("%s.tmp", filename);
    if (!temporary) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for temporary file name");
        return -1;
    }
    char* backup = om_strdupf("%s.bak", filename);
    if (!backup) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for backup file name");
        om_free(temporary);
        return -1;
    }
    // Durable before any rename: otherwise a crash could leave the real name on a file whose bytes
    // never reached the disk.
    int result = om_file_save_internal(temporary, data, datalen, true);
    if (result != 0) {
        deleteTemporary(temporary);
    } else {
        reachStep(OmSaveStepTemporaryDurable);
        if (om_file_exists(filename) == 1) {
            if (!deleteBackupOnlyIfPresent) {
                om_deletefile(backup);
            } else if (om_file_exists(backup) == 1 && om_deletefile(backup) != 0) {
                OM_LOG(OM_LOG_WARNING, "unable to remove file '%s'", backup);
            }
            // From here until the second rename nothing exists under `filename`.
            result = om_rename(filename, backup);
            if (result != 0) {
                OM_LOG(OM_LOG_WARNING, "unable to rename the previous file as the backup file");
                deleteTemporary(temporary);
            } else {
                syncParentFolder(filename);
                reachStep(OmSaveStepPreviousMovedToBackup);
            }
        }
        if (result == 0) {
            result = om_rename(temporary, filename);
            if (result != 0) {
                OM_LOG(OM_LOG_WARNING, "unable to rename '%s' as '%s'", temporary, filename);
                deleteTemporary(temporary);
            } else {
                syncParentFolder(filename);
                reachStep(OmSaveStepNewInPlace);
            }
        }
    }
    om_free(temporary);
    om_free(backup);
    return result;
}

// The backup is used only when `filename` cannot be opened. A file that opens but then fails to
// load gives -1 without trying the backup.
int om_file_load_with_backup_internal(const char* filename, void** data, size_t* datalen)
{
    OM_ASSERT(filename != NULL);
    OM_ASSERT(data != NULL);
    FILE* probe = om_file_fopen(filename, "rb");
    if (probe) {
        std::fclose(probe);
        return om_file_load_internal(filename, data, datalen);
    }
    char* backup = om_strdupf("%s.bak", filename);
    if (!backup) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for backup file name '%s.bak'", filename);
        *data = nullptr;
        if (datalen)
            *datalen = 0;
        return -1;
    }
    int result = om_file_load_internal(backup, data, datalen);
    om_free(backup);
    return result;
}

extern "C" {

FILE* om_file_create_binary(const char* filename) { return om_file_fopen(filename, "wb"); }
FILE* om_file_open_binary(const char* filename) { return om_file_fopen(filename, "rb"); }
FILE* om_file_update_binary(const char* filename) { return om_file_fopen(filename, "rb+"); }
FILE* om_file_create_ascii(const char* filename) { return om_file_fopen(filename, "w"); }
FILE* om_file_open_ascii(const char* filename) { return om_file_fopen(filename, "r"); }
FILE* om_file_append_ascii(const char* filename) { return om_file_fopen(filename, "a"); }

FILE* om_file_get_stdin(void) { return stdin; }
FILE* om_file_get_stdout(void) { return stdout; }
FILE* om_file_get_stderr(void) { return stderr; }

// 1 when the path can be reached, 0 when it does not exist, -1 when stat fails otherwise. Links
// are followed, so a link with a missing target gives 0.
int om_file_exists(const char* path)
{
    OM_ASSERT(path != NULL);
    struct stat info;
    if (::stat(path, &info) == 0)
        return 1;
    return errno == ENOENT ? 0 : -1;
}

size_t om_file_read(FILE* file, void* buffer, size_t length)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(buffer != NULL || length == 0);
    return std::fread(buffer, 1, length, file);
}

size_t om_file_write(FILE* file, const void* data, size_t length)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(data != NULL || length == 0);
    return std::fwrite(data, 1, length, file);
}

// Writes past the stream's buffer to the descriptor and returns the bytes written; fewer than
// `length` means failure, with the cause in errno.
size_t om_file_write_through(FILE* file, const void* data, size_t length)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(data != NULL || length == 0);
    // Earlier buffered output must go first, or it would land after these bytes.
    if (std::fflush(file) != 0)
        return 0;
    const int fd = fileno(file);
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A zero return sets no errno, so one is supplied; leaving the loop also prevents
            // endless retries.
            if (written == 0)
                errno = EIO;
            break;
        }
        done += static_cast<size_t>(written);
    }
    return done;
}

char* om_file_fgets(char* buffer, int size, FILE* file)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(buffer != NULL);
    return std::fgets(buffer, size, file);
}

int om_file_fprintf(FILE* file, const char* format, ...)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(format != NULL);
    va_list args;
    va_start(args, format);
    int count = std::vfprintf(file, format, args);
    va_end(args);
    return count;
}

int om_file_feof(FILE* file)
{
    OM_ASSERT(file != NULL);
    return std::feof(file);
}

int om_file_ferror(FILE* file)
{
    OM_ASSERT(file != NULL);
    return std::ferror(file);
}

int om_file_seek(FILE* file, long offset, int whence)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END);
    return std::fseek(file, offset, whence);
}

// fseek takes a `long`, so larger distances go in steps. With a 32-bit `long`, 5000000000 becomes
// 2147483647, 2147483647 and 705032706. A failing step leaves the position where the earlier steps
// put it.
int om_file_seek_forwards_64(FILE* file, uint64_t distance)
{
    OM_ASSERT(file != NULL);
    while (distance > 0) {
        uint64_t step = distance > static_cast<uint64_t>(LONG_MAX) ? static_cast<uint64_t>(LONG_MAX) : distance;
        int result = std::fseek(file, static_cast<long>(step), SEEK_CUR);
        if (result != 0)
            return result;
        distance -= step;
    }
    return 0;
}

int om_file_seek_backwards_64(FILE* file, uint64_t distance)
{
    OM_ASSERT(file != NULL);
    const uint64_t largest = static_cast<uint64_t>(LONG_MAX) + 1; // the magnitude of LONG_MIN
    while (distance > 0) {
        uint64_t step = distance > largest ? largest : distance;
        // LONG_MIN has no positive `long` counterpart, so the full step is named directly instead
        // of negated.
        long offset = step == largest ? LONG_MIN : -static_cast<long>(step);
        int result = std::fseek(file, offset, SEEK_CUR);
        if (result != 0)
            return result;
        distance -= step;
    }
    return 0;
}

int om_file_seek64(FILE* file, int64_t offset, int whence)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END);
    if (whence == SEEK_SET) {
        if (offset < 0) {
            OM_LOG(OM_LOG_ERROR, "SEEK_SET cannot be called with a negative offset");
            return -1;
        }
        std::rewind(file);
        return om_file_seek_forwards_64(file, static_cast<uint64_t>(offset));
    }
    if (whence == SEEK_END) {
        int result = std::fseek(file, 0, SEEK_END);
        if (result != 0) {
            OM_LOG(OM_LOG_ERROR, "Failed to seek at the end of the file");
            return result;
        }
    }
    // Subtracting as unsigned gives the magnitude without overflow: -5 becomes 5, and INT64_MIN
    // becomes 2^63, which negating the signed value could not represent.
    if (offset < 0)
        return om_file_seek_backwards_64(file, 0 - static_cast<uint64_t>(offset));
    return om_file_seek_forwards_64(file, static_cast<uint64_t>(offset));
}

int om_file_close(FILE* file)
{
    OM_ASSERT(file != NULL);
    return std::fclose(file);
}

// Measures by moving to the end and back, so the stream must be seekable; a pipe gives -1.
int64_t om_file_get_length(FILE* file)
{
    OM_ASSERT(file != NULL);
    long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long length = std::ftell(file);
    // The position is restored before `length` is checked, so a failed ftell does not leave the
    // stream at the end.
    if (std::fseek(file, position, SEEK_SET) != 0 || length < 0)
        return -1;
    return length;
}

// Not durable: success means the system took the bytes, not that they are on disk.
int om_file_data_save(const char* filename, const void* data, size_t datalen)
{
    return om_file_save_internal(filename, data, datalen, false);
}

int om_file_data_load(const char* filename, void** data, size_t* datalen)
{
    return om_file_load_internal(filename, data, datalen);
}

int om_file_data_save_with_backup(const char* filename, const void* data, size_t datalen)
{
    return om_file_save_with_backup_internal(filename, data, datalen, false);
}

int om_file_data_load_with_backup(const char* filename, void** data, size_t* datalen)
{
    return om_file_load_with_backup_internal(filename, data, datalen);
}

} // extern "C"
