/*
 * Implements the reference counting, text matching, hashing and comparison shared by all
 * expressions. ComputeHash drives a hash context and leaves feeding it to the subclass's
 * UpdateHash; IsEqual builds on that by comparing two digests. A new object starts with one
 * reference, its creator's, which Free must eventually give back.
 */
#include "clib/kora2/DExpression.h"

#include <cassert>
#include <cstring>
#include <new>

namespace OMKora2 {

DExpression::DExpression(Kora2ContextStruct* dctx) : refCount_(1), dctx_(dctx)
{
    assert(dctx_ != NULL);
}

DExpression::~DExpression() = default;

DExpression* DExpression::Free()
{
    if (refCount_-- <= 1)
        delete this;
    return this;
}

int DExpression::Expect(const char* text, const unsigned char* data, unsigned length, unsigned& pos)
{
    if (!text || !data)
        return KORA2_ERR_INVALID_PARAM;
    const size_t count = std::strlen(text);
    for (size_t i = 0; i < count; ++i) {
        // Added in 64 bits so that a pos near the top of the unsigned range cannot wrap and pass
        // the length test. Matching "(3:" against the two bytes "(3" fails at index 2 with the
        // overflow code, pos unchanged.
        const unsigned long long at = static_cast<unsigned long long>(pos) + i;
        if (at >= length)
            return KORA2_ERR_BUFFER_OVERFLOW;
        if (data[at] != static_cast<unsigned char>(text[i]))
            return KORA2_ERR_UNEXPECTED_CHAR;
    }
    pos += static_cast<unsigned>(count);
    return KORA2_SUCCESS;
}

bool DExpression::IsEqual(DExpression* other)
{
    if (!other)
        return false;
    unsigned char* mine = nullptr;
    unsigned char* theirs = nullptr;
    unsigned mineLength = 0;
    unsigned theirLength = 0;
    // A hash that fails on either side makes the answer false, so false does not prove that the
    // expressions differ.
    bool equal = ComputeHash(mine, mineLength, OMCLM_HASH_SHA256, true) == KORA2_SUCCESS &&
                 other->ComputeHash(theirs, theirLength, OMCLM_HASH_SHA256, true) == KORA2_SUCCESS &&
                 mineLength == theirLength && std::memcmp(mine, theirs, mineLength) == 0;
    delete[] mine;
    delete[] theirs;
    return equal;
}

int DExpression::ComputeHash(unsigned char*& digest, unsigned& length, OmclmHashID id, bool ignoreTypes)
{
    if (digest)
        return KORA2_ERR_INVALID_PARAM;
    OMCLMHashContextData* context = nullptr;
    int result = omclm_HashAlloc(&context, id, nullptr);
    if (result != 0)
        return result;
    OMCLMHashInfo info;
    std::memset(&info, 0, sizeof(info));
    info.size = sizeof(info);
    result = UpdateHash(context, ignoreTypes);
    if (result == 0)
        result = omclm_HashInfo(id, &info);
    if (result == 0) {
        digest = new (std::nothrow) unsigned char[info.digestSize];
        if (!digest)
            result = KORA2_ERR_MEM_ALLOC;
    }
    if (result == 0)
        result = omclm_HashFinal(context, digest, nullptr);
    // Reached on success and failure alike once the context exists, so it is freed exactly once; a
    // failure also clears the digest and its length.
    omclm_HashFree(context, nullptr);
    if (result != 0) {
        delete[] digest;
        digest = nullptr;
        length = 0;
        return result;
    }
    length = info.digestSize;
    return KORA2_SUCCESS;
}

} // namespace OMKora2
