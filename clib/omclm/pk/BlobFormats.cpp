// The key-blob format table, in the order in which the dispatchers ask the
// formats.
#include "clib/omclm/pk/clmPk.h"

#include "omclm/omclm_keyblob.h"

namespace clm::pk {

namespace {

const BlobFormat kFormats[] = {
    {OMCLM_BLOB_PKCS8, PKCS8_IdentifyPublicKey, PKCS8_DecryptPrivateKey, PKCS8_EncryptPrivateKey, PKCS8_ImportBlob,
     PKCS8_ExportBlob},
    {OMCLM_BLOB_OMC, OMC_IdentifyPublicKey, OMC_DecryptPrivateKey, OMC_EncryptPrivateKey, OMC_ImportBlob,
     OMC_ExportBlob},
    {OMCLM_BLOB_X509, X509_IdentifyPublicKey, X509_DecryptPrivateKey, X509_EncryptPrivateKey, X509_ImportBlob,
     X509_ExportBlob},
    {OMCLM_BLOB_SECSH, SECSH_IdentifyPublicKey, SECSH_DecryptPrivateKey, SECSH_EncryptPrivateKey, SECSH_ImportBlob,
     SECSH_ExportBlob},
    {OMCLM_BLOB_SSH, SSH_IdentifyPublicKey, SSH_DecryptPrivateKey, SSH_EncryptPrivateKey, SSH_ImportBlob,
     SSH_ExportBlob},
    {OMCLM_BLOB_PEM, PEM_IdentifyPublicKey, PEM_DecryptPrivateKey, PEM_EncryptPrivateKey, PEM_ImportBlob,
     PEM_ExportBlob},
};

} // namespace

const BlobFormat* blobFormats(size_t* count)
{
    *count = sizeof kFormats / sizeof kFormats[0];
    return kFormats;
}

} // namespace clm::pk
