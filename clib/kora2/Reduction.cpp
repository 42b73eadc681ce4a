// The reduction's outer steps: keys registered, the signer resolved, the
// ACL and the certificates processed, the result written as an (acl ...)
// chain, and every table emptied again.
#include "clib/kora2/Reduction.h"
#include "clib/kora2/ReductionTuples.h"

namespace OMKora2 {

namespace {

ExprNode* unwrap(ExprNode* chain)
{
    return chain && chain->kind == kExprList && !chain->next ? chain->list : chain;
}

// Appends a node that the chain takes over; false when it could not be
// made.
bool append(ExprNode*& tail, ExprNode* node)
{
    if (!node)
        return false;
    tail->next = node;
    tail = node;
    return true;
}

// A list node holding (keyword rest...), rest being taken over.
ExprNode* keywordList(ReductionContext* context, int32_t keyword, ExprNode* rest)
{
    ExprNode* head = NewKeywordNode(context, keyword);
    if (!head) {
        ReleaseNode(context, rest);
        return nullptr;
    }
    head->next = rest;
    ExprNode* list = NewListNode(context, head);
    ReleaseNode(context, head);
    return list;
}

ExprNode* boundList(ReductionContext* context, int32_t keyword, AtomString* bound)
{
    ExprNode* value = NewStringNode(context, bound);
    return value ? keywordList(context, keyword, value) : nullptr;
}

// (entry (subject P) [(propagate)] (tag ...) [(valid [(not-before D)] [(not-after D)])])
ExprNode* resultEntry(ReductionContext* context, const AuthTuple* tuple)
{
    ExprNode* head = NewKeywordNode(context, kKwEntry);
    if (!head)
        return nullptr;
    ExprNode* tail = head;
    ExprNode* principal = NewListNode(context, tuple->subject->expression);
    bool made = principal && append(tail, keywordList(context, kKwSubject, principal));
    if (made && tuple->propagate)
        made = append(tail, keywordList(context, kKwPropagate, nullptr));
    if (made)
        made = append(tail, NewListNode(context, tuple->tag));
    if (made && (tuple->notBefore || tuple->notAfter)) {
        ExprNode* bounds = nullptr;
        ExprNode* after = tuple->notAfter ? boundList(context, kKwNotAfter, tuple->notAfter) : nullptr;
        ExprNode* before = tuple->notBefore ? boundList(context, kKwNotBefore, tuple->notBefore) : nullptr;
        made = (after || !tuple->notAfter) && (before || !tuple->notBefore);
        if (before) {
            before->next = after;
            bounds = before;
        } else {
            bounds = after;
        }
        if (made)
            made = append(tail, keywordList(context, kKwValid, bounds));
        else
            ReleaseNode(context, bounds);
    }
    ExprNode* entry = made ? NewListNode(context, head) : nullptr;
    ReleaseNode(context, head);
    return entry;
}

int buildResult(ReductionContext* context, ExprNode** result)
{
    ExprNode* head = NewKeywordNode(context, kKwAcl);
    if (!head)
        return kReductionNoMemory;
    ExprNode* tail = head;
    for (TupleLink* link = context->aclList; link; link = link->next) {
        const AuthTuple* tuple = link->tuple;
        // Only a tuple with a tag reaches the result: one without grants
        // nothing (and never gets this far).
        if (!tuple->reachesSigner || !tuple->tag)
            continue;
        if (!append(tail, resultEntry(context, tuple))) {
            ReleaseNode(context, head);
            return kReductionNoMemory;
        }
    }
    *result = head;
    return kReductionOk;
}

void clearTables(ReductionContext* context)
{
    while (context->pending) {
        TupleLink* link = context->pending;
        context->pending = link->next;
        DropTuple(context, link->tuple);
        PoolGive(context, kPoolTupleLink, link, sizeof(TupleLink));
    }
    for (int i = 0; i < 256; ++i) {
        FreeLinks(context, context->nameDefinitions[i]);
        FreeLinks(context, context->nameUses[i]);
    }
    FreeLinks(context, context->aclList);
    ClearPrincipals(context);
    context->signer = nullptr;
    context->requestedTag = nullptr;
    context->validity = nullptr;
}

int reduce(ReductionContext* context, ExprNode* acl, ExprNode* sequence, ExprNode* signer, ExprNode** result)
{
    // Every key is registered before any statement is read, so that a hash
    // naming a key finds it wherever the key occurs. A crypto failure here
    // ends the reduction: a key left out could change who reaches whom.
    int code = RegisterKeys(context, signer);
    if (code == kReductionOk)
        code = RegisterKeys(context, acl);
    if (code == kReductionOk)
        code = RegisterKeys(context, sequence);
    if (code == kReductionOk) {
        code = ResolvePrincipal(context, signer, context->signer);
        if (code == kReductionOk && !context->signer)
            code = kReductionMissing;
    }
    if (code == kReductionOk)
        code = ProcessStatements(context, acl, true, 1);
    if (code == kReductionOk)
        code = ProcessStatements(context, sequence, false, 1);
    if (code == kReductionOk)
        code = buildResult(context, result);
    return code;
}

} // namespace

int Reduce(ReductionContext* context, ExprNode* acl, ExprNode* sequence, ExprNode* signer, ExprNode* requestedTag,
           ExprNode* validity, ExprNode** result)
{
    if (!context || !result)
        return kReductionMissing;
    *result = nullptr;
    acl = unwrap(acl);
    if (!acl)
        return kTupleNoAcl;
    signer = unwrap(signer);
    if (!signer)
        return kReductionMissing;
    clearTables(context);
    context->tuplesMade = 0;
    context->reductionSteps = 0;
    context->requestedTag = unwrap(requestedTag);
    context->validity = unwrap(validity);
    const int code = reduce(context, acl, unwrap(sequence), signer, result);
    clearTables(context);
    return code;
}

} // namespace OMKora2
