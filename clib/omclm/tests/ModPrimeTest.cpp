// Modular arithmetic edge cases, the primality test's rules, random numbers
// and primes (checked by GMP's mpz_probab_prime_p) and the progress
// callback's cancel.
#include "clib/omclm/frame/clmRandom.h"
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/OmclmTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace omclmtest;

namespace {

TEST(ModularArithmetic, InverseGcdAndSmallRemainders)
{
    struct Inverse {
        long x, n;
        int expected;
        long r;
    };
    // 3 * 5 = 15 is 1 modulo 7, and -3 counts as 4, with 4 * 2 = 8. Code 3004 means that no
    // inverse exists, and r then holds the common divisor: 3 for 6 and 9, 7 for 0 and 7. A modulus
    // of 1 or below 0 gives 1015, and 0 gives 3001.
    const Inverse inverses[] = {{3, 7, 0, 5},      {6, 9, 3004, 3}, {0, 7, 3004, 7}, {14, 7, 3004, 7},
                                {-3, 7, 0, 2},     {1, 2, 0, 1},    {10, 1, 1015, 0}, {3, -7, 1015, 0},
                                {3, 0, 3001, 0}};
    for (const Inverse& row : inverses) {
        // r starts at 99, which no row expects, so a result left untouched is noticed.
        Big x(mpz_class(row.x)), n(mpz_class(row.n)), r(mpz_class(99));
        EXPECT_EQ(omclm_BigIntInvMod(x, n, r), row.expected) << row.x << "^-1 mod " << row.n;
        // With the other codes the content of r is not part of the check.
        if (row.expected == 0 || row.expected == 3004) {
            EXPECT_EQ(r.value(), row.r) << row.x << "^-1 mod " << row.n;
        }
    }

    struct Gcd {
        mpz_class a, b;
        int expected;
        mpz_class g;
    };
    // Two zeros are refused, and signs do not affect the result. In the third row 2^65 * 3 divides
    // both numbers, leaving 32 and 3. In the last, 2^200 + 1 leaves 2 modulo 2^100 + 1, which is
    // odd, so the divisor is 1.
    const Gcd gcds[] = {
        {0, 0, 1015, 0},
        {0, -12, 0, 12},
        {(mpz_class(1) << 70) * 3, (mpz_class(1) << 65) * 9, 0, (mpz_class(1) << 65) * 3},
        {-84, 36, 0, 12},
        {(mpz_class(1) << 200) + 1, (mpz_class(1) << 100) + 1, 0, 1},
    };
    for (const Gcd& row : gcds) {
        Big a(row.a), b(row.b), r;
        ASSERT_EQ(omclm_BigIntGCD(a, b, r), row.expected) << row.a.get_str() << ", " << row.b.get_str();
        if (row.expected == 0) {
            EXPECT_EQ(r.value(), row.g) << row.a.get_str() << ", " << row.b.get_str();
        }
    }

    Big minusSeven(mpz_class(-7));
    uint32_t remainder = 0;
    // The remainder is never negative: -7 = -3 * 3 + 2 gives 2, where C++ would give -1. With an
    // out pointer the number itself keeps its value.
    ASSERT_EQ(omclm_BigIntModUInt(minusSeven, 3, &remainder), 0);
    EXPECT_EQ(remainder, 2u);
    EXPECT_EQ(minusSeven.value(), -7);
    ASSERT_EQ(omclm_BigIntModUInt(minusSeven, 3, nullptr), 0);
    EXPECT_EQ(minusSeven.value(), 2) << "without an out pointer the number becomes the remainder";
    Big longValue(-((mpz_class(1) << 200) + 5));
    ASSERT_EQ(omclm_BigIntModUInt(longValue, 1000, nullptr), 0);
    EXPECT_TRUE(wellFormed(longValue));
    mpz_class want;
    // mpz_fdiv_r_ui rounds the quotient down, so it follows the same rule for negative numbers.
    mpz_fdiv_r_ui(want.get_mpz_t(), mpz_class(-((mpz_class(1) << 200) + 5)).get_mpz_t(), 1000);
    EXPECT_EQ(longValue.value(), want);
    EXPECT_EQ(omclm_BigIntModUInt(longValue, 0, &remainder), 3001);

    Big minusOne(mpz_class(-1)), r;
    // -1 modulo 2^8 is 255, and modulo 2^0 everything is 0.
    ASSERT_EQ(omclm_BigIntModPowerOfTwo(minusOne, 8, r), 0);
    EXPECT_EQ(r.value(), 255);
    ASSERT_EQ(omclm_BigIntModPowerOfTwo(minusOne, 0, r), 0);
    EXPECT_EQ(r.value(), 0);

    Big a(mpz_class(5)), b(mpz_class(6)), m(mpz_class(7));
    EXPECT_EQ(omclm_BigIntModMul(a, b, m, m), 1015) << "the result must not be the modulus";
    // The result may be one of the factors: 5 * 6 = 30 leaves 2 modulo 7, written over a.
    ASSERT_EQ(omclm_BigIntModMul(a, b, m, a), 0);
    EXPECT_EQ(a.value(), 2);
}

TEST(ModularArithmetic, ExponentiationEdges)
{
    struct Row {
        const char* name;
        long g, e, m;
        int expected;
        long r;
    };
    // 0^0 and negative operands are refused. Modulo 1 the result is 0. The larger cases reduce as
    // 10^2 = 100 = 14 * 7 + 2 and 3^5 = 243 = 30 * 8 + 3.
    const Row rows[] = {
        {"e = 0", 5, 0, 7, 0, 1},          {"0^0", 0, 0, 7, 1015, 0},       {"m = 1", 5, 3, 1, 0, 0},
        {"negative g", -2, 3, 7, 1015, 0}, {"negative e", 2, -3, 7, 1015, 0}, {"m = 0", 2, 3, 0, 3001, 0},
        {"g = 0", 0, 5, 7, 0, 0},          {"g = 1", 1, 99, 7, 0, 1},       {"e = 1, g > m", 10, 1, 7, 0, 3},
        {"e = 2", 10, 2, 7, 0, 2},         {"even m", 3, 5, 8, 0, 3},
    };
    for (const Row& row : rows) {
        Big g(mpz_class(row.g)), e(mpz_class(row.e)), m(mpz_class(row.m)), r;
        ASSERT_EQ(omclm_BigIntModExp(g, e, m, r), row.expected) << row.name;
        if (row.expected == 0) {
            EXPECT_EQ(r.value(), row.r) << row.name;
        }
    }

    // The word base against the general one, Montgomery and binary paths.
    Rng rng(23);
    for (bool odd : {true, false}) {
        mpz_class m = rng.magnitude(16);
        // Montgomery multiplication needs an odd modulus, so the lowest bit decides which path is
        // taken.
        m = odd ? mpz_class(m | 1) : mpz_class(m & ~mpz_class(1));
        // Bit 1023 is set so that the exponent has its full length of 1024 bits.
        const mpz_class e = rng.magnitude(16) | (mpz_class(1) << 1023);
        Big bm(m), be(e), two(mpz_class(2)), general, word;
        ASSERT_EQ(omclm_BigIntModExp(two, be, bm, general), 0);
        ASSERT_EQ(omclm_BigIntModExpUInt(2, be, bm, word), 0);
        EXPECT_EQ(word.value(), general.value()) << (odd ? "odd" : "even");
        mpz_class want;
        mpz_powm(want.get_mpz_t(), mpz_class(2).get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
        EXPECT_EQ(word.value(), want);
    }
    Big e(mpz_class(5)), m(mpz_class(7)), r;
    // The word version refuses 0^0 as the general one does.
    EXPECT_EQ(omclm_BigIntModExpUInt(0, Big(mpz_class(0)), m, r), 1015);
    ASSERT_EQ(omclm_BigIntModExpUInt(9, Big(mpz_class(1)), m, r), 0);
    EXPECT_EQ(r.value(), 2) << "e = 1 reduces a one-digit modulus";
}

TEST(Primality, TheRulesAndTheKnownComposites)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    RandomSourceScope random(29);
    struct Row {
        long n;
        int safe;
        int isPrime;
    };
    // With safe set, (n - 1) / 2 must be prime as well: 23 passes through 11, while 13 fails
    // through 6 and 31 through 15. 561 and 41041 are Carmichael numbers, which pass the Fermat
    // test for every base that shares no factor with them. 2047 = 23 * 89 is a strong pseudoprime
    // to base 2.
    const Row rows[] = {
        {2, 0, 1},     {2, 1, 0},     {3, 0, 1},    {3, 1, 0},    {5, 0, 1},    {5, 1, 1},    {7, 1, 1},
        {13, 0, 1},    {13, 1, 0},    {53, 0, 1},   {1, 0, 0},    {0, 0, 0},    {4, 0, 0},    {2047, 0, 0},
        {7957, 0, 0},  {561, 0, 0},   {41041, 0, 0}, {23, 1, 1},  {47, 1, 1},   {59, 1, 1},   {31, 1, 0},
        {61, 0, 1},    {8191, 0, 1},  {65537, 0, 1}, {65537, 1, 0}, {83, 1, 1}, {2039, 1, 1}, {2041, 1, 0},
    };
    for (const Row& row : rows) {
        Big n(mpz_class(row.n));
        // -1 is neither answer, so a call that leaves the flag alone fails the comparison.
        int isPrime = -1;
        ASSERT_EQ(omclm_BigIntIsPrime(n, &isPrime, row.safe, 0, nullptr, nullptr), 0) << row.n;
        EXPECT_EQ(isPrime, row.isPrime) << row.n << (row.safe ? " safe" : "");
    }
    Big negative(mpz_class(-7));
    int isPrime = -1;
    EXPECT_EQ(omclm_BigIntIsPrime(negative, &isPrime, 0, 0, nullptr, nullptr), 1015);

    // 7957 = 73 * 109 passes the trial division and the base-2 Fermat test:
    // only the Miller-Rabin rounds, which draw witnesses, reject it.
    const uint64_t before = random.bytesServed();
    Big pseudoprime(mpz_class(7957));
    ASSERT_EQ(omclm_BigIntIsPrime(pseudoprime, &isPrime, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(isPrime, 0);
    // More bytes served means that witnesses were drawn, so the number did get as far as the
    // Miller-Rabin rounds.
    EXPECT_GT(random.bytesServed(), before);
    mpz_class fermat;
    mpz_powm(fermat.get_mpz_t(), mpz_class(2).get_mpz_t(), mpz_class(7956).get_mpz_t(), mpz_class(7957).get_mpz_t());
    EXPECT_EQ(fermat, 1) << "7957 is a base-2 pseudoprime";
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

TEST(Primality, RandomPrimesPassGmp)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    {
        RandomSourceScope random(31);
        for (uint32_t bits : {2u, 3u, 17u, 64u, 65u, 256u, 512u, 1024u}) {
            Big p;
            ASSERT_EQ(omclm_BigIntGetRandomPrime(p, bits, 1, 0, 0, nullptr, nullptr, nullptr), 0) << bits;
            EXPECT_TRUE(wellFormed(p));
            // The prime must have exactly the requested number of bits, not merely fit in them.
            EXPECT_EQ(mpz_sizeinbase(p.value().get_mpz_t(), 2), bits);
            // mpz_probab_prime_p returns 0 for a composite, 1 for a probable prime and 2 for a
            // certain one, so 1 or more passes.
            EXPECT_GE(mpz_probab_prime_p(p.value().get_mpz_t(), 30), 1) << bits << " bits: " << p.value().get_str(16);
        }
        // 3 bits is the smallest size that has safe primes, 5 and 7.
        for (uint32_t bits : {3u, 16u, 64u, 128u}) {
            Big p;
            ASSERT_EQ(omclm_BigIntGetRandomPrime(p, bits, 1, 1, 0, nullptr, nullptr, nullptr), 0) << bits;
            const mpz_class q = (p.value() - 1) / 2;
            EXPECT_GE(mpz_probab_prime_p(p.value().get_mpz_t(), 30), 1) << "safe " << bits;
            EXPECT_GE(mpz_probab_prime_p(q.get_mpz_t(), 30), 1) << "(p - 1) / 2, " << bits;
        }
        Big p;
        // The only 2-bit primes are 2 and 3, and neither is safe, since (3 - 1) / 2 is 1. A single
        // bit holds no prime at all. Both requests are refused; a search would not end.
        EXPECT_EQ(omclm_BigIntGetRandomPrime(p, 2, 1, 1, 0, nullptr, nullptr, nullptr), 1015);
        EXPECT_EQ(omclm_BigIntGetRandomPrime(p, 1, 1, 0, 0, nullptr, nullptr, nullptr), 1015);
    }
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// Record of one run of the callback. random must be set before the run, because the first call
// reads its byte counter.
struct CallbackLog {
    std::vector<int> stages;
    uint64_t bytesAtFirstCall = 0;
    const RandomSourceScope* random = nullptr;
};

int cancelAtOnce(int stage, void* user)
{
    auto* log = static_cast<CallbackLog*>(user);
    // The counter is read only while stages is still empty, which fixes how much randomness was
    // used before the first call.
    if (log->stages.empty())
        log->bytesAtFirstCall = log->random->bytesServed();
    log->stages.push_back(stage);
    // Returning 0 asks for the cancel, which the callers below see as code 1030.
    return 0;
}

TEST(Primality, ACancellingCallbackEndsTheWorkAtItsFirstCall)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    {
        RandomSourceScope random(37);
        // A 1024-bit prime: the rounds call back before round 5 (every
        // 80 / 4^2 rounds), after five 4-byte witnesses.
        mpz_class prime;
        Rng rng(41);
        // The starting number has bit 1023 set, which gives the prime its 1024 bits. It comes from
        // Rng and GMP, so it takes nothing from the counted random source.
        mpz_nextprime(prime.get_mpz_t(), mpz_class(rng.magnitude(16) | (mpz_class(1) << 1023)).get_mpz_t());
        Big n(prime);
        CallbackLog log;
        log.random = &random;
        int isPrime = -1;
        EXPECT_EQ(omclm_BigIntIsPrime(n, &isPrime, 0, 0, cancelAtOnce, &log), 1030);
        EXPECT_EQ(isPrime, 0);
        // A single entry shows that there was no further call after the cancel.
        EXPECT_EQ(log.stages, std::vector<int>{1});
        // The scope is new and nothing was drawn before the test, so the counter itself is the
        // number of witness bytes, 20.
        EXPECT_EQ(log.bytesAtFirstCall, 5u * 4u);

        // A 2048-bit search calls back between candidates every 600 / 16^2
        // candidates: before the third, after two 256-byte candidates.
        CallbackLog search;
        search.random = &random;
        // The same source has already served the witnesses above, so the search is measured from
        // here. In whole numbers 600 / 256 is 2, which gives 512 bytes.
        const uint64_t before = random.bytesServed();
        Big p;
        EXPECT_EQ(omclm_BigIntGetRandomPrime(p, 2048, 1, 0, 0, cancelAtOnce, &search, nullptr), 1030);
        ASSERT_EQ(search.stages.size(), 1u);
        EXPECT_EQ(search.stages[0], 6);
        EXPECT_EQ(search.bytesAtFirstCall - before, 2u * 256u);
    }
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

TEST(RandomNumbers, BitsTopAndTheGeneratorAnswers)
{
    Big n;
    ASSERT_EQ(omclm_InitializeModule(0, 1), 0);
    EXPECT_EQ(omclm_BigIntGetRandom(n, 8, 0, 0, nullptr), 1011) << "no generator without self-tests";
    ASSERT_EQ(omclm_CleanupAtExit(), 0);
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    {
        RandomSourceScope random(43);
        // One bit with the top bit forced leaves 1 as the only possible value.
        ASSERT_EQ(omclm_BigIntGetRandom(n, 1, 1, 0, nullptr), 0);
        EXPECT_EQ(n.value(), 1);
        // 65 bits need a second digit that holds only the top bit. Bit indexes start at 0, so the
        // highest is 64.
        ASSERT_EQ(omclm_BigIntGetRandom(n, 65, 1, 0, nullptr), 0);
        EXPECT_EQ(n.get()->length, 2u);
        uint32_t index = 0;
        ASSERT_EQ(omclm_BigIntHighestBitIndex(n, &index), 0);
        EXPECT_EQ(index, 64u);
        EXPECT_EQ(omclm_BigIntGetRandom(n, 0, 0, 0, nullptr), 1015);
        for (int i = 0; i < 50; ++i) {
            // Without a forced top bit the value may be shorter than 100 bits, so the length has
            // to be trimmed for the number to stay well formed.
            ASSERT_EQ(omclm_BigIntGetRandom(n, 100, 0, 0, nullptr), 0);
            EXPECT_TRUE(wellFormed(n));
            EXPECT_LT(n.value(), mpz_class(1) << 100);
        }
    }
    {
        // newBlock reverses the generated bytes end to end.
        Big plain, reversed;
        {
            // Both scopes use seed 47, so the two calls receive the same bytes and differ only in
            // newBlock.
            RandomSourceScope random(47);
            ASSERT_EQ(omclm_BigIntGetRandom(plain, 128, 0, 0, nullptr), 0);
        }
        {
            RandomSourceScope random(47);
            ASSERT_EQ(omclm_BigIntGetRandom(reversed, 128, 0, 1, nullptr), 0);
        }
        std::vector<uint8_t> a(16), b(16);
        uint32_t size = 16;
        // The two exports use opposite settings of the byte-order argument, which undoes the
        // reversal, so the buffers must match. size is passed to both calls and has to be 16 again
        // for the second.
        ASSERT_EQ(omclm_BigIntToBuffer(plain, a.data(), &size, nullptr, 1, 0, 1), 0);
        ASSERT_EQ(omclm_BigIntToBuffer(reversed, b.data(), &size, nullptr, 0, 0, 1), 0);
        EXPECT_EQ(a, b);
    }
    {
        // An unseeded generator's output serves only the self-tests.
        RandomSourceScope unseeded(53, 1012);
        EXPECT_EQ(omclm_BigIntGetRandom(n, 64, 0, 0, nullptr), 1012);
        // Even when the call reports 1012, n must be left as a valid number.
        EXPECT_TRUE(wellFormed(n));
        unsigned char bytes[4];
        EXPECT_EQ(omclm_PrngGetBytes(bytes, 4, 0, nullptr), 1012);
    }
    unsigned char bytes[4];
    // A null buffer and a negative count have codes of their own, checked here while the module is
    // still initialised.
    EXPECT_EQ(omclm_PrngGetBytes(nullptr, 5, 0, nullptr), 1001);
    EXPECT_EQ(omclm_PrngGetBytes(bytes, -1, 0, nullptr), 1002);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
    EXPECT_EQ(omclm_PrngGetBytes(bytes, 0, 0, nullptr), 0) << "0 bytes before any state check";
    // After the cleanup a real request fails with 1017, while the empty one above still succeeds.
    EXPECT_EQ(omclm_PrngGetBytes(bytes, 4, 0, nullptr), 1017);
}

} // namespace
