// Tag containment, worked out by the reduction engine's tag algebra.
#include "clib/kora2/SExpression.h"
#include "clib/kora2/TagAlgebra.h"

namespace OMKora2 {

namespace {

// The canonical text of a list (new[]) and its chain in the engine; on any
// failure the chain stays null and the side is treated as empty.
ExprNode* parseSide(ReductionContext* context, SExpression* list, unsigned char*& text)
{
    unsigned length = 0;
    ExprNode* chain = nullptr;
    if (list->SExpression::Export(text, length) == KORA2_SUCCESS &&
        ParseCanonicalNodes(context, text, length, chain) != kReductionOk)
        chain = nullptr;
    return chain;
}

} // namespace

bool SExpression::IsSubset(SExpression* other)
{
    if (!other)
        return false;
    if (IsEqual(other))
        return true;
    ReductionContext context;
    if (CreateReductionContext(&context, DefaultReductionAllocator()) != kReductionOk)
        return false;
    unsigned char* mineText = nullptr;
    unsigned char* theirText = nullptr;
    ExprNode* mine = parseSide(&context, this, mineText);
    ExprNode* theirs = parseSide(&context, other, theirText);
    bool subset = false;
    if (mine && theirs) {
        ExprNode* both = IntersectTags(&context, mine, theirs);
        subset = both && CompareTags(&context, both, mine) == kTagEqual;
        ReleaseNode(&context, both);
    }
    ReleaseNode(&context, mine);
    ReleaseNode(&context, theirs);
    // The texts go only after the nodes that point into them.
    DestroyReductionContext(&context);
    delete[] mineText;
    delete[] theirText;
    return subset;
}

} // namespace OMKora2
