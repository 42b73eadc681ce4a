/*
 * Keeps two process-wide store roots in static buffers and works out their defaults from the
 * environment. Setters overwrite the buffers, and getters return pointers into them, so a returned
 * path changes with the next set. The home root is defaulted lazily on reading; the global root is
 * returned as it stands, possibly empty.
 */
#include "clib/kora2/KoraConf.h"

#include "clib/kora2/Kora2Context.h"
#include "om/omsysutil.h"

#include <cstdlib>

namespace OMKora2 {

namespace {

wchar_t g_home[KORA2_PATH_UNITS];
wchar_t g_global[KORA2_PATH_UNITS];

// Below the 1025 units of the buffers: a default is built within 1023 even when the caller offers
// more.
const size_t kDefaultLimit = 1023;

void store(wchar_t* target, const wchar_t* directory)
{
    if (!directory) {
        target[0] = L'\0';
        return;
    }
    OMsysutil::om_omtrcpy(target, KORA2_PATH_UNITS, directory);
}

} // namespace

void KoraConf::SetGlobalDirectory(const wchar_t* directory)
{
    store(g_global, directory);
}

void KoraConf::SetHomeDirectory(const wchar_t* directory)
{
    store(g_home, directory);
}

const wchar_t* KoraConf::GetHomeDirectory()
{
    if (g_home[0] == L'\0') {
        DefaultHomeDirectory(g_home, KORA2_PATH_UNITS);
        // Without HOME the root stays empty; no folder is created then, and the next call tries
        // again.
        if (g_home[0] != L'\0')
            OMsysutil::omsysutil_mkdir_p(g_home);
    }
    return g_home;
}

const wchar_t* KoraConf::GetGlobalDirectory()
{
    return g_global;
}

void KoraConf::DefaultHomeDirectory(wchar_t* out, size_t units)
{
    if (!out || units == 0)
        return;
    // Emptied first, so that a missing HOME yields an empty string instead of old content.
    out[0] = L'\0';
    wchar_t* home = OMsysutil::om_getenv(L"HOME");
    const size_t limit = units < kDefaultLimit ? units : kDefaultLimit;
    if (home)
        OMsysutil::om_concat_path_to(out, limit, home, L".ombrix", L"kora2");
    delete[] home;
}

void KoraConf::DefaultGlobalDirectory(wchar_t* out, size_t units)
{
    if (!out || units == 0)
        return;
    out[0] = L'\0';
    const size_t limit = units < kDefaultLimit ? units : kDefaultLimit;
    // The global store holds what every user's checks trust: a set-id
    // program (secure_getenv) takes none its user names.
    const char* given = ::secure_getenv("KORA_GLOBAL");
    wchar_t* wide = given ? OMsysutil::om_atof(given) : nullptr;
    if (wide)
        OMsysutil::om_omtrcpy(out, limit, wide);
    else
        OMsysutil::om_concat_string_to(out, limit, L"/usr/local/ombrix", L"/var/kora2");
    delete[] wide;
}

} // namespace OMKora2
