// Tuple processing and insertion: each new authorisation tuple is composed
// with the propagating tuples that lead to its issuer and with the tuples
// from its subject that reach the signer, so that every chain from the ACL
// to the signer ends up as one tuple in the ACL list.
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/TagAlgebra.h"

namespace OMKora2 {

namespace {

// A then B: B's subject reached from A's issuer, within both tags and
// both windows; queued as a derived tuple unless it is empty.
int compose(ReductionContext* context, const AuthTuple* a, const AuthTuple* b)
{
    int result = kReductionOk;
    AuthTuple* copy = CopyTuple(context, b, result);
    if (!copy)
        return result;
    copy->issuer = a->issuer;
    copy->position = a->position;
    copy->threshold = a->threshold;
    ExprNode* tag = a->tag && b->tag ? IntersectTags(context, a->tag, b->tag) : nullptr;
    SetTupleTag(context, copy, tag);
    ReleaseNode(context, tag);
    NarrowWindow(context, copy, a->notBefore, a->notAfter);
    if (!tag || EmptyWindow(copy)) {
        DropTuple(context, copy);
        return kReductionOk;
    }
    return QueueDerived(context, copy);
}

// Step 1 for tuples at position -1 or 0: into the issuer's list (or the
// ACL list) unless an equal tuple is there. kept is false for a duplicate.
int addIssued(ReductionContext* context, AuthTuple* tuple, bool& kept)
{
    TupleLink*& list = tuple->issuer ? tuple->issuer->issued : context->aclList;
    for (TupleLink* link = list; link; link = link->next) {
        if (!SpendSteps(context, 1))
            return kTupleBudgetSpent;
        if (SameTuple(link->tuple, tuple)) {
            kept = false;
            return kReductionOk;
        }
    }
    kept = PushLink(context, list, tuple, nullptr);
    return kept ? kReductionOk : kReductionNoMemory;
}

} // namespace

int InsertTuple(ReductionContext* context, AuthTuple* tuple)
{
    bool kept = false;
    int result = tuple->position > 0 ? RecordMember(context, tuple, kept) : addIssued(context, tuple, kept);
    if (result != kReductionOk || !kept) {
        DropTuple(context, tuple);
        return result;
    }
    // Kept from here on: a failure below leaves it in its table.
    if (!PushLink(context, tuple->subject->subjectOf, tuple, nullptr))
        return kReductionNoMemory;
    if (tuple->reachesSigner && tuple->issuer) {
        for (TupleLink* link = tuple->issuer->subjectOf; link; link = link->next) {
            if (!SpendSteps(context, 1))
                return kTupleBudgetSpent;
            if (link->tuple->propagate && (result = compose(context, link->tuple, tuple)) != kReductionOk)
                return result;
        }
    }
    if (tuple->propagate) {
        for (TupleLink* link = tuple->subject->issued; link; link = link->next) {
            if (!SpendSteps(context, 1))
                return kTupleBudgetSpent;
            if (link->tuple->reachesSigner && (result = compose(context, tuple, link->tuple)) != kReductionOk)
                return result;
        }
    }
    return kReductionOk;
}

int ProcessTuple(ReductionContext* context, AuthTuple* tuple, bool fromInput)
{
    if (!tuple->subject)
        return ExpandThreshold(context, tuple);
    if (tuple->subjectName)
        return UseName(context, tuple);
    // Only a real match with the signer's principal reaches it: a signer
    // that could not be resolved never matches everything.
    if (fromInput)
        tuple->reachesSigner = context->signer && tuple->subject == context->signer ? 1 : 0;
    if (tuple->issuerName)
        return DefineName(context, tuple);
    return InsertTuple(context, tuple);
}

int QueueDerived(ReductionContext* context, AuthTuple* tuple)
{
    if (PushLink(context, context->pending, tuple, nullptr))
        return kReductionOk;
    DropTuple(context, tuple);
    return kReductionNoMemory;
}

int DrainDerived(ReductionContext* context)
{
    while (context->pending) {
        TupleLink* link = context->pending;
        context->pending = link->next;
        AuthTuple* tuple = link->tuple;
        PoolGive(context, kPoolTupleLink, link, sizeof(TupleLink));
        const int result = ProcessTuple(context, tuple, false);
        if (result != kReductionOk)
            return result;
    }
    return kReductionOk;
}

} // namespace OMKora2
