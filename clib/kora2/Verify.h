// Authorisation of signed content by the trusted ACL: the certificates of
// a manifest's signature block are reduced against the ACL entries of the
// store, and the signed content (the signer) is authorised when the first
// resulting entry's tag contains the requested tag.
#pragma once

#include "clib/kora2/SExpression.h"

namespace OMKora2 {

class Verify {
public:
    // acl: the (acl (entry ...) ...) list of the store; sequence: the
    // (sequence (cert ...) ...) of the signature block; signer: the final
    // subject the chain must reach (any principal list); requestedTag: the
    // (tag ...) asked for; validity: (valid T) with the time of signing or
    // (valid [(not-before T1)] [(not-after T2)]), or null.
    //
    // 0 when authorised; KORA2_ERR_INVALID_PARAM for a missing acl,
    // sequence, signer or requested tag; KORA2_ERR_NOT_AUTHORIZED when no
    // entry reaches the signer ("Resulting acl is empty"); KORA2_ERR_NOT_GRANTED
    // (67) when the first entry's tag does not contain the requested tag;
    // otherwise the engine's code (negative, or 16386), unchanged.
    static int ReductA(Kora2ContextStruct* context, SExpression* acl, SExpression* sequence, SExpression* signer,
                       SExpression* requestedTag, SExpression* validity);
};

} // namespace OMKora2
