// Power-up known-answer tests, run by the initialising thread in state 1
// before the module serves anything, in a fixed order. The first failure
// ends the run and becomes the result of the initialisation.
#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/frame/clmSelfTest.h"
#include "clib/omclm/random/clmPrng.h"
#include "omclm/omclm_hash.h"
#include "omclm/omclm_hmac.h"

#include <cstring>

namespace {

// The braces leave out a terminator, so sizeof kAbc is 3 and can serve directly as the message
// length.
const unsigned char kAbc[] = {'a', 'b', 'c'};

// FIPS 180 "abc" examples.
const unsigned char kSha1Abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                    0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
// Each expected digest has its exact length as array size (20, 32 or 64), and the table in
// PowerUpAlgorithmsTesting passes that size on as digestLen.
const unsigned char kSha256Abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                      0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                      0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
const unsigned char kSha512Abc[64] = {
    0xdd, 0xaf, 0x35, 0xa1, 0x93, 0x61, 0x7a, 0xba, 0xcc, 0x41, 0x73, 0x49, 0xae, 0x20, 0x41, 0x31,
    0x12, 0xe6, 0xfa, 0x4e, 0x89, 0xa9, 0x7e, 0xa2, 0x0a, 0x9e, 0xee, 0xe6, 0x4b, 0x55, 0xd3, 0x9a,
    0x21, 0x92, 0x99, 0x2a, 0x27, 0x4f, 0xc1, 0xa8, 0x36, 0xba, 0x3c, 0x23, 0xa3, 0xfe, 0xeb, 0xbd,
    0x45, 0x4d, 0x44, 0x23, 0x64, 0x3c, 0xe8, 0x0e, 0x2a, 0x9a, 0xc9, 0x4f, 0xa5, 0x4c, 0xa4, 0x9f};
// RFC 1321 test suite: "" and "abc".
const unsigned char kMd5Empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                     0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
// Compared after the reset in md5KnownAnswer, so a match also shows that nothing of the empty
// first message stayed in the context.
const unsigned char kMd5Abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
// RFC 2202 test case 1.
const unsigned char kHmacSha1HiThere[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                                            0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};

// Allocate, update, final, compare, free: 2002 when the context cannot be
// made, 2003 for any other failure.
int hashKnownAnswer(OmclmHashID id, const unsigned char* expected, unsigned digestLen, OmclmCallerRef callerRef)
{
    OMCLMHashContextData* ctx = nullptr;
    if (omclm_HashAlloc(&ctx, id, callerRef) != OMCLM_SUCCESS)
        return OMCLM_ERR_ST_CONTEXT_INIT;
    // 64 bytes hold the longest digest tested here, SHA-512. Shorter ones fill only the front, and
    // digestLen limits the comparison to it: 20 bytes for SHA-1, 32 for SHA-256.
    unsigned char digest[64] = {};
    // The first step that fails skips the rest of the chain but not the free below.
    bool passed = omclm_HashUpdate(ctx, kAbc, sizeof kAbc, callerRef) == OMCLM_SUCCESS
                  && omclm_HashFinal(ctx, digest, callerRef) == OMCLM_SUCCESS
                  && clmConstTimeEqual(digest, expected, digestLen);
    // The free call stands to the left of && so that it runs even when passed is already false.
    // The other way round, a failed test would leave its context allocated and registered. A
    // failing free also fails the test.
    passed = omclm_HashFree(ctx, callerRef) == OMCLM_SUCCESS && passed;
    return passed ? OMCLM_SUCCESS : OMCLM_ERR_ST_HASH;
}

// Takes the same path as hashKnownAnswer, but with a keyed context and its own failure code,
// OMCLM_ERR_ST_HMAC.
int hmacKnownAnswer(OmclmCallerRef callerRef)
{
    unsigned char key[20];
    // The key of this test case is the byte 0x0b repeated twenty times, so it is filled in here
    // instead of being kept as a table.
    std::memset(key, 0x0b, sizeof key);
    static const char kData[] = "Hi There";
    OMCLMHMACContextData* ctx = nullptr;
    if (omclm_HMACAlloc(&ctx, OMCLM_HASH_SHA1, key, sizeof key, callerRef) != OMCLM_SUCCESS)
        return OMCLM_ERR_ST_CONTEXT_INIT;
    unsigned char mac[20] = {};
    // kData takes 9 bytes with its terminator. The count of 8 keeps the terminator out of the
    // message, which would otherwise give another MAC.
    bool passed = omclm_HMACUpdate(ctx, kData, 8, callerRef) == OMCLM_SUCCESS
                  && omclm_HMACFinal(ctx, mac, callerRef) == OMCLM_SUCCESS
                  && clmConstTimeEqual(mac, kHmacSha1HiThere, sizeof mac);
    passed = omclm_HMACFree(ctx, callerRef) == OMCLM_SUCCESS && passed;
    return passed ? OMCLM_SUCCESS : OMCLM_ERR_ST_HMAC;
}

// The empty message, then "abc" on the same context after a reset.
int md5KnownAnswer(OmclmCallerRef callerRef)
{
    OMCLMHashContextData* ctx = nullptr;
    if (omclm_HashAlloc(&ctx, OMCLM_HASH_MD5, callerRef) != OMCLM_SUCCESS)
        return OMCLM_ERR_ST_CONTEXT_INIT;
    unsigned char digest[16] = {};
    // The empty message is passed as a valid pointer with length 0. The reset must come between
    // the first final and the second update, because the finished context has to start afresh for
    // "abc".
    bool passed = omclm_HashUpdate(ctx, kAbc, 0, callerRef) == OMCLM_SUCCESS
                  && omclm_HashFinal(ctx, digest, callerRef) == OMCLM_SUCCESS
                  && clmConstTimeEqual(digest, kMd5Empty, sizeof digest)
                  && omclm_HashReset(ctx, callerRef) == OMCLM_SUCCESS
                  && omclm_HashUpdate(ctx, kAbc, sizeof kAbc, callerRef) == OMCLM_SUCCESS
                  && omclm_HashFinal(ctx, digest, callerRef) == OMCLM_SUCCESS
                  && clmConstTimeEqual(digest, kMd5Abc, sizeof digest);
    passed = omclm_HashFree(ctx, callerRef) == OMCLM_SUCCESS && passed;
    return passed ? OMCLM_SUCCESS : OMCLM_ERR_ST_HASH;
}

} // namespace

// Runs inside omclm_InitializeModule_internal, after clmPrngInit succeeded and with the module
// lock held. A code other than OMCLM_SUCCESS goes to failInitialisation, which takes the module
// back to uninitialised and returns that code unchanged.
extern "C" int PowerUpAlgorithmsTesting(OmclmCallerRef callerRef)
{
    using namespace clm::selftest;
    // The lambdas capture nothing, so they convert to plain function pointers and fit in one array
    // with the named tests. They bind the hash arguments, or drop the caller reference that
    // clmPrng_KAT does not take.
    int (*const tests[])(OmclmCallerRef) = {
        [](OmclmCallerRef ref) { return hashKnownAnswer(OMCLM_HASH_SHA1, kSha1Abc, sizeof kSha1Abc, ref); },
        hmacKnownAnswer,
        [](OmclmCallerRef) { return clmPrng_KAT(); },
        des,
        tripleDes,
        blowfish,
        aes128,
        md5KnownAnswer,
        cast128,
        [](OmclmCallerRef ref) { return hashKnownAnswer(OMCLM_HASH_SHA256, kSha256Abc, sizeof kSha256Abc, ref); },
        [](OmclmCallerRef ref) { return hashKnownAnswer(OMCLM_HASH_SHA512, kSha512Abc, sizeof kSha512Abc, ref); },
        rsaSignature,
        dsaKeyGeneration,
    };
    // Array order is run order. If hmacKnownAnswer fails, for example, only the SHA-1 test has run
    // before it, and the generator and cipher tests are not reached.
    for (auto test : tests) {
        int result = test(callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    return OMCLM_SUCCESS;
}
