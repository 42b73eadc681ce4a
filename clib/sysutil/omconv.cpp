// UTF-8 and wide-string conversion with iconv, one descriptor per call.
//
// Failures are reported with narrow output on standard error: wide output on
// a stream fixes its orientation for good, and a wide-oriented standard
// output would silently drop every later narrow write of the program.
#include "om/omsysutil.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iconv.h>

namespace OMsysutil {

namespace {

// Converts between wide strings and UTF-8 into newly allocated arrays that the caller frees. The
// two om_mb functions size a zero-filled array for the worst case and hand it to convert, which
// runs iconv once; the others are thin layers that differ in how they treat null and negative
// lengths. A failed conversion still returns an array, holding what was produced before the
// failure. An iconv error shows only as a message on standard error, which includes the enum
// value.
enum Direction { kToWide = 2, kToUtf8 = 3 };

void reportFailure(int error, size_t produced, Direction direction)
{
    switch (error) {
    case E2BIG: std::fprintf(stderr, "Output buffer too small %s\n", std::strerror(error)); break;
    case EBADF: std::fprintf(stderr, "Something wrong\n"); break;
    case EINVAL: std::fprintf(stderr, "Invalid character sequence\n"); break;
    case EILSEQ: std::fprintf(stderr, "illegal input at position %ld\n", static_cast<long>(produced)); break;
    default: std::fprintf(stderr, "unknown error %s\n", std::strerror(error)); break;
    }
    std::fprintf(stderr, "om_mb_conv_wrap<%d> failed: %s\n", static_cast<int>(direction), std::strerror(error));
}

// Converts `inLength` bytes into the zero-filled `out` of `outSize` bytes;
// the bytes produced.
size_t convert(const char* to, const char* from, const char* in, size_t inLength, char* out, size_t outSize,
               Direction direction)
{
    iconv_t descriptor = ::iconv_open(to, from);
    if (descriptor == reinterpret_cast<iconv_t>(-1))
        return 0;
    char* input = const_cast<char*>(in);
    char* output = out;
    size_t outLeft = outSize;
    // The error number is passed by value because the printing in reportFailure may itself change
    // errno.
    if (::iconv(descriptor, &input, &inLength, &output, &outLeft) == static_cast<size_t>(-1))
        reportFailure(errno, outSize - outLeft, direction);
    ::iconv_close(descriptor);
    return outSize - outLeft;
}

} // namespace

char* om_mb_wide_utf8(const wchar_t* string, int length, int* bytes)
{
    const size_t count = !string ? 0 : length < 0 ? std::wcslen(string) : static_cast<size_t>(length);
    // One wide character takes at most 4 bytes in UTF-8, so 3 characters get 12 bytes. The extra
    // byte is withheld from convert and stays zero, which terminates the result even after a
    // failure.
    auto* out = new char[4 * count + 1]();
    size_t produced = 0;
    if (count)
        produced = convert("UTF-8", "WCHAR_T", reinterpret_cast<const char*>(string), count * sizeof(wchar_t), out,
                           4 * count, kToUtf8);
    if (bytes)
        *bytes = static_cast<int>(produced);
    return out;
}

wchar_t* om_mb_utf8_wide(const char* string, int length, int* bytes)
{
    const size_t count = !string ? 0 : length < 0 ? std::strlen(string) : static_cast<size_t>(length);
    // Each wide character uses up at least one byte of UTF-8, so one slot per input byte is
    // enough, plus the terminator.
    auto* out = new wchar_t[count + 1]();
    size_t produced = 0;
    if (count)
        produced = convert("WCHAR_T", "UTF-8", string, count, reinterpret_cast<char*>(out), count * sizeof(wchar_t),
                           kToWide);
    // This counts bytes, not characters: with a 4-byte wchar_t, "abc" gives 12.
    if (bytes)
        *bytes = static_cast<int>(produced);
    return out;
}

char* om_ftoa(const wchar_t* string)
{
    // Null stays null here, whereas om_mb_wide_utf8 turns it into an empty string.
    return string ? om_mb_wide_utf8(string, -1, nullptr) : nullptr;
}

char* om_ftoa_copy(const wchar_t* string)
{
    return om_ftoa(string);
}

wchar_t* om_atof(const char* string)
{
    return string ? om_mb_utf8_wide(string, -1, nullptr) : nullptr;
}

wchar_t* om_atof_copy(const char* string)
{
    return om_atof(string);
}

wchar_t* om_atof_copy_n(const char* string, int n)
{
    // A negative n is made 0 because om_mb_utf8_wide would take it as the whole string. The string
    // must hold at least n bytes, as no terminator is looked for.
    return string ? om_mb_utf8_wide(string, n < 0 ? 0 : n, nullptr) : nullptr;
}

void om_ftoa_free(const wchar_t* source, char* converted)
{
    // A converted pointer that is the source itself belongs to the caller and is left alone.
    if (static_cast<const void*>(converted) != static_cast<const void*>(source))
        delete[] converted;
}

void om_atof_free(const char* source, wchar_t* converted)
{
    if (static_cast<const void*>(converted) != static_cast<const void*>(source))
        delete[] converted;
}

} // namespace OMsysutil
