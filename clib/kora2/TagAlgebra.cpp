// CompareTags and IntersectTags over engine node chains.
#include "clib/kora2/TagAlgebra.h"
#include "clib/kora2/TagForms.h"

#include <cstring>

namespace OMKora2 {

namespace {

// Declared early because lists and sets hold further elements: the chain walk and the member
// search below both call back into it.
int compareElements(ReductionContext* context, const TagElement& a, const TagElement& b);

bool sameString(const AtomString* a, const AtomString* b)
{
    // Lengths are compared first, so memcmp stays within both strings. The test for a zero hint
    // length keeps a null hint away from memcmp.
    return a->hintLength == b->hintLength && a->dataLength == b->dataLength &&
           (a->hintLength == 0 || std::memcmp(a->hint, b->hint, a->hintLength) == 0) &&
           std::memcmp(a->data, b->data, a->dataLength) == 0;
}

// a begins with p (same display hint, a at least as long).
bool beginsWith(const AtomString* a, const AtomString* p)
{
    return a->hintLength == p->hintLength && (a->hintLength == 0 || std::memcmp(a->hint, p->hint, a->hintLength) == 0) &&
           a->dataLength >= p->dataLength && std::memcmp(a->data, p->data, p->dataLength) == 0;
}

// A value must satisfy every bound. With "ge 10" and "l 20" in a numeric ordering, 10 passes, as
// equality is enough for the first bound, while 20 fails the strict second one. A range without
// bounds takes any value valid for its ordering; an unreadable bound makes the range match
// nothing.
bool inRange(const AtomString* s, const TagElement& range)
{
    const int32_t ordering = RangeOrdering(range);
    if (ordering == kKwNone || !IsValidRangeValue(ordering, s))
        return false;
    for (const ExprNode* b = RangeBoundList(range); b; b = b->next) {
        int32_t op = kKwNone;
        const AtomString* value = nullptr;
        if (!ReadBound(b, op, value) || !IsValidRangeValue(ordering, value))
            return false;
        // The result is 0 for equal, 1 when s lies below the bound and 2 when it lies above.
        const int c = CompareRangeValues(ordering, s, value);
        const bool ok = (op == kKwG && c == 2) || (op == kKwGe && (c == 2 || c == 0)) || (op == kKwL && c == 1) ||
                        (op == kKwLe && (c == 1 || c == 0));
        if (!ok)
            return false;
    }
    return true;
}

bool sameOrderings(const TagElement& a, const TagElement& b)
{
    // Two ranges that both lack a known ordering do not count as matching, since their values
    // could not be compared.
    return RangeOrdering(a) != kKwNone && RangeOrdering(a) == RangeOrdering(b);
}

// The prefix is entered as side 1 and the range as side 2, so the outcome reads from the prefix's
// point of view. The bounds are left filled for the caller, which may build the intersection from
// them.
int prefixAgainstRange(ReductionContext* context, const TagElement& prefix, const TagElement& range,
                       RangeBounds& bounds)
{
    InitBounds(bounds);
    AddRangeBounds(bounds, range, 2);
    AddPrefixBounds(context, bounds, PrefixString(prefix), 1);
    return BoundsOutcome(bounds);
}

int rangeAgainstRange(const TagElement& a, const TagElement& b, RangeBounds& bounds)
{
    InitBounds(bounds);
    if (!sameOrderings(a, b))
        return 3;
    AddRangeBounds(bounds, a, 1);
    AddRangeBounds(bounds, b, 2);
    return BoundsOutcome(bounds);
}

bool withinOrEqual(int relation)
{
    return relation == kTagEqual || relation == kTagWithin;
}

// The walk of two chains in step with the running result.
int compareChainWalk(ReductionContext* context, const ExprNode* a, const ExprNode* b)
{
    // r describes a as seen from b, starting from equal. One pair that is narrower and another
    // that is wider make an overlap: (ftp /pub/x) lies within (ftp (* prefix /pub/)), but where a
    // later pair leans the other way neither tag covers the other.
    int r = kTagEqual;
    // Reaching the same node on both sides ends the walk early, because the rest of the two chains
    // is then shared and adds nothing to r.
    while (a && b && a != b) {
        switch (compareElements(context, ClassifyNode(a), ClassifyNode(b))) {
        case kTagEqual:
            break;
        case kTagWithin:
            r = r == kTagEqual ? kTagWithin : (r == kTagContains ? kTagOverlap : r);
            break;
        case kTagContains:
            r = r == kTagEqual ? kTagContains : (r == kTagWithin ? kTagOverlap : r);
            break;
        case kTagOverlap:
            // The walk goes on after an overlap, since a later disjoint pair still makes the whole
            // lists disjoint.
            r = kTagOverlap;
            break;
        default:
            return kTagDisjoint;
        }
        a = a->next;
        b = b->next;
    }
    if (a == b)
        return r;
    // (ftp) contains (ftp host), so running out first counts as one more "contains". If an earlier
    // pair was already narrower, the two directions conflict and the result is an overlap.
    if (!a) // a shorter list is more general
        return r == kTagEqual || r == kTagContains ? kTagContains : kTagOverlap;
    // The mirror case: a has elements left over, which makes it the more specific list.
    return r == kTagEqual || r == kTagWithin ? kTagWithin : kTagOverlap;
}

bool isSingle(TagClass cls)
{
    // A list counts as a single value here, as opposed to the star forms that stand for many
    // values.
    return cls == kTagKeyword || cls == kTagHeadString || cls == kTagString || cls == kTagList;
}

bool isForm(TagClass cls)
{
    return cls == kTagSet || cls == kTagPrefix || cls == kTagRange;
}

// Some member of the set relates to x as within or equal (memberFirst), or
// x relates to some member so.
bool anyMember(ReductionContext* context, const TagElement& set, const TagElement& x, bool memberFirst)
{
    for (const ExprNode* m = SetMembers(set); m; m = m->next) {
        const TagElement member = ClassifyNode(m);
        const int relation =
            memberFirst ? compareElements(context, member, x) : compareElements(context, x, member);
        if (withinOrEqual(relation))
            return true;
    }
    return false;
}

// Gives the relation of a to b: kTagWithin means a is the narrower side, kTagContains the wider.
// The checks run from the general to the particular: same node, match-all, set on the right, then
// the class of a.
int compareElements(ReductionContext* context, const TagElement& a, const TagElement& b)
{
    // Once the budget is spent everything is disjoint: the tag in question
    // grants nothing rather than stalling the caller.
    if (context->tagComparisons >= kTagComparisonBudget)
        return kTagDisjoint;
    // The count lives in the context, so nested comparisons and those made while intersecting draw
    // on one budget.
    ++context->tagComparisons;
    // An element made from a whole tag has no node of its own, so for two such elements the chains
    // are compared instead.
    if ((a.node && a.node == b.node) || (!a.node && !b.node && a.chain == b.chain))
        return kTagEqual;
    if (b.cls == kTagAll)
        return a.cls == kTagAll ? kTagEqual : kTagWithin;
    if (a.cls == kTagAll)
        return kTagContains;
    // Sets on the right are settled before the switch, so the cases below need not deal with b
    // being a set or match-all.
    if (b.cls == kTagSet) {
        if (isSingle(a.cls))
            return anyMember(context, b, a, false) ? kTagWithin : kTagDisjoint;
        if (isForm(a.cls))
            return anyMember(context, b, a, true) ? kTagOverlap : kTagDisjoint;
        return kTagDisjoint;
    }
    RangeBounds bounds;
    switch (a.cls) {
    case kTagKeyword:
        return b.cls == kTagKeyword && b.node->keyword == a.node->keyword ? kTagEqual : kTagDisjoint;
    case kTagHeadString:
        return b.cls == kTagHeadString && sameString(a.node->string, b.node->string) ? kTagEqual : kTagDisjoint;
    case kTagString:
        if (b.cls == kTagString)
            return sameString(a.node->string, b.node->string) ? kTagEqual : kTagDisjoint;
        if (b.cls == kTagPrefix) {
            const AtomString* p = PrefixString(b);
            // "/pub/x" lies within the prefix "/pub/". A prefix form without a readable string
            // matches nothing.
            return p && beginsWith(a.node->string, p) ? kTagWithin : kTagDisjoint;
        }
        if (b.cls == kTagRange)
            return inRange(a.node->string, b) ? kTagWithin : kTagDisjoint;
        return kTagDisjoint;
    case kTagList:
        return b.cls == kTagList ? compareChainWalk(context, a.chain, b.chain) : kTagDisjoint;
    case kTagSet:
        if (isSingle(b.cls))
            return anyMember(context, a, b, false) ? kTagContains : kTagDisjoint;
        if (isForm(b.cls))
            return anyMember(context, a, b, true) ? kTagOverlap : kTagDisjoint;
        return kTagDisjoint;
    case kTagPrefix: {
        const AtomString* p = PrefixString(a);
        if (!p)
            return kTagDisjoint;
        if (b.cls == kTagString)
            return beginsWith(b.node->string, p) ? kTagContains : kTagDisjoint;
        if (b.cls == kTagPrefix) {
            const AtomString* q = PrefixString(b);
            if (!q)
                return kTagDisjoint;
            // The longer prefix is the narrower one: "/pub/x" lies within "/pub/", because
            // whatever starts with the first also starts with the second. If neither begins with
            // the other, no string can have both.
            if (beginsWith(p, q))
                return kTagWithin;
            return beginsWith(q, p) ? kTagContains : kTagDisjoint;
        }
        if (b.cls == kTagRange)
            return prefixAgainstRange(context, a, b, bounds);
        return kTagDisjoint;
    }
    case kTagRange:
        if (b.cls == kTagString)
            return inRange(b.node->string, a) ? kTagContains : kTagDisjoint;
        if (b.cls == kTagPrefix) {
            const int relation = prefixAgainstRange(context, b, a, bounds);
            // The helper answers for the prefix, which is b here, so within and contains are
            // swapped to describe a. The other outcomes read the same from both sides.
            return relation == kTagWithin ? kTagContains : relation == kTagContains ? kTagWithin : relation;
        }
        if (b.cls == kTagRange)
            return rangeAgainstRange(a, b, bounds);
        return kTagDisjoint;
    default:
        return kTagDisjoint;
    }
}

// ---- intersection -------------------------------------------------------

// A new single node (no next) standing for the element.
ExprNode* elementNode(ReductionContext* context, const TagElement& e)
{
    // A copy is made because the result is linked into a new chain, and setting next on the
    // original would alter the input tag. A whole tag has no node to copy, so its chain is wrapped
    // in a new list node.
    return e.node ? CopyNode(context, e.node) : NewListNode(context, const_cast<ExprNode*>(e.chain));
}

// Appends node (taking its reference) after tail; false when node is null.
bool append(ExprNode*& head, ExprNode*& tail, ExprNode* node)
{
    // Refusing null lets callers pass the result of an allocation or an intersection directly and
    // test for failure once.
    if (!node)
        return false;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    return true;
}

// Declared early because intersecting a set can lead to overlapping members, which are intersected
// in turn.
ExprNode* intersectElements(ReductionContext* context, const TagElement& x, const TagElement& y);

// Parses a fixed text into a chain the caller owns. The chain stays null if parsing fails, which
// callers take as out of memory.
ExprNode* templateList(ReductionContext* context, const char* text)
{
    ExprNode* chain = nullptr;
    ParseCanonicalNodes(context, text, chain);
    return chain;
}

// Writes bounds back as a range form: the star, the word "range", the ordering, then one list per
// bound, lower before upper. A lower bound "ge 20" with no upper one adds the single list (ge 20).
// Returns null if any piece cannot be made.
ExprNode* rangeFromBounds(ReductionContext* context, const RangeBounds& bounds)
{
    ExprNode* head = templateList(context, "(1:*5:range)");
    if (!head)
        return nullptr;
    // The template holds two nodes, so its second one is the tail to append to.
    ExprNode* tail = head->next;
    const char* name = KeywordText(bounds.ordering);
    AtomString* ordering =
        NewAtomString(context, reinterpret_cast<const unsigned char*>(name), static_cast<int32_t>(std::strlen(name)),
                      nullptr, 0);
    bool ok = append(head, tail, NewStringNode(context, ordering));
    // The node keeps its own reference to the string, so the one from NewAtomString is given up at
    // once.
    ReleaseString(context, ordering);
    const struct {
        const AtomString* value;
        int32_t op;
    } parts[] = {{bounds.lower, bounds.lowerOp}, {bounds.upper, bounds.upperOp}};
    for (const auto& part : parts) {
        if (!ok || !part.value)
            continue;
        ExprNode* op = NewKeywordNode(context, part.op);
        ExprNode* value = NewStringNode(context, const_cast<AtomString*>(part.value));
        // Once linked, the value goes with op and is released through it; unlinked, it has to be
        // released by itself.
        if (op && value)
            op->next = value;
        else
            ReleaseNode(context, value);
        ok = op && value && append(head, tail, NewListNode(context, op));
        ReleaseNode(context, op);
    }
    if (ok) {
        ExprNode* list = NewListNode(context, head);
        ReleaseNode(context, head);
        return list;
    }
    ReleaseNode(context, head);
    return nullptr;
}

// Intersects each member with other and gathers what is left. For the sets (read write) and (write
// delete), "read" is disjoint and drops out, "write" is kept, and the result is plain "write".
// Null means an empty intersection or a failed allocation, and callers treat both as no common
// part.
ExprNode* intersectSet(ReductionContext* context, const TagElement& set, const TagElement& other)
{
    ExprNode* results = nullptr;
    ExprNode* tail = nullptr;
    int count = 0;
    // Takes over the reference of each result. A result equal to one already gathered is released
    // and not counted, so overlapping members do not produce duplicates.
    auto collect = [&](ExprNode* result) {
        for (ExprNode* r = results; r; r = r->next) {
            if (compareElements(context, ClassifyNode(r), ClassifyNode(result)) == kTagEqual) {
                ReleaseNode(context, result);
                return true;
            }
        }
        ++count;
        return append(results, tail, result);
    };
    bool ok = true;
    for (const ExprNode* m = SetMembers(set); m && ok; m = m->next) {
        const TagElement member = ClassifyNode(m);
        ExprNode* result = nullptr;
        switch (compareElements(context, member, other)) {
        // The member is wider than other, so other itself is the common part; in the next case the
        // member is the narrower side and is kept.
        case kTagContains:
            result = elementNode(context, other);
            ok = result != nullptr;
            break;
        case kTagEqual:
        case kTagWithin:
            result = CopyNode(context, m);
            ok = result != nullptr;
            break;
        case kTagOverlap:
            result = intersectElements(context, member, other);
            break;
        default:
            break;
        }
        if (!result)
            continue;
        const TagElement r = ClassifyNode(result);
        // A set found as a result is flattened into its members, so that equal ones can be
        // recognised and the new set does not nest.
        if (r.cls == kTagSet) {
            for (const ExprNode* inner = SetMembers(r); inner && ok; inner = inner->next)
                ok = collect(CopyNode(context, inner));
            ReleaseNode(context, result);
        } else {
            ok = collect(result);
        }
    }
    if (!ok || count == 0) {
        ReleaseNode(context, results);
        return nullptr;
    }
    // A single survivor is returned bare, without a set form around it.
    if (count == 1)
        return results;
    ExprNode* head = templateList(context, "(1:*3:set)");
    if (!head) {
        ReleaseNode(context, results);
        return nullptr;
    }
    // The template chain is the star and the word "set", and the members hang after them. From
    // here on they belong to head, so releasing head covers them on success and failure alike.
    head->next->next = results;
    ExprNode* list = NewListNode(context, head);
    ReleaseNode(context, head);
    return list;
}

// Returns a new reference to the common part of two elements, or null when there is none. Pairs
// that may need a newly built form are handled first; in the remaining pairs one side is a plain
// value, so the common part is one of the two inputs.
ExprNode* intersectElements(ReductionContext* context, const TagElement& x, const TagElement& y)
{
    if (IsListLike(x.cls) && IsListLike(y.cls)) {
        RangeBounds bounds;
        if (x.cls == kTagList && y.cls == kTagList) {
            ExprNode* chain =
                IntersectTags(context, const_cast<ExprNode*>(x.chain), const_cast<ExprNode*>(y.chain));
            if (!chain)
                return nullptr;
            // The new list node holds its own reference to the chain, which is why ours is
            // released right after.
            ExprNode* list = NewListNode(context, chain);
            ReleaseNode(context, chain);
            return list;
        }
        // Match-all sets no limit, so the other side is the answer. This has to precede the set
        // case, which would otherwise split the other side for nothing.
        if (x.cls == kTagAll)
            return elementNode(context, y);
        if (y.cls == kTagAll)
            return elementNode(context, x);
        if (x.cls == kTagSet)
            return intersectSet(context, x, y);
        if (y.cls == kTagSet)
            return intersectSet(context, y, x);
        if (x.cls == kTagPrefix && y.cls == kTagPrefix) {
            const int relation = compareElements(context, x, y);
            return relation == kTagWithin ? elementNode(context, x)
                   : relation == kTagContains ? elementNode(context, y)
                                              : nullptr;
        }
        // Starting from disjoint covers the pairs not named below, such as a plain list against a
        // prefix, which have nothing in common.
        int outcome = kTagDisjoint;
        if (x.cls == kTagPrefix && y.cls == kTagRange)
            outcome = prefixAgainstRange(context, x, y, bounds);
        else if (x.cls == kTagRange && y.cls == kTagPrefix)
            outcome = prefixAgainstRange(context, y, x, bounds);
        else if (x.cls == kTagRange && y.cls == kTagRange)
            outcome = rangeAgainstRange(x, y, bounds);
        // The bounds now combine both sides: "ge 10, l 30" with "ge 20, le 40" gives "ge 20, l
        // 30".
        return outcome == kTagDisjoint ? nullptr : rangeFromBounds(context, bounds);
    }
    switch (compareElements(context, x, y)) {
    case kTagEqual:
    case kTagWithin:
        return elementNode(context, x);
    case kTagContains:
        return elementNode(context, y);
    default:
        return nullptr;
    }
}

// Tells whether a whole tag is itself a star form, such as a set of tags, rather than an ordinary
// list. Such a tag must be handled as one element, since walking it node by node would compare the
// star and the form's name as data.
bool isStarChain(const ExprNode* chain)
{
    return ClassifyChain(chain).cls != kTagList;
}

} // namespace

// Compares one element on each side and ignores the nodes that follow them. A null argument counts
// as disjoint, so a tag that could not be read matches nothing.
int CompareTagElements(ReductionContext* context, const ExprNode* a, const ExprNode* b)
{
    if (!context || !a || !b)
        return kTagDisjoint;
    return compareElements(context, ClassifyNode(a), ClassifyNode(b));
}

int CompareTags(ReductionContext* context, const ExprNode* a, const ExprNode* b)
{
    if (!context || !a || !b)
        return kTagDisjoint;
    if (isStarChain(a) || isStarChain(b))
        return compareElements(context, ClassifyChain(a), ClassifyChain(b));
    // Two ordinary lists go straight to the walk; their elements are still charged to the budget
    // one pair at a time.
    return compareChainWalk(context, a, b);
}

// Returns a chain the caller must release, or null for no common part. The inputs are left
// unlinked and unchanged, though the result may be one of them with an added reference, so the
// caller releases all three in every case.
ExprNode* IntersectTags(ReductionContext* context, ExprNode* a, ExprNode* b)
{
    if (!context || !a || !b)
        return nullptr;
    if (isStarChain(a) || isStarChain(b)) {
        // A whole tag in star form: intersect as elements, and hand back
        // the chain of the resulting list.
        ExprNode* element = intersectElements(context, ClassifyChain(a), ClassifyChain(b));
        // A tag has to be a list, so an element of another kind gives null. As an example, a set
        // of (ftp) and (http) intersected with (ftp) yields the list element (ftp), whose inner
        // chain is returned.
        ExprNode* chain = element && element->kind == kExprList ? element->list : nullptr;
        // The chain needs its own reference before the element goes, because the element may hold
        // the last one.
        RetainNode(chain);
        ReleaseNode(context, element);
        return chain;
    }
    switch (CompareTags(context, a, b)) {
    case kTagEqual:
    case kTagWithin:
        // When one tag lies within the other, the narrower input is the answer and nothing is
        // built. CompareTags then sees the same nodes on both sides, which is how a caller can
        // recognise an unchanged tag.
        RetainNode(a);
        return a;
    case kTagContains:
        RetainNode(b);
        return b;
    case kTagOverlap:
        break;
    default:
        return nullptr;
    }
    ExprNode* head = nullptr;
    ExprNode* tail = nullptr;
    const ExprNode* x = a;
    const ExprNode* y = b;
    for (; x && y; x = x->next, y = y->next) {
        // The lists are joined pair by pair, and one pair without a common part empties the whole
        // result.
        if (!append(head, tail, intersectElements(context, ClassifyNode(x), ClassifyNode(y)))) {
            ReleaseNode(context, head);
            return nullptr;
        }
    }
    // The shorter list leaves later positions open, so the rest of the longer one is kept as it
    // stands: (ftp /pub/x) with (ftp (* prefix /pub/) read) gives (ftp /pub/x read).
    for (const ExprNode* rest = x ? x : y; rest; rest = rest->next) {
        if (!append(head, tail, CopyNode(context, rest))) {
            ReleaseNode(context, head);
            return nullptr;
        }
    }
    return head;
}

} // namespace OMKora2
