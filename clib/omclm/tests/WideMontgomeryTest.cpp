// The 52-bit vector Montgomery kernel and its exponentiation, where the
// processor has the instructions: products over edge and random operands
// against GMP, exponentiations against GMP and the portable code, and raw
// powers and signatures of keys made by the openssl CLI in both forms.
#include "clib/omclm/bigint/clmMontgomeryIfma.h"
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/RsaTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <vector>

using namespace omclmtest;

namespace {

using Limbs = std::vector<uint64_t>;

constexpr uint32_t kDigitCounts[] = {16, 24, 32}; // 1024-, 1536- and 2048-bit moduli

Limbs limbsOf(const mpz_class& value, int stride)
{
    Limbs limbs(stride);
    mpz_class rest = value;
    const mpz_class mask = (mpz_class(1) << 52) - 1;
    for (int j = 0; j < stride; ++j) {
        const mpz_class limb = rest & mask;
        limbs[j] = limb.get_ui();
        rest >>= 52;
    }
    EXPECT_EQ(rest, 0) << "the value fits the limbs";
    return limbs;
}

mpz_class valueOfLimbs(const Limbs& limbs)
{
    mpz_class value;
    for (size_t j = limbs.size(); j-- > 0;)
        value = (value << 52) + mpz_class(static_cast<unsigned long>(limbs[j]));
    return value;
}

// Odd moduli of `digits` digits: random, all ones, the lowest with its top
// bit and one whose top digit is 1 (the shortest of that digit count).
std::vector<mpz_class> moduliOf(uint32_t digits, Rng& rng)
{
    const uint32_t bits = 64 * digits;
    return {rng.magnitude(digits) | 1 | (mpz_class(1) << (bits - 1)), (mpz_class(1) << bits) - 1,
            (mpz_class(1) << (bits - 1)) + 1, (rng.magnitude(digits - 1) | 1) + (mpz_class(1) << (bits - 64))};
}

class WideMontgomery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!clmIfmaUsable())
            GTEST_SKIP() << "this processor has no 52-bit vector multiply-add";
    }
};

// a b R^-1 mod m for a and b anywhere below 2m: the result is congruent,
// below 2m and in 52-bit limbs, also when r is one of the operands.
TEST_F(WideMontgomery, ProductsAreCongruentAndBelowTwiceTheModulus)
{
    Rng rng(0x1F3A);
    for (uint32_t digits : kDigitCounts) {
        const int n = clmIfmaLimbs(digits), stride = clmIfmaStride(n);
        ASSERT_GT(n, 0);
        for (const mpz_class& m : moduliOf(digits, rng)) {
            const mpz_class R = mpz_class(1) << (52 * n);
            mpz_class rInverse;
            ASSERT_NE(mpz_invert(rInverse.get_mpz_t(), R.get_mpz_t(), m.get_mpz_t()), 0);
            const mpz_class inverse52 = [&] {
                mpz_class inv, two52 = mpz_class(1) << 52;
                mpz_invert(inv.get_mpz_t(), m.get_mpz_t(), two52.get_mpz_t());
                return mpz_class(two52 - inv);
            }();
            const uint64_t k0 = inverse52.get_ui();
            std::vector<mpz_class> operands = {0, 1, 2, m - 1, m, m + 1, 2 * m - 1};
            for (uint32_t k : {51u, 52u, 64u, 104u, 64 * digits - 1})
                if ((mpz_class(1) << k) < 2 * m)
                    operands.insert(operands.end(), {mpz_class(1) << k, (mpz_class(1) << k) - 1});
            for (int i = 0; i < 12; ++i)
                operands.push_back(rng.magnitude(digits + 1) % (2 * m));
            const Limbs ml = limbsOf(m, stride);
            for (const mpz_class& a : operands) {
                for (const mpz_class& b : operands) {
                    const Limbs al = limbsOf(a, stride), bl = limbsOf(b, stride);
                    Limbs r(stride, 0xEE);
                    clmIfmaMontMul(r.data(), al.data(), bl.data(), ml.data(), k0, n);
                    for (int j = 0; j < stride; ++j)
                        ASSERT_LT(r[j], uint64_t(1) << 52) << "limb " << j;
                    const mpz_class got = valueOfLimbs(r);
                    const mpz_class want = a * b * rInverse % m;
                    ASSERT_LT(got, 2 * m) << digits << " digits, a=" << a.get_str(16) << " b=" << b.get_str(16);
                    ASSERT_EQ(got % m, want) << digits << " digits, a=" << a.get_str(16) << " b=" << b.get_str(16);

                    Limbs inPlace = al;
                    clmIfmaMontMul(inPlace.data(), inPlace.data(), inPlace.data(), ml.data(), k0, n);
                    ASSERT_EQ(valueOfLimbs(inPlace) % m, a * a * rInverse % m) << "squared in place";
                }
            }
        }
    }
}

// The masked read returns exactly the entry asked for, for every index.
TEST_F(WideMontgomery, TableReadReturnsTheEntryAskedFor)
{
    for (uint32_t digits : kDigitCounts) {
        const int n = clmIfmaLimbs(digits), stride = clmIfmaStride(n);
        Limbs table(32 * stride);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = i * 0x9E3779B97F4A7C15ull;
        for (uint64_t index = 0; index < 32; ++index) {
            Limbs out(stride, 0xEE);
            clmIfmaSelect(out.data(), table.data(), 32, index, n);
            EXPECT_EQ(out, Limbs(table.begin() + index * stride, table.begin() + (index + 1) * stride))
                << digits << " digits, entry " << index;
        }
    }
}

// The fixed-window exponentiation against GMP and against the portable
// code through the module's own entry: bases reduced or not and at the
// edges, exponents from the shortest that takes the kernel to longer than
// the modulus, with runs of zero windows and of all ones.
class WideExponentiation : public WideMontgomery, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(WideExponentiation, AgreesWithGmpAndThePortableCode)
{
    Rng rng(0xE4B + GetParam());
    {
        const uint32_t digits = GetParam(), bits = 64 * digits;
        const std::vector<mpz_class> moduli = moduliOf(digits, rng);
        for (size_t mi = 0; mi < moduli.size(); mi += 2) { // random and all ones
            const mpz_class& m = moduli[mi];
            const std::vector<mpz_class> bases = {2, m - 1, m, mpz_class(1) << (bits - 1), rng.magnitude(digits + 2)};
            const std::vector<mpz_class> exponents = {
                mpz_class(1) << 20,                       // the shortest exponent on the kernel
                (mpz_class(1) << (bits - 1)) + 1,         // zero windows all the way down
                (mpz_class(1) << bits) - 1,               // every window all ones
                m - 1,
                rng.magnitude(digits) | (mpz_class(1) << 300),
                rng.magnitude(2 * digits),                // longer than the modulus
            };
            for (const mpz_class& g : bases) {
                for (const mpz_class& e : exponents) {
                    mpz_class want;
                    mpz_powm(want.get_mpz_t(), g.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
                    Big bg(g), be(e), bm(m), wide, native, portable;
                    ASSERT_EQ(clmIfmaModExp(bg, be, bm, wide), 0);
                    ASSERT_TRUE(wellFormed(wide));
                    ASSERT_EQ(omclm_BigIntModExp(bg, be, bm, native), 0);
                    {
                        CodeForm form(true);
                        ASSERT_EQ(omclm_BigIntModExp(bg, be, bm, portable), 0);
                    }
                    const std::string where = std::to_string(bits) + " bits, g=" + g.get_str(16) + " e=" + e.get_str(16);
                    EXPECT_EQ(wide.value(), want) << where;
                    EXPECT_EQ(native.value(), want) << where;
                    EXPECT_EQ(portable.value(), want) << where;
                }
            }
        }
    }
}

// Two exponentiations side by side (the halves of an RSA private
// operation) give what each gives alone: exponents of different lengths
// over two moduli of one length, and pairs the kernel cannot take (an even
// modulus, a short exponent, another length) through the single path.
TEST_P(WideExponentiation, PairsAgreeWithGmp)
{
    Rng rng(0x9A1 + GetParam());
    const uint32_t digits = GetParam();
    const std::vector<mpz_class> moduli = moduliOf(digits, rng);
    const mpz_class m1 = moduli[0], m2 = moduli[3];
    const std::vector<mpz_class> exponents = {mpz_class(1) << 20, rng.magnitude(digits) | 1,
                                              rng.magnitude(digits / 2), (mpz_class(1) << (64 * digits)) - 1};
    struct Row {
        const char* name;
        mpz_class g, e1, m1, e2, m2;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < exponents.size(); ++i)
        rows.push_back({"both on the kernel", rng.magnitude(2 * digits), exponents[i], m1,
                        exponents[(i + 1) % exponents.size()], m2});
    rows.push_back({"m2 even", rng.magnitude(digits), exponents[1], m1, exponents[1], m2 - 1});
    rows.push_back({"e2 short", rng.magnitude(digits), exponents[1], m1, 65537, m2});
    rows.push_back({"m2 longer", rng.magnitude(digits), exponents[1], m1, exponents[1], m2 << 64});
    rows.push_back({"g zero", 0, exponents[1], m1, exponents[1], m2});
    for (const Row& row : rows) {
        mpz_class want1, want2;
        mpz_powm(want1.get_mpz_t(), row.g.get_mpz_t(), row.e1.get_mpz_t(), row.m1.get_mpz_t());
        mpz_powm(want2.get_mpz_t(), row.g.get_mpz_t(), row.e2.get_mpz_t(), row.m2.get_mpz_t());
        Big g(row.g), e1(row.e1), bm1(row.m1), e2(row.e2), bm2(row.m2), r1, r2;
        ASSERT_EQ(clmBigIntModExpPair(g, e1, bm1, r1, e2, bm2, r2), 0) << row.name;
        ASSERT_TRUE(wellFormed(r1));
        ASSERT_TRUE(wellFormed(r2));
        EXPECT_EQ(r1.value(), want1) << row.name;
        EXPECT_EQ(r2.value(), want2) << row.name;
    }
    Big g(mpz_class(5)), e(mpz_class(-3)), m(m1), r1, r2;
    EXPECT_EQ(clmBigIntModExpPair(g, e, m, r1, e, m, r2), 1015) << "a negative exponent is refused as alone";
}

INSTANTIATE_TEST_SUITE_P(ModulusDigits, WideExponentiation, ::testing::ValuesIn(kDigitCounts),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::to_string(64 * info.param) + "_bits";
                         });

// Keys made by openssl: its raw private power x^d mod n must be what the
// module computes for x^d mod n and x^dP mod p, x^dQ mod q (the CRT halves
// the kernel takes), and its deterministic PKCS#1 v1.5 signature must be
// the module's byte for byte, in both forms of the code.
class WideRsaWithOpenssl : public ModuleTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(WideRsaWithOpenssl, RawPowersAndSignaturesAreOpensslsInBothForms)
{
    testsupport::TempDir dir;
    const OpensslRsaKey key = makeOpensslRsaKey(dir, GetParam(), 65537);
    const RsaNumbers& numbers = key.numbers;
    Bytes x(numbers.n.size());
    Rng rng(GetParam());
    for (auto& byte : x)
        byte = static_cast<uint8_t>(rng.next());
    x[0] = static_cast<uint8_t>(numbers.n[0] - 1);
    ASSERT_TRUE(testsupport::writeFile(dir.file("x.bin"), std::string(x.begin(), x.end())));
    // A decryption without padding is the bare private power.
    const testsupport::RunResult raw =
        testsupport::run({"openssl", "pkeyutl", "-decrypt", "-inkey", key.privatePem, "-pkeyopt",
                          "rsa_padding_mode:none", "-in", dir.file("x.bin")});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const mpz_class y = mpzOf(Bytes(raw.out.begin(), raw.out.end()));
    const Bytes message = bytesOf("a manifest signed with " + std::to_string(GetParam()) + " bits");
    const Bytes theirs = opensslRsaSign(dir, key.privatePem, "sha256", -1, message);

    KeyObject privateKey, publicKey;
    ASSERT_EQ(completeRsaPrivate(privateKey, numbers), 0);
    ASSERT_EQ(defineRsaPublic(publicKey, numbers.n, numbers.e), 0);
    const OmclmRSASignatureParams params = signatureParams(OMCLM_HASH_SHA256, 0, 1);
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable" : "native");
        CodeForm form(portable);
        const struct {
            const char* name;
            const Bytes& e;
            const Bytes& m;
        } powers[] = {{"x^d mod n", numbers.d, numbers.n}, {"x^dP mod p", numbers.dP, numbers.p},
                      {"x^dQ mod q", numbers.dQ, numbers.q}};
        for (const auto& power : powers) {
            Big bx(mpzOf(x)), be(mpzOf(power.e)), bm(mpzOf(power.m)), r;
            ASSERT_EQ(omclm_BigIntModExp(bx, be, bm, r), 0) << power.name;
            EXPECT_EQ(r.value(), y % mpzOf(power.m)) << power.name;
        }
        const Bytes ours = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, &params, message);
        EXPECT_EQ(toHex(ours), toHex(theirs));
        int verified = -1;
        EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &params, message, theirs, &verified), 0);
        EXPECT_EQ(verified, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(KeySizes, WideRsaWithOpenssl, ::testing::Values(2048u, 3072u, 4096u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "_bits";
                         });

} // namespace
