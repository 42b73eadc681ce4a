// The room an update may take: the disk the data folder lies on keeps a
// margin free, so that no version (whatever size its header declares, and
// however far a stream decompresses or a patch builds) takes the last of it
// and everything else on that disk fails. An entry is refused before it is
// written when its declared size does not fit, and every write is held to
// what is left, so one that outgrows the free space (others write too) stops
// there. Files count as bytes do: a version of many small files can use up
// a disk's files (inodes) long before its bytes, so every file made is held
// to a margin of the disk's files too.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/omlumo2_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "platform/files/FileSystemSpace.h"

#include <algorithm>

int64_t om_lumo2_space_margin(int64_t total)
{
    return static_cast<int64_t>(OM::spaceMargin(static_cast<uint64_t>(std::max<int64_t>(total, 0))));
}

int64_t om_lumo2_space_file_margin(int64_t files)
{
    return static_cast<int64_t>(OM::fileMargin(static_cast<uint64_t>(std::max<int64_t>(files, 0))));
}

int om_lumo2_space_check(om_lumo2* lumo2, int64_t bytes, int64_t files, const char* path)
{
    OM_ASSERT(lumo2 != NULL);
    OM::FileSystemSpace space;
    // A disk that cannot be asked still stops the writes it cannot take.
    if (!lumo2->datadir || (bytes <= 0 && files <= 0) || !OM::fileSystemSpace(lumo2->datadir, space))
        return OM_ERROR_NONE;
    const auto total = static_cast<int64_t>(space.total);
    const auto available = static_cast<int64_t>(space.available);
    const int64_t margin = om_lumo2_space_margin(total);
    if (bytes > 0 && available - margin < bytes) {
        OM_LOG(OM_LOG_ERROR,
               "not enough free space for '%s': %lld more bytes would leave less than %lld of the %lld bytes free on "
               "its disk",
               path ? path : lumo2->datadir, static_cast<long long>(bytes), static_cast<long long>(margin),
               static_cast<long long>(available));
        return OM_ERROR_NO_SPACE;
    }
    // A file system that counts no files (0 in all) has no such bound.
    const auto allFiles = static_cast<int64_t>(space.files);
    const auto freeFiles = static_cast<int64_t>(space.filesAvailable);
    const int64_t fileMargin = om_lumo2_space_file_margin(allFiles);
    if (files > 0 && allFiles > 0 && freeFiles - fileMargin < files) {
        OM_LOG(OM_LOG_ERROR,
               "not enough free files for '%s': %lld more files would leave less than %lld of the %lld files free "
               "on its disk",
               path ? path : lumo2->datadir, static_cast<long long>(files), static_cast<long long>(fileMargin),
               static_cast<long long>(freeFiles));
        return OM_ERROR_NO_SPACE;
    }
    return OM_ERROR_NONE;
}

size_t om_lumo2_write_file_within_space(om_lumo2* lumo2, FILE* file, const void* data, size_t size, const char* path,
                                        int* error)
{
    OM_ASSERT(error != NULL);
    if ((*error = om_lumo2_space_check(lumo2, static_cast<int64_t>(size), 0, path)) != OM_ERROR_NONE)
        return 0;
    return om_lumo2_write_file(file, data, size, error);
}
