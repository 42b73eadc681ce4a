// PBKDF2 (RFC 8018) with HMAC over one of the module's hashes.
#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"
#include "omclm/omclm_hash.h"
#include "omclm/omclm_hmac.h"

#include <algorithm>
#include <cstdint>

extern "C" {

// Derives key bytes from a password by chaining HMAC over the salt and a block counter, one
// digest-sized block at a time until the output is full. omclm_DeriveSymmetricKey only forwards to
// clmDeriveSymmetricKey, which does the work. One HMAC context and one scratch buffer serve all
// blocks, so the context is keyed again after each finished MAC. A failing HMAC call ends the
// loops but still passes through the shared cleanup.
int omclm_DeriveSymmetricKey(const void* password, unsigned passwordLen, OmclmHashID id, unsigned iterations,
                             const void* salt, unsigned saltLen, unsigned char* out, unsigned outLen,
                             OmclmCallerRef callerRef)
{
    return clmDeriveSymmetricKey(password, passwordLen, id, iterations, salt, saltLen, out, outLen, callerRef);
}

int clmDeriveSymmetricKey(const void* password, unsigned passwordLen, OmclmHashID id, unsigned iterations,
                          const void* salt, unsigned saltLen, unsigned char* out, unsigned outLen,
                          OmclmCallerRef callerRef)
{
    if (!password || !salt || !out)
        return OMCLM_ERR_NULL_POINTER;
    if (passwordLen == 0 || iterations == 0 || saltLen == 0 || outLen == 0)
        return OMCLM_ERR_ZERO_INPUT;
    OMCLMHashInfo info{};
    info.size = sizeof info;
    int result = omclm_HashInfo(id, &info);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned digestLen = info.digestSize;
    auto* u = static_cast<unsigned char*>(clmMalloc(digestLen));
    if (!u)
        return OMCLM_ERR_NO_MEMORY;

    OMCLMHMACContextData* hmac = nullptr;
    result = omclm_HMACAlloc(&hmac, id, password, passwordLen, callerRef);
    unsigned offset = 0;
    unsigned wanted = outLen;
    for (uint32_t counter = 1; result == OMCLM_SUCCESS && wanted > 0; ++counter) {
        // The last block may be cut short: a 32-byte digest with outLen 40 gives n = 32, then n =
        // 8.
        const unsigned n = std::min(digestLen, wanted);
        result = omclm_HMACUpdate(hmac, salt, static_cast<int>(saltLen), callerRef);
        for (int shift = 24; result == OMCLM_SUCCESS && shift >= 0; shift -= 8) {
            // The counter goes in most significant byte first whatever the host order, so block 1
            // appends 00 00 00 01 to the salt.
            const unsigned char byte = static_cast<unsigned char>(counter >> shift);
            result = omclm_HMACUpdate(hmac, &byte, 1, callerRef);
        }
        if (result == OMCLM_SUCCESS)
            result = omclm_HMACFinal(hmac, u, callerRef);
        if (result != OMCLM_SUCCESS)
            break;
        std::copy(u, u + n, out + offset);
        result = omclm_HMACReset(hmac, password, passwordLen, callerRef);
        for (unsigned round = 1; result == OMCLM_SUCCESS && round < iterations; ++round) {
            result = omclm_HMACUpdate(hmac, u, static_cast<int>(digestLen), callerRef);
            if (result == OMCLM_SUCCESS)
                result = omclm_HMACFinal(hmac, u, callerRef);
            if (result != OMCLM_SUCCESS)
                break;
            // Only n bytes are folded into the output, while the chain itself is fed all digestLen
            // bytes of u; cutting the block short does not change the chain.
            for (unsigned i = 0; i < n; ++i)
                out[offset + i] ^= u[i];
            result = omclm_HMACReset(hmac, password, passwordLen, callerRef);
        }
        wanted -= n;
        offset += n;
    }
    if (hmac)
        omclm_HMACFree(hmac, callerRef);
    // u still holds the last MAC, which with a single iteration is the derived output itself.
    clmSecureZero(u, digestLen);
    omclm_free(u);
    return clmAPIExitCheck(result);
}

} // extern "C"
