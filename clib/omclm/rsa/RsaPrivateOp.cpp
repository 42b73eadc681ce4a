// The RSA private operation: Garner's CRT over p and q, blinded with a
// fresh random r (x r^e before, y r^-1 after) when the module's blinding
// flags ask for it, so its timing does not follow the secret exponents'
// work on a value the caller chose.
#include "clib/omclm/rsa/clmRsa.h"

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/frame/clmModule.h"

namespace clm::rsa {

namespace {

using bigint::Temp;

constexpr int kBlindingDraws = 64;

// A blinding pair: r random below 2^bits(n), invertible mod n.
int drawBlinding(const OmclmRSAPrivateKey* key, OmclmBigInt* rPowE, OmclmBigInt* rInv, OmclmCallerRef callerRef)
{
    const uint32_t bits = bitLength(key->n);
    Temp r;
    // A value without an inverse shares a factor with n: with working
    // random numbers a second draw never needs a third.
    int result = OMCLM_ERR_MP_NO_INVERSE;
    for (int draw = 0; draw < kBlindingDraws && result == OMCLM_ERR_MP_NO_INVERSE; ++draw) {
        result = omclm_BigIntGetRandom(r.get(), bits, 0, 0, callerRef);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntInvMod(r.get(), key->n, rInv);
    }
    if (result != OMCLM_SUCCESS)
        return result;
    return omclm_BigIntModExp(r.get(), key->e, key->n, rPowE);
}

} // namespace

int privateOperation(const OmclmRSAPrivateKey* key, unsigned mode, const unsigned char* in, unsigned k,
                     unsigned char* out, OmclmCallerRef callerRef)
{
    Temp x, m1, m2, h, rPowE, rInv;
    int result = fromBytes(x.get(), in, k);
    if (result != OMCLM_SUCCESS)
        return result;
    const bool blind = (GetRSABlindingFlags(nullptr) & mode) != 0;
    if (blind) {
        result = drawBlinding(key, rPowE.get(), rInv.get(), callerRef);
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntModMul(x.get(), rPowE.get(), key->n, x.get());
        if (result != OMCLM_SUCCESS)
            return result;
    }
    // m2 = x^dQ mod q, m1 = x^dP mod p, h = (m1 - m2) qInv mod p,
    // y = m2 + h q.
    result = clmBigIntModExpPair(x.get(), key->dQ, key->q, m2.get(), key->dP, key->p, m1.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntSub(m1.get(), m2.get(), h.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntModMul(h.get(), key->qInv, key->p, h.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntMul(h.get(), key->q, h.get());
    if (result == OMCLM_SUCCESS)
        result = omclm_BigIntAdd(h.get(), m2.get(), x.get());
    if (result == OMCLM_SUCCESS && blind)
        result = omclm_BigIntModMul(x.get(), rInv.get(), key->n, x.get());
    if (result == OMCLM_SUCCESS)
        result = toBytes(x.get(), out, k);
    return result;
}

} // namespace clm::rsa
