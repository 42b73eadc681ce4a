// What the DSA and parameter files share: parameter copies, the seed
// arithmetic of the FIPS 186-2 generation (used again by verification) and
// the generation itself without the API bracket.
#pragma once

#include "clib/omclm/bigint/clmBigInt.h"
#include "omclm/omclm_dsa.h"

namespace clm::dsa {

using bigint::bitLength;
using bigint::isEmpty;

constexpr uint32_t kPrimeRounds = 40;

// dst (initialised) = src: sizes, flags and numbers; the seed with its
// length and counter only when withSeed and src has one.
int copyParams(const OmclmDLParams* src, OmclmDLParams* dst, bool withSeed);

// dsaMode 1 when p has 512 to 1024 bits in steps of 64 (and q 160).
bool fipsSizes(uint32_t pBits);

// The counter limit of the p search: 4096 + 4096 floor((pBits - 1) / 1024).
uint32_t counterLimit(uint32_t pBits);

// q from the seed (seedLen bytes, big-endian) for qBits; the offset of
// the first seed value p uses goes to *nextOffset.
int qFromSeed(const unsigned char* seed, unsigned seedLen, uint32_t qBits, OmclmBigInt* q, uint32_t* nextOffset);
// The p candidate at `counter`, its seed values starting at offset +
// (n + 1) counter. Primality is the caller's to test.
int pCandidate(const unsigned char* seed, unsigned seedLen, uint32_t offset, uint32_t counter, uint32_t pBits,
               const OmclmBigInt* q, OmclmBigInt* p);

// omclm_DLParamsGenerate without the entry and exit checks.
int generateParams(OmclmDLParams* params, int withSubgroup, int check, OmclmProgressCallback progress, void* user,
                   OmclmCallerRef callerRef);
// omclm_DLParamsVerify's checks without the API bracket.
int verifyParams(const OmclmDLParams* params, int* ok, OmclmProgressCallback progress, void* user);

// A random number of q's length plus 64 bits reduced into [1, q - 1]
// (FIPS 186-4, B.2.1): no value is measurably more likely than another.
int randomBelowQ(const OmclmBigInt* q, OmclmBigInt* out, int newBlock, OmclmCallerRef callerRef);

// prime test with the parameters' fixed rounds.
int isPrime(const OmclmBigInt* n, bool* prime, OmclmProgressCallback progress, void* user);

} // namespace clm::dsa
