// Copies strings into new om_malloc blocks that the caller owns, optionally turning capitals to
// lower case. The four entry points differ in how they measure the length; one shared loop does
// the copying. Null comes back when memory runs out.
#define OM_ASSERT_SOURCE "util/omstrdup"
#include "cruntime/util/omassert.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cstring>

namespace {

char* duplicate(const char* string, size_t length, bool lower)
{
    char* copy = static_cast<char*>(om_malloc(length + 1));
    if (!copy)
        return nullptr;
    for (size_t i = 0; i < length; ++i) {
        char c = string[i];
        // ASCII capitals only: every other byte, UTF-8 sequences included, is kept.
        copy[i] = (lower && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    copy[length] = '\0';
    return copy;
}

} // namespace

extern "C" {

char* om_strdup(const char* string)
{
    OM_ASSERT(string != NULL);
    return duplicate(string, std::strlen(string), false);
}

char* om_strndup(const char* string, size_t n)
{
    OM_ASSERT(string != NULL);
    // Reads at most n bytes, so the source needs no terminator within them: "hello" with n 3 gives
    // "hel".
    return duplicate(string, strnlen(string, n), false);
}

char* om_strdup_lowercase(const char* string)
{
    OM_ASSERT(string != NULL);
    return duplicate(string, std::strlen(string), true);
}

char* om_strndup_lowercase(const char* string, size_t n)
{
    OM_ASSERT(string != NULL);
    return duplicate(string, strnlen(string, n), true);
}

} // extern "C"
