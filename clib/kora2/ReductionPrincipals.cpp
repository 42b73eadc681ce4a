// The principal table of the reduction engine.
#include "clib/kora2/ReductionPrincipals.h"
#include "clib/kora2/ReductionTuples.h"

#include <cstring>

namespace OMKora2 {

namespace {

// Gives up one reference. The post-decrement compares the old count, so 2 becomes 1 and the record
// stays, while 1 becomes 0 and the expression, both link lists and the record itself are given
// back.
void releasePrincipal(ReductionContext* context, PrincipalRecord* principal)
{
    if (!principal || principal->refCount-- > 1)
        return;
    ReleaseNode(context, principal->expression);
    FreeLinks(context, principal->issued);
    FreeLinks(context, principal->subjectOf);
    PoolGive(context, kPoolPrincipal, principal, sizeof(PrincipalRecord));
}

int addEntry(ReductionContext* context, const unsigned char* digest, PrincipalRecord* principal)
{
    KeyDigestEntry* entry =
        static_cast<KeyDigestEntry*>(PoolTake(context, kPoolPrincipalEntry, sizeof(KeyDigestEntry)));
    if (!entry)
        return kReductionNoMemory;
    // All 32 bytes are read, so a 20-byte digest has to arrive in a zero-padded buffer. The first
    // byte picks the bucket.
    std::memcpy(entry->digest, digest, 32);
    entry->principal = principal;
    // The entry's own reference, which ClearPrincipals returns when it removes the entry.
    ++principal->refCount;
    entry->next = context->principals[digest[0]];
    context->principals[digest[0]] = entry;
    return kReductionOk;
}

// A new record for the digest and expression, entered under each digest
// given (one or two).
int newPrincipal(ReductionContext* context, const unsigned char* digest, ExprNode* expression,
                 const unsigned char* second, PrincipalRecord*& principal)
{
    PrincipalRecord* record =
        static_cast<PrincipalRecord*>(PoolTake(context, kPoolPrincipal, sizeof(PrincipalRecord)));
    if (!record)
        return kReductionNoMemory;
    // The creator's reference keeps the record alive while entries are added. With two digests the
    // count runs 1, 2, 3 and ends at 2 after the release; if the first entry cannot be made, that
    // release frees the record.
    record->refCount = 1;
    std::memcpy(record->digest, digest, 32);
    RetainNode(expression);
    record->expression = expression;
    int result = addEntry(context, digest, record);
    if (result == kReductionOk && second)
        result = addEntry(context, second, record);
    // The table's entries hold the record from here on.
    releasePrincipal(context, record);
    // After a failure the record may already be back in its pool, so the caller gets null and not
    // the pointer.
    principal = result == kReductionOk ? record : nullptr;
    return result;
}

} // namespace

int MapCryptoCode(int code)
{
    switch (code) {
    case 0:
        return kReductionOk;
    case 1001:
        return kReductionMissing;
    case 1003:
    case 1020:
        return kPrincipalBadAlgorithm;
    case 1007:
        return kReductionNoMemory;
    // Unknown codes land here as a negative engine code, so callers need only compare with
    // kReductionOk.
    default:
        // 1009, 1014, 1015, 1017 and anything unknown: the module failed.
        return kPrincipalCryptoFailure;
    }
}

PrincipalRecord* FindPrincipal(ReductionContext* context, const unsigned char* digest)
{
    for (KeyDigestEntry* entry = context->principals[digest[0]]; entry; entry = entry->next) {
        if (std::memcmp(entry->digest, digest, 32) == 0)
            return entry->principal;
    }
    return nullptr;
}

// Looks the key up by SHA-256 alone and enters a new one under both digests. Keys need registering
// before hashes that name them are resolved: a record already under the SHA-256 is returned as it
// stands, and no SHA-1 entry is added.
int RegisterKey(ReductionContext* context, ExprNode* key, PrincipalRecord*& principal)
{
    principal = nullptr;
    if (!context || !key)
        return kReductionMissing;
    OMCLMHashContextData* sha256 = nullptr;
    OMCLMHashContextData* sha1 = nullptr;
    unsigned char digest256[32] = {};
    unsigned char digest1[32] = {}; // 20 bytes, then zeros
    int code = omclm_HashAlloc(&sha256, OMCLM_HASH_SHA256, context->callerRef);
    if (code == 0)
        code = omclm_HashAlloc(&sha1, OMCLM_HASH_SHA1, context->callerRef);
    int result = code != 0 ? MapCryptoCode(code) : HashChain(context, key, sha256, sha1);
    // HashChain can hand back two kinds of code: positive ones come from the crypto library and
    // are mapped here, negative ones are already engine codes and pass unchanged.
    if (result > 0)
        result = MapCryptoCode(result);
    if (result == kReductionOk)
        result = MapCryptoCode(omclm_HashFinal(sha256, digest256, context->callerRef));
    if (result == kReductionOk)
        result = MapCryptoCode(omclm_HashFinal(sha1, digest1, context->callerRef));
    // Both pointers start as null, so whichever step failed, just the contexts that were allocated
    // are freed.
    if (sha256)
        omclm_HashFree(sha256, context->callerRef);
    if (sha1)
        omclm_HashFree(sha1, context->callerRef);
    if (result != kReductionOk)
        return result;
    principal = FindPrincipal(context, digest256);
    if (principal)
        return kReductionOk;
    return newPrincipal(context, digest256, key, digest1, principal);
}

// A chain that is itself a key is registered whole and not searched further; otherwise each nested
// list is. The record is not needed here because the table holds it.
int RegisterKeys(ReductionContext* context, ExprNode* chain)
{
    if (chain && chain->kind == kExprKeyword && chain->keyword == kKwPublicKey) {
        PrincipalRecord* principal = nullptr;
        return RegisterKey(context, chain, principal);
    }
    for (ExprNode* node = chain; node; node = node->next) {
        if (node->kind == kExprList) {
            const int result = RegisterKeys(context, node->list);
            if (result != kReductionOk)
                return result;
        }
    }
    return kReductionOk;
}

int ResolvePrincipal(ReductionContext* context, ExprNode* chain, PrincipalRecord*& principal)
{
    principal = nullptr;
    if (!context || !chain)
        return kReductionMissing;
    if (chain->kind == kExprKeyword && chain->keyword == kKwPublicKey)
        return RegisterKey(context, chain, principal);
    if (chain->kind != kExprKeyword || chain->keyword != kKwHash)
        return kPrincipalUnknownForm;
    const ExprNode* algorithm = chain->next;
    if (!algorithm || algorithm->kind != kExprString || algorithm->string->keyword == kKwNone)
        return kPrincipalBadAlgorithm;
    int32_t length = 0;
    if (algorithm->string->keyword == kKwSha1)
        length = 20;
    else if (algorithm->string->keyword == kKwSha256)
        length = 32;
    else
        return kPrincipalBadAlgorithm;
    const ExprNode* value = algorithm->next;
    if (!value || value->kind != kExprString)
        return kPrincipalNoValue;
    // The length must fit the algorithm exactly: 20 bytes labelled SHA-256 are refused. This also
    // bounds the copy into the 32-byte buffer below.
    if (value->string->dataLength != length)
        return kPrincipalBadLength;
    // The zeros after a 20-byte value match the padding RegisterKey leaves after its SHA-1, so the
    // 32-byte comparison finds the key's record.
    unsigned char digest[32] = {};
    std::memcpy(digest, value->string->data, length);
    principal = FindPrincipal(context, digest);
    if (principal)
        return kReductionOk;
    // A hash with no known key still becomes a principal, entered under its one digest with the
    // hash chain as its expression.
    return newPrincipal(context, digest, chain, nullptr, principal);
}

void ClearPrincipals(ReductionContext* context)
{
    for (KeyDigestEntry*& head : context->principals) {
        while (head) {
            KeyDigestEntry* entry = head;
            head = entry->next;
            // A key entered under two digests is met twice in this walk; the first release lowers
            // its count and the second frees it.
            releasePrincipal(context, entry->principal);
            PoolGive(context, kPoolPrincipalEntry, entry, sizeof(KeyDigestEntry));
        }
    }
}

} // namespace OMKora2
