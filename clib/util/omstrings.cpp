// Bounded and case-blind string functions.
#define OM_ASSERT_SOURCE "util/omstrings"
#include "cruntime/util/omassert.h"
#include "om/omutil.h"

#include <cctype>

namespace {

// Bytes are taken as signed chars, as the platform's tolower sees them.
int lowered(char c)
{
    return std::tolower(static_cast<signed char>(c));
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

extern "C" {

int om_strcasecmp(const char* s1, const char* s2)
{
    OM_ASSERT(s1 != NULL);
    OM_ASSERT(s2 != NULL);
    for (;; ++s1, ++s2) {
        const int a = lowered(*s1);
        const int b = lowered(*s2);
        // Equal characters that are zero mean both strings ended, and the result is 0. Otherwise
        // the first difference decides: "abc" against "ABD" gives 'c' - 'd', or -1.
        if (a != b || a == 0)
            return a - b;
    }
}

int om_strncasecmp(const char* s1, const char* s2, size_t len)
{
    OM_ASSERT(s1 != NULL);
    OM_ASSERT(s2 != NULL);
    for (size_t i = 0; i < len; ++i) {
        const int a = lowered(s1[i]);
        const int b = lowered(s2[i]);
        if (a != b || a == 0)
            return a - b;
    }
    return 0;
}

// A NUL does not end the search, so count bytes must be readable unless a match comes earlier, and
// character 0 can itself be found.
const char* om_strnchr(const char* string, size_t count, int character)
{
    OM_ASSERT(string != NULL);
    for (size_t i = 0; i < count; ++i)
        if (string[i] == static_cast<char>(character))
            return string + i;
    return nullptr;
}

// n is the size of dest including its NUL: "abcdef" with n = 4 gives "abc". Unlike strncpy it does
// not pad the rest, and n = 0 leaves dest untouched.
char* om_strncpy(char* dest, const char* src, size_t n)
{
    OM_ASSERT(dest != NULL);
    OM_ASSERT(src != NULL);
    if (n == 0)
        return dest;
    size_t i = 0;
    for (; i + 1 < n && src[i]; ++i)
        dest[i] = src[i];
    dest[i] = '\0';
    return dest;
}

// Moves the start and shortens the length without writing to the text: "  ab " of length 5 becomes
// 2 bytes from offset 2.
size_t om_strptrstrip(const char** strptr, size_t* strlenptr)
{
    OM_ASSERT(strptr != NULL);
    OM_ASSERT(*strptr != NULL);
    OM_ASSERT(strlenptr != NULL);
    const char* start = *strptr;
    size_t length = *strlenptr;
    size_t skip = 0;
    while (skip < length && isSpace(start[skip]))
        ++skip;
    // Empty or all blank: only the length is set, and *strptr stays where it was.
    if (skip == length) {
        *strlenptr = 0;
        return 0;
    }
    while (length > skip && isSpace(start[length - 1]))
        --length;
    *strptr = start + skip;
    *strlenptr = length - skip;
    return *strlenptr;
}

} // extern "C"
