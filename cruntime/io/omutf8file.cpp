// Offers the UTF-8 named counterparts of the file calls. Paths go unchanged to the platform or to
// the shared om_file_ functions, so both families read and write files alike. They differ in the
// save with backup, where this one asks for the checked and logged removal of an old backup.
#define OM_ASSERT_SOURCE "io/omutf8file"
#include "cruntime/io/omfile_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omfile.h"
#include "om/omutf8.h"

#include <cstdio>

namespace {

// Paths are UTF-8 already, which is what the platform's file calls take.
FILE* om_utf8file_fopen(const char* path, const char* mode)
{
    OM_ASSERT(path != NULL);
    OM_ASSERT(mode != NULL);
    return std::fopen(path, mode);
}

} // namespace

extern "C" {

int om_utf8file_exists(const char* path)
{
    OM_ASSERT(path != NULL);
    return om_file_exists(path);
}

FILE* om_utf8file_create_binary(const char* path) { return om_utf8file_fopen(path, "wb"); }
FILE* om_utf8file_open_binary(const char* path) { return om_utf8file_fopen(path, "rb"); }
FILE* om_utf8file_create_ascii(const char* path) { return om_utf8file_fopen(path, "w"); }
FILE* om_utf8file_append_ascii(const char* path) { return om_utf8file_fopen(path, "a"); }

// `false` skips the sync, so success does not mean the bytes are on disk yet.
int om_utf8file_data_save(const char* path, const void* data, size_t datalen)
{
    OM_ASSERT(path != NULL);
    return om_file_save_internal(path, data, datalen, false);
}

// The caller releases `*data` with om_free.
int om_utf8file_data_load(const char* path, void** data, size_t* datalen)
{
    OM_ASSERT(path != NULL);
    return om_file_load_internal(path, data, datalen);
}

int om_utf8file_data_save_with_backup(const char* path, const void* data, size_t datalen)
{
    OM_ASSERT(path != NULL);
    return om_file_save_with_backup_internal(path, data, datalen, true);
}

int om_utf8file_data_load_with_backup(const char* path, void** data, size_t* datalen)
{
    OM_ASSERT(path != NULL);
    return om_file_load_with_backup_internal(path, data, datalen);
}

} // extern "C"
