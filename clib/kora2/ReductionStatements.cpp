// ACL entries and certificates read into tuples: their fields, their time
// window narrowed to the requested one, their tag narrowed to the
// requested tag.
#include "clib/kora2/DExpression.h"
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/TagAlgebra.h"

namespace OMKora2 {

namespace {

bool isPrincipalForm(const ExprNode* chain)
{
    return chain && chain->kind == kExprKeyword && (chain->keyword == kKwPublicKey || chain->keyword == kKwHash);
}

int resolve(ReductionContext* context, ExprNode* chain, PrincipalRecord*& principal)
{
    const int result = ResolvePrincipal(context, chain, principal);
    // A resolution that answers success without a record would leave the
    // principal out, which must never pass as "no principal asked for".
    if (result == kReductionOk && !principal)
        return kReductionMissing;
    return result;
}

// (issuer P): P a principal list or (name PRINCIPAL NAME).
int readIssuer(ReductionContext* context, AuthTuple* tuple, const ExprNode* element)
{
    // A plain principal sets just the issuer. The name form also sets issuerName, which later
    // makes ProcessTuple treat the tuple as a definition of that principal's name instead of a
    // grant.
    const ExprNode* p = element->next;
    if (!p || p->kind != kExprList)
        return kTupleBadIssuer;
    ExprNode* chain = p->list;
    if (chain->kind == kExprKeyword && chain->keyword == kKwName) {
        const ExprNode* principal = chain->next;
        const ExprNode* name = principal ? principal->next : nullptr;
        if (!principal || principal->kind != kExprList || !isPrincipalForm(principal->list) || !name ||
            name->kind != kExprString)
            return kTupleBadIssuer;
        SetTupleString(tuple->issuerName, name->string, context);
        return resolve(context, principal->list, tuple->issuer);
    }
    if (!isPrincipalForm(chain))
        return kTupleBadIssuer;
    return resolve(context, chain, tuple->issuer);
}

// D of (not-before D) or (not-after D): a date, else the window cannot be
// known and the statement is refused.
int readBound(ReductionContext* context, const ExprNode* element, AtomString*& bound, int repeated)
{
    // The same slot serves a bound given directly in the statement and one inside (valid ...), so
    // giving not-before in both places counts as a repeat.
    if (bound)
        return repeated;
    const ExprNode* value = element->next;
    if (!value || value->kind != kExprString || !IsDate(value->string))
        return kTupleBadWindow;
    SetTupleString(bound, value->string, context);
    return kReductionOk;
}

int readValid(ReductionContext* context, AuthTuple* tuple, const ExprNode* element)
{
    for (const ExprNode* node = element->next; node; node = node->next) {
        // Elements other than keyword lists are skipped, as are keyword lists that name neither
        // bound.
        if (node->kind != kExprList || node->list->kind != kExprKeyword)
            continue;
        int result = kReductionOk;
        if (node->list->keyword == kKwNotBefore)
            result = readBound(context, node->list, tuple->notBefore, kTupleRepeatedNotBefore);
        else if (node->list->keyword == kKwNotAfter)
            result = readBound(context, node->list, tuple->notAfter, kTupleRepeatedNotAfter);
        if (result != kReductionOk)
            return result;
    }
    return kReductionOk;
}

// The requested window narrows the tuple: (not-after D) lowers not-after,
// (not-before D) raises not-before, a bare D (a point in time) does both;
// nested lists are read the same way.
int narrowByValidity(ReductionContext* context, AuthTuple* tuple, const ExprNode* chain)
{
    // The walk starts after the first element, the list's own keyword. Without a requested
    // validity the tuple keeps the window it was read with.
    for (const ExprNode* node = chain ? chain->next : nullptr; node; node = node->next) {
        if (node->kind == kExprString) {
            if (!IsDate(node->string))
                return kTupleBadWindow;
            // Narrowings add up, so the result is the overlap of all the requested parts. Two
            // different bare dates leave not-before later than not-after, and processStatement
            // then drops the tuple as empty.
            NarrowWindow(context, tuple, node->string, node->string);
        } else if (node->kind == kExprList) {
            const ExprNode* inner = node->list;
            const bool before = inner->kind == kExprKeyword && inner->keyword == kKwNotBefore;
            const bool after = inner->kind == kExprKeyword && inner->keyword == kKwNotAfter;
            if (before || after) {
                const ExprNode* value = inner->next;
                if (!value || value->kind != kExprString || !IsDate(value->string))
                    return kTupleBadWindow;
                NarrowWindow(context, tuple, before ? value->string : nullptr, after ? value->string : nullptr);
            } else {
                const int result = narrowByValidity(context, tuple, inner);
                if (result != kReductionOk)
                    return result;
            }
        }
    }
    return kReductionOk;
}

// Reads the fields in whatever order they come, refusing repeats so that no later field can
// replace an earlier one. Lists with other keywords are ignored.
int readFields(ReductionContext* context, AuthTuple* tuple, const ExprNode* chain, bool entry,
               const ExprNode*& subject)
{
    for (const ExprNode* node = chain->next; node; node = node->next) {
        if (node->kind != kExprList || node->list->kind != kExprKeyword)
            continue;
        const ExprNode* element = node->list;
        int result = kReductionOk;
        switch (element->keyword) {
        case kKwIssuer:
            // An ACL entry speaks for the ACL itself. Its tuple keeps a null issuer, which is how
            // InsertTuple knows to put it in the ACL list.
            if (entry)
                return kTupleEntryWithIssuer;
            if (tuple->issuer || tuple->issuerName)
                return kTupleRepeatedIssuer;
            // Position 0 marks a tuple with an issuer of its own; processStatement gives ACL
            // entries -1 instead.
            tuple->position = 0;
            result = readIssuer(context, tuple, element);
            break;
        case kKwSubject:
            if (subject)
                return kTupleRepeatedSubject;
            // The subject is only noted here, because a name in it may be relative to the issuer
            // and the issuer field may come later in the statement.
            subject = element;
            break;
        case kKwPropagate:
            if (tuple->propagate)
                return kTupleRepeatedPropagate;
            tuple->propagate = 1;
            break;
        case kKwTag:
            if (tuple->tag)
                return kTupleRepeatedTag;
            SetTupleTag(context, tuple, const_cast<ExprNode*>(element));
            break;
        case kKwNotBefore:
            result = readBound(context, element, tuple->notBefore, kTupleRepeatedNotBefore);
            break;
        case kKwNotAfter:
            result = readBound(context, element, tuple->notAfter, kTupleRepeatedNotAfter);
            break;
        case kKwValid:
            result = readValid(context, tuple, element);
            break;
        default:
            break;
        }
        if (result != kReductionOk)
            return result;
    }
    return kReductionOk;
}

// A statement read into a tuple and processed. A tuple dropped for its
// window or its tag is no error.
int processStatement(ReductionContext* context, const ExprNode* chain, bool entry)
{
    int result = kReductionOk;
    AuthTuple* tuple = NewTuple(context, result);
    if (!tuple)
        return result;
    const ExprNode* subject = nullptr;
    result = readFields(context, tuple, chain, entry, subject);
    if (result == kReductionOk && !subject)
        result = kTupleBadSubject;
    if (result == kReductionOk) {
        // The (subject ...) list itself is kept as the subject expression.
        SetNodeRef(context, tuple->subjectExpression, const_cast<ExprNode*>(subject));
        result = ReadSubject(context, tuple, subject->next);
    }
    if (result == kReductionOk && entry)
        tuple->position = -1;
    if (result == kReductionOk)
        result = narrowByValidity(context, tuple, context->validity);
    // With an empty window result is still kReductionOk, so the statement is passed over quietly,
    // and the tag and issuer checks below are not applied to it.
    if (result != kReductionOk || EmptyWindow(tuple)) {
        DropTuple(context, tuple);
        return result;
    }
    // When no tag was requested, the statement's own tag is kept whole.
    if (tuple->tag && context->requestedTag) {
        ExprNode* narrowed = IntersectTags(context, tuple->tag, context->requestedTag);
        SetTupleTag(context, tuple, narrowed);
        ReleaseNode(context, narrowed);
        // The local reference has already been released, so the pointer is only tested here and
        // not followed. Null means the statement grants nothing of what was requested.
        if (!narrowed) {
            DropTuple(context, tuple);
            return kReductionOk;
        }
    }
    // A certificate's authority comes from its issuer, so one without an issuer is refused. A name
    // certificate only defines a name and may not carry a tag as well.
    if (!entry && !tuple->issuer)
        result = kTupleCertWithoutIssuer;
    else if (tuple->issuerName && tuple->tag)
        result = kTupleNameCertWithTag;
    if (result != kReductionOk || (!tuple->tag && !tuple->issuerName)) {
        // A statement without a tag grants nothing; only a name
        // certificate, which defines a name, goes on without one.
        DropTuple(context, tuple);
        return result;
    }
    result = ProcessTuple(context, tuple, true);
    // Composing and resolving names only queue their results. Draining the queue here works out
    // all consequences of this statement before the next one is read.
    if (result == kReductionOk)
        result = DrainDerived(context);
    return result;
}

} // namespace

// Accepts a principal, a threshold list or a name. The issuer must already be set on the tuple,
// since a name may start from it.
int ReadSubject(ReductionContext* context, AuthTuple* tuple, const ExprNode* s)
{
    if (!s || s->kind != kExprList)
        return kTupleBadSubject;
    ExprNode* chain = s->list;
    if (isPrincipalForm(chain))
        return resolve(context, chain, tuple->subject);
    if (chain->kind != kExprKeyword)
        return kTupleBadSubject;
    if (chain->keyword == kKwKOfN) {
        // The null subject is the signal that sends the tuple to ExpandThreshold in ProcessTuple;
        // the list itself stays reachable through subjectExpression.
        tuple->subject = nullptr;
        return kReductionOk;
    }
    if (chain->keyword != kKwName)
        return kTupleBadSubject;
    const ExprNode* first = chain->next;
    const ExprNode* name = nullptr;
    if (first && first->kind == kExprString) {
        // Relative to the issuer: the issuer's own name.
        if (!tuple->issuer)
            return kTupleBadSubject;
        // In a certificate issued by P, (name A B) is read as P's A, with B left in
        // remainingNames.
        tuple->subject = tuple->issuer;
        name = first;
    } else if (first && first->kind == kExprList && isPrincipalForm(first->list)) {
        name = first->next;
        if (!name || name->kind != kExprString)
            return kTupleBadSubject;
        const int result = resolve(context, first->list, tuple->subject);
        if (result != kReductionOk)
            return result;
    } else {
        return kTupleBadSubject;
    }
    // Only the first name is pending at a time. For (name (hash ...) A B) subjectName is A and the
    // remaining chain starts at B; once A is defined, resolveUse moves B into subjectName. A set
    // subjectName makes ProcessTuple choose UseName.
    SetTupleString(tuple->subjectName, name->string, context);
    SetNodeRef(context, tuple->remainingNames, name->next);
    return kReductionOk;
}

// Walks the statements in order and goes into acl and sequence lists, with depth bounding the
// recursion. The first failure stops the walk, while tuples kept from earlier statements stay in
// the tables.
int ProcessStatements(ReductionContext* context, ExprNode* chain, bool fromAcl, int depth)
{
    if (depth > kMaxNesting)
        return kReductionUnexpectedByte;
    for (ExprNode* node = chain; node; node = node->next) {
        if (node->kind != kExprList || node->list->kind != kExprKeyword)
            continue;
        int result = kReductionOk;
        const int32_t keyword = node->list->keyword;
        // Entries are the root of all grants, so they count only in input the caller marks as the
        // ACL. Elsewhere an entry, or an acl list that could hold one, fails the whole walk
        // instead of being skipped. Certificates are accepted in both kinds of input.
        if (!fromAcl && (keyword == kKwAcl || keyword == kKwEntry))
            return kTupleEntryOutsideAcl;
        switch (keyword) {
        case kKwAcl:
        case kKwSequence:
            result = ProcessStatements(context, node->list->next, fromAcl, depth + 1);
            break;
        case kKwCert:
        case kKwEntry:
            result = processStatement(context, node->list, keyword == kKwEntry);
            break;
        default:
            break;
        }
        if (result != kReductionOk)
            return result;
    }
    return kReductionOk;
}

} // namespace OMKora2
