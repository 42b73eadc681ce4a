/*
 * Converts numbers and text between narrow and wide strings, turning a failed conversion into an
 * empty string so that log lines can be built without checks.
 */
#include "clib/kora2/KoraUtil.h"

#include "om/omsysutil.h"

#include <cstdio>

std::string korautil_to_string(int value)
{
    // The longest 32-bit value, "-2147483648", needs 12 bytes with its terminator.
    char text[20];
    std::snprintf(text, sizeof(text), "%d", value);
    return text;
}

std::wstring korautil_to_wstring(const char* utf8)
{
    if (!utf8)
        return std::wstring();
    wchar_t* wide = OMsysutil::om_atof_copy(utf8);
    std::wstring result = wide ? wide : L"";
    delete[] wide;
    return result;
}

std::wstring korautil_to_wstring(int value)
{
    return korautil_to_wstring(korautil_to_string(value).c_str());
}

std::string korautil_narrow(const wchar_t* text)
{
    char* converted = OMsysutil::om_ftoa(text);
    std::string result = converted ? converted : "";
    // Freed only after result has taken its copy.
    OMsysutil::om_ftoa_free(text, converted);
    return result;
}
