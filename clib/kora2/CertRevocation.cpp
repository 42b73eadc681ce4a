// Whether a certificate of a manifest's chain is revoked.
#include "clib/kora2/Cert.h"
#include "clib/kora2/CrlSequence.h"

#include <new>

namespace OMKora2 {

int Cert::IsRevoked(bool& revoked, SExpression* aclEntries, SExpression* crls, TimeStamp* windowStart,
                    TimeStamp* windowEnd)
{
    revoked = false;
    // The key search comes first, so a revoked key wins over a revoked certificate. The null tag
    // lets sequences of every tag take part.
    int result = CrlSequence::CheckStatusCritical(aclEntries, crls, nullptr, subject_);
    if (result == KORA2_ERR_KEY_REVOKED) {
        revocationStatus_ = CRITICALLY_REVOKED;
        revoked = true;
        return KORA2_SUCCESS;
    }
    if (result == KORA2_SUCCESS && revocation_) {
        // (name e1 e2 ...) of the certificate names the CRL tag (tag e1 e2 ...).
        SExpression* tag = nullptr;
        result = SExpression::Create(tag, "tag", dctx_);
        const Node* node = revocation_->FirstNode();
        // Starts at the second node to leave out the name: (x a b) becomes (tag a b).
        for (node = node ? node->next : nullptr; node && result == KORA2_SUCCESS; node = node->next) {
            // The elements are shared with revocation_, so the temporary list needs its own
            // references; freeing it then leaves the certificate intact.
            node->element->IncrementRefCount();
            result = tag->Insert(node->element);
            if (result != KORA2_SUCCESS)
                node->element->Free();
        }
        if (result == KORA2_SUCCESS)
            result = CrlSequence::CheckStatusNonCritical(aclEntries, crls, tag, this, windowStart, windowEnd);
        if (tag)
            tag->Free();
        if (result == KORA2_ERR_CERT_REVOKED) {
            revocationStatus_ = NON_CRITICALLY_REVOKED;
            revoked = true;
            return KORA2_SUCCESS;
        }
    }
    // Failures of both searches and of building the tag end here. As revoked is still false, the
    // caller must check the result before relying on it.
    if (result != KORA2_SUCCESS) {
        revocationStatus_ = NOT_CHECKED;
        return result;
    }
    revocationStatus_ = NOT_REVOKED;
    return KORA2_SUCCESS;
}

} // namespace OMKora2
