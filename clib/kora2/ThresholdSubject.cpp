/*
 * Builds a k-of-n subject as a list of its name, the two counts and, when read from a buffer, n
 * public keys. Import reads and checks the counts, hands them to Set, which creates the leading
 * elements, and then appends the keys in buffer order. The first failing step ends the work with
 * its result code, and elements inserted before it are not taken out again.
 */
#include "clib/kora2/ThresholdSubject.h"

#include "clib/kora2/PublicKey.h"

#include <new>

namespace OMKora2 {

namespace {

// The first byte of a stored atom taken as a number.
int readSmallNumber(OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx, unsigned& value)
{
    auto* atom = new (std::nothrow) ByteString(dctx);
    if (!atom)
        return KORA2_ERR_MEM_ALLOC;
    int result = atom->Import(buffer);
    // An empty atom has no first byte, so it is refused before Data() is read.
    if (result == KORA2_SUCCESS && atom->Length() == 0)
        result = KORA2_ERR_INVALID_DATA;
    if (result == KORA2_SUCCESS)
        value = atom->Data()[0];
    atom->Free();
    return result;
}

} // namespace

int ThresholdSubject::Set(unsigned k, unsigned n)
{
    int result = Insert("k-of-n", ByteString::TYPE_NONE);
    const unsigned values[2] = {k, n};
    for (unsigned value : values) {
        if (result != KORA2_SUCCESS)
            return result;
        auto* atom = new (std::nothrow) ByteString(dctx_);
        if (!atom)
            return KORA2_ERR_MEM_ALLOC;
        // Each count is stored as one byte. Import passes values that were themselves read from
        // one byte, so the mask does not change them.
        const unsigned char byte = static_cast<unsigned char>(value & 0xFF);
        result = atom->Set(&byte, 1, ByteString::TYPE_NUM);
        if (result == KORA2_SUCCESS)
            result = Insert(atom);
        // The atom is released here only when it did not get into the list.
        if (result != KORA2_SUCCESS)
            atom->Free();
    }
    // The members change only after both atoms are in.
    if (result == KORA2_SUCCESS) {
        k_ = k;
        n_ = n;
    }
    return result;
}

int ThresholdSubject::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    int result = buffer->Expect("(6:k-of-n", -1, 0);
    unsigned k = 0;
    unsigned n = 0;
    if (result == KORA2_SUCCESS)
        result = readSmallNumber(buffer, dctx_, k);
    if (result == KORA2_SUCCESS)
        result = readSmallNumber(buffer, dctx_, n);
    // Zero of n, or more than n, would let the rule hold with fewer
    // signatures than it seems to ask for.
    if (result == KORA2_SUCCESS && (k == 0 || k > n))
        result = KORA2_ERR_PRINCIPAL;
    if (result == KORA2_SUCCESS)
        result = Set(k, n);
    // n came from one byte, so at most 255 keys are read.
    for (unsigned i = 0; i < n && result == KORA2_SUCCESS; ++i) {
        auto* key = new (std::nothrow) PublicKey(dctx_);
        if (!key)
            return KORA2_ERR_MEM_ALLOC;
        result = key->Import(buffer);
        if (result == KORA2_SUCCESS)
            result = Insert(key);
        if (result != KORA2_SUCCESS)
            key->Free();
    }
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

} // namespace OMKora2
