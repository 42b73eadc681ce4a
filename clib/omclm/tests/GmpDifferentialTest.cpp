// The big integers against GMP on reproducible random signed operands,
// every result also checked for the representation's invariants, and every
// operation run with its result aliased to each operand.
#include "clib/omclm/tests/BigIntTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace omclmtest;

namespace {

using BinaryOp = int (*)(const OmclmBigInt*, const OmclmBigInt*, OmclmBigInt*);

// Runs op on (a, b) with the result apart, in a, in b, and with a as both
// operands (apart and in place); each must equal GMP's answer.
void checkBinary(const char* name, BinaryOp op, const std::function<mpz_class(mpz_class, mpz_class)>& expected,
                 const mpz_class& a, const mpz_class& b)
{
    // The second answer serves the two forms in which a is both operands: for a subtraction it is
    // 0 whatever a is.
    const mpz_class want = expected(a, b), wantSelf = expected(a, a);
    // An ASSERT inside a lambda leaves the lambda and not the function around it, so the remaining
    // forms still run after a failure. The callers' loops look at HasFatalFailure for that reason.
    auto verify = [&](const char* variant, int result, OmclmBigInt* r, const mpz_class& value) {
        ASSERT_EQ(result, 0) << name << " " << variant << " a=" << a.get_str(16) << " b=" << b.get_str(16);
        ASSERT_TRUE(wellFormed(r)) << name << " " << variant;
        ASSERT_EQ(valueOf(r), value) << name << " " << variant << " a=" << a.get_str(16) << " b=" << b.get_str(16);
    };
    {
        Big x(a), y(b), r;
        verify("r apart", op(x, y, r), r, want);
        EXPECT_EQ(x.value(), a) << name << ": the operands are left as they were";
        EXPECT_EQ(y.value(), b) << name;
    }
    {
        // The in-place forms catch an operation that writes digits of the result before it has
        // read them from the operand. Each form builds new numbers, because the one before has
        // overwritten its own.
        Big x(a), y(b);
        verify("r is a", op(x, y, x), x, want);
    }
    {
        Big x(a), y(b);
        verify("r is b", op(x, y, y), y, want);
    }
    {
        Big x(a), r;
        verify("a is b", op(x, x, r), r, wantSelf);
    }
    {
        Big x(a);
        verify("all one object", op(x, x, x), x, wantSelf);
    }
}

// The remainder is never negative, whatever the signs. For a = -7 and b = -3 it is 2, since -7 = 3
// * -3 + 2.
mpz_class euclideanRemainder(const mpz_class& a, const mpz_class& b)
{
    mpz_class r;
    mpz_mod(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t()); // 0 <= r < |b|
    return r;
}

mpz_class euclideanQuotient(const mpz_class& a, const mpz_class& b)
{
    // Taking the remainder off first makes the division exact, which mpz_divexact requires. For a
    // = -7 and b = 3 the remainder is 2 and the quotient (-7 - 2) / 3 = -3, where a division that
    // truncates would give -2.
    mpz_class q = a - euclideanRemainder(a, b);
    mpz_divexact(q.get_mpz_t(), q.get_mpz_t(), b.get_mpz_t());
    return q;
}

TEST(GmpDifferential, AddSubtractMultiply)
{
    Rng rng(0xA11CE);
    for (int i = 0; i < 1500; ++i) {
        const mpz_class a = rng.signedValue(6), b = rng.signedValue(6);
        checkBinary("add", omclm_BigIntAdd, [](mpz_class x, mpz_class y) { return mpz_class(x + y); }, a, b);
        checkBinary("sub", omclm_BigIntSub, [](mpz_class x, mpz_class y) { return mpz_class(x - y); }, a, b);
        checkBinary("mul", omclm_BigIntMul, [](mpz_class x, mpz_class y) { return mpz_class(x * y); }, a, b);
        if (HasFatalFailure())
            return;
    }
}

TEST(GmpDifferential, WordOperands)
{
    Rng rng(0xB0B);
    for (int i = 0; i < 1500; ++i) {
        const mpz_class a = rng.signedValue(4);
        const uint32_t v = static_cast<uint32_t>(rng.digit());
        const uint64_t d = rng.digit();
        struct Case {
            const char* name;
            std::function<int(const OmclmBigInt*, OmclmBigInt*)> op;
            mpz_class want;
        };
        mpz_class dz;
        // mpz_class is built from an unsigned long, which has 32 bits on some platforms, so the
        // 64-bit digit is imported as one word of 8 bytes in native byte order. The remainder
        // further down goes through a decimal string for the same reason.
        mpz_import(dz.get_mpz_t(), 1, -1, 8, 0, 0, &d);
        const Case cases[] = {
            {"addUInt", [&](const OmclmBigInt* x, OmclmBigInt* r) { return omclm_BigIntAddUInt(x, v, r); },
             a + mpz_class(v)},
            {"subUInt", [&](const OmclmBigInt* x, OmclmBigInt* r) { return omclm_BigIntSubUInt(x, v, r); },
             a - mpz_class(v)},
            {"mulUInt", [&](const OmclmBigInt* x, OmclmBigInt* r) { return omclm_BigIntMulUInt(x, v, r); },
             a * mpz_class(v)},
            {"mulDigit", [&](const OmclmBigInt* x, OmclmBigInt* r) { return clmBigIntMulDigit(x, d, r); }, a * dz},
        };
        for (const Case& c : cases) {
            Big x(a), r;
            ASSERT_EQ(c.op(x, r), 0) << c.name;
            ASSERT_TRUE(wellFormed(r)) << c.name;
            ASSERT_EQ(r.value(), c.want) << c.name << " a=" << a.get_str(16) << " v=" << v;
            // Runs on the x used as operand just before, so it also fails if the first call
            // changed x.
            ASSERT_EQ(c.op(x, x), 0) << c.name << " in place";
            ASSERT_EQ(x.value(), c.want) << c.name << " in place";
        }
        // A digit of 0 has no quotient. For a negative number the division must follow the
        // Euclidean rule: -7 by 2 gives -4 with remainder 1, which is why the remainder fits an
        // unsigned digit.
        if (d != 0) {
            Big x(a), q;
            uint64_t rem = 0;
            ASSERT_EQ(clmBigIntDivDigit(x, d, q, &rem), 0);
            EXPECT_EQ(q.value(), euclideanQuotient(a, dz));
            EXPECT_EQ(mpz_class(std::to_string(rem)), euclideanRemainder(a, dz));
        }
    }
}

TEST(GmpDifferential, SquareAcrossTheKaratsubaBorder)
{
    Rng rng(0x5917);
    // The lengths bunch at 35 to 38 digits and again at 72 to 75, where halving a number leads
    // back to the first group: 74 digits split into two halves of 37. Odd lengths such as 37 and
    // 75 do not halve evenly.
    for (uint32_t digits : {1u, 2u, 35u, 36u, 37u, 38u, 60u, 72u, 73u, 74u, 75u, 111u, 150u, 300u}) {
        for (int i = 0; i < 6; ++i) {
            mpz_class a = rng.magnitude(digits);
            // The first round squares the largest number of its length, which drives carries
            // through the whole product. Random digits would hardly ever do that. Odd rounds use a
            // negative number, whose square must come out positive.
            if (i == 0)
                a = (mpz_class(1) << (64 * digits)) - 1; // every digit all ones
            if (i % 2)
                a = -a;
            Big x(a), r, product;
            ASSERT_EQ(omclm_BigIntSquare(x, r), 0);
            ASSERT_TRUE(wellFormed(r));
            EXPECT_EQ(r.value(), a * a) << digits << " digits";
            // Multiplies the number by itself through the general product, so that squaring is
            // held against the library's own other route as well as against GMP.
            ASSERT_EQ(omclm_BigIntMul(x, x, product), 0);
            EXPECT_EQ(product.value(), r.value()) << "square and product agree at " << digits << " digits";
            ASSERT_EQ(omclm_BigIntSquare(x, x), 0);
            EXPECT_EQ(x.value(), a * a) << "in place, " << digits << " digits";
        }
    }
}

TEST(GmpDifferential, EuclideanDivisionWithEveryAliasing)
{
    Rng rng(0xD1F);
    for (int i = 0; i < 1500; ++i) {
        const mpz_class a = rng.signedValue(8);
        mpz_class b = rng.signedValue(5);
        // Division by zero has no answer to compare, so a random divisor of 0 becomes 3 and the
        // round is kept.
        if (b == 0)
            b = 3;
        const mpz_class wantQ = euclideanQuotient(a, b), wantR = euclideanRemainder(a, b);
        auto check = [&](const char* variant, int result, OmclmBigInt* q, OmclmBigInt* r) {
            ASSERT_EQ(result, 0) << variant;
            ASSERT_TRUE(wellFormed(q)) << variant;
            ASSERT_TRUE(wellFormed(r)) << variant;
            ASSERT_EQ(valueOf(q), wantQ) << variant << " a=" << a.get_str(16) << " b=" << b.get_str(16);
            ASSERT_EQ(valueOf(r), wantR) << variant << " a=" << a.get_str(16) << " b=" << b.get_str(16);
        };
        {
            Big x(a), y(b), q, r;
            check("apart", omclm_BigIntDiv(x, y, q, r), q, r);
            EXPECT_EQ(y.value(), b) << "the divisor is restored";
        }
        {
            Big x(a), y(b), r;
            check("q is a", omclm_BigIntDiv(x, y, x, r), x, r);
        }
        {
            Big x(a), y(b), q;
            check("r is b", omclm_BigIntDiv(x, y, q, y), q, y);
        }
        {
            // The hardest aliasing: both operands are overwritten, each by the result that is not
            // naturally kept in its place. The division must have finished reading a and b before
            // either result is stored.
            Big x(a), y(b);
            check("q is b, r is a", omclm_BigIntDiv(x, y, y, x), y, x);
        }
        {
            Big x(a), y(b), r;
            ASSERT_EQ(omclm_BigIntMod(x, y, r), 0);
            ASSERT_TRUE(wellFormed(r));
            ASSERT_EQ(r.value(), wantR);
            // This comes last in the block because it destroys x, which the call before still
            // needed as the dividend.
            ASSERT_EQ(omclm_BigIntMod(x, y, x), 0);
            ASSERT_EQ(x.value(), wantR) << "mod in place";
        }
    }
}

TEST(GmpDifferential, ModularExponentiationAcrossTheMontgomeryBorders)
{
    Rng rng(0xE4B);
    struct Modulus {
        const char* name;
        uint32_t digits;
        bool odd;
    };
    const Modulus moduli[] = {{"one digit odd", 1, true},   {"1024-bit odd", 16, true}, {"1024-bit even", 16, false},
                              {"17 digits odd", 17, true}, {"3 digits even", 3, false}};
    // Highest bit index of the exponent: both sides of 20 and of 1536.
    const uint32_t highestBits[] = {1, 2, 18, 19, 20, 95, 96, 159, 160, 383, 384, 1535, 1536, 1537};
    for (const Modulus& modulus : moduli) {
        // The parity is then forced through the lowest bit. ~mpz_class(1) is -2, in two's
        // complement all ones but the last bit, so the AND clears that bit and keeps the rest of
        // the number.
        mpz_class m = rng.magnitude(modulus.digits);
        if (modulus.odd)
            m |= 1;
        else
            m &= ~mpz_class(1);
        for (uint32_t h : highestBits) {
            // Sets bit h and fills the bits below at random, so the highest set bit is exactly h:
            // for h = 20 the exponent lies between 2^20 and 2^21 - 1. (h + 64) / 64 digits hold at
            // least h + 1 bits, enough for the random part.
            const mpz_class e = rng.magnitude((h + 64) / 64) % (mpz_class(1) << h) + (mpz_class(1) << h);
            // In about one case of three the base is at least m and has to be reduced by the
            // library. In the others it is already below m.
            const mpz_class g = rng.below(3) == 0 ? mpz_class(m + rng.magnitude(2)) : mpz_class(rng.magnitude(modulus.digits) % m);
            mpz_class want;
            mpz_powm(want.get_mpz_t(), g.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
            Big bg(g), be(e), bm(m), r;
            ASSERT_EQ(omclm_BigIntModExp(bg, be, bm, r), 0) << modulus.name << " h=" << h;
            ASSERT_TRUE(wellFormed(r));
            EXPECT_EQ(r.value(), want) << modulus.name << " h=" << h;
            // The base is overwritten here, so this call must follow the one with r apart.
            ASSERT_EQ(omclm_BigIntModExp(bg, be, bm, bg), 0) << "result in the base";
            EXPECT_EQ(bg.value(), want) << modulus.name << " h=" << h << " in place";

            for (uint32_t base : {2u, 3u, 65537u, 0xFFFFFFFFu}) {
                mpz_class wantWord;
                mpz_powm(wantWord.get_mpz_t(), mpz_class(base).get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
                // r still holds the previous result, so a word-sized base must also replace an old
                // value completely.
                ASSERT_EQ(omclm_BigIntModExpUInt(base, be, bm, r), 0);
                ASSERT_TRUE(wellFormed(r));
                EXPECT_EQ(r.value(), wantWord) << modulus.name << " h=" << h << " base " << base;
            }
        }
    }
}

// Montgomery and division side by side: random odd moduli of every length
// class, exponents of every window class (and as long as the modulus), in
// each form of the kernels, against each other and against GMP.
TEST(GmpDifferential, MontgomeryAgreesWithDivisionAcrossLengths)
{
    struct Row {
        const char* name;
        bool portable;
    };
    for (const Row form : {Row{"native", false}, Row{"portable", true}}) {
        CodeForm codeForm(form.portable);
        // Seeded again in each pass, so the native and the portable form get the same moduli,
        // bases and exponents. A failure in one of them can then be compared with the other.
        Rng rng(0x30D1);
        for (uint32_t digits : {1u, 2u, 3u, 8u, 16u, 17u, 32u, 33u}) {
            // The lowest bit makes the modulus odd, which Montgomery reduction requires, as it
            // needs an inverse of the modulus modulo a power of two. The top bit makes it exactly
            // 64 * digits bits long.
            const mpz_class m = rng.magnitude(digits) | 1 | (mpz_class(1) << (64 * digits - 1));
            // Highest bit index by window class: 1 bit, below 20, 20 to 159,
            // 160 to 383, 384 and up, and the modulus's own length.
            for (uint32_t h : {1u, 16u, 19u, 20u, 100u, 159u, 160u, 383u, 384u, 64 * digits - 1}) {
                // h is also handed to the functions below, so e must have its highest bit exactly
                // there. The construction sets bit h and keeps the random part under it.
                const mpz_class e = rng.magnitude((h + 64) / 64) % (mpz_class(1) << h) + (mpz_class(1) << h);
                const mpz_class g = rng.magnitude(digits) % m;
                mpz_class want;
                mpz_powm(want.get_mpz_t(), g.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
                Big bg(g), be(e), bm(m), montgomery, division;
                ASSERT_EQ(clmMontgomeryModExp(bg, be, bm, montgomery, h), 0);
                ASSERT_EQ(clmDivisionModExp(bg, be, bm, division, h), 0);
                ASSERT_TRUE(wellFormed(montgomery));
                // The two comparisons together show which side is wrong. If Montgomery equals GMP
                // but not the division, the division is at fault; if the two agree and GMP
                // differs, they share the error.
                EXPECT_EQ(montgomery.value(), division.value()) << form.name << " " << digits << " digits, h=" << h;
                EXPECT_EQ(montgomery.value(), want) << form.name << " " << digits << " digits, h=" << h;

                Big wordMontgomery, wordDivision;
                ASSERT_EQ(clmMontModExpUInt(2, be, bm, wordMontgomery, h), 0);
                ASSERT_EQ(clmDivisionModExpUInt(2, be, bm, wordDivision, h), 0);
                // want is reused for base 2, so the comparisons with the general base have to come
                // before this line.
                mpz_powm(want.get_mpz_t(), mpz_class(2).get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
                EXPECT_EQ(wordMontgomery.value(), wordDivision.value()) << form.name << " base 2, h=" << h;
                EXPECT_EQ(wordMontgomery.value(), want) << form.name << " base 2, h=" << h;
            }
        }
    }
}

TEST(GmpDifferential, InverseAndGcd)
{
    Rng rng(0x1A7);
    int inverses = 0, refusals = 0;
    for (int i = 0; i < 1000; ++i) {
        mpz_class n = abs(rng.signedValue(6));
        if (n < 2)
            n = 2 + rng.below(1000);
        // Every fourth modulus is a multiple of 6. A random x then shares a factor 2 or 3 with it
        // in two cases of three, which keeps the refusal branch busy.
        if (i % 4 == 0)
            n *= 6; // many without an inverse
        const mpz_class x = rng.signedValue(7);
        Big bx(x), bn(n), r;
        mpz_class want;
        const bool exists = mpz_invert(want.get_mpz_t(), x.get_mpz_t(), n.get_mpz_t()) != 0;
        const int result = omclm_BigIntInvMod(bx, bn, r);
        // Checked before the return code, because a refused inverse also leaves a number in r: the
        // gcd.
        ASSERT_TRUE(wellFormed(r));
        if (exists && n != 1) {
            ++inverses;
            ASSERT_EQ(result, 0) << "x=" << x.get_str(16) << " n=" << n.get_str(16);
            EXPECT_EQ(r.value(), want);
        } else {
            ++refusals;
            ASSERT_EQ(result, 3004) << "x=" << x.get_str(16) << " n=" << n.get_str(16);
            // x may be negative or longer than n, so it is reduced first. For x = -4 and n = 6 the
            // reduced value is 2 and the gcd is 2. If x is a multiple of n it reduces to 0, and
            // the gcd is n itself.
            mpz_class reduced = euclideanRemainder(x, n), gcd;
            mpz_gcd(gcd.get_mpz_t(), reduced.get_mpz_t(), n.get_mpz_t());
            EXPECT_EQ(r.value(), gcd) << "the result holds the gcd";
        }

        // The shifts, up to 139 bits each, put different powers of two into a and b, some past
        // whole digits: 130 bits are two digits and two bits. The gcd keeps the smaller power, as
        // in 4 for 12 and 40.
        const mpz_class a = rng.signedValue(6) << static_cast<unsigned>(rng.below(140));
        const mpz_class b = rng.signedValue(6) << static_cast<unsigned>(rng.below(140));
        if (a == 0 && b == 0)
            continue;
        mpz_class gcd;
        mpz_gcd(gcd.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        Big ba(a), bb(b), g;
        ASSERT_EQ(omclm_BigIntGCD(ba, bb, g), 0);
        ASSERT_TRUE(wellFormed(g));
        EXPECT_EQ(g.value(), gcd) << "a=" << a.get_str(16) << " b=" << b.get_str(16);
        ASSERT_EQ(omclm_BigIntGCD(ba, bb, ba), 0);
        EXPECT_EQ(ba.value(), gcd) << "in place";
    }
    // Both branches must have been taken often. Otherwise a change in the generator could leave
    // one of them untested while the test still passed.
    EXPECT_GT(inverses, 100);
    EXPECT_GT(refusals, 100);
}

// Inverses of numbers of RSA length, where the inverse runs on the leading
// bits (and on whole-number steps where those cannot tell the quotient):
// runs of quotient 1 (neighbouring Fibonacci numbers), a huge first
// quotient, the neighbours of n and of powers of two, random values, and
// values sharing a factor with n.
TEST(GmpDifferential, InversesOfLongNumbers)
{
    Rng rng(0x1E4);
    mpz_class fibPrevious, fib;
    // Sets fib to the number with index 2950 and fibPrevious to the one before it. Neighbours have
    // gcd 1, so an inverse exists both ways round. In the reversed row x is larger than n and
    // first reduces to the Fibonacci number before n.
    mpz_fib2_ui(fib.get_mpz_t(), fibPrevious.get_mpz_t(), 2950); // about 2048 bits
    struct Row {
        std::string name;
        mpz_class x, n;
    };
    std::vector<Row> rows = {{"Fibonacci neighbours", fibPrevious, fib}, {"Fibonacci reversed", fib, fibPrevious}};
    for (uint32_t digits : {16u, 32u, 64u}) {
        const mpz_class n = rng.magnitude(digits) | 1 | (mpz_class(1) << (64 * digits - 1));
        const std::string size = std::to_string(64 * digits) + " bits: ";
        // n - 1 is its own inverse, because (n - 1)^2 = n^2 - 2n + 1 leaves 1.
        rows.push_back({size + "n - 1", n - 1, n});
        // The divisor has 71 bits, so for a modulus of 1024 bits the first quotient is near 2^953,
        // far more than one digit can hold.
        rows.push_back({size + "a huge first quotient", (mpz_class(1) << 70) + 1, n});
        rows.push_back({size + "2^k - 1", (mpz_class(1) << (64 * digits - 3)) - 1, n});
        rows.push_back({size + "above n", n * 3 + 2, n});
        // Both numbers are multiples of 3, so the gcd is at least 3 and the inverse must be
        // refused with 3004.
        rows.push_back({size + "a shared factor", 3 * rng.magnitude(digits - 1), 3 * n});
        for (int i = 0; i < 8; ++i)
            rows.push_back({size + "random " + std::to_string(i), rng.magnitude(digits), n});
    }
    for (const Row& row : rows) {
        Big bx(row.x), bn(row.n), r;
        mpz_class want, gcd;
        // Without an inverse mpz_invert leaves want undefined, so it is read only where exists is
        // true. The gcd is computed separately for the other branch.
        const bool exists = mpz_invert(want.get_mpz_t(), row.x.get_mpz_t(), row.n.get_mpz_t()) != 0;
        mpz_gcd(gcd.get_mpz_t(), row.x.get_mpz_t(), row.n.get_mpz_t());
        const int result = omclm_BigIntInvMod(bx, bn, r);
        ASSERT_TRUE(wellFormed(r)) << row.name;
        if (exists) {
            ASSERT_EQ(result, 0) << row.name;
            EXPECT_EQ(r.value(), want) << row.name;
        } else {
            ASSERT_EQ(result, 3004) << row.name;
            EXPECT_EQ(r.value(), gcd) << row.name;
        }
    }
}

std::vector<uint8_t> magnitudeBytes(const mpz_class& v, bool littleEndian)
{
    // The length in base 256 is the number of bytes needed. For zero it is 1, but mpz_export
    // writes nothing and reports a count of 0, so the vector becomes empty and the single zero
    // byte is added by hand.
    std::vector<uint8_t> bytes((mpz_sizeinbase(v.get_mpz_t(), 256)), 0);
    size_t count = 0;
    mpz_export(bytes.data(), &count, littleEndian ? -1 : 1, 1, 0, 0, v.get_mpz_t());
    bytes.resize(count);
    if (bytes.empty())
        bytes.push_back(0);
    return bytes;
}

// Two's complement in the fewest bytes that keep the sign.
std::vector<uint8_t> twosComplement(const mpz_class& v)
{
    size_t p = 1;
    // p bytes hold values from -2^(8p - 1) to 2^(8p - 1) - 1. So 127 and -128 fit in one byte,
    // while 128 and -129 need two.
    while (!(v >= -(mpz_class(1) << (8 * p - 1)) && v < (mpz_class(1) << (8 * p - 1))))
        ++p;
    // A negative number is stored as its value plus 2^(8p). For -129 and p = 2 that is 65536 - 129
    // = 65407, the bytes FF 7F.
    mpz_class u = v;
    if (u < 0)
        u += mpz_class(1) << (8 * p);
    std::vector<uint8_t> bytes(p, 0);
    size_t count = 0;
    std::vector<uint8_t> raw(p + 1, 0);
    mpz_export(raw.data(), &count, 1, 1, 0, 0, u.get_mpz_t());
    // The export leaves out leading zeros, so the bytes are moved to the right end of a zeroed
    // buffer. 128 exports as the one byte 80 and becomes 00 80; zero exports nothing and stays 00.
    std::copy(raw.begin(), raw.begin() + count, bytes.begin() + (p - count));
    return bytes;
}

TEST(GmpDifferential, ByteAndTextConversions)
{
    Rng rng(0xC0DE);
    for (int i = 0; i < 600; ++i) {
        const mpz_class v = rng.signedValue(5);
        const mpz_class magnitude = abs(v);
        Big n(v);
        for (int littleEndian : {0, 1}) {
            const std::vector<uint8_t> want = magnitudeBytes(magnitude, littleEndian);
            std::vector<uint8_t> out(want.size());
            uint32_t size = static_cast<uint32_t>(out.size());
            int sign = -1;
            // The buffer receives the magnitude and the sign comes back apart, 1 for negative and
            // 0 for zero as well as for positive numbers. The way back needs the sign as an
            // argument, or -5 would return as 5.
            ASSERT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, &sign, littleEndian, 0, 0), 0);
            EXPECT_EQ(out, want);
            EXPECT_EQ(sign, v < 0 ? 1 : 0);
            Big back;
            ASSERT_EQ(omclm_BigIntFromBuffer(back, out.data(), &size, v < 0, littleEndian, 0), 0);
            ASSERT_TRUE(wellFormed(back));
            EXPECT_EQ(back.value(), v);
        }

        const std::vector<uint8_t> twos = twosComplement(v);
        uint32_t size = 0;
        // A null buffer asks for the size with 1070, and the same variable then tells the export
        // how much room there is. Here the sign is within the bytes, so the import takes none.
        ASSERT_EQ(omclm_BigIntExport(n, nullptr, &size, 0, 0), 1070);
        ASSERT_EQ(size, twos.size()) << v.get_str(16);
        EXPECT_EQ(omclm_BigIntGetBufferSize(n, 0, 1), twos.size());
        std::vector<uint8_t> out(size);
        ASSERT_EQ(omclm_BigIntExport(n, out.data(), &size, 0, 0), 0);
        EXPECT_EQ(out, twos) << v.get_str(16);
        Big back;
        ASSERT_EQ(omclm_BigIntImport(back, out.data(), &size, 0, 0), 0);
        EXPECT_EQ(back.value(), v);

        for (int radix : {10, 16}) {
            const std::string text = v.get_str(radix);
            Big parsed;
            int consumed = -1;
            ASSERT_EQ(omclm_BigIntStringIn(parsed, text.data(), static_cast<uint32_t>(text.size()), radix, &consumed),
                      0)
                << text;
            EXPECT_EQ(parsed.value(), v) << text;
            // The count of consumed characters includes the minus sign.
            EXPECT_EQ(consumed, static_cast<int>(text.size()));
        }
        // With radix 0 the prefix decides the base. The sign has to stand before it, as in -0x1f
        // for -31, so the digits are taken from the absolute value.
        const std::string detected = (v < 0 ? "-0x" : "0x") + mpz_class(abs(v)).get_str(16);
        Big parsed;
        ASSERT_EQ(omclm_BigIntStringIn(parsed, detected.data(), static_cast<uint32_t>(detected.size()), 0, nullptr), 0);
        EXPECT_EQ(parsed.value(), v) << detected;
    }
}

TEST(GmpDifferential, ShiftsAndPowerOfTwoRemainders)
{
    Rng rng(0x5A1F7);
    for (int i = 0; i < 1500; ++i) {
        const mpz_class v = rng.signedValue(5);
        const uint32_t k = static_cast<uint32_t>(rng.below(400));
        mpz_class left = v << k, right, low;
        // The two operations round differently for negative numbers. The right shift truncates
        // towards zero, so -5 >> 1 is -2, while the remainder is never negative, so -5 mod 4 is 3.
        mpz_tdiv_q_2exp(right.get_mpz_t(), v.get_mpz_t(), k);
        mpz_fdiv_r_2exp(low.get_mpz_t(), v.get_mpz_t(), k);
        Big n(v), r;
        ASSERT_EQ(omclm_BigIntSHL(n, k, r), 0);
        ASSERT_TRUE(wellFormed(r));
        EXPECT_EQ(r.value(), left);
        ASSERT_EQ(omclm_BigIntSHR(n, k, r), 0);
        ASSERT_TRUE(wellFormed(r));
        EXPECT_EQ(r.value(), right) << v.get_str(16) << " >> " << k;
        ASSERT_EQ(omclm_BigIntModPowerOfTwo(n, k, r), 0);
        ASSERT_TRUE(wellFormed(r));
        EXPECT_EQ(r.value(), low) << v.get_str(16) << " mod 2^" << k;
        // Going left and then right by k gives the number back exactly, since the k bits dropped
        // are the zeros just shifted in. The other order would lose the low bits.
        Big inPlace(v);
        ASSERT_EQ(omclm_BigIntSHL(inPlace, k, inPlace), 0);
        ASSERT_EQ(omclm_BigIntSHR(inPlace, k, inPlace), 0);
        EXPECT_EQ(inPlace.value(), v) << "left then right in place";

        // The lowest bit keeps the divisor from being 0. The remainder again follows the rule for
        // negative numbers: -5 mod 3 is 1.
        const uint32_t m = static_cast<uint32_t>(rng.digit()) | 1;
        uint32_t remainder = 0;
        ASSERT_EQ(omclm_BigIntModUInt(n, m, &remainder), 0);
        EXPECT_EQ(remainder, mpz_fdiv_ui(v.get_mpz_t(), m));
        EXPECT_EQ(n.value(), v) << "with an out pointer the number stays";
    }
}

} // namespace
