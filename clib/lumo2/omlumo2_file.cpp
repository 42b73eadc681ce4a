// File records of a header: their local paths and the lookups by digest that
// tell whether a file's content is already present.
#define OM_ASSERT_SOURCE "lumo2/omlumo2_file"
#define OM_LOG_SOURCE "lumo2/omlumo2_file"
#include "clib/lumo2/omlumo2_header.h"
#include "clib/lumo2/omlumo2_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"

#include <cstring>

// Records are filled in step by step, and a header that fails half-way destroys the ones it has,
// so a new record's pointers must start out null for om_lumo2_file_destroy.
om_lumo2_file* om_lumo2_file_create(void)
{
    auto* file = static_cast<om_lumo2_file*>(om_cmalloc(sizeof(om_lumo2_file)));
    if (!file)
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 file");
    return file;
}

// Frees the record with its texts and path. It does not unlink, so a listed record has to be
// removed from its list first, as om_lumo2_header_destroy does.
void om_lumo2_file_destroy(om_lumo2_file* file)
{
    OM_ASSERT(file != NULL);
    om_free(file->filename);
    om_free(file->sha256);
    if (file->path)
        om_path_destroy(file->path);
    om_free(file);
}

char* om_lumo2_file_path(om_lumo2* lumo2, const om_lumo2_header* header, const om_lumo2_file* file)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    OM_ASSERT(file != NULL);
    const char separator = om_utf8dir_separator()[0];
    const char* pathtext = file->path ? om_path_peek(file->path) : "";
    if (!pathtext) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the file name");
        return nullptr;
    }
    // The separator after the folders travels as a one-character string, which is empty when there
    // is no path. With folders "a/b" the text ends in "7/a/b/x.bin", without them in "7/x.bin"
    // rather than "7//x.bin".
    const char after[2] = {file->path ? separator : '\0', '\0'};
    char* path = om_strdupf("%s%c%s%c%s%c%s%s%s", lumo2->datadir, separator, header->type, separator,
                            header->versiontext, separator, pathtext, after, file->filename);
    if (!path)
        OM_LOG(OM_LOG_WARNING, "not enough memory for the file name");
    return path;
}

om_lumo2_file* om_lumo2_filelist_fetch_file_before_specified(om_list* files, const char* sha256,
                                                             const om_lumo2_file* stop)
{
    OM_ASSERT(files != NULL);
    OM_ASSERT(sha256 != NULL);
    // The stop record is compared by address and is itself not examined. If it is not in the list,
    // the whole list is searched.
    for (auto* file = reinterpret_cast<om_lumo2_file*>(files->first); file && file != stop; file = file->next) {
        OM_ASSERT(file->sha256 != NULL);
        // The digests are compared as text, so the same digest in other letter case does not
        // match.
        if (std::strcmp(file->sha256, sha256) == 0) {
            OM_LOG(OM_LOG_DEBUG, "a matching hash '%s' found", sha256);
            return file;
        }
    }
    return nullptr;
}

om_lumo2_file* om_lumo2_filelist_fetch_file(om_list* files, const char* sha256)
{
    return om_lumo2_filelist_fetch_file_before_specified(files, sha256, nullptr);
}

om_lumo2_file* om_lumo2_header_fetch_file(om_lumo2_header* header, const char* sha256)
{
    OM_ASSERT(header != NULL);
    return om_lumo2_filelist_fetch_file(&header->files, sha256);
}

// Passing a file's own digest and the file itself as the stop tells whether an earlier record has
// the same content, which is how peerUrl finds duplicates.
om_lumo2_file* om_lumo2_header_fetch_file_before_specified(om_lumo2_header* header, const char* sha256,
                                                           const om_lumo2_file* stop)
{
    OM_ASSERT(header != NULL);
    return om_lumo2_filelist_fetch_file_before_specified(&header->files, sha256, stop);
}
