// Fails a conversion before anything else is written, then writes narrow
// text to standard output; the test reads what arrives.
#include "om/omsysutil.h"

#include <cstdio>

int main()
{
    const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    delete[] OMsysutil::om_mb_wide_utf8(invalid, -1, nullptr);
    std::printf("narrow output after the failure\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
