// The reduction engine: a self-contained C-style workspace in which the
// authorisation reduction and the tag algebra run. Canonical S-expression
// text is parsed in place into small reference-counted nodes; every record
// comes from an arena through typed free lists, and all memory is thrown
// away at once when the context is destroyed, so no record ever reaches the
// system allocator on its own.
//
// Strings point into the text they were parsed from: that text must outlive
// every node made from it.
#pragma once

#include "omclm/omclm_hash.h"

#include <cstddef>
#include <cstdint>

namespace OMKora2 {

// Engine status codes (negative) and the creation failure.
enum ReductionCode {
    kReductionOk = 0,
    kReductionMissing = -126,
    kReductionNoMemory = -129,
    kReductionLengthTooLarge = -132,
    kReductionBadLengthStart = -135,
    kReductionNoColon = -136,
    kReductionHintNotClosed = -137,
    kReductionEndsAfterHint = -138,
    kReductionStringPastEnd = -139,
    kReductionNoOpenParen = -140,
    kReductionUnexpectedByte = -142,
    kReductionListNotClosed = -143,
    kReductionCreateFailed = 16386,
};

// The words the engine recognises at the head of a list or as a bare byte
// string; the value is the index into the keyword table.
enum ReductionKeyword : int32_t {
    kKwNone = -1,
    kKwName, kKwDisplay, kKwC, kKwAlpha, kKwA, kKwStar, kKwAcl, kKwB, kKwAnd, kKwBinary, kKwCrl, kKwCert,
    kKwCanceled, kKwComment, kKwDate, kKwD, kKwDeltaCrl, kKwIssuer, kKwEntry, kKwDsaSha1, kKwDo, kKwE,
    kKwGe, kKwG, kKwHash, kKwL, kKwKOfN, kKwIssuerInfo, kKwKeyholder, kKwMd5, kKwLe, kKwN, kKwRsaPkcs1,
    kKwP, kKwNumeric, kKwNotBefore, kKwNotAfter, kKwNull, kKwOneTime, kKwObjectHash, kKwOnline,
    kKwPublicKey, kKwPrivateKey, kKwPrefix, kKwPropagate, kKwRange, kKwQ, kKwReval, kKwSubject,
    kKwSequence, kKwRsaPkcs1Sha1, kKwRsaPkcs1Md5, kKwRsaPkcs1Sig, kKwSha1, kKwSet, kKwSignature,
    kKwSha256, kKwUri, kKwTag, kKwSubjectInfo, kKwTime, kKwVersion, kKwValid,
    kKwCount
};

// The text of a keyword, or null for kKwNone and out-of-range values.
const char* KeywordText(int32_t keyword);
// The keyword whose text is exactly these bytes, or kKwNone.
int32_t LookupKeyword(const unsigned char* bytes, size_t length);

// The record types, one free list each.
enum ReductionPool {
    kPoolString, kPoolNode, kPoolTuple, kPoolTupleLink, kPoolPrincipalEntry, kPoolThresholdSlot,
    kPoolThreshold, kPoolPrincipal, kPoolCount
};

struct ReductionAllocator {
    void* (*allocate)(void* context, size_t bytes);
    void (*release)(void* context, void* memory);
    void* context;
};
// The library's array new and delete, no context.
const ReductionAllocator& DefaultReductionAllocator();

struct ReductionBlock {
    ReductionBlock* next;
    unsigned char* data;
    uint32_t usable;
};
// Header size rounded so that every block's data stays 8-byte aligned.
const uint32_t kReductionBlockHeader = (sizeof(ReductionBlock) + 7u) & ~7u;
const uint32_t kReductionBlockSize = 4096;

struct ReductionArena {
    ReductionBlock* first;
    ReductionBlock* last;
    ReductionBlock* current;
    uint32_t used;
    void* allocatorContext;
    ReductionAllocator allocator;
};

// Every pooled record begins with its free-list link.
struct PoolLink {
    PoolLink* next;
};

struct AtomString {
    AtomString* poolLink;
    int16_t refCount;
    int16_t owned;
    int32_t keyword;
    int32_t hintLength;
    const unsigned char* hint;
    int32_t dataLength;
    const unsigned char* data;
};

enum ExprKind : uint32_t { kExprKeyword = 1, kExprHeadString = 2, kExprString = 3, kExprList = 4 };

struct ExprNode {
    ExprNode* poolLink;
    int32_t refCount;
    ExprNode* next;
    const unsigned char* text;
    uint32_t textLength;
    uint32_t kind;
    // One of these, by kind: keyword (1), string (2, 3), first node of the
    // list's chain (4).
    int32_t keyword;
    AtomString* string;
    ExprNode* list;
};

struct KeyDigestEntry;
struct TupleLink;
struct PrincipalRecord;

struct ReductionContext {
    // Principals by the first byte of a 32-byte digest (ReductionPrincipals.h).
    KeyDigestEntry* principals[256];
    // Name definitions and name uses by the first byte of the name's key,
    // and the tuples rooted in an ACL entry (ReductionTuples.h).
    TupleLink* nameDefinitions[256];
    TupleLink* nameUses[256];
    TupleLink* aclList;
    PoolLink* freeLists[kPoolCount];
    ReductionArena* arena;
    OmclmCallerRef callerRef; // never set by this library: null
    // Element comparisons made by the tag algebra in this engine's life:
    // nested star forms can make the work grow exponentially with the
    // depth of a small tag, so it is bounded (kTagComparisonBudget).
    uint32_t tagComparisons;
    // The running reduction: the signer's principal, the requested tag and
    // time window (null when not given), the derived tuples still to be
    // processed, and what the reduction has spent of its budgets.
    PrincipalRecord* signer;
    ExprNode* requestedTag;
    ExprNode* validity;
    TupleLink* pending;
    uint32_t tuplesMade;
    uint32_t reductionSteps;
};

const uint32_t kTagComparisonBudget = 1000000;

// Zeroes context and sets up the arena with its first block; 16386 when the
// allocator fails, with nothing left allocated.
int CreateReductionContext(ReductionContext* context, const ReductionAllocator& allocator);
// Frees every block and the arena; records still referenced go with them.
void DestroyReductionContext(ReductionContext* context);

// n bytes (rounded up to 8) from the arena, or null when a block cannot be had.
void* ArenaAllocate(ReductionContext* context, uint32_t bytes);
// A zero-filled record of the pool's type (size bytes), or null.
void* PoolTake(ReductionContext* context, ReductionPool pool, size_t size);
// Zero-fills the record and pushes it on its pool's free list.
void PoolGive(ReductionContext* context, ReductionPool pool, void* record, size_t size);

// A string over bytes that stay the caller's (not copied); null on no memory.
AtomString* NewAtomString(ReductionContext* context, const unsigned char* data, int32_t length,
                          const unsigned char* hint, int32_t hintLength);
// A string shared so widely that its 16-bit count would overflow stays
// pinned until the engine is destroyed rather than being freed early.
void RetainString(AtomString* string);
void ReleaseString(ReductionContext* context, AtomString* string);

// New nodes hold one reference to what they are given (retained here).
ExprNode* NewKeywordNode(ReductionContext* context, int32_t keyword);
ExprNode* NewStringNode(ReductionContext* context, AtomString* string);
ExprNode* NewListNode(ReductionContext* context, ExprNode* chain);
// Same kind and value, no next and no recorded text.
ExprNode* CopyNode(ReductionContext* context, const ExprNode* node);
// Reverses a chain in place; returns its new first node.
ExprNode* ReverseChain(ExprNode* chain);
void RetainNode(ExprNode* node);
// Drops one reference; the last one releases next and value as well.
void ReleaseNode(ReductionContext* context, ExprNode* node);
// Replaces the reference in field: value gains one, the old one is released.
void SetNodeRef(ReductionContext* context, ExprNode*& field, ExprNode* value);

// Parses one list from the start of text; out (null before) gets the head of
// the top list's chain. Bytes after the list's ")" are not read. Nesting
// deeper than the library's limit is refused (-142).
int ParseCanonicalNodes(ReductionContext* context, const unsigned char* text, uint32_t length, ExprNode*& out);
// The engine's own fixed texts: parsed the same way, then the recorded
// texts are cleared so that they are serialised afresh.
int ParseCanonicalNodes(ReductionContext* context, const char* templateText, ExprNode*& out);

// The canonical "(...)" form of a chain.
uint32_t ChainCanonicalLength(const ExprNode* chain);
// Writes exactly ChainCanonicalLength bytes; false when size is too small.
bool SerialiseChain(const ExprNode* chain, unsigned char* buffer, uint32_t size);
// Feeds the canonical form to one or two hash contexts (second may be
// null), using recorded texts where present; the crypto code on failure.
int HashChain(ReductionContext* context, const ExprNode* chain, OMCLMHashContextData* first,
              OMCLMHashContextData* second);

} // namespace OMKora2
