/*
 * Builds the right object for a stored subject or signer, judging by the next two bytes, which
 * stay unread. Both Import functions take the same path: peek names the kind, and readAs lets the
 * new object read itself and hands it out only if that succeeds. They differ in the k-of-n group,
 * which is accepted as a Subject but not as a Principal.
 */
#include "clib/kora2/Hash.h"
#include "clib/kora2/PublicKey.h"
#include "clib/kora2/ThresholdSubject.h"

#include <new>

namespace OMKora2 {

namespace {

enum class Kind { PublicKey, Hash, Threshold, Other };

Kind peek(OMsysutil::OmBuffer* buffer)
{
    // The digit is the first of the length before the type word, as in "(4:hash". The rest of the
    // word is left for the chosen reader to check.
    if (buffer->Expect("(1", 2, 1) == KORA2_SUCCESS)
        return Kind::PublicKey;
    if (buffer->Expect("(4", 2, 1) == KORA2_SUCCESS)
        return Kind::Hash;
    if (buffer->Expect("(6", 2, 1) == KORA2_SUCCESS)
        return Kind::Threshold;
    return Kind::Other;
}

template <typename Base>
int readAs(Base*& out, Subject* made, OMsysutil::OmBuffer* buffer)
{
    // The callers pass the result of a nothrow new straight in, so a failed allocation is caught
    // here for all of them.
    if (!made)
        return KORA2_ERR_MEM_ALLOC;
    const int result = made->Import(buffer);
    if (result != KORA2_SUCCESS) {
        made->Free();
        return result;
    }
    out = static_cast<Base*>(made);
    return KORA2_SUCCESS;
}

} // namespace

Subject::Subject(Kora2ContextStruct* dctx) : SExpression(dctx)
{
    storageType_ = STORE_NONE;
}

int Subject::Import(Subject*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx)
{
    if (out || !buffer)
        return KORA2_ERR_INVALID_PARAM;
    switch (peek(buffer)) {
    case Kind::PublicKey: return readAs(out, new (std::nothrow) PublicKey(dctx), buffer);
    case Kind::Hash: return readAs(out, new (std::nothrow) Hash(dctx), buffer);
    case Kind::Threshold: return readAs(out, new (std::nothrow) ThresholdSubject(dctx), buffer);
    default: return KORA2_ERR_PRINCIPAL;
    }
}

int Principal::Import(Principal*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx)
{
    if (out || !buffer)
        return KORA2_ERR_INVALID_PARAM;
    switch (peek(buffer)) {
    case Kind::PublicKey: return readAs(out, new (std::nothrow) PublicKey(dctx), buffer);
    case Kind::Hash: return readAs(out, new (std::nothrow) Hash(dctx), buffer);
    default: return KORA2_ERR_PRINCIPAL;
    }
}

} // namespace OMKora2
