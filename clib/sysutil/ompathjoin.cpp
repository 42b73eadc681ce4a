// Joining up to four wide strings, plainly or as path parts.
#include "om/omsysutil.h"

#include <cwchar>

namespace OMsysutil {

namespace {

wchar_t* join(wchar_t* destination, size_t size, const wchar_t* const parts[4], bool asPath)
{
    // A path needs a separator before every part but the first and a NUL:
    // one character per part given. A plain string needs the NUL alone.
    size_t needed = asPath ? 0 : 1;
    for (int i = 0; i < 4; ++i)
        if (parts[i])
            needed += std::wcslen(parts[i]) + (asPath ? 1 : 0);
    if (needed == 0)
        needed = 1;
    if (!destination)
        destination = new wchar_t[needed];
    else if (size < needed)
        return nullptr;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (!parts[i])
            continue;
        if (asPath && at > 0)
            destination[at++] = L'/';
        const size_t n = std::wcslen(parts[i]);
        std::wmemcpy(destination + at, parts[i], n);
        at += n;
    }
    destination[at] = L'\0';
    return destination;
}

} // namespace

wchar_t* om_concat_string_to(wchar_t* destination, size_t size, const wchar_t* s1, const wchar_t* s2,
                             const wchar_t* s3, const wchar_t* s4)
{
    const wchar_t* const parts[4] = {s1, s2, s3, s4};
    return join(destination, size, parts, false);
}

wchar_t* om_concat_string(const wchar_t* s1, const wchar_t* s2, const wchar_t* s3, const wchar_t* s4)
{
    return om_concat_string_to(nullptr, 0, s1, s2, s3, s4);
}

wchar_t* om_concat_path_to(wchar_t* destination, size_t size, const wchar_t* p1, const wchar_t* p2,
                           const wchar_t* p3, const wchar_t* p4)
{
    const wchar_t* const parts[4] = {p1, p2, p3, p4};
    return join(destination, size, parts, true);
}

wchar_t* om_concat_path(const wchar_t* p1, const wchar_t* p2, const wchar_t* p3, const wchar_t* p4)
{
    return om_concat_path_to(nullptr, 0, p1, p2, p3, p4);
}

} // namespace OMsysutil
