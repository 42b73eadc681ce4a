#include "platform/process/SetIdProcess.h"

#include <sys/auxv.h>
#include <unistd.h>

namespace OM {

bool isSetIdProcess()
{
    return ::getauxval(AT_SECURE) != 0 || ::getegid() != ::getgid() || ::geteuid() != ::getuid();
}

} // namespace OM
