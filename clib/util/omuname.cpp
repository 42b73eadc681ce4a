// Returns copies of the system name and machine type that uname reports, since the struct they are
// read from lives on the stack. The caller frees the result; NULL means that uname or the copy
// failed.
#define OM_LOG_SOURCE "util/omuname"
#include "om/omuname.h"

#include "om/omlog.h"
#include "om/omstring.h"

#include <cerrno>
#include <sys/utsname.h>

extern "C" {

char* om_uname_sysname(void)
{
    struct utsname names;
    if (uname(&names) != 0)
        return nullptr;
    char* copy = om_strdup(names.sysname);
    if (!copy)
        OM_LOG(OM_LOG_WARNING, "not enough memory for the operating system name");
    return copy;
}

char* om_uname_architecture(void)
{
    struct utsname names;
    if (uname(&names) != 0) {
        OM_LOG(OM_LOG_ERROR, "uname() failed, errno %d", errno);
        return nullptr;
    }
    char* copy = om_strdup(names.machine);
    if (!copy)
        OM_LOG(OM_LOG_WARNING, "not enough memory for the machine architecture");
    return copy;
}

} // extern "C"
