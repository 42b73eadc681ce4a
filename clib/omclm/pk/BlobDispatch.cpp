// The three dispatchers over the key-blob formats. Import tries the formats
// in table order: 1003 means "not this format" and the search goes on; any
// other answer, success or a real error of a format that knew the blob,
// ends it.
#include "clib/omclm/pk/clmPk.h"

using clm::pk::BlobFormat;

extern "C" {

int clmIdentifyPublicKey(int* formatOut, const unsigned char* blob, unsigned blobLen)
{
    size_t count = 0;
    const BlobFormat* rows = clm::pk::blobFormats(&count);
    for (size_t i = 0; i < count; ++i) {
        if (!rows[i].identify)
            continue;
        int algorithm = rows[i].identify(blob, blobLen);
        if (algorithm != -1) {
            if (formatOut)
                *formatOut = rows[i].formatId;
            return algorithm;
        }
    }
    return -1;
}

int clmImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned blobLen,
                  unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    size_t count = 0;
    const BlobFormat* rows = clm::pk::blobFormats(&count);
    for (size_t i = 0; i < count; ++i) {
        if (!rows[i].importBlob)
            continue;
        int result =
            rows[i].importBlob(keyStruct, algorithm, isPrivate, blob, blobLen, encSchemeOut, signSchemeOut, callerRef);
        if (result != OMCLM_ERR_UNSUPPORTED)
            return result;
    }
    return OMCLM_ERR_UNSUPPORTED;
}

int clmExportBlob(int formatId, const void* keyStruct, int algorithm, int isPrivate, void* arg1, unsigned char* out,
                  unsigned* outLen, unsigned arg2, unsigned arg3, int flag)
{
    size_t count = 0;
    const BlobFormat* rows = clm::pk::blobFormats(&count);
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].formatId == formatId)
            return rows[i].exportBlob
                       ? rows[i].exportBlob(keyStruct, algorithm, isPrivate, arg1, out, outLen, arg2, arg3, flag)
                       : OMCLM_ERR_UNSUPPORTED;
    }
    return OMCLM_ERR_UNSUPPORTED;
}

} // extern "C"
