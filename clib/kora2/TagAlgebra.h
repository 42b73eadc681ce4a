// Comparison and intersection of authorisation tags held as engine node
// chains, including the star forms (*), (* set ...), (* prefix ...) and
// (* range ORDERING BOUND ...). Nothing here reports an error: anything
// malformed, an unknown ordering, a lack of memory or a spent comparison
// budget compares as disjoint and intersects to nothing, so that a
// doubtful tag never grants more.
#pragma once

#include "clib/kora2/ReductionEngine.h"

namespace OMKora2 {

enum TagRelation { kTagEqual = 0, kTagWithin = 1, kTagContains = 2, kTagDisjoint = 3, kTagOverlap = 4 };

// The relation of chain A to chain B (element by element; a chain whose
// first element is "*" is compared as its star form).
int CompareTags(ReductionContext* context, const ExprNode* a, const ExprNode* b);
// The relation of two single elements (nodes; their next is not looked at).
int CompareTagElements(ReductionContext* context, const ExprNode* a, const ExprNode* b);
// The intersection of two chains: a new reference (one of the inputs or a
// new chain), or null when it is empty.
ExprNode* IntersectTags(ReductionContext* context, ExprNode* a, ExprNode* b);

// The orderings of range values: 0 equal, 1 a less, 2 a greater, 3 not
// comparable (different display hints, or invalid for the ordering).
int CompareRangeValues(int32_t ordering, const AtomString* a, const AtomString* b);
// Whether a value is valid in the ordering (alpha, binary, date, numeric, time).
bool IsValidRangeValue(int32_t ordering, const AtomString* value);

} // namespace OMKora2
