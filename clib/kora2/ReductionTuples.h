// The authorisation tuples of a reduction and the steps that move them:
// reading ACL entries and certificates into tuples, inserting them with
// composition along propagating chains, SDSI names and k-of-n subjects.
//
// Ownership: a tuple handed to ProcessTuple, InsertTuple, QueueDerived or
// the name and threshold steps belongs to the engine from then on; it is
// either kept in a table or dropped (returned to its pool) there. Tuples
// kept in a table live until the engine is destroyed.
//
// Derived tuples (compositions, resolved names, satisfied thresholds) are
// queued and processed by DrainDerived in a loop rather than recursively,
// so that a chain of thousands of delegations costs no stack.
#pragma once

#include "clib/kora2/ReductionPrincipals.h"

namespace OMKora2 {

enum TupleCode {
    kTupleNoAcl = -150,
    kTupleEntryWithIssuer = -151,
    kTupleCertWithoutIssuer = -152,
    kTupleNameCertWithTag = -153,
    kTupleBadIssuer = -155,
    kTupleBadSubject = -156,
    kTupleBadThreshold = -157,
    kTupleRepeatedNotBefore = -159,
    kTupleRepeatedNotAfter = -160,
    kTupleRepeatedIssuer = -161,
    kTupleRepeatedSubject = -162,
    kTupleRepeatedPropagate = -163,
    kTupleRepeatedTag = -164,
    kTupleBadMember = -166,
    kTupleBadName = -167,
    kTupleBadWindow = -168,
    // A reduction made more tuples or searched longer than any genuine set
    // of certificates needs: hostile input, refused rather than worked on.
    kTupleBudgetSpent = -170,
    // An ACL entry (or an (acl ...) list) among the certificates: trust
    // comes from the store's ACL only, never from a signature block.
    kTupleEntryOutsideAcl = -171,
};

// A k-of-n subject may name at most this many members: every combination
// of K - 1 of them may be formed.
const uint32_t kThresholdMaxMembers = 64;
// Tuples one reduction may make (read, copied, composed), and the steps it
// may spend comparing and combining them.
const uint32_t kTupleBudget = 10000;
const uint32_t kReductionStepBudget = 4000000;

struct ThresholdRecord;

struct AuthTuple {
    AuthTuple* poolLink;
    int32_t refCount;
    uint8_t reachesSigner;
    uint8_t propagate;
    int16_t position; // -1 from an ACL entry, 0 a certificate, n > 0 member n of a k-of-n
    PrincipalRecord* issuer;
    AtomString* issuerName;
    PrincipalRecord* subject;
    AtomString* subjectName;
    ExprNode* remainingNames;
    ThresholdRecord* threshold;
    ExprNode* subjectExpression;
    ExprNode* tag;
    AtomString* notBefore;
    AtomString* notAfter;
};

struct TupleLink {
    TupleLink* next;
    unsigned char digest[32];
    AuthTuple* tuple;
};

struct ThresholdSlotEntry {
    ThresholdSlotEntry* next;
    ThresholdRecord* owner;
    PrincipalRecord* subject;
    AuthTuple* tuple;
};

struct ThresholdRecord {
    ThresholdRecord* poolLink;
    int32_t refCount;
    uint16_t k;
    int16_t position;
    ThresholdRecord* enclosing;
    PrincipalRecord* issuer;
    uint32_t n;
    ThresholdSlotEntry** slots; // n + 1 lists; 0 is never filled
};

// --- records (ReductionTuples.cpp) ---
// A new empty tuple (counted against the budget), or null with code set.
AuthTuple* NewTuple(ReductionContext* context, int& code);
// A copy holding its own references, or null with code set.
AuthTuple* CopyTuple(ReductionContext* context, const AuthTuple* tuple, int& code);
// Releases a tuple that no table holds.
void DropTuple(ReductionContext* context, AuthTuple* tuple);
void SetTupleTag(ReductionContext* context, AuthTuple* tuple, ExprNode* tag);
void SetTupleString(AtomString*& field, AtomString* value, ReductionContext* context);
bool SameTuple(const AuthTuple* a, const AuthTuple* b);
bool SameChain(const ExprNode* a, const ExprNode* b);
bool SameString(const AtomString* a, const AtomString* b);
// Charges steps of work; false once the budget is spent.
bool SpendSteps(ReductionContext* context, uint32_t steps);
// Adds a link to the front of a list; false on no memory.
bool PushLink(ReductionContext* context, TupleLink*& head, AuthTuple* tuple, const unsigned char* digest);
void FreeLinks(ReductionContext* context, TupleLink*& head);

// Time windows: bounds are dates compared as text of the same form.
// Narrows [notBefore, notAfter] by another window's bounds.
void NarrowWindow(ReductionContext* context, AuthTuple* tuple, AtomString* notBefore, AtomString* notAfter);
bool EmptyWindow(const AuthTuple* tuple);
bool IsDate(const AtomString* value);

// --- statements (ReductionStatements.cpp) ---
// Every (cert ...) and (entry ...) of a chain (and of nested (acl ...) and
// (sequence ...) lists), read and processed with the signer's principal.
// fromAcl: the chain is the store's ACL, the only place entries may be.
int ProcessStatements(ReductionContext* context, ExprNode* chain, bool fromAcl, int depth);
// The subject principal, name and remaining names from a subject S (a
// list node: public key, hash, (name ...) or (k-of-n ...), whose principal
// stays null).
int ReadSubject(ReductionContext* context, AuthTuple* tuple, const ExprNode* subject);

// --- processing and insertion (ReductionInsert.cpp) ---
// fromInput: the tuple was read from the input or made for a member of a
// k-of-n subject, so whether it reaches the signer is decided here.
int ProcessTuple(ReductionContext* context, AuthTuple* tuple, bool fromInput);
int InsertTuple(ReductionContext* context, AuthTuple* tuple);
int QueueDerived(ReductionContext* context, AuthTuple* tuple);
int DrainDerived(ReductionContext* context);

// --- names (ReductionNames.cpp) ---
int DefineName(ReductionContext* context, AuthTuple* tuple);
int UseName(ReductionContext* context, AuthTuple* tuple);

// --- thresholds (ReductionThreshold.cpp) ---
int ExpandThreshold(ReductionContext* context, AuthTuple* tuple);
// Records a member tuple in its threshold's slot (kept false when an equal
// one is there) and queues the combinations it completes.
int RecordMember(ReductionContext* context, AuthTuple* tuple, bool& kept);

} // namespace OMKora2
