// SDSI names: a name certificate defines "issuer's N" as its subject; a
// tuple whose subject is "P's N1 N2 ..." waits in the use table until the
// definitions of each name in turn give it a principal.
#include "clib/kora2/ReductionTuples.h"

#include <cstdio>
#include <cstring>

namespace OMKora2 {

namespace {

int feed(OMCLMHashContextData* hash, const void* bytes, size_t length, OmclmCallerRef caller)
{
    return length ? omclm_HashUpdate(hash, bytes, static_cast<unsigned>(length), caller) : 0;
}

int feedPrefix(OMCLMHashContextData* hash, int32_t length, OmclmCallerRef caller)
{
    char text[16];
    const int n = std::snprintf(text, sizeof(text), "%d:", length);
    return feed(hash, text, static_cast<size_t>(n), caller);
}

// SHA-256 of the principal's identity digest and the name's canonical
// bytes. A crypto failure ends the reduction with its engine code.
int nameKey(ReductionContext* context, const PrincipalRecord* principal, const AtomString* name,
            unsigned char* key)
{
    const OmclmCallerRef caller = context->callerRef;
    OMCLMHashContextData* hash = nullptr;
    int code = omclm_HashAlloc(&hash, OMCLM_HASH_SHA256, caller);
    if (code == 0)
        code = feed(hash, principal->digest, 32, caller);
    if (code == 0 && name->hint) {
        code = feed(hash, "[", 1, caller);
        if (code == 0)
            code = feedPrefix(hash, name->hintLength, caller);
        if (code == 0)
            code = feed(hash, name->hint, static_cast<size_t>(name->hintLength), caller);
        if (code == 0)
            code = feed(hash, "]", 1, caller);
    }
    if (code == 0)
        code = feedPrefix(hash, name->dataLength, caller);
    if (code == 0)
        code = feed(hash, name->data, static_cast<size_t>(name->dataLength), caller);
    unsigned char digest[32] = {};
    if (code == 0)
        code = omclm_HashFinal(hash, digest, caller);
    if (hash)
        omclm_HashFree(hash, caller);
    if (code != 0)
        return MapCryptoCode(code);
    std::memcpy(key, digest, 32);
    return kReductionOk;
}

// U resolved by the definition C: U's subject becomes C's; the next
// remaining name, if any, is pending in turn.
int resolveUse(ReductionContext* context, const AuthTuple* use, const AuthTuple* definition)
{
    int result = kReductionOk;
    AuthTuple* copy = CopyTuple(context, use, result);
    if (!copy)
        return result;
    copy->subject = definition->subject;
    ExprNode* rest = use->remainingNames;
    if (rest && rest->kind != kExprString) {
        DropTuple(context, copy);
        return kTupleBadName;
    }
    SetTupleString(copy->subjectName, rest ? rest->string : nullptr, context);
    SetNodeRef(context, copy->remainingNames, rest ? rest->next : nullptr);
    // Whether the final subject is the signer is known only once every
    // name is resolved; until then the tuple reaches nothing.
    copy->reachesSigner = rest ? 0 : definition->reachesSigner;
    NarrowWindow(context, copy, definition->notBefore, definition->notAfter);
    if (EmptyWindow(copy)) {
        DropTuple(context, copy);
        return kReductionOk;
    }
    return QueueDerived(context, copy);
}

} // namespace

int DefineName(ReductionContext* context, AuthTuple* tuple)
{
    unsigned char key[32];
    // A definition needs the principal whose name it defines.
    int result = tuple->issuer ? nameKey(context, tuple->issuer, tuple->issuerName, key) : kReductionOk;
    if (result != kReductionOk || !tuple->issuer) {
        DropTuple(context, tuple);
        return result;
    }
    TupleLink*& bucket = context->nameDefinitions[key[0]];
    for (TupleLink* link = bucket; link; link = link->next) {
        if (!SpendSteps(context, 1)) {
            DropTuple(context, tuple);
            return kTupleBudgetSpent;
        }
        if (std::memcmp(link->digest, key, 32) == 0 && link->tuple->subject == tuple->subject) {
            DropTuple(context, tuple);
            return kReductionOk;
        }
    }
    if (!PushLink(context, bucket, tuple, key)) {
        DropTuple(context, tuple);
        return kReductionNoMemory;
    }
    for (TupleLink* link = context->nameUses[key[0]]; link; link = link->next) {
        if (!SpendSteps(context, 1))
            return kTupleBudgetSpent;
        if (std::memcmp(link->digest, key, 32) == 0 && (result = resolveUse(context, link->tuple, tuple)) != 0)
            return result;
    }
    return kReductionOk;
}

int UseName(ReductionContext* context, AuthTuple* tuple)
{
    unsigned char key[32];
    int result = nameKey(context, tuple->subject, tuple->subjectName, key);
    if (result != kReductionOk) {
        DropTuple(context, tuple);
        return result;
    }
    TupleLink*& bucket = context->nameUses[key[0]];
    for (TupleLink* link = bucket; link; link = link->next) {
        if (!SpendSteps(context, 1)) {
            DropTuple(context, tuple);
            return kTupleBudgetSpent;
        }
        if (std::memcmp(link->digest, key, 32) == 0 && SameTuple(link->tuple, tuple)) {
            DropTuple(context, tuple);
            return kReductionOk;
        }
    }
    if (!PushLink(context, bucket, tuple, key)) {
        DropTuple(context, tuple);
        return kReductionNoMemory;
    }
    for (TupleLink* link = context->nameDefinitions[key[0]]; link; link = link->next) {
        if (!SpendSteps(context, 1))
            return kTupleBudgetSpent;
        if (std::memcmp(link->digest, key, 32) == 0 && (result = resolveUse(context, tuple, link->tuple)) != 0)
            return result;
    }
    return kReductionOk;
}

} // namespace OMKora2
