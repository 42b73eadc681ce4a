/*
 * Accepts a path only by its owner and its group and other write bits; a null path or failed
 * om_stat gives false.
 */
#include "clib/kora2/AclTrust.h"

#include "om/omsysutil.h"

#include <sys/stat.h>

namespace OMKora2 {

bool AclPlaceIsTrusted(const wchar_t* path)
{
    struct stat status;
    if (!path || OMsysutil::om_stat(path, &status) != 0)
        return false;
    const bool trustedOwner = status.st_uid == 0 || status.st_uid == OMsysutil::om_process_uid();
    return trustedOwner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace OMKora2
