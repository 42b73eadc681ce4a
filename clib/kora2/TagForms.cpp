// Classification of tag elements and the range bounds collection.
#include "clib/kora2/TagAlgebra.h"
#include "clib/kora2/TagForms.h"

#include <cstring>

namespace OMKora2 {

// A list node takes its class from its own chain, so a nested (* set ...) comes back as kTagSet
// rather than kTagList. ClassifyChain leaves node null, which is why it is filled in afterwards.
TagElement ClassifyNode(const ExprNode* node)
{
    switch (node->kind) {
    case kExprKeyword:
        return {kTagKeyword, node, nullptr};
    case kExprHeadString:
        return {kTagHeadString, node, nullptr};
    case kExprString:
        return {kTagString, node, nullptr};
    default: {
        TagElement element = ClassifyChain(node->list);
        element.node = node;
        return element;
    }
    }
}

// Only a leading star keyword opens a star form. (*) alone is kTagAll, while an unknown word, a
// word with a display hint or a non-string after the star leaves the chain an ordinary kTagList.
// What follows the word is not checked here, so a kTagPrefix or kTagRange element may still be
// malformed.
TagElement ClassifyChain(const ExprNode* chain)
{
    TagElement element = {kTagList, nullptr, chain};
    if (!chain || chain->kind != kExprKeyword || chain->keyword != kKwStar)
        return element;
    const ExprNode* second = chain->next;
    if (!second) {
        element.cls = kTagAll;
    } else if (second->kind == kExprString && !second->string->hint) {
        switch (second->string->keyword) {
        case kKwSet:
            element.cls = kTagSet;
            break;
        case kKwPrefix:
            element.cls = kTagPrefix;
            break;
        case kKwRange:
            element.cls = kTagRange;
            break;
        default:
            break;
        }
    }
    return element;
}

// Depends on the order of TagClass: the classes from kTagList onwards are the ones that carry a
// chain, so a new enumerator has to go on the right side of it.
bool IsListLike(TagClass cls)
{
    return cls >= kTagList;
}

// Needs an element classified as kTagSet, since that guarantees chain->next exists. A set without
// members gives null.
const ExprNode* SetMembers(const TagElement& set)
{
    return set.chain->next->next;
}

const AtomString* PrefixString(const TagElement& prefix)
{
    const ExprNode* p = prefix.chain->next->next;
    // Exactly one string may follow the word; none, a list or a second element gives null, which
    // AddPrefixBounds turns into a failed state.
    return p && p->kind == kExprString && !p->next ? p->string : nullptr;
}

int32_t RangeOrdering(const TagElement& range)
{
    const ExprNode* o = range.chain->next->next;
    if (!o || o->kind != kExprString || o->string->hint)
        return kKwNone;
    switch (o->string->keyword) {
    case kKwAlpha:
    case kKwBinary:
    case kKwDate:
    case kKwNumeric:
    case kKwTime:
        return o->string->keyword;
    default:
        return kKwNone;
    }
}

const ExprNode* RangeBoundList(const TagElement& range)
{
    const ExprNode* o = range.chain->next->next;
    return o ? o->next : nullptr;
}

// op can be written even when the result is false, so both outputs count only after true.
bool ReadBound(const ExprNode* bound, int32_t& op, const AtomString*& value)
{
    if (!bound || bound->kind != kExprList || !bound->list || bound->list->kind != kExprKeyword)
        return false;
    op = bound->list->keyword;
    if (op != kKwG && op != kKwGe && op != kKwL && op != kKwLe)
        return false;
    const ExprNode* last = bound->list->next;
    if (!last)
        return false;
    while (last->next)
        last = last->next;
    if (last->kind != kExprString)
        return false;
    value = last->string;
    return true;
}

void InitBounds(RangeBounds& bounds)
{
    std::memset(&bounds, 0, sizeof(bounds));
    // kKwNone is assigned by name so that the empty state does not depend on its numeric value.
    bounds.lowerOp = bounds.upperOp = kKwNone;
    bounds.ordering = kKwNone;
}

namespace {

// Failure is sticky: AddBound ignores a state whose upperSide is 3 and BoundsOutcome reports 3 for
// it, until InitBounds is called again.
void fail(RangeBounds& bounds)
{
    InitBounds(bounds);
    bounds.upperSide = 3;
}

} // namespace

// Narrows the state by one bound and remembers which side supplied it. The first bound fixes the
// ordering; a later one in another ordering, or a value invalid in it, fails everything collected
// so far.
void AddBound(RangeBounds& bounds, const AtomString* value, int32_t op, int32_t ordering, int side)
{
    if (bounds.upperSide == 3)
        return;
    if (bounds.ordering == kKwNone)
        bounds.ordering = ordering;
    if (ordering != bounds.ordering || !IsValidRangeValue(ordering, value)) {
        fail(bounds);
        return;
    }
    if (op == kKwG || op == kKwGe) {
        // With no lower bound yet, the preset 2 (new value greater) makes the first one win.
        const int c = bounds.lower ? CompareRangeValues(ordering, value, bounds.lower) : 2;
        // The greater lower bound is the tighter one, and on equal values g beats ge. In numeric
        // ordering, ge 5 from side 1 followed by ge 7 from side 2 leaves 7 with lowerSide 2; a
        // repeated ge 7 changes nothing, so the earlier side stays.
        if (c == 2 || (c == 0 && bounds.lowerOp == kKwGe && op == kKwG)) {
            bounds.lower = value;
            bounds.lowerOp = op;
            bounds.lowerSide = side;
        } else if (c == 3) {
            fail(bounds);
        }
    } else if (op == kKwL || op == kKwLe) {
        const int c = bounds.upper ? CompareRangeValues(ordering, value, bounds.upper) : 1;
        // Mirror of the lower case: the smaller value wins, and on a tie l replaces le.
        if (c == 1 || (c == 0 && bounds.upperOp == kKwLe && op == kKwL)) {
            bounds.upper = value;
            bounds.upperOp = op;
            bounds.upperSide = side;
        } else if (c == 3) {
            fail(bounds);
        }
    } else {
        fail(bounds);
    }
}

void AddRangeBounds(RangeBounds& bounds, const TagElement& range, int side)
{
    const int32_t ordering = RangeOrdering(range);
    if (ordering == kKwNone) {
        fail(bounds);
        return;
    }
    // Checked before the loop because a range may have no bounds at all, and AddBound would then
    // never see the conflicting ordering.
    if (bounds.ordering != kKwNone && bounds.ordering != ordering) {
        fail(bounds);
        return;
    }
    bounds.ordering = ordering;
    for (const ExprNode* b = RangeBoundList(range); b; b = b->next) {
        int32_t op = kKwNone;
        const AtomString* value = nullptr;
        if (!ReadBound(b, op, value)) {
            fail(bounds);
            return;
        }
        AddBound(bounds, value, op, ordering, side);
    }
}

void AddPrefixBounds(ReductionContext* context, RangeBounds& bounds, const AtomString* prefix, int side)
{
    if (!prefix) {
        fail(bounds);
        return;
    }
    AddBound(bounds, prefix, kKwGe, kKwAlpha, side);
    // The lower bound alone may already have emptied the range; bounds only get tighter, so the
    // upper one could not change that.
    if (BoundsOutcome(bounds) == 3)
        return;
    // The upper bound is the prefix with its last byte raised by one. A trailing 0xFF cannot be
    // raised, so it is dropped first: "ab" gives "ac", and "a" followed by 0xFF gives "b". An
    // empty prefix also ends with length 0 and gets no upper bound.
    int32_t length = prefix->dataLength;
    while (length > 0 && prefix->data[length - 1] == 0xFF)
        --length;
    if (length == 0)
        return; // only 0xFF bytes: nothing above the prefix bounds it
    unsigned char* bytes = static_cast<unsigned char*>(ArenaAllocate(context, static_cast<uint32_t>(length)));
    if (bytes) {
        std::memcpy(bytes, prefix->data, length);
        ++bytes[length - 1];
    }
    AtomString* next = bytes ? NewAtomString(context, bytes, length, prefix->hint, prefix->hintLength) : nullptr;
    // Without the upper bound the range would be wider than the prefix, so a failed allocation
    // fails the state instead.
    if (!next) {
        fail(bounds);
        return;
    }
    next->owned = 1;
    // The string lives in the arena until the engine is destroyed: the
    // bounds and any range built from them may still point at it.
    AddBound(bounds, next, kKwL, kKwAlpha, side);
}

// Returns 3 for failed or empty, 0 when no bound was added, the side's number when the remaining
// bounds all come from that side, and 4 when they are mixed.
int BoundsOutcome(const RangeBounds& bounds)
{
    if (bounds.upperSide == 3)
        return 3;
    if (bounds.lower && bounds.upper) {
        const int c = CompareRangeValues(bounds.ordering, bounds.lower, bounds.upper);
        // Equal ends leave a single value only when both are inclusive: ge 5 with le 5 gives 4, ge
        // 5 with l 5 gives 3. A lower end above the upper one, or ends that cannot be compared,
        // also give 3.
        if (c != 1)
            return c == 0 && bounds.lowerOp == kKwGe && bounds.upperOp == kKwLe ? 4 : 3;
    }
    if (!bounds.lower)
        return bounds.upperSide;
    if (!bounds.upper)
        return bounds.lowerSide;
    return bounds.upperSide != bounds.lowerSide ? 4 : bounds.lowerSide;
}

} // namespace OMKora2
