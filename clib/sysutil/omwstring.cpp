// Wide-string functions, bounded copies, path components and byte helpers.
#include "om/omerror.h"
#include "om/omsysutil.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace OMsysutil {

namespace {

// Duplicates, compares and copies wide strings, picks names and extensions out of paths, and
// offers small helpers for bytes, numbers and sorting. The duplicating functions return new arrays
// to be freed with delete[], while the path functions return pointers into the string they were
// given, which must outlive them. The bounded copy and append share copyWithin and empty a usable
// destination on failure, so that no cut-off string is left behind.
const int kInvalidArgument = OM_ERROR_INVALID_ARGUMENT;

// Copies the source behind `at` within `room` characters; false (nothing
// guaranteed about the destination) when the terminator does not fit.
bool copyWithin(wchar_t* at, size_t room, const wchar_t* source)
{
    for (size_t i = 0; i < room; ++i) {
        at[i] = source[i];
        if (source[i] == L'\0')
            return true;
    }
    return false;
}

} // namespace

wchar_t* om_omtrdup(const wchar_t* string)
{
    if (!string)
        return nullptr;
    const size_t length = std::wcslen(string);
    auto* copy = new wchar_t[length + 1];
    std::wmemcpy(copy, string, length + 1);
    return copy;
}

char* omsysutil_strdup(const char* string)
{
    if (!string)
        return nullptr;
    const size_t length = std::strlen(string);
    auto* copy = new char[length + 1];
    std::memcpy(copy, string, length + 1);
    return copy;
}

size_t om_omtrlen(const wchar_t* string)
{
    // The string must not be null; unlike om_omtrdup, this and the comparing functions do not
    // check.
    return std::wcslen(string);
}

int om_omtrcmp(const wchar_t* a, const wchar_t* b)
{
    return std::wcscmp(a, b);
}

int om_omtrncmp(const wchar_t* a, const wchar_t* b, size_t n)
{
    return std::wcsncmp(a, b, n);
}

const wchar_t* om_omtrchr(const wchar_t* string, wchar_t character)
{
    return std::wcschr(string, character);
}

int om_filenamecmp(const wchar_t* a, const wchar_t* b)
{
    // File names are compared exactly, so case matters.
    return om_omtrcmp(a, b);
}

int om_filenamencmp(const wchar_t* a, const wchar_t* b, size_t n)
{
    return om_omtrncmp(a, b, n);
}

int om_omtrcpy(wchar_t* destination, size_t size, const wchar_t* source)
{
    if (!destination || size == 0)
        return kInvalidArgument;
    // The size counts characters with the terminator: "abcd" into size 4 fails and leaves an empty
    // string, not "abc".
    if (!source || !copyWithin(destination, size, source)) {
        destination[0] = L'\0';
        return kInvalidArgument;
    }
    return 0;
}

int om_omtrcat(wchar_t* destination, size_t size, const wchar_t* source)
{
    if (!destination || size == 0)
        return kInvalidArgument;
    if (!source) {
        destination[0] = L'\0';
        return kInvalidArgument;
    }
    size_t end = 0;
    while (end < size && destination[end] != L'\0')
        ++end;
    // Reaching size means that the destination had no terminator. A failed append loses the old
    // text as well: with size 6, "abc" takes "de", but "def" leaves an empty string.
    if (end == size || !copyWithin(destination + end, size - end, source)) {
        destination[0] = L'\0';
        return kInvalidArgument;
    }
    return 0;
}

const wchar_t* om_basename(const wchar_t* path)
{
    if (!path || path[0] == L'\0')
        return nullptr;
    const wchar_t* slash = std::wcsrchr(path, L'/');
    if (!slash)
        return path;
    // A path that ends in a slash has no last name: "a/b" gives "b", "a/b/" gives null.
    return slash[1] == L'\0' ? nullptr : slash + 1;
}

const wchar_t* om_extname(const wchar_t* path)
{
    if (!path)
        return nullptr;
    const wchar_t* dot = std::wcsrchr(path, L'.');
    // A leading dot marks a hidden name, not an extension. This test also ensures that dot[-1]
    // below lies within the path.
    if (!dot || dot == path)
        return nullptr;
    // A dot in a directory name is no extension of the file.
    const wchar_t* slash = std::wcsrchr(path, L'/');
    if (slash && slash > dot)
        return nullptr;
    // The result includes the dot: "a.tar.gz" gives ".gz", while "dir/.profile" gives null.
    return dot[-1] == L'/' ? nullptr : dot;
}

char* om_binhex(char* destination, const void* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        // The high half of the byte comes first, so 0x4f becomes "4f". The destination needs 2 *
        // count + 1 characters.
        destination[2 * i] = digits[in[i] >> 4];
        destination[2 * i + 1] = digits[in[i] & 15];
    }
    destination[2 * count] = '\0';
    return destination;
}

const void* om_memmem(const void* bytes, size_t length, const void* pattern, size_t patternLength)
{
    return ::memmem(bytes, length, pattern, patternLength);
}

int om_scan_numbers(const char* text, int count, ...)
{
    va_list args;
    va_start(args, count);
    int stored = 0;
    const char* at = text;
    for (int i = 0; i < count; ++i) {
        // The caller must pass count pointers to int; those behind the last number found are left
        // untouched.
        int* target = va_arg(args, int*);
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        // Without a number at this place the scan stops, so "1..2" stores only the 1.
        if (end == at)
            break;
        *target = static_cast<int>(value);
        ++stored;
        if (*end == '\0')
            break;
        // One character of whatever kind is skipped as the separator, so "1.2.3" and "1-2-3" both
        // give 1, 2 and 3. The check above keeps this step from passing the terminator.
        at = end + 1;
    }
    va_end(args);
    return stored;
}

int om_sort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    // An empty array counts as an invalid parameter, so callers with nothing to sort get an error
    // code.
    if (!items || count == 0 || size == 0 || !compare)
        return KORA2_ERR_INVALID_PARAM;
    // qsort promises no order among items that compare equal.
    std::qsort(items, count, size, compare);
    return KORA2_SUCCESS;
}

} // namespace OMsysutil
