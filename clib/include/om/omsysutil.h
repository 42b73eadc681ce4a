// OMsysutil: wide-character paths and strings, a byte cursor over memory or
// a whole file, a directory reader driven by a wildcard pattern, and thin
// file, directory and time wrappers.
//
// Wide strings are the platform's wchar_t (UTF-32); paths are converted to
// UTF-8 before they reach the file system. Codes are those of Kora2ErrorEnum
// (0, 2 invalid argument, 3 too large or out of memory, 6 invalid state or
// data, 7 file or directory failure). Memory handed out is an array made
// with new[], released by the caller with delete[]. Nothing is logged; file
// failures are printed to standard output when the environment variable
// "PRINT_ERRORS" is set (not in a set-id program), and conversion failures
// to standard error.
#pragma once

#ifndef __cplusplus
#error "OMsysutil is a C++ interface"
#endif

#include "kora2/kora2error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/stat.h>

namespace OMsysutil {

// The byte cursor: a length and the position of the next byte.
class OmBuffer {
public:
    virtual ~OmBuffer() = default;
    // Takes over bytes made with new[]: 6 when the cursor already holds data.
    virtual int Wrap(unsigned char* bytes, int length) = 0;
    // WrapFileLimitSize with a 1 MiB limit.
    virtual int WrapFile(const wchar_t* path) = 0;
    // Loads the whole file: 6 when the cursor holds data or the file cannot
    // be examined, 3 when it is larger than the limit or memory runs out, 7
    // when it cannot be opened or read completely.
    virtual int WrapFileLimitSize(const wchar_t* path, size_t limit) = 0;
    // Compares the bytes at the position with the text (length -1: up to its
    // NUL): 0 equal, 6 different, 7 when fewer bytes remain (the end is then
    // taken as the end of the data), 2 without data or text. Mode 0 always
    // moves past the compared length, 1 never, 2 only on a difference, 3
    // only on a match.
    virtual int Expect(const char* text, int length, int mode) = 0;
    // Origin 1: from the start; 2: back from the end; other: from the
    // position. -1 (position kept) outside 0..length or without data.
    virtual int Seek(int offset, int origin) = 0;
    // The byte at the position (0..255), -1 at the end or without data.
    virtual int Char(bool advance) = 0;
    // Copies up to count bytes from the position; the number copied, or -1
    // at the end, without data or without buffer.
    virtual int Read(void* buffer, size_t count, bool advance) = 0;

    int32_t length = 0;
    int32_t position = 0;
};

class OmBufferInt : public OmBuffer {
public:
    ~OmBufferInt() override;
    int Wrap(unsigned char* bytes, int length) override;
    int WrapFile(const wchar_t* path) override;
    int WrapFileLimitSize(const wchar_t* path, size_t limit) override;
    int Expect(const char* text, int length, int mode) override;
    int Seek(int offset, int origin) override;
    int Char(bool advance) override;
    int Read(void* buffer, size_t count, bool advance) override;

    unsigned char* data = nullptr;
};

const size_t kOmBufferDefaultLimit = 1048576;

// A new cursor owning the bytes, or null (the bytes are then not taken).
OmBuffer* om_buffer_wrap(unsigned char* bytes, int length);
// The error out (may be null) receives the code in both cases.
OmBuffer* om_buffer_wrap_file(const wchar_t* path, int* error);
OmBuffer* om_buffer_wrap_file_limit_size(const wchar_t* path, size_t limit, int* error);
int om_buffer_free(OmBuffer* buffer);

// Lists the paths matching a wildcard pattern, in name order ("*" does not
// match names beginning with ".").
class OmDir {
public:
    OmDir();
    ~OmDir();
    OmDir(const OmDir&) = delete;
    OmDir& operator=(const OmDir&) = delete;

    // Joins the given parts with "/" into the pattern: 0 also when nothing
    // matches (the reader then stays closed), 6 when already open, 7 when
    // the pattern is too long or the listing fails.
    int open(const wchar_t* part1, const wchar_t* part2 = nullptr, const wchar_t* part3 = nullptr,
             const wchar_t* part4 = nullptr);
    // The next match (the full path, or the part after its last "/"), owned
    // by the reader until the next read or close; null after the last.
    const wchar_t* read(bool fullPath);
    int close();

private:
    struct State;
    State* m_state;
};

// UTF-8 and wide conversions (length -1: up to the NUL). Never null; a
// failure is reported on standard error and the text converted so far
// returned. The count out receives the bytes produced.
char* om_mb_wide_utf8(const wchar_t* string, int length, int* bytes);
wchar_t* om_mb_utf8_wide(const char* string, int length, int* bytes);
// Whole-string conversions; null for a null text.
char* om_ftoa(const wchar_t* string);
char* om_ftoa_copy(const wchar_t* string);
wchar_t* om_atof(const char* string);
wchar_t* om_atof_copy(const char* string);
wchar_t* om_atof_copy_n(const char* string, int n);
// Release a converted text unless it is the source itself.
void om_ftoa_free(const wchar_t* source, char* converted);
void om_atof_free(const char* source, wchar_t* converted);

wchar_t* om_omtrdup(const wchar_t* string);
char* omsysutil_strdup(const char* string);
size_t om_omtrlen(const wchar_t* string);
int om_omtrcmp(const wchar_t* a, const wchar_t* b);
int om_omtrncmp(const wchar_t* a, const wchar_t* b, size_t n);
const wchar_t* om_omtrchr(const wchar_t* string, wchar_t character);
int om_filenamecmp(const wchar_t* a, const wchar_t* b);
int om_filenamencmp(const wchar_t* a, const wchar_t* b, size_t n);
// Bounded copy and append (size in characters, terminator included): 0, or
// 22 with an empty destination when the result does not fit or the source
// is null; 22 and nothing written without destination or size.
int om_omtrcpy(wchar_t* destination, size_t size, const wchar_t* source);
int om_omtrcat(wchar_t* destination, size_t size, const wchar_t* source);
// The text after the last "/" (the whole path without one); null for a null
// or empty path or one ending in "/".
const wchar_t* om_basename(const wchar_t* path);
// The last "." of the final component, included; null when there is none or
// it begins the component.
const wchar_t* om_extname(const wchar_t* path);
// Two lower-case digits per byte and a NUL (2 * count + 1 bytes).
char* om_binhex(char* destination, const void* bytes, size_t count);
const void* om_memmem(const void* bytes, size_t length, const void* pattern, size_t patternLength);
// Up to count decimal numbers, one separator character skipped after each,
// stored through the int pointers that follow; returns how many.
int om_scan_numbers(const char* text, int count, ...);
int om_sort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*));

// The strings one after another (null ones skipped). With a destination
// too small: null; without one: a new array of exactly the size needed.
wchar_t* om_concat_string_to(wchar_t* destination, size_t size, const wchar_t* s1, const wchar_t* s2 = nullptr,
                             const wchar_t* s3 = nullptr, const wchar_t* s4 = nullptr);
wchar_t* om_concat_string(const wchar_t* s1, const wchar_t* s2 = nullptr, const wchar_t* s3 = nullptr,
                          const wchar_t* s4 = nullptr);
// As above with a "/" before every given part once anything was written.
wchar_t* om_concat_path_to(wchar_t* destination, size_t size, const wchar_t* p1, const wchar_t* p2 = nullptr,
                           const wchar_t* p3 = nullptr, const wchar_t* p4 = nullptr);
wchar_t* om_concat_path(const wchar_t* p1, const wchar_t* p2 = nullptr, const wchar_t* p3 = nullptr,
                        const wchar_t* p4 = nullptr);

// Mode 1 "wb", 2 "rb", 3 "ab"; null for another mode.
FILE* om_open(const wchar_t* path, int mode);
int om_close(FILE* file);
size_t om_read(FILE* file, void* buffer, size_t count);
size_t om_write(FILE* file, const void* bytes, size_t count);
int om_stat(const wchar_t* path, struct stat* status);
// rename(2) and unlink(2) of wide paths: 0, or -1 with errno set.
int om_rename(const wchar_t* from, const wchar_t* to);
int om_remove(const wchar_t* path);
// The user the process acts as (for ownership checks of trusted files).
unsigned om_process_uid();
wchar_t* om_getenv(const wchar_t* name);
// What stands at a name in a folder.
enum class OmEntryKind { Missing, File, Directory, Link, Special };
// A folder by its path, to reach its entries through: a descriptor (close
// with om_close_fd), or -1. Links on the way are followed: the caller chose
// the path.
int om_open_folder(const wchar_t* path);
// Opens the name in the open folder for reading without following a
// symbolic link at it and without opening a FIFO, a socket or a device,
// and says what it is (Missing also when it cannot be opened otherwise).
// A descriptor for a file or a folder, -1 for anything else.
int om_open_entry(int folder, const wchar_t* name, OmEntryKind& kind);
int om_close_fd(int fd);
// A stream reading the open file (the descriptor is taken over, also on
// failure), or null.
FILE* om_fd_stream(int fd);
// Calls each with every name in the open folder but "." and "..", and
// whether it is a folder (a link to a folder counts as one, as by its
// path), until each answers false. False when the folder cannot be read or
// each stopped.
bool om_read_folder(int folder, const std::function<bool(const wchar_t* name, bool isDirectory)>& each);

// Mode 0771; an existing entry counts as success. 0, or 7.
int omsysutil_mkdir(const wchar_t* path);
int omsysutil_mkdir_p(const wchar_t* path);

// Seconds west of UTC, without daylight saving.
long om_timezone();
int om_gmtime(struct tm* result, const time_t* when);
time_t om_mktime(struct tm* broken);
time_t omsysutil_time(time_t* out);

} // namespace OMsysutil
