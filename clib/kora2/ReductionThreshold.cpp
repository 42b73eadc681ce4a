// k-of-n subjects: each member becomes a tuple of its own, recorded in a
// slot of the threshold when it reaches a principal; once K distinct slots
// reach the same principal, the combination stands for the whole subject.
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/TagAlgebra.h"

#include <cstring>

namespace OMKora2 {

namespace {

// K or N: a byte string of 1 to 3 bytes without a hint, big-endian.
bool readCount(const ExprNode* node, uint32_t& value)
{
    // Both counts go through this check before use. A null node, a list, a keyword, a hinted
    // string or an empty one is refused, so callers may pass chain->next without testing it.
    if (!node || node->kind != kExprString || node->string->hint || node->string->dataLength < 1 ||
        node->string->dataLength > 3)
        return false;
    value = 0;
    // Bytes 01 00 give (1 << 8) | 0 = 256. Three bytes fill at most 24 bits, so the shift cannot
    // overflow value.
    for (int32_t i = 0; i < node->string->dataLength; ++i)
        value = (value << 8) | node->string->data[i];
    return true;
}

// The (k-of-n K N S1 ... SN) chain of a subject expression: (subject
// (k-of-n ...)) for a statement, the (k-of-n ...) itself for a member.
const ExprNode* thresholdChain(const ExprNode* expression)
{
    // A statement's subject still has its (subject ...) wrapper, while ExpandThreshold stores
    // m->list for a member, which starts at the k-of-n keyword itself. Accepting both lets a
    // k-of-n nest inside another.
    if (expression && expression->kind == kExprKeyword && expression->keyword == kKwSubject) {
        const ExprNode* s = expression->next;
        expression = s && s->kind == kExprList ? s->list : nullptr;
    }
    if (!expression || expression->kind != kExprKeyword || expression->keyword != kKwKOfN)
        return nullptr;
    return expression;
}

// Borrowed bounds of a time window; a null bound leaves that side open. No references are taken
// here, so the strings must stay held by the recorded tuples while a search runs.
struct Window {
    const AtomString* notBefore;
    const AtomString* notAfter;
};

// Works on a copy of the window, so each branch of the search narrows its own. The later notBefore
// and the earlier notAfter win: March to December met with January to June gives March to June.
Window narrowed(Window w, const AuthTuple* tuple)
{
    if (tuple->notBefore && (!w.notBefore || CompareRangeValues(kKwDate, tuple->notBefore, w.notBefore) == 2))
        w.notBefore = tuple->notBefore;
    if (tuple->notAfter && (!w.notAfter || CompareRangeValues(kKwDate, tuple->notAfter, w.notAfter) == 1))
        w.notAfter = tuple->notAfter;
    return w;
}

// A window open on either side is not empty, and equal bounds still leave one moment. Order 3,
// where the dates do not compare, counts as empty so that doubt grants nothing.
bool emptyWindow(const Window& w)
{
    if (!w.notBefore || !w.notAfter)
        return false;
    const int order = CompareRangeValues(kKwDate, w.notBefore, w.notAfter);
    return order == 2 || order == 3;
}

// The inputs that stay the same through the whole recursion of combine. All pointers are borrowed;
// slots points at an array on RecordMember's stack, so a Combination must not outlive that call.
struct Combination {
    ReductionContext* context;
    ThresholdRecord* threshold;
    const AuthTuple* member; // the member just recorded
    const uint32_t* slots;   // other slots reaching the member's subject
    uint32_t slotCount;
};

// A complete combination: the threshold's subject is reached.
int complete(const Combination& c, ExprNode* tag, const Window& w)
{
    int result = kReductionOk;
    // The member's copy supplies the subject that all K slots share; where it came from is then
    // overwritten with what the threshold remembers of the k-of-n tuple.
    AuthTuple* copy = CopyTuple(c.context, c.member, result);
    if (!copy)
        return result;
    const ThresholdRecord* threshold = c.threshold;
    copy->position = threshold->position;
    // A nested k-of-n yields a member of the enclosing one. If the inner subject was member 2 of
    // an outer threshold, the copy becomes position 2 of that outer threshold and may help to
    // complete it in turn.
    if (threshold->position > 0) {
        copy->threshold = threshold->enclosing;
        copy->issuer = nullptr;
    } else {
        copy->threshold = nullptr;
        copy->issuer = threshold->issuer;
    }
    // The copy still carries the tag and bounds of the last member alone; the grant must be what
    // all K chosen members have in common.
    SetTupleTag(c.context, copy, tag);
    SetTupleString(copy->notBefore, const_cast<AtomString*>(w.notBefore), c.context);
    SetTupleString(copy->notAfter, const_cast<AtomString*>(w.notAfter), c.context);
    return QueueDerived(c.context, copy);
}

// Chooses `need` more slots from slots[from..], one matching entry each,
// narrowing the tag and the window as it goes.
int combine(const Combination& c, uint32_t from, uint32_t need, ExprNode* tag, Window w)
{
    // With K = 1 this is reached at once, with the member's own tag and window.
    if (need == 0)
        return complete(c, tag, w);
    // Slots are picked in rising order, so no set of slots is tried twice. The bound stops where
    // too few remain: with 3 slots and need 2, i takes 0 and 1, since starting at 2 would leave
    // one slot.
    for (uint32_t i = from; i + need <= c.slotCount; ++i) {
        // A slot may hold several tuples for the same subject with different tags or windows, and
        // each is tried as a separate choice.
        for (ThresholdSlotEntry* entry = c.threshold->slots[c.slots[i]]; entry; entry = entry->next) {
            // Charged before the subject test, so skipped entries cost a step too. This bounds a
            // search whose combinations grow quickly with N and K.
            if (!SpendSteps(c.context, 1))
                return kTupleBudgetSpent;
            if (entry->subject != c.member->subject)
                continue;
            ExprNode* both = tag && entry->tuple->tag ? IntersectTags(c.context, tag, entry->tuple->tag) : nullptr;
            const Window narrower = narrowed(w, entry->tuple);
            int result = kReductionOk;
            // A branch with no common tag or an empty window is cut here, since adding more
            // members could only narrow it further.
            if (both && !emptyWindow(narrower))
                result = combine(c, i + 1, need - 1, both, narrower);
            // Released before the result is looked at, so the error path drops this level's
            // intersection too.
            ReleaseNode(c.context, both);
            if (result != kReductionOk)
                return result;
        }
    }
    return kReductionOk;
}

} // namespace

// Splits a k-of-n tuple into one tuple per member, all sharing a new ThresholdRecord. It owns the
// tuple it is given and drops it on success and failure alike, because the members and the record
// carry on everything needed from it.
int ExpandThreshold(ReductionContext* context, AuthTuple* tuple)
{
    const ExprNode* chain = thresholdChain(tuple->subjectExpression);
    uint32_t k = 0;
    uint32_t n = 0;
    int result = kReductionOk;
    // The order of the tests matters: each readCount proves its node is present before the next
    // one is reached through it. K = 2, N = 3 passes; K = 0, K = 4 of N = 3, and N = 65 are
    // refused. The cap on N also makes the later narrowing of K and of positions to 16 bits
    // lossless.
    if (!chain || !readCount(chain->next, k) || !readCount(chain->next->next, n) || k == 0 || n < k ||
        n > kThresholdMaxMembers)
        result = kTupleBadThreshold;
    const ExprNode* members = result == kReductionOk ? chain->next->next->next : nullptr;
    uint32_t count = 0;
    // The whole member list is checked for form and number before anything is allocated or
    // processed, so a malformed subject leaves no half-recorded threshold.
    for (const ExprNode* m = members; m && result == kReductionOk; m = m->next, ++count) {
        if (m->kind != kExprList)
            result = kTupleBadThreshold;
    }
    if (result == kReductionOk && count != n)
        result = kTupleBadThreshold;
    ThresholdRecord* threshold = nullptr;
    if (result == kReductionOk) {
        threshold = static_cast<ThresholdRecord*>(PoolTake(context, kPoolThreshold, sizeof(ThresholdRecord)));
        // One list more than N, so that positions 1 to N index the array directly.
        void* slots = threshold ? ArenaAllocate(context, (n + 1) * sizeof(ThresholdSlotEntry*)) : nullptr;
        if (!slots) {
            result = kReductionNoMemory;
        } else {
            // Each list must start out null, as RecordMember walks it and links new entries in
            // front of it.
            std::memset(slots, 0, (n + 1) * sizeof(ThresholdSlotEntry*));
            threshold->refCount = 1;
            threshold->k = static_cast<uint16_t>(k);
            threshold->n = n;
            // The record keeps the place of the k-of-n tuple for complete to restore: the issuer
            // for a certificate, the enclosing threshold for a member. For an ACL entry, position
            // -1, both are null.
            threshold->position = tuple->position;
            threshold->issuer = tuple->position == 0 ? tuple->issuer : nullptr;
            threshold->enclosing = tuple->position > 0 ? tuple->threshold : nullptr;
            threshold->slots = static_cast<ThresholdSlotEntry**>(slots);
        }
    }
    int16_t position = 1;
    for (const ExprNode* m = members; m && result == kReductionOk; m = m->next, ++position) {
        AuthTuple* copy = CopyTuple(context, tuple, result);
        if (!copy)
            break;
        // A certificate's issuer now sits in the threshold record. A single member must not act
        // for that issuer until K of them agree.
        if (tuple->position == 0)
            copy->issuer = nullptr;
        copy->position = position;
        copy->threshold = threshold;
        // Principals are plain pointers that CopyTuple does not count, so this one is simply
        // cleared. The name and the expressions below hold references and must go through the
        // setters.
        copy->subject = nullptr;
        SetTupleString(copy->subjectName, nullptr, context);
        SetNodeRef(context, copy->remainingNames, nullptr);
        SetNodeRef(context, copy->subjectExpression, m->list);
        result = ReadSubject(context, copy, m);
        // Until ProcessTuple is called the copy belongs to this function and must be dropped here.
        // Afterwards it belongs to the engine, even if processing fails.
        if (result != kReductionOk) {
            DropTuple(context, copy);
            break;
        }
        result = ProcessTuple(context, copy, true);
    }
    DropTuple(context, tuple);
    return result;
}

// Stores the tuple in the slot of its position, then searches for combinations it completes. Once
// kept is true the slot points at the tuple and the caller must not drop it, even when the search
// afterwards returns an error.
int RecordMember(ReductionContext* context, AuthTuple* tuple, bool& kept)
{
    kept = false;
    ThresholdRecord* threshold = tuple->threshold;
    // Guards the slot index: positions run from 1 to N, and slot 0 stays unused.
    if (!threshold || tuple->position < 1 || static_cast<uint32_t>(tuple->position) > threshold->n)
        return kTupleBadMember;
    const uint32_t position = static_cast<uint32_t>(tuple->position);
    ThresholdSlotEntry*& slot = threshold->slots[position];
    for (ThresholdSlotEntry* entry = slot; entry; entry = entry->next) {
        if (!SpendSteps(context, 1))
            return kTupleBudgetSpent;
        // An equal tuple could only produce the same combinations again, so it is left out with
        // kept still false.
        if (SameTuple(entry->tuple, tuple))
            return kReductionOk;
    }
    ThresholdSlotEntry* added =
        static_cast<ThresholdSlotEntry*>(PoolTake(context, kPoolThresholdSlot, sizeof(ThresholdSlotEntry)));
    if (!added)
        return kReductionNoMemory;
    added->owner = threshold;
    added->subject = tuple->subject;
    added->tuple = tuple;
    added->next = slot;
    slot = added;
    kept = true;

    uint32_t others[kThresholdMaxMembers];
    uint32_t count = 0;
    // Each other slot is listed once, however many of its entries match. The tuple's own slot is
    // skipped, as one member cannot count twice towards K. At most N - 1 = 63 indexes are stored,
    // which fits the array.
    for (uint32_t i = 1; i <= threshold->n; ++i) {
        if (i == position)
            continue;
        for (ThresholdSlotEntry* entry = threshold->slots[i]; entry; entry = entry->next) {
            if (!SpendSteps(context, 1))
                return kTupleBudgetSpent;
            if (entry->subject == tuple->subject) {
                others[count++] = i;
                break;
            }
        }
    }
    // A member without a tag grants nothing, whatever K is.
    if (count + 1 < threshold->k || !tuple->tag)
        return kReductionOk;
    // Only combinations that include the new tuple are searched; those without it were tried when
    // the last of their own members arrived. For K = 3 the new member counts as one and combine
    // looks for 2 more. K is at least 1, so K - 1 cannot wrap.
    const Combination c = {context, threshold, tuple, others, count};
    return combine(c, 0, threshold->k - 1u, tuple->tag, Window{tuple->notBefore, tuple->notAfter});
}

} // namespace OMKora2
