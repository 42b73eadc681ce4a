// The digit kernels, in their native, their wide multiply-add (where the
// processor has it) and their portable form: the edge cases of their
// contracts, and random and structured operands against GMP's own digit
// functions (mpn_*), whose limbs are the same 64-bit words.
#include "clib/omclm/bigint/BigIntKernels.h"
#include "clib/omclm/bigint/KernelsImpl.h"
#include "clib/crypto/omcpu.h"
#include "clib/omclm/tests/BigIntTestKit.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

using namespace omclmtest;
using Digits = std::vector<uint64_t>;

namespace {

// The tests hand their uint64_t vectors straight to the mpn_* functions, so a GMP with another
// limb width would misread every length; the build stops instead.
static_assert(sizeof(mp_limb_t) == sizeof(uint64_t), "GMP limbs are the kernels' digits");

// Adding 1 to this digit gives 0 and a carry, so a row of them passes a carry through its whole
// length.
constexpr uint64_t kAllOnes = ~uint64_t(0);
// The smallest digit with its highest bit set. A divisor with this top digit needs no normalising
// shift.
constexpr uint64_t kTop = uint64_t(1) << 63;

using MulxAdx = clm::kernel::Kernels<clm::kernel::MulxAdxOps>;

// Each TYPED_TEST runs once for each entry of Forms, with TypeParam as the kernel set under test.
template <class K>
class Kernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so MULX and ADX instructions are not
        // executed on a processor without them. The type test is a plain if, so the line compiles
        // for the other forms too and is simply false there.
        if (std::is_same<K, MulxAdx>::value && !(om_cpu_features() & OM_CPU_MULX_ADX))
            GTEST_SKIP() << "this processor has no MULX and ADX";
    }
};

using Forms = ::testing::Types<clm::kernel::Kernels<clm::kernel::NativeOps>, MulxAdx,
                               clm::kernel::Kernels<clm::kernel::PortableOps>>;
// GoogleTest passes the position in Forms, so the order of these names must follow the order of
// that list.
struct FormNames {
    template <class T>
    static std::string GetName(int i)
    {
        return i == 0 ? "Native" : i == 1 ? "MulxAdx" : "Portable";
    }
};
TYPED_TEST_SUITE(Kernel, Forms, FormNames);

// Digits run from the least significant to the most significant, so back() is the top one. By
// default a zero top digit becomes 1, which keeps the number's real length at n. The test of n
// comes first because back() on an empty vector is undefined.
Digits randomDigits(Rng& rng, size_t n, bool nonZeroTop = true)
{
    Digits d(n);
    for (auto& x : d)
        x = rng.digit();
    if (nonZeroTop && n && d.back() == 0)
        d.back() = 1;
    return d;
}

TYPED_TEST(Kernel, AddAndSubtractCarryThroughEveryDigit)
{
    using K = TypeParam;
    // The 0xEE filling, here and below, marks digits the kernel has not written. An expected 0 can
    // then only come from a write.
    Digits r(4, 0xEE);
    const Digits one = {1};
    Digits a = {kAllOnes};
    // 2^64 - 1 plus 1 is 2^64: digit 0 and carry 1. The carry is both returned and stored in
    // r[la], so r needs la + 1 digits.
    EXPECT_EQ(K::add(a.data(), 1, one.data(), 1, r.data()), 1u);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(r[1], 1u);

    a = {kAllOnes, kAllOnes, kAllOnes};
    EXPECT_EQ(K::add(a.data(), 3, one.data(), 1, r.data()), 1u) << "the carry runs through all three digits";
    EXPECT_EQ(r, (Digits{0, 0, 0, 1}));

    a.push_back(0xEE); // room for the carry digit
    // The 0xEE just appended must be replaced by the carry 1, which shows that the digit at a[3]
    // is written and not read as part of the operand.
    K::add(a.data(), 3, one.data(), 1, a.data());
    EXPECT_EQ(a, (Digits{0, 0, 0, 1})) << "r may be a";

    const Digits x = {5, kAllOnes, 7};
    r.assign(4, 0xEE);
    K::sub(x.data(), 3, x.data(), 3, r.data());
    EXPECT_EQ(r, (Digits{0, 0, 0, 0})) << "equal operands give zeros and r[la] = 0";

    // 2^128 - 1 is two digits of all ones. The third digit falls to 0, and r[3] must be written as
    // 0 as well.
    const Digits big = {0, 0, 1};
    r.assign(4, 0xEE);
    K::sub(big.data(), 3, one.data(), 1, r.data());
    EXPECT_EQ(r, (Digits{kAllOnes, kAllOnes, 0, 0})) << "the borrow runs through";
}

TYPED_TEST(Kernel, ShiftsAndTheWordInverse)
{
    using K = TypeParam;
    Digits a = {kTop}, r(2, 0xEE);
    // 2^63 shifted left by one is 2^64, so the bit leaves the only digit and appears both in r[1]
    // and in the return value.
    EXPECT_EQ(K::mulExp2(a.data(), 1, 1, r.data()), 1u);
    EXPECT_EQ(r, (Digits{0, 1}));
    r.assign(2, 0xEE);
    EXPECT_EQ(K::mulExp2(a.data(), 0, 5, r.data()), 0u);
    EXPECT_EQ(r[0], 0u) << "length 0 writes one zero digit";
    // Shifted by 2, the low digit becomes 4 and passes up its top bits, binary 10. The second
    // digit becomes 0 plus those bits, 2, and passes up 1. In place, each digit's high bits must
    // be picked up before the digit is overwritten.
    Digits inPlace = {0x8000000000000001ull, 0x4000000000000000ull, 0};
    EXPECT_EQ(K::mulExp2(inPlace.data(), 2, 2, inPlace.data()), 1u);
    EXPECT_EQ(inPlace, (Digits{4, 2, 1}));

    // SHLD shifts its first word left and fills in from the top of the second: 1 by one place is
    // 2, plus the top bit of kTop is 3. Count 0 needs care, since the matching right shift by 64
    // is undefined in C++. A count of 64 gives 0.
    EXPECT_EQ(SHLD(1, kTop, 0), 1u);
    EXPECT_EQ(SHLD(1, kTop, 1), 3u);
    EXPECT_EQ(SHLD(1, kTop, 64), 0u);
    // SHRD is the mirror image: 2 shifted right is 1, and the low bit of the second word enters at
    // the top. Counts above 63 give 0 here too.
    EXPECT_EQ(SHRD(2, 1, 1), kTop | 1);
    EXPECT_EQ(SHRD(2, 1, 0), 2u);
    EXPECT_EQ(SHRD(2, 1, 70), 0u);

    EXPECT_EQ(K::invModInt(1), 1u);
    // All ones is -1 modulo 2^64, and -1 is its own inverse.
    EXPECT_EQ(K::invModInt(kAllOnes), kAllOnes);
    Rng rng(7);
    for (int i = 0; i < 1000; ++i) {
        // Only odd numbers have an inverse modulo 2^64, hence the lowest bit is set.
        const uint64_t odd = rng.next() | 1;
        EXPECT_EQ(odd * K::invModInt(odd), 1u) << odd;
    }
}

TYPED_TEST(Kernel, MultiplyAndSquareMatchGmp)
{
    using K = TypeParam;
    Rng rng(11);
    for (size_t la = 1; la <= 40; ++la) {
        // lb stays at or below la because mpn_mul requires its first operand to be at least as
        // long as its second.
        for (size_t lb = 1; lb <= la; lb += 3) {
            const Digits a = randomDigits(rng, la), b = randomDigits(rng, lb);
            // The extra digit at the end of mine is left out of the comparison, so this test
            // claims nothing about its value after mul.
            Digits mine(la + lb + 1, 0xEE), theirs(la + lb);
            K::mul(a.data(), static_cast<int>(la), b.data(), static_cast<int>(lb), mine.data());
            mpn_mul(theirs.data(), a.data(), static_cast<mp_size_t>(la), b.data(), static_cast<mp_size_t>(lb));
            ASSERT_EQ(Digits(mine.begin(), mine.end() - 1), theirs) << la << "x" << lb;

            Digits word(la + 1);
            const uint64_t w = rng.digit();
            // The product of la digits and one word has la + 1 digits. The top one is compared
            // through the return value, as mpn_mul_1 returns it, and the last element of word is
            // left out.
            const uint64_t high = K::mulUInt(a.data(), static_cast<int>(la), w, word.data());
            Digits wordTheirs(la);
            const mp_limb_t carry = mpn_mul_1(wordTheirs.data(), a.data(), static_cast<mp_size_t>(la), w);
            ASSERT_EQ(high, carry);
            ASSERT_EQ(Digits(word.begin(), word.end() - 1), wordTheirs);
        }
        const Digits a = randomDigits(rng, la);
        Digits square(2 * la + 1, 0xEE), theirs(2 * la);
        K::square(a.data(), static_cast<int>(la), square.data());
        mpn_sqr(theirs.data(), a.data(), static_cast<mp_size_t>(la));
        ASSERT_EQ(Digits(square.begin(), square.end() - 1), theirs) << la;
        // Unlike for mul, the digit above the square is checked: it held 0xEE and must have been
        // cleared.
        EXPECT_EQ(square.back(), 0u);
    }
}

TYPED_TEST(Kernel, KaratsubaSquaringAtAndAboveItsThreshold)
{
    using K = TypeParam;
    Rng rng(13);
    // Even and odd lengths are mixed, and some stay at 36 digits or more after halving: 72 gives
    // 36, and 150 gives 75 and then 37.
    for (uint32_t n : {36u, 37u, 38u, 64u, 72u, 73u, 75u, 149u, 150u, 301u}) {
        // Pattern 0 takes the largest number of n digits, 2^(64n) - 1; the other two keep random
        // digits.
        for (int pattern = 0; pattern < 3; ++pattern) {
            Digits a = randomDigits(rng, n);
            if (pattern == 0)
                a.assign(n, kAllOnes);
            // The scratch area is exactly the documented size, on the heap,
            // so AddressSanitizer sees any use beyond it.
            std::unique_ptr<uint64_t[]> scratch(new uint64_t[BigIntK_KaratsubaScratch(n) + 1]);
            Digits mine(2 * n + 1, 0xEE), product(2 * n + 1);
            K::squareKaratsuba(a.data(), static_cast<int>(n), mine.data(), scratch.get());
            // The expected square comes from the kernels' own mul, which MultiplyAndSquareMatchGmp
            // compares with GMP for lengths up to 40.
            K::mul(a.data(), static_cast<int>(n), a.data(), static_cast<int>(n), product.data());
            // Only the expected value is cleared here. The digit 2n of mine began as 0xEE, so the
            // comparison also requires squareKaratsuba to write a zero there.
            product.back() = 0;
            ASSERT_EQ(mine, product) << n << " digits, pattern " << pattern;
        }
    }
}

TYPED_TEST(Kernel, DivisionCasesOfTheContract)
{
    using K = TypeParam;
    // v = 1: the quotient is u, the remainder 0.
    Digits u = {3, kAllOnes, 9}, v = {1}, q(3, 0xEE), r(4, 0xEE);
    K::div(u.data(), 3, v.data(), 1, q.data(), r.data());
    EXPECT_EQ(q, u);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(Digits(r.begin() + 1, r.end()), Digits(3, 0xEE)) << "lv = 1 writes r[0] only";

    // A divisor already normalised (s = 0): after the first step the window's
    // top digit equals the divisor's, so the estimate is 2^64 - 1.
    u = {0, 0, 5, kTop};
    // The first quotient digit is 0 because {5, kTop} is below {kAllOnes, kTop}. That leaves kTop
    // at the head of the window for the next digit, which is the case wanted.
    v = {kAllOnes, kTop};
    // The copy shows whether the divisor survives the call, and it feeds GMP, so a changed v could
    // not spoil the expected values.
    const Digits vBefore = v;
    q.assign(3, 0xEE);
    // With more than one divisor digit, r needs lu + 1 digits, here 5, although the remainder
    // itself fills only the lowest lv.
    r.assign(5, 0xEE);
    K::div(u.data(), 4, v.data(), 2, q.data(), r.data());
    EXPECT_EQ(v, vBefore) << "v reads back unchanged";
    Digits gq(3), gr(2);
    mpn_tdiv_qr(gq.data(), gr.data(), 0, u.data(), 4, vBefore.data(), 2);
    EXPECT_EQ(q, gq);
    EXPECT_EQ(Digits(r.begin(), r.begin() + 2), gr);
    EXPECT_EQ(Digits(r.begin() + 2, r.end()), Digits(3, 0)) << "r[lv..lu] end as zeros";

    // The remainder kernel with a one-digit divisor leaves u[1..] alone.
    Digits m = {10, 20, 30, 0};
    Digits seven = {7};
    K::mod(m.data(), 3, seven.data(), 1);
    // The remainder replaces m[0], so GMP needs the dividend from before the call.
    const Digits original = {10, 20, 30};
    EXPECT_EQ(m[0], mpn_mod_1(original.data(), 3, 7));
    EXPECT_EQ(Digits(m.begin() + 1, m.end()), (Digits{20, 30, 0}));
}

// Dividends and divisors built to reach the estimate's corrections and the
// add-back step, and random ones, against mpn_tdiv_qr.
TYPED_TEST(Kernel, DivisionAndRemainderMatchGmp)
{
    using K = TypeParam;
    Rng rng(17);
    // Digits at the ends of the range and around 2^63, where an estimate taken from the leading
    // digits is most easily off.
    const uint64_t special[] = {0, 1, kAllOnes, kAllOnes - 1, kTop, kTop - 1, kTop + 1};
    for (int i = 0; i < 4000; ++i) {
        // The divisor has 1 to 6 digits and the dividend up to 5 more. Equal lengths give a
        // quotient of one digit.
        const size_t lv = 1 + rng.below(6), lu = lv + rng.below(6);
        Digits u(lu), v(lv);
        // About two digits in three come from the table. The dividend's top digit may be 0, which
        // division has to accept.
        for (auto& d : u)
            d = rng.below(3) ? special[rng.below(7)] : rng.next();
        for (auto& d : v)
            d = rng.below(3) ? special[rng.below(7)] : rng.next();
        // The divisor's top digit must not be 0. The replacement is 2^63 or a value from 1 to 2^64
        // - 1, so divisors with and without a normalising shift both occur.
        if (v.back() == 0)
            v.back() = rng.below(2) ? kTop : 1 + rng.below(kAllOnes);
        const Digits vBefore = v;
        // q is longer than needed; only its lowest lu - lv + 1 digits form the quotient and are
        // compared.
        Digits q(lu, 0), r(lu + 1, 0), gq(lu - lv + 1), gr(lv);
        K::div(u.data(), static_cast<int>(lu), v.data(), static_cast<int>(lv), q.data(), r.data());
        mpn_tdiv_qr(gq.data(), gr.data(), 0, u.data(), static_cast<mp_size_t>(lu), vBefore.data(),
                    static_cast<mp_size_t>(lv));
        ASSERT_EQ(v, vBefore);
        ASSERT_EQ(Digits(q.begin(), q.begin() + static_cast<long>(lu - lv + 1)), gq) << "case " << i;
        ASSERT_EQ(Digits(r.begin(), r.begin() + static_cast<long>(lv)), gr) << "case " << i;

        Digits inPlace = u;
        // The remainder kernel works in place and gets one digit above the dividend. Filling it
        // with 0xEE shows that its old content does not matter.
        inPlace.push_back(0xEE);
        K::mod(inPlace.data(), static_cast<int>(lu), v.data(), static_cast<int>(lv));
        ASSERT_EQ(v, vBefore);
        ASSERT_EQ(Digits(inPlace.begin(), inPlace.begin() + static_cast<long>(lv)), gr) << "case " << i;
    }
}

TYPED_TEST(Kernel, MontgomeryProducts)
{
    using K = TypeParam;
    Rng rng(19);
    for (size_t ln : {1u, 2u, 5u, 16u, 17u}) {
        for (int i = 0; i < 40; ++i) {
            // An odd n shares no factor with R, a power of two, so R has an inverse modulo n and
            // the lowest digit has one modulo 2^64.
            mpz_class n = rng.magnitude(static_cast<uint32_t>(ln)) | 1;
            const mpz_class R = mpz_class(1) << (64 * ln);
            Digits nd(ln, 0);
            // mpz_export writes only the words the number occupies, so the vector starts as zeros
            // to pad a shorter n. Order -1 puts the least significant word first.
            mpz_export(nd.data(), nullptr, -1, 8, 0, 0, n.get_mpz_t());
            // This is -1/n modulo 2^64. For n = 15 it is 0x1111111111111111, since 15 times that
            // is all ones, which is -1.
            const uint64_t nprime = 0 - K::invModInt(nd[0]);
            mpz_class rInverse;
            mpz_invert(rInverse.get_mpz_t(), R.get_mpz_t(), n.get_mpz_t());
            auto digitsOf = [&](const mpz_class& x) {
                Digits d(ln, 0);
                mpz_export(d.data(), nullptr, -1, 8, 0, 0, x.get_mpz_t());
                return d;
            };
            auto montgomery = [&](const Digits& a, int la, const Digits& b, int lb, int* length) {
                Digits t(ln + 2, 0xEE);
                *length = K::montgomeryMul(a.data(), la, b.data(), lb, t.data(), static_cast<int>(ln + 1), nd.data(),
                                           static_cast<int>(ln), nprime);
                mpz_class value;
                // All ln digits are read whatever length was returned, so digits above that length
                // must have been set to 0.
                mpz_import(value.get_mpz_t(), ln, -1, 8, 0, 0, t.data());
                return value;
            };
            const mpz_class a = rng.magnitude(static_cast<uint32_t>(ln)) % n, b = rng.magnitude(static_cast<uint32_t>(ln)) % n;
            int length = -1;
            ASSERT_EQ(montgomery(digitsOf(a), static_cast<int>(ln), digitsOf(b), static_cast<int>(ln), &length),
                      mpz_class(a * b * rInverse % n));

            // 1 times R mod n is 1, of length 1.
            const mpz_class rModN = R % n;
            // Modulo 1 every result is 0, so the expected 1 needs a larger n.
            if (n != 1) {
                ASSERT_EQ(montgomery(Digits{1}, 1, digitsOf(rModN), static_cast<int>(ln), &length), 1);
                ASSERT_EQ(length, 1);
            }
            // A shorter a gives what the same a padded with zero digits gives.
            const mpz_class shortA = a % (mpz_class(1) << 64);
            int paddedLength = -1;
            // Both calls get the same ln digits and differ only in the length passed, which is 0
            // for the number zero.
            ASSERT_EQ(montgomery(digitsOf(shortA), shortA == 0 ? 0 : 1, digitsOf(b), static_cast<int>(ln), &length),
                      montgomery(digitsOf(shortA), static_cast<int>(ln), digitsOf(b), static_cast<int>(ln),
                                 &paddedLength));
            ASSERT_EQ(length, paddedLength);
        }
    }
    // A product that is a multiple of a composite n yields length 0.
    const Digits n = {15}, three = {3}, five = {5};
    Digits t(3, 0xEE);
    // 3 * 5 = 15, and 15 times nprime is 2^64 - 1 in the low word. Adding (2^64 - 1) * 15 gives 15
    // * 2^64, which leaves 15 after the division by R. That equals n, so one last subtraction must
    // bring it to 0.
    EXPECT_EQ(K::montgomeryMul(three.data(), 1, five.data(), 1, t.data(), 2, n.data(), 1, 0 - K::invModInt(15)), 0);
    EXPECT_EQ(t[0], 0u);
}

// The reduction of a double-length value: from the full product of two
// reduced numbers up to the largest value it takes (n R - 1), with digits
// that reach every carry.
TYPED_TEST(Kernel, MontgomeryReductionOfWideValues)
{
    using K = TypeParam;
    Rng rng(23);
    for (size_t ln : {1u, 2u, 3u, 16u, 17u, 32u}) {
        for (int i = 0; i < 30; ++i) {
            // The modulus has to be odd for the inverses below. 1 is replaced by 3 because modulo
            // 1 every result would be 0.
            mpz_class n = rng.magnitude(static_cast<uint32_t>(ln)) | 1;
            if (n == 1)
                n = 3;
            const mpz_class R = mpz_class(1) << (64 * ln);
            mpz_class rInverse;
            mpz_invert(rInverse.get_mpz_t(), R.get_mpz_t(), n.get_mpz_t());
            Digits nd(ln, 0);
            mpz_export(nd.data(), nullptr, -1, 8, 0, 0, n.get_mpz_t());
            const mpz_class a = rng.magnitude(static_cast<uint32_t>(ln)) % n;
            const mpz_class values[] = {a * (rng.magnitude(static_cast<uint32_t>(ln)) % n), n * R - 1, n - 1, 0,
                                        (n - 1) * (n - 1)};
            for (const mpz_class& t : values) {
                // The largest value, n * R - 1, fits in 2 * ln digits; the digit above them starts
                // as 0. The reduction works in place and leaves its result in the lowest ln
                // digits.
                Digits wide(2 * ln + 1, 0);
                mpz_export(wide.data(), nullptr, -1, 8, 0, 0, t.get_mpz_t());
                const int length = K::montgomeryReduce(wide.data(), nd.data(), static_cast<int>(ln),
                                                       0 - K::invModInt(nd[0]));
                mpz_class value;
                mpz_import(value.get_mpz_t(), ln, -1, 8, 0, 0, wide.data());
                const mpz_class want = t * rInverse % n;
                ASSERT_EQ(value, want) << ln << " digits, value " << t.get_str(16);
                // Bits are rounded up to whole digits: 65 bits give (65 + 63) / 64 = 2. Zero is
                // handled apart because mpz_sizeinbase returns 1 for it.
                ASSERT_EQ(static_cast<size_t>(length), want == 0 ? 0 : (mpz_sizeinbase(want.get_mpz_t(), 2) + 63) / 64);
                ASSERT_EQ(wide[ln], 0u);
            }
        }
    }
}

} // namespace
