// The key-blob format table, in the order in which the dispatchers ask the
// formats. A row without entry points knows no blob: its import and export
// answer 1003 and its identify -1.
#include "clib/omclm/pk/clmPk.h"

namespace clm::pk {

namespace {

const BlobFormat kFormats[] = {
    {OMCLM_BLOB_PKCS8, nullptr, nullptr, nullptr, nullptr, nullptr},
    {OMCLM_BLOB_OMC, nullptr, nullptr, nullptr, nullptr, nullptr},
    {OMCLM_BLOB_X509, nullptr, nullptr, nullptr, nullptr, nullptr},
    {OMCLM_BLOB_SECSH, nullptr, nullptr, nullptr, nullptr, nullptr},
    {OMCLM_BLOB_SSH, nullptr, nullptr, nullptr, nullptr, nullptr},
    {OMCLM_BLOB_PEM, nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

const BlobFormat* blobFormats(size_t* count)
{
    *count = sizeof kFormats / sizeof kFormats[0];
    return kFormats;
}

} // namespace clm::pk
