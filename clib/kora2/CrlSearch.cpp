// The revocation searches over a list of CRL sequences. Only a trusted CRL
// (one whose sequence passed VerifySelf) can revoke, and only a trusted CRL
// counts as having been checked.
#include "clib/kora2/CrlSequence.h"

#include <cstring>

namespace OMKora2 {

namespace {

// The subject's digest under each of the three item algorithms, computed
// when first needed.
class SubjectDigests {
public:
    // The subject is borrowed without a reference and must outlive this object.
    explicit SubjectDigests(SExpression* subject) : m_subject(subject) {}
    ~SubjectDigests()
    {
        for (unsigned char* digest : m_digests)
            delete[] digest;
    }
    // The destructor deletes the digest arrays, so a copy would delete them a second time.
    SubjectDigests(const SubjectDigests&) = delete;
    SubjectDigests& operator=(const SubjectDigests&) = delete;

    bool matches(Hash* item)
    {
        const int slot = slotOf(item->HashId());
        ByteString* value = item->DigestValue();
        if (slot < 0 || !value || !m_subject)
            return false;
        // The digest is computed once per algorithm and then reused for all items of all sequences
        // in the search. ComputeHash gives 0 on success.
        if (!m_digests[slot] && m_subject->ComputeHash(m_digests[slot], m_lengths[slot], item->HashId(), false) != 0)
            return false;
        return value->Length() <= m_lengths[slot] && value->Length() > 0 &&
               std::memcmp(value->Data(), m_digests[slot], value->Length()) == 0;
    }

private:
    // An algorithm outside these three has no slot, and its items never match.
    static int slotOf(OmclmHashID id)
    {
        switch (id) {
        case OMCLM_HASH_SHA1: return 0;
        case OMCLM_HASH_SHA256: return 1;
        case OMCLM_HASH_RMD160: return 2;
        default: return -1;
        }
    }

    SExpression* m_subject;
    unsigned char* m_digests[3] = {nullptr, nullptr, nullptr};
    unsigned m_lengths[3] = {0, 0, 0};
};

// The revocation time of the first item of the list that names the
// subject, or null.
TimeStamp* findItem(SExpression* list, SubjectDigests& digests, bool& found)
{
    // The flag is needed besides the returned time, because a matching item without a readable
    // time also gives null.
    found = false;
    const SExpression::Node* node = list ? list->FirstNode() : nullptr;
    for (node = node ? node->next : nullptr; node; node = node->next) {
        Hash* hash = Crl::ItemHash(node->element);
        if (hash && digests.matches(hash)) {
            found = true;
            return Crl::ItemTime(node->element);
        }
    }
    return nullptr;
}

} // namespace

int CrlSequence::CheckStatusCritical(SExpression* aclEntries, SExpression* crls, SExpression* tag,
                                     SExpression* subject)
{
    return CheckStatus(aclEntries, crls, tag, subject, true, nullptr, nullptr);
}

int CrlSequence::CheckStatusNonCritical(SExpression* aclEntries, SExpression* crls, SExpression* tag,
                                        SExpression* subject, TimeStamp* windowStart, TimeStamp* windowEnd)
{
    return CheckStatus(aclEntries, crls, tag, subject, false, windowStart, windowEnd);
}

// One loop serves both searches. The critical one compares list2 with the digest of the given
// subject; the other compares list1, and there IsRevoked passes the whole certificate as the
// subject.
int CrlSequence::CheckStatus(SExpression* aclEntries, SExpression* crls, SExpression* tag, SExpression* subject,
                             bool critical, TimeStamp* windowStart, TimeStamp* windowEnd)
{
    if (!subject)
        return KORA2_ERR_PARAM_NULL;
    SubjectDigests digests(subject);
    const bool window = windowStart && windowEnd;
    bool trustedSeen = false;
    bool overlapped = false;
    TimeStamp* newestNotAfter = nullptr;
    const Node* node = crls ? crls->FirstNode() : nullptr;
    for (; node; node = node->next) {
        auto* sequence = static_cast<CrlSequence*>(node->element);
        // IsList comes first so that an atom, such as the name of the list, is skipped before the
        // members of a sequence are read. The other elements must be CrlSequence objects.
        if (!sequence->IsList() || !sequence->crl_ || !sequence->cert_)
            continue;
        if (tag && (!sequence->cert_->Tag() || !sequence->cert_->Tag()->IsEqual(tag)))
            continue;
        bool matched = false;
        TimeStamp* revokedAt =
            findItem(critical ? sequence->crl_->RevokedKeys() : sequence->crl_->RevokedCerts(), digests, matched);
        // An untrusted CRL neither revokes nor counts as checked.
        const bool trusted = (matched || !critical) && sequence->Trusted(aclEntries) == KORA2_SUCCESS;
        if (matched && trusted) {
            if (critical)
                return KORA2_ERR_KEY_REVOKED;
            // With a window, a revocation after its start does not count: for a start at day 10,
            // day 10 revokes and day 11 does not. Without a window, or without a time on the item,
            // the match alone revokes.
            if (!window || !revokedAt || revokedAt->IsBeforeOrEqual(windowStart))
                return KORA2_ERR_CERT_REVOKED;
        }
        // What follows records how well the trusted lists cover the window, which matters only to
        // the non-critical search.
        if (critical || !trusted)
            continue;
        trustedSeen = true;
        Cert* cert = sequence->cert_;
        if (window && cert->NotAfter()) {
            // Both comparisons are strict, so periods that merely touch do not overlap. A list
            // valid from day 1 to 10 overlaps the window 5 to 20, as 1 is before 20 and 10 is
            // after 5.
            if (cert->NotBefore() && cert->NotBefore()->IsBefore(windowEnd) && cert->NotAfter()->IsAfter(windowStart))
                overlapped = true;
            if (!newestNotAfter || cert->NotAfter()->IsAfter(newestNotAfter))
                newestNotAfter = cert->NotAfter();
        }
    }
    // The key search succeeds when nothing matched, even with no list at all.
    if (critical)
        return KORA2_SUCCESS;
    if (!trustedSeen)
        return KORA2_ERR_CRL_NOT_FOUND;
    // Fails when even the list that lasts longest ended before the window. With lists ending on
    // days 10 and 20 and a window from day 25, the newest end is 20 and the result is
    // KORA2_ERR_NOT_AFTER.
    if (window && !overlapped && newestNotAfter && newestNotAfter->IsBefore(windowStart))
        return KORA2_ERR_NOT_AFTER;
    return KORA2_SUCCESS;
}

} // namespace OMKora2
