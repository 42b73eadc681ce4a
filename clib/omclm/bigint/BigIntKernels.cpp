// The kernels of the big integers in their native form: on x86-64 the
// processor's carry chains, 128-bit products and 128/64 divides, and the
// product rows on its flag-free multiply and two carry chains where it has
// them and the module may use them.
#include "clib/omclm/bigint/BigIntKernels.h"

#include "clib/omclm/bigint/KernelsImpl.h"
#include "clib/omclm/frame/clmCpu.h"

using Native = clm::kernel::Kernels<clm::kernel::NativeOps>;
using Wide = clm::kernel::Kernels<clm::kernel::MulxAdxOps>;

namespace {

// Wide and Native share one body per kernel and differ only in Ops::mulAddRow, so both give the
// same digits. The test must still precede any Wide call: mulx, adcx and adox fault on an x86-64
// processor without them.
bool wide()
{
    return (clmCpuFeatures() & CLM_CPU_MULX_ADX) != 0;
}

} // namespace

extern "C" {

uint64_t BigIntK_Add(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r)
{
    return Native::add(a, la, b, lb, r);
}

void BigIntK_Sub(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r)
{
    Native::sub(a, la, b, lb, r);
}

void BigIntK_Mul(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* r)
{
    if (wide())
        Wide::mul(a, la, b, lb, r);
    else
        Native::mul(a, la, b, lb, r);
}

uint64_t BigIntK_MulUInt(const uint64_t* a, int la, uint64_t w, uint64_t* r)
{
    return Native::mulUInt(a, la, w, r);
}

uint64_t BigIntK_MulExp2(const uint64_t* a, int la, int s, uint64_t* r)
{
    return Native::mulExp2(a, la, s, r);
}

void BigIntK_Square(const uint64_t* a, int la, uint64_t* r)
{
    if (wide())
        Wide::square(a, la, r);
    else
        Native::square(a, la, r);
}

void BigIntK_Square_Karatsuba(const uint64_t* a, int la, uint64_t* r, uint64_t* scratch)
{
    // 37 digits split into 18 low and 19 high; the square of their 20-digit sum fills 2 * 20 + 1 =
    // 41 digits of scratch, just what BigIntK_KaratsubaScratch(37) returns.
    if (wide())
        Wide::squareKaratsuba(a, la, r, scratch);
    else
        Native::squareKaratsuba(a, la, r, scratch);
}

uint32_t BigIntK_KaratsubaScratch(uint32_t n)
{
    return clm::kernel::karatsubaScratch(n);
}

void BigIntK_Div(const uint64_t* u, int lu, uint64_t* v, int lv, uint64_t* q, uint64_t* r)
{
    // For lv >= 2, v is shifted in place until its top bit is set, so no other thread may use it
    // meanwhile.
    Native::div(u, lu, v, lv, q, r);
}

void BigIntK_Mod(uint64_t* u, int lu, uint64_t* v, int lv)
{
    Native::mod(u, lu, v, lv);
}

uint64_t BigIntK_InvModInt(uint64_t a)
{
    // Each Newton step doubles the correct low bits: 3, 6, 12, 24, 48, then all 64. An even a
    // would never end the loop, since a * x cannot become 1.
    return Native::invModInt(a);
}

int BigIntK_MontgomeryMul(const uint64_t* a, int la, const uint64_t* b, int lb, uint64_t* t, int lt,
                          const uint64_t* n, int ln, uint64_t nprime)
{
    // The final step subtracts n at most once, which brings the result below n when a * b is below
    // n * 2^(64 ln).
    return wide() ? Wide::montgomeryMul(a, la, b, lb, t, lt, n, ln, nprime)
                  : Native::montgomeryMul(a, la, b, lb, t, lt, n, ln, nprime);
}

int BigIntK_MontgomeryReduce(uint64_t* t, const uint64_t* n, int ln, uint64_t nprime)
{
    return wide() ? Wide::montgomeryReduce(t, n, ln, nprime) : Native::montgomeryReduce(t, n, ln, nprime);
}

uint64_t SHLD(uint64_t hi, uint64_t lo, int c)
{
    // c = 0 is handled apart, because lo >> 64 would be undefined. SHLD(1, 2^63, 1) gives 3.
    return clm::kernel::shld(hi, lo, c);
}

uint64_t SHRD(uint64_t lo, uint64_t hi, int c)
{
    return clm::kernel::shrd(lo, hi, c);
}

} // extern "C"
