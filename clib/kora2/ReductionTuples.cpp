// Tuple records, their comparison, their time windows and the budgets.
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/TagAlgebra.h"

#include <cstring>

namespace OMKora2 {

bool SpendSteps(ReductionContext* context, uint32_t steps)
{
    // With 3999999 steps used, a charge of 1 still fits and the next one fails. A charge above the
    // whole budget would wrap the subtraction, which the second test catches.
    if (context->reductionSteps > kReductionStepBudget - steps || steps > kReductionStepBudget) {
        // Pinning the counter at the limit makes a refusal final: later charges of one step or
        // more fail too, even if a smaller one would have fitted before.
        context->reductionSteps = kReductionStepBudget;
        return false;
    }
    context->reductionSteps += steps;
    return true;
}

// Dropping a tuple does not lower tuplesMade, so the budget limits how many are made over a
// reduction, not how many exist at once. A failed PoolTake is not counted.
AuthTuple* NewTuple(ReductionContext* context, int& code)
{
    if (context->tuplesMade >= kTupleBudget) {
        code = kTupleBudgetSpent;
        return nullptr;
    }
    AuthTuple* tuple = static_cast<AuthTuple*>(PoolTake(context, kPoolTuple, sizeof(AuthTuple)));
    if (!tuple) {
        code = kReductionNoMemory;
        return nullptr;
    }
    ++context->tuplesMade;
    tuple->refCount = 1;
    tuple->position = 0;
    code = kReductionOk;
    return tuple;
}

AuthTuple* CopyTuple(ReductionContext* context, const AuthTuple* tuple, int& code)
{
    AuthTuple* copy = NewTuple(context, code);
    if (!copy)
        return nullptr;
    *copy = *tuple;
    // The struct copy brought over the source's pool link and count, neither of which applies to
    // the new record.
    copy->poolLink = nullptr;
    copy->refCount = 1;
    // One retain for each field that DropTuple releases. A new counted field has to be added to
    // both lists. The principals and the threshold are shared as plain pointers without a count.
    RetainString(copy->issuerName);
    RetainString(copy->subjectName);
    RetainString(copy->notBefore);
    RetainString(copy->notAfter);
    RetainNode(copy->remainingNames);
    RetainNode(copy->subjectExpression);
    RetainNode(copy->tag);
    return copy;
}

// The record goes back to its pool at once without consulting refCount, so a tuple that a table or
// a threshold slot still points at must not be passed here. Null is ignored.
void DropTuple(ReductionContext* context, AuthTuple* tuple)
{
    if (!tuple)
        return;
    ReleaseString(context, tuple->issuerName);
    ReleaseString(context, tuple->subjectName);
    ReleaseString(context, tuple->notBefore);
    ReleaseString(context, tuple->notAfter);
    ReleaseNode(context, tuple->remainingNames);
    ReleaseNode(context, tuple->subjectExpression);
    ReleaseNode(context, tuple->tag);
    PoolGive(context, kPoolTuple, tuple, sizeof(AuthTuple));
}

void SetTupleTag(ReductionContext* context, AuthTuple* tuple, ExprNode* tag)
{
    SetNodeRef(context, tuple->tag, tag);
}

void SetTupleString(AtomString*& field, AtomString* value, ReductionContext* context)
{
    // Retain comes before release because value may be the string already in the field; releasing
    // first could free it while it is being stored.
    RetainString(value);
    AtomString* old = field;
    field = value;
    ReleaseString(context, old);
}

bool SameString(const AtomString* a, const AtomString* b)
{
    if (a == b)
        return true;
    if (!a || !b || a->dataLength != b->dataLength || a->hintLength != b->hintLength)
        return false;
    // A hint of length zero and no hint at all have equal hint lengths, so presence is compared on
    // its own. This also keeps memcmp from getting one null hint.
    if (!a->hint != !b->hint)
        return false;
    if (a->hint && std::memcmp(a->hint, b->hint, a->hintLength) != 0)
        return false;
    return std::memcmp(a->data, b->data, a->dataLength) == 0;
}

bool SameChain(const ExprNode* a, const ExprNode* b)
{
    // Compares node by node in order, entering lists by recursion and moving along siblings in the
    // loop, so long chains use no stack.
    for (; a && b; a = a->next, b = b->next) {
        if (a == b)
            return true; // the rest of a shared chain is the same too
        if (a->kind != b->kind)
            return false;
        switch (a->kind) {
        case kExprKeyword:
            if (a->keyword != b->keyword)
                return false;
            break;
        case kExprList:
            // Depth is bounded by the parser's nesting limit.
            if (!SameChain(a->list, b->list))
                return false;
            break;
        default:
            if (!SameString(a->string, b->string))
                return false;
        }
    }
    // At least one side has ended here, so the pointers are equal only when both have. Comparing
    // (a b) with (a b c) leaves null against c, which gives false.
    return a == b;
}

// Flags and pointers are compared first, and the costlier walks over strings and chains run only
// if those agree. Principals and thresholds are equal only as the same record, not by content. The
// pool link and count play no part.
bool SameTuple(const AuthTuple* a, const AuthTuple* b)
{
    return a->reachesSigner == b->reachesSigner && a->propagate == b->propagate && a->position == b->position &&
           a->issuer == b->issuer && a->subject == b->subject && a->threshold == b->threshold &&
           SameString(a->issuerName, b->issuerName) && SameString(a->subjectName, b->subjectName) &&
           SameString(a->notBefore, b->notBefore) && SameString(a->notAfter, b->notAfter) &&
           SameChain(a->remainingNames, b->remainingNames) && SameChain(a->subjectExpression, b->subjectExpression) &&
           SameChain(a->tag, b->tag);
}

// The link borrows the tuple without counting it. A given digest must have 32 bytes; without one,
// the link's digest field is not written.
bool PushLink(ReductionContext* context, TupleLink*& head, AuthTuple* tuple, const unsigned char* digest)
{
    TupleLink* link = static_cast<TupleLink*>(PoolTake(context, kPoolTupleLink, sizeof(TupleLink)));
    if (!link)
        return false;
    link->tuple = tuple;
    if (digest)
        std::memcpy(link->digest, digest, 32);
    link->next = head;
    head = link;
    return true;
}

void FreeLinks(ReductionContext* context, TupleLink*& head)
{
    while (head) {
        TupleLink* link = head;
        // The next link is read before this one returns to the pool, where its memory may be
        // reused. The tuples behind the links are left alone, and head ends up null.
        head = link->next;
        PoolGive(context, kPoolTupleLink, link, sizeof(TupleLink));
    }
}

bool IsDate(const AtomString* value)
{
    return IsValidRangeValue(kKwDate, value);
}

// Changes the tuple in place and takes references to the bounds it adopts. It can only tighten: a
// null bound changes nothing, a later notBefore or an earlier notAfter replaces the old one. The
// result may be empty, which EmptyWindow tells.
void NarrowWindow(ReductionContext* context, AuthTuple* tuple, AtomString* notBefore, AtomString* notAfter)
{
    // Bounds were checked to be dates when read, so the date ordering
    // always answers; 2 is "a greater".
    if (notBefore && (!tuple->notBefore || CompareRangeValues(kKwDate, notBefore, tuple->notBefore) == 2))
        SetTupleString(tuple->notBefore, notBefore, context);
    if (notAfter && (!tuple->notAfter || CompareRangeValues(kKwDate, notAfter, tuple->notAfter) == 1))
        SetTupleString(tuple->notAfter, notAfter, context);
}

bool EmptyWindow(const AuthTuple* tuple)
{
    // A missing bound means no limit on that side, so such a window cannot be empty. Equal bounds
    // are not empty either.
    if (!tuple->notBefore || !tuple->notAfter)
        return false;
    const int order = CompareRangeValues(kKwDate, tuple->notBefore, tuple->notAfter);
    // Not comparable (never expected) counts as empty: no doubtful grant.
    return order == 2 || order == 3;
}

} // namespace OMKora2
