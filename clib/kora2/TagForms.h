// The shapes the tag algebra sees in node chains: element classes, the
// star forms and their parts, and the bounds collected when ranges meet.
// Internal to the tag algebra.
#pragma once

#include "clib/kora2/ReductionEngine.h"

namespace OMKora2 {

enum TagClass { kTagKeyword, kTagHeadString, kTagString, kTagList, kTagAll, kTagSet, kTagPrefix, kTagRange };

// One element: a node in a chain, or a whole chain seen as a list (node
// null). chain is the list's chain for the list-like classes.
struct TagElement {
    TagClass cls;
    const ExprNode* node;
    const ExprNode* chain;
};

TagElement ClassifyNode(const ExprNode* node);
TagElement ClassifyChain(const ExprNode* chain);
bool IsListLike(TagClass cls);
// The members of a set, the string of a prefix (null when malformed), the
// ordering keyword of a range (kKwNone when not one of the five) and its
// first bound.
const ExprNode* SetMembers(const TagElement& set);
const AtomString* PrefixString(const TagElement& prefix);
int32_t RangeOrdering(const TagElement& range);
const ExprNode* RangeBoundList(const TagElement& range);
// A bound (OP VALUE): the operator keyword and the value, false when the
// node is not a well formed bound.
bool ReadBound(const ExprNode* bound, int32_t& op, const AtomString*& value);

struct RangeBounds {
    const AtomString* lower;
    int32_t lowerOp;
    int lowerSide;
    const AtomString* upper;
    int32_t upperOp;
    int upperSide; // 3 once failed
    int32_t ordering;
};

void InitBounds(RangeBounds& bounds);
void AddBound(RangeBounds& bounds, const AtomString* value, int32_t op, int32_t ordering, int side);
// Every bound of a range; a malformed bound or ordering fails the state.
void AddRangeBounds(RangeBounds& bounds, const TagElement& range, int side);
// The prefix as the bounds ge P and l P2 in alpha ordering (P2 made in the
// engine's arena).
void AddPrefixBounds(ReductionContext* context, RangeBounds& bounds, const AtomString* prefix, int side);
int BoundsOutcome(const RangeBounds& bounds);

} // namespace OMKora2
