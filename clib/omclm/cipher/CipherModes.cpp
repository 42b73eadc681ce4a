// The six modes over a context's block functions, the four encrypt and
// decrypt calls and the one-shot buffer calls. The keystream and saved
// blocks live on the stack and are cleared before every return.
#include "clib/omclm/cipher/clmCipher.h"

#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"

#include <cstring>

using clm::cipher::Method;

namespace {

// Size of the stack scratch blocks; crypt refuses a larger block size before a mode loop can write
// to them.
constexpr unsigned kMaxBlock = 16;

// What one call needs for its loop, gathered once so that the schedules are not looked up per
// block. key1 is null except in CTR_ECB.
struct Run {
    const Method* method;
    const void* ctx;
    const void* key0;
    const void* key1;
    unsigned blockSize;
};

// A block-sized scratch that is cleared when it goes.
struct Scratch {
    unsigned char bytes[kMaxBlock];
    ~Scratch() { clmSecureZero(bytes, sizeof bytes); }
};

// Works block by block and leaves in v the chaining value or counter for the next call, so a
// message may be split over calls. in and out may be the same buffer in the block loop, since a
// block's plaintext is used before its place is written.
void encryptMode(const Run& r, uint32_t mode, const unsigned char* in, unsigned char* out, unsigned length,
                 unsigned char* v)
{
    // A nonzero return means the whole buffer is done. On zero, control falls into the loop below,
    // which starts again at the first byte.
    if (mode == OMCLM_MODE_CBC && r.method->cbcEncrypt && r.method->cbcEncrypt(r.ctx, r.key0, in, out, length, v))
        return;
    const unsigned b = r.blockSize;
    Scratch k, saved;
    for (unsigned done = 0; done < length; done += b) {
        // Only CTR can arrive with a short last block, since crypt demands whole blocks otherwise.
        // With 20 bytes and a block size of 8, n is 8, 8 and then 4.
        const unsigned n = length - done < b ? length - done : b;
        const unsigned char* p = in + done;
        unsigned char* c = out + done;
        switch (mode) {
        case OMCLM_MODE_ECB:
            r.method->encryptBlock(r.ctx, r.key0, p, c);
            break;
        case OMCLM_MODE_CBC:
            XorTwoBuffers(v, p, v, b);
            r.method->encryptBlock(r.ctx, r.key0, v, c);
            std::memcpy(v, c, b);
            break;
        // Full-block feedback: the ciphertext just produced becomes the next input to the cipher.
        case OMCLM_MODE_CFB:
            r.method->encryptBlock(r.ctx, r.key0, v, v);
            XorTwoBuffers(p, v, c, b);
            std::memcpy(v, c, b);
            break;
        case OMCLM_MODE_OFB:
            r.method->encryptBlock(r.ctx, r.key0, v, v);
            XorTwoBuffers(p, v, c, b);
            break;
        case OMCLM_MODE_CTR:
            r.method->encryptBlock(r.ctx, r.key0, v, k.bytes);
            XorTwoBuffers(p, k.bytes, c, n);
            // The counter moves on even after a short block and the rest of that keystream is
            // dropped. A CTR message split over calls therefore has to be cut at block boundaries,
            // except for its last piece.
            Add1ToBuffer(v, b);
            break;
        default: // CTR_ECB
            r.method->encryptBlock(r.ctx, r.key0, v, k.bytes);
            // The result is C = E1(P xor E0(counter)). The masked block goes through saved, so the
            // intermediate value does not appear in the caller's output.
            XorTwoBuffers(p, k.bytes, saved.bytes, b);
            r.method->encryptBlock(r.ctx, r.key1, saved.bytes, c);
            Add1ToBuffer(v, b);
            break;
        }
    }
}

// Mirrors encryptMode and must advance v in the same way, or later blocks would not decrypt. CFB,
// OFB and CTR use encryptBlock here too, because they only need the same keystream again.
void decryptMode(const Run& r, uint32_t mode, const unsigned char* in, unsigned char* out, unsigned length,
                 unsigned char* v)
{
    if (mode == OMCLM_MODE_CBC && r.method->cbcDecrypt && r.method->cbcDecrypt(r.ctx, r.key0, in, out, length, v))
        return;
    const unsigned b = r.blockSize;
    Scratch k, saved;
    for (unsigned done = 0; done < length; done += b) {
        const unsigned n = length - done < b ? length - done : b;
        const unsigned char* c = in + done;
        unsigned char* p = out + done;
        switch (mode) {
        case OMCLM_MODE_ECB:
            r.method->decryptBlock(r.ctx, r.key0, c, p);
            break;
        case OMCLM_MODE_CBC:
            // The ciphertext is saved first: with in-place decryption the next call overwrites it,
            // yet it is the chaining value for the following block.
            std::memcpy(saved.bytes, c, b);
            r.method->decryptBlock(r.ctx, r.key0, c, p);
            XorTwoBuffers(p, v, p, b);
            std::memcpy(v, saved.bytes, b);
            break;
        case OMCLM_MODE_CFB:
            r.method->encryptBlock(r.ctx, r.key0, v, v);
            std::memcpy(saved.bytes, c, b);
            XorTwoBuffers(c, v, p, b);
            std::memcpy(v, saved.bytes, b);
            break;
        case OMCLM_MODE_OFB:
            r.method->encryptBlock(r.ctx, r.key0, v, v);
            XorTwoBuffers(c, v, p, b);
            break;
        case OMCLM_MODE_CTR:
            r.method->encryptBlock(r.ctx, r.key0, v, k.bytes);
            XorTwoBuffers(c, k.bytes, p, n);
            Add1ToBuffer(v, b);
            break;
        default: // CTR_ECB
            r.method->encryptBlock(r.ctx, r.key0, v, k.bytes);
            // Undoes the two layers in reverse order: the block cipher under key1 first, then the
            // XOR with the encrypted counter.
            r.method->decryptBlock(r.ctx, r.key1, c, p);
            XorTwoBuffers(p, k.bytes, p, b);
            Add1ToBuffer(v, b);
            break;
        }
    }
}

// The common steps of the four calls; iv null means the context's slot.
int crypt(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
          unsigned char* iv, bool useSlot, bool encrypt, OmclmCallerRef callerRef)
{
    if (!handle || !in || !out)
        return OMCLM_ERR_NULL_POINTER;
    // useSlot, not a null iv, selects the context's own slot. A caller-supplied iv may be null
    // only in ECB, which does not use it.
    if (!useSlot && !iv && handle->mode != OMCLM_MODE_ECB)
        return OMCLM_ERR_NULL_POINTER;
    if (handle->magic != CLM_MAGIC_CIPHER || !handle->context)
        return OMCLM_ERR_BAD_OBJECT;
    const Method* method = clm::cipher::methodAt(handle->row);
    if (!method)
        return OMCLM_ERR_BAD_OBJECT;
    int result = clmAPIEntryCheck(static_cast<int>(method->notApproved), 1, 1, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned b = handle->blockSize;
    // The test for b keeps the remainder from dividing by zero; a zero block size is reported
    // further down as an internal error. Length 0 passes in every mode.
    if (handle->mode != OMCLM_MODE_CTR && b != 0 && length % b != 0)
        return OMCLM_ERR_SIZE;
    // v points at the live slot or at the caller's buffer, not at a copy, so the mode loops update
    // it in place. Encryption and decryption have separate slots and do not disturb each other.
    unsigned char* v = useSlot ? method->getIVRef(handle->context, encrypt ? 1 : 0) : iv;
    if (handle->mode > OMCLM_MODE_CTR_ECB)
        return clmAPIExitCheck(OMCLM_ERR_UNKNOWN_MODE);
    // The second schedule is requested only in CTR_ECB, as contexts of other modes are allocated
    // without room for it.
    const Run run{method, handle->context, method->getKeyRef(handle->context, 0),
                  handle->mode == OMCLM_MODE_CTR_ECB ? method->getKeyRef(handle->context, 1) : nullptr, b};
    if (b == 0 || b > kMaxBlock || !run.key0 || (handle->mode == OMCLM_MODE_CTR_ECB && !run.key1)
        || (handle->mode != OMCLM_MODE_ECB && !v))
        return clmAPIExitCheck(OMCLM_ERR_INTERNAL);
    if (encrypt)
        encryptMode(run, handle->mode, in, out, length, v);
    else
        decryptMode(run, handle->mode, in, out, length, v);
    return clmAPIExitCheck(OMCLM_SUCCESS);
}

int oneShot(bool encrypt, OmclmCipherID id, const unsigned char* in, unsigned char* out, unsigned length,
            const unsigned char* key, unsigned keyLength, unsigned blockSize, unsigned char* iv, OmclmCipherMode mode,
            OmclmCallerRef callerRef)
{
    if (!in || !out || !key)
        return OMCLM_ERR_NULL_POINTER;
    // Has to start as null, because omclm_CipherAlloc examines the incoming value.
    OmclmCipherContext* ctx = nullptr;
    int result = omclm_CipherAlloc(&ctx, id, key, keyLength, blockSize, mode, callerRef);
    if (result != OMCLM_SUCCESS)
        return clmAPIExitCheck(result);
    result = crypt(ctx, in, out, length, iv, false, encrypt, callerRef);
    // The context is freed whether or not crypt succeeded, and the caller gets the result of crypt
    // rather than that of the release.
    omclm_CipherFree(ctx, callerRef);
    return clmAPIExitCheck(result);
}

} // namespace

extern "C" {

// Chains through the context's encryption slot: successive calls continue one message until
// omclm_CipherSetIV sets a new start.
int omclm_CipherEncrypt(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                        OmclmCallerRef callerRef)
{
    return crypt(handle, in, out, length, nullptr, true, true, callerRef);
}

int omclm_CipherDecrypt(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                        OmclmCallerRef callerRef)
{
    return crypt(handle, in, out, length, nullptr, true, false, callerRef);
}

// Chains through the caller's iv, which is overwritten with the next chaining value, except in
// ECB; the context's slots stay as they are. Keep a copy if the starting value is needed again.
int omclm_CipherEncryptIV(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                          unsigned char* iv, OmclmCallerRef callerRef)
{
    return crypt(handle, in, out, length, iv, false, true, callerRef);
}

int omclm_CipherDecryptIV(OmclmCipherContext* handle, const unsigned char* in, unsigned char* out, unsigned length,
                          unsigned char* iv, OmclmCallerRef callerRef)
{
    return crypt(handle, in, out, length, iv, false, false, callerRef);
}

// Expands the key afresh on each call, so a context is cheaper for many short buffers under one
// key. As with the IV calls, iv is advanced in place.
int omclm_CipherEncryptBuffer(OmclmCipherID id, const unsigned char* in, unsigned char* out, unsigned length,
                              const unsigned char* key, unsigned keyLength, unsigned blockSize, unsigned char* iv,
                              OmclmCipherMode mode, OmclmCallerRef callerRef)
{
    return oneShot(true, id, in, out, length, key, keyLength, blockSize, iv, mode, callerRef);
}

int omclm_CipherDecryptBuffer(OmclmCipherID id, const unsigned char* in, unsigned char* out, unsigned length,
                              const unsigned char* key, unsigned keyLength, unsigned blockSize, unsigned char* iv,
                              OmclmCipherMode mode, OmclmCallerRef callerRef)
{
    return oneShot(false, id, in, out, length, key, keyLength, blockSize, iv, mode, callerRef);
}

} // extern "C"
