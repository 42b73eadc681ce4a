/*
 * Decides whether a certificate chain is still good, using the CRLs carried in a manifest together
 * with those in the local store. VerifyRevocations reads the manifest's sequences from the buffer
 * and checks each against the time of signing before any is used. CheckCrls then merges them with
 * the stored ones, has every certificate searched and offers the manifest's CRLs to the store. The
 * verdicts travel in the certificates themselves: CheckCrls reports only whether the check could
 * run, and VerifyRevocations turns the recorded statuses into the final result.
 */
#include "clib/kora2/Revocation.h"

#include <new>

namespace OMKora2 {

namespace {

const char kRevocationUnit[] = "Revocation";

} // namespace

int VerifyRevocations(SExpression* certificates, OMsysutil::OmBuffer* buffer, TimeStamp* windowStart,
                      TimeStamp* windowEnd, TimeStamp* timeOfSigning, SExpression* aclEntries,
                      CrlStatistics& statistics)
{
    if (!certificates || !buffer)
        return KORA2_ERR_PARAM_NULL;
    Kora2ContextStruct* dctx = certificates->Context();
    int result = buffer->Expect("(3:crl", -1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    auto* manifestCrls = new (std::nothrow) SExpression(dctx);
    if (!manifestCrls)
        return KORA2_ERR_MEM_ALLOC;
    // The list may hold no sequence at all; the check then goes on with the stored CRLs alone.
    while (result == KORA2_SUCCESS && buffer->Char(false) == '(') {
        auto* sequence = new (std::nothrow) CrlSequence(dctx);
        if (!sequence) {
            result = KORA2_ERR_MEM_ALLOC;
            break;
        }
        result = sequence->Import(buffer);
        // One sequence that fails this test rejects the whole step. Its own error code is replaced
        // by KORA2_ERR_CRL_NOT_FOUND.
        if (result == KORA2_SUCCESS && sequence->VerifyValiditySigning(timeOfSigning) != KORA2_SUCCESS) {
            dctx->logger.LogError(kRevocationUnit, __LINE__,
                                  "Revocation check failed: KORA2_ERR_CRL_NOT_FOUND. CRL in manifest is not valid");
            result = KORA2_ERR_CRL_NOT_FOUND;
        }
        if (result == KORA2_SUCCESS)
            result = manifestCrls->Insert(sequence);
        if (result != KORA2_SUCCESS) {
            // On every failing path the sequence has not entered the list, so it is freed here.
            // Once inserted, it is released with manifestCrls.
            sequence->Free();
            break;
        }
        dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Revocation check did pass: CRL in manifest is valid.");
    }
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    if (result == KORA2_SUCCESS)
        result = CheckCrls(certificates, manifestCrls, windowStart, windowEnd, aclEntries, statistics);
    // Freed before the result is examined so that success and failure share one release. The loop
    // below needs only the certificates.
    manifestCrls->Free();
    if (result != KORA2_SUCCESS) {
        dctx->logger.LogError(kRevocationUnit, __LINE__, "Revocation check did not pass.");
        return result;
    }
    dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Revocation check passed.");
    const SExpression::Node* node = certificates->FirstNode();
    // Starts at the second element: the first is not treated as a certificate, and the cast below
    // would be wrong for it. CheckCrls skips it in the same way.
    for (node = node ? node->next : nullptr; node; node = node->next) {
        auto* cert = static_cast<Cert*>(node->element);
        // The first revoked certificate in list order sets the result and later ones are only
        // logged. A critically revoked one followed by a non-critically revoked one gives
        // KORA2_ERR_KEY_REVOKED.
        switch (cert->RevocationStatus()) {
        case Cert::CRITICALLY_REVOKED:
            dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Cert is CRITICALLY_REVOKED");
            // A revoked key signs nothing any more.
            if (result == KORA2_SUCCESS)
                result = KORA2_ERR_KEY_REVOKED;
            break;
        case Cert::NOT_CHECKED:
            // Updates are published without CRLs too: that revocation could
            // not be checked is logged, not fatal.
            dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Crl was not found at all, no way to check revocation.");
            break;
        case Cert::NON_CRITICALLY_REVOKED:
            dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Cert is NON_CRITICALLY_REVOKED");
            if (result == KORA2_SUCCESS)
                result = KORA2_ERR_CERT_REVOKED;
            break;
        default: break;
        }
    }
    if (result != KORA2_SUCCESS)
        dctx->logger.LogError(kRevocationUnit, __LINE__, "Revocation check did not pass: a certificate of the chain is revoked.");
    return result;
}

// Fails only when the stored CRLs cannot be imported or the lists cannot be merged. A revoked
// certificate still gives success here, so callers must look at each certificate's status.
int CheckCrls(SExpression* certificates, SExpression* manifestCrls, TimeStamp* windowStart, TimeStamp* windowEnd,
              SExpression* aclEntries, CrlStatistics& statistics)
{
    Kora2ContextStruct* dctx = certificates->Context();
    dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Check CRLs.");
    SExpression* crls = nullptr;
    CrlFileDigests stored;
    int result = CrlSequence::ImportStore(crls, aclEntries, dctx, stored, SExpression::STORE_GLOBAL);
    if (result != KORA2_SUCCESS)
        return result;
    dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Add the crls from the manifest to the ones from the store.");
    const SExpression::Node* node = manifestCrls->FirstNode();
    for (; node && result == KORA2_SUCCESS; node = node->next) {
        // The sequence will sit in two lists, and each list frees its elements when it goes, so
        // the second needs a reference of its own. If the insert fails, that extra reference is
        // given back.
        node->element->IncrementRefCount();
        result = crls->Insert(node->element);
        if (result != KORA2_SUCCESS)
            node->element->Free();
    }
    node = certificates->FirstNode();
    for (node = node ? node->next : nullptr; node && result == KORA2_SUCCESS; node = node->next) {
        bool revoked = false;
        // The flag is not used further; VerifyRevocations asks each certificate for its
        // RevocationStatus later.
        static_cast<Cert*>(node->element)->IsRevoked(revoked, aclEntries, crls, windowStart, windowEnd);
    }
    // Drops the merged list's references. The manifest's sequences stay alive through manifestCrls
    // for the store update below.
    crls->Free();
    if (result != KORA2_SUCCESS)
        return result;
    dctx->logger.LogDebug(kRevocationUnit, __LINE__,
                          "Take the crls and check if they are better then the ones we already have.");
    // One digit per manifest CRL in list order: three CRLs of which the second fails give "101". A
    // failed update does not fail the check.
    std::string updated;
    for (node = manifestCrls->FirstNode(); node; node = node->next) {
        if (static_cast<CrlSequence*>(node->element)->UpdateStore(aclEntries) == KORA2_SUCCESS) {
            dctx->logger.LogDebug(kRevocationUnit, __LINE__, "Updating crl store has passed ok.");
            updated += '1';
        } else {
            dctx->logger.LogError(kRevocationUnit, __LINE__, "Updating crl store has failed.");
            updated += '0';
        }
    }
    // Filled in only at the end, so an early return leaves the caller's statistics untouched. They
    // are also set when a certificate turns out to be revoked, as that is judged afterwards.
    statistics.present = true;
    statistics.stored = stored;
    statistics.updated = updated;
    return KORA2_SUCCESS;
}

} // namespace OMKora2
