// What the two halves of the PKCS#8 format share: the PBES2 and PBKDF2
// identifiers.
#pragma once

#include "clib/omclm/keyblob/clmKeyBlob.h"

namespace clm::blob {

extern const OmclmOID kPbes2Oid;
extern const OmclmOID kPbkdf2Oid;

} // namespace clm::blob
