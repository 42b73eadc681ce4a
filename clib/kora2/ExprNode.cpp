// Reference-counted strings and nodes of the reduction engine.
#include "clib/kora2/ReductionEngine.h"

namespace OMKora2 {

// The new string starts with one reference for the caller. It stores the data and hint pointers
// without copying, so the text they point into must outlive it.
AtomString* NewAtomString(ReductionContext* context, const unsigned char* data, int32_t length,
                          const unsigned char* hint, int32_t hintLength)
{
    if (length < 0 || hintLength < 0)
        return nullptr;
    AtomString* string = static_cast<AtomString*>(PoolTake(context, kPoolString, sizeof(AtomString)));
    if (!string)
        return nullptr;
    string->refCount = 1;
    string->data = data;
    string->dataLength = length;
    // A zero hint length becomes a null pointer, because the writing code tests the pointer to
    // decide whether to emit a hint.
    string->hint = hintLength > 0 ? hint : nullptr;
    string->hintLength = hintLength;
    // A hinted string is never a keyword: the hint says it is data.
    string->keyword = string->hint ? kKwNone : LookupKeyword(data, static_cast<size_t>(length));
    return string;
}

void RetainString(AtomString* string)
{
    // The count sticks at INT16_MAX. From then on the true number of holders is unknown, so
    // ReleaseString leaves such a string alone instead of returning it to the pool too early.
    if (string && string->refCount < INT16_MAX)
        ++string->refCount;
}

void ReleaseString(ReductionContext* context, AtomString* string)
{
    if (!string || string->refCount == INT16_MAX)
        return;
    if (string->refCount-- > 1)
        return;
    PoolGive(context, kPoolString, string, sizeof(AtomString));
}

namespace {

ExprNode* takeNode(ReductionContext* context, uint32_t kind)
{
    ExprNode* node = static_cast<ExprNode*>(PoolTake(context, kPoolNode, sizeof(ExprNode)));
    if (node) {
        node->refCount = 1;
        node->kind = kind;
        node->keyword = kKwNone;
    }
    return node;
}

} // namespace

ExprNode* NewKeywordNode(ReductionContext* context, int32_t keyword)
{
    if (!KeywordText(keyword))
        return nullptr;
    ExprNode* node = takeNode(context, kExprKeyword);
    if (node)
        node->keyword = keyword;
    return node;
}

// The node takes its own reference, so the caller still has to release the one it holds, whether
// or not a node was made.
ExprNode* NewStringNode(ReductionContext* context, AtomString* string)
{
    if (!string)
        return nullptr;
    ExprNode* node = takeNode(context, kExprString);
    if (node) {
        RetainString(string);
        node->string = string;
    }
    return node;
}

// The chain gains a reference held by the list node; the caller keeps its own. A null chain is
// accepted and stands for an empty list.
ExprNode* NewListNode(ReductionContext* context, ExprNode* chain)
{
    ExprNode* node = takeNode(context, kExprList);
    if (node) {
        RetainNode(chain);
        node->list = chain;
    }
    return node;
}

// A shallow copy: the string and the nested chain are shared and gain a reference each. The
// source's next link and recorded text are not carried over, so the copy can be linked into
// another chain.
ExprNode* CopyNode(ReductionContext* context, const ExprNode* node)
{
    if (!node)
        return nullptr;
    ExprNode* copy = takeNode(context, node->kind);
    if (!copy)
        return nullptr;
    copy->keyword = node->keyword;
    copy->string = node->string;
    RetainString(copy->string);
    copy->list = node->list;
    RetainNode(copy->list);
    return copy;
}

// Relinks in place: a, b, c becomes c, b, a. No counts change, since each link's reference passes
// to the new predecessor and the caller's passes to the returned head; the old head pointer now
// names the last node.
ExprNode* ReverseChain(ExprNode* chain)
{
    ExprNode* reversed = nullptr;
    while (chain) {
        ExprNode* next = chain->next;
        chain->next = reversed;
        reversed = chain;
        chain = next;
    }
    return reversed;
}

void RetainNode(ExprNode* node)
{
    if (node)
        ++node->refCount;
}

void ReleaseNode(ReductionContext* context, ExprNode* node)
{
    // Along the chain in a loop, so that a long list costs no stack; only
    // nested lists recurse, and their depth is bounded by the parser.
    while (node) {
        // A node that others still hold keeps its successors alive through next, so the walk must
        // stop here.
        if (node->refCount-- > 1)
            return;
        // Saved first because the node may not be read after it goes back to the pool.
        ExprNode* next = node->next;
        ReleaseString(context, node->string);
        ReleaseNode(context, node->list);
        PoolGive(context, kPoolNode, node, sizeof(ExprNode));
        node = next;
    }
}

// The new value is retained before the old one is released. In the other order, assigning a field
// to itself, or to a node reachable only from the old value, could free what is being stored.
void SetNodeRef(ReductionContext* context, ExprNode*& field, ExprNode* value)
{
    RetainNode(value);
    ExprNode* old = field;
    field = value;
    ReleaseNode(context, old);
}

} // namespace OMKora2
