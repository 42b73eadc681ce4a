// The principals of a reduction: every public key met in the inputs is
// registered under the SHA-256 and the SHA-1 of its canonical text, so that
// a (hash ...) naming a key by either digest resolves to that key's record.
#pragma once

#include "clib/kora2/ReductionEngine.h"

namespace OMKora2 {

enum PrincipalCode {
    kPrincipalNotHash = -145,
    kPrincipalBadAlgorithm = -146,
    kPrincipalNoValue = -147,
    kPrincipalBadLength = -149,
    kPrincipalUnknownForm = -165,
    kPrincipalCryptoFailure = -200,
};

struct PrincipalRecord {
    PrincipalRecord* poolLink;
    int32_t refCount;
    unsigned char digest[32]; // identity: SHA-256 of a key, or a hash value padded with zeros
    ExprNode* expression;     // the (public-key ...) or (hash ...) chain
    TupleLink* issued;        // tuples issued by this principal
    TupleLink* subjectOf;     // tuples whose subject this principal is
};

struct KeyDigestEntry {
    KeyDigestEntry* next;
    unsigned char digest[32];
    PrincipalRecord* principal; // one reference per entry
};

// The engine code for a crypto library code: a failure never passes as 0.
int MapCryptoCode(int code);

// The record under a 32-byte digest, or null.
PrincipalRecord* FindPrincipal(ReductionContext* context, const unsigned char* digest);
// Registers a (public-key ...) chain (recorded texts are hashed as they
// are); principal is the table's record (no reference added).
int RegisterKey(ReductionContext* context, ExprNode* key, PrincipalRecord*& principal);
// Registers every (public-key ...) list at any depth of the chain; the
// first failure is returned.
int RegisterKeys(ReductionContext* context, ExprNode* chain);
// A (public-key ...) or (hash ALG VALUE) chain to its record.
int ResolvePrincipal(ReductionContext* context, ExprNode* chain, PrincipalRecord*& principal);
// Empties the table, returning entries and records to their pools.
void ClearPrincipals(ReductionContext* context);

} // namespace OMKora2
