// The status of a path without following a final symbolic link; a link to a
// directory still counts as a directory. The runtime's status context does
// exactly this, so the object wraps one.
#define OM_ASSERT_SOURCE "io/omstat"
#define OM_LOG_SOURCE "io/omstat"
#include "clib/io/omstat_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"

extern "C" {

om_statinfo* om_stat_create(void)
{
    auto* omstat = static_cast<om_statinfo*>(om_cmalloc(sizeof(om_statinfo)));
    if (!omstat)
        OM_LOG(OM_LOG_WARNING, "not enough memory for omstat");
    return omstat;
}

int om_stat_lstat(om_statinfo* omstat, const char* path)
{
    OM_ASSERT(omstat != NULL);
    OM_ASSERT(path != NULL);
    return om_utf8stat_lstat(&omstat->status, path);
}

int om_stat_is_directory(const om_statinfo* omstat)
{
    OM_ASSERT(omstat != NULL);
    return om_utf8stat_is_directory(&omstat->status);
}

void om_stat_destroy(om_statinfo* omstat)
{
    OM_ASSERT(omstat != NULL);
    om_free(omstat);
}

} // extern "C"
