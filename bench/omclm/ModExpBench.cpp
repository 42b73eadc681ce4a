// Modular exponentiation of the crypto module against GMP's mpz_powm and
// OpenSSL's BN_mod_exp in the same run: odd 2048- and 4096-bit moduli, the
// public exponent 65537 and exponents as long as the modulus. The operands
// are fixed pseudo-random values, the same for all three. A measurement,
// not a test.
//
//   omclm_modexp_bench [benchmark flags]
#include "omclm/omclm.h"

#include "bench/support/GoogleBenchRows.h"

#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

namespace {

// Big-endian bytes of a modulus (odd, top bit set), a base below it and an
// exponent of the given kind.
struct Operands {
    std::vector<unsigned char> modulus, base, exponent;
};

// A xorshift generator, seeded from the bit length alone, deals one byte in turn to each operand.
// Exponent bytes are drawn even when the short exponent replaces them, so both exponent kinds of a
// size share the same modulus and base and their times differ by the exponent only.
Operands makeOperands(int bits, bool fullExponent)
{
    // Xorshift stays at zero forever once its state is zero. The small bit length changes only low
    // bits of the constant, so the seed cannot become zero.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(bits);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<unsigned char>(state);
    };
    Operands ops;
    const size_t bytes = static_cast<size_t>(bits) / 8;
    for (size_t i = 0; i < bytes; ++i) {
        ops.modulus.push_back(next());
        ops.base.push_back(next());
        ops.exponent.push_back(next());
    }
    // The top bit gives the modulus its exact length, and the low bit makes it odd, as Montgomery
    // reduction needs. Clearing the base's top bit puts it below the modulus without a comparison:
    // for 2048 bits the base is under 2^2047 and the modulus is above it.
    ops.modulus.front() |= 0x80;
    ops.modulus.back() |= 1;
    ops.base.front() &= 0x7F;
    // The bytes 01 00 01 are 65536 + 1 = 65537. The long exponent gets its top bit set so that it
    // has exactly as many bits as the modulus.
    if (!fullExponent)
        ops.exponent = {0x01, 0x00, 0x01};
    else
        ops.exponent.front() |= 0x80;
    return ops;
}

// Allocation and conversion happen before the loop, so only the exponentiation is timed, and one
// result object serves all iterations. An error leaves by break, not return, so the four numbers
// are still freed.
void omclmModExp(benchmark::State& state, int bits, bool fullExponent)
{
    const Operands ops = makeOperands(bits, fullExponent);
    OmclmBigInt* g = omclm_BigIntAllocate();
    OmclmBigInt* e = omclm_BigIntAllocate();
    OmclmBigInt* m = omclm_BigIntAllocate();
    OmclmBigInt* r = omclm_BigIntAllocate();
    // The length is passed by address, so it is set again from each operand before its call.
    uint32_t size = static_cast<uint32_t>(ops.base.size());
    omclm_BigIntFromBuffer(g, ops.base.data(), &size, 0, 0, 0);
    size = static_cast<uint32_t>(ops.exponent.size());
    omclm_BigIntFromBuffer(e, ops.exponent.data(), &size, 0, 0, 0);
    size = static_cast<uint32_t>(ops.modulus.size());
    omclm_BigIntFromBuffer(m, ops.modulus.data(), &size, 0, 0, 0);
    for (auto _ : state) {
        if (omclm_BigIntModExp(g, e, m, r) != 0) {
            state.SkipWithError("omclm_BigIntModExp failed");
            break;
        }
        benchmark::DoNotOptimize(r->digits);
    }
    for (OmclmBigInt* n : {g, e, m, r})
        omclm_BigIntFree(n);
}

void gmpPowm(benchmark::State& state, int bits, bool fullExponent)
{
    const Operands ops = makeOperands(bits, fullExponent);
    mpz_t g, e, m, r;
    mpz_inits(g, e, m, r, nullptr);
    // The arguments after the count mean most significant word first, words of one byte, native
    // order within a word and no unused bits, which reads the same big-endian bytes as the other
    // two sides.
    mpz_import(g, ops.base.size(), 1, 1, 0, 0, ops.base.data());
    mpz_import(e, ops.exponent.size(), 1, 1, 0, 0, ops.exponent.data());
    mpz_import(m, ops.modulus.size(), 1, 1, 0, 0, ops.modulus.data());
    for (auto _ : state) {
        // mpz_powm returns no status, so this loop has no error branch. It divides by the modulus,
        // which the set top bit keeps from being zero.
        mpz_powm(r, g, e, m);
        benchmark::DoNotOptimize(r);
    }
    mpz_clears(g, e, m, r, nullptr);
}

void opensslModExp(benchmark::State& state, int bits, bool fullExponent)
{
    const Operands ops = makeOperands(bits, fullExponent);
    BIGNUM* g = BN_bin2bn(ops.base.data(), static_cast<int>(ops.base.size()), nullptr);
    BIGNUM* e = BN_bin2bn(ops.exponent.data(), static_cast<int>(ops.exponent.size()), nullptr);
    BIGNUM* m = BN_bin2bn(ops.modulus.data(), static_cast<int>(ops.modulus.size()), nullptr);
    BIGNUM* r = BN_new();
    // One context lends its scratch numbers to every call, so the loop does not pay for making a
    // new one each time.
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        if (BN_mod_exp(r, g, e, m, ctx) != 1) {
            state.SkipWithError("BN_mod_exp failed");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    for (BIGNUM* n : {g, e, m, r})
        BN_free(n);
}

} // namespace

int main(int argc, char** argv)
{
    // Twelve benchmarks: two sizes, two exponents, three implementations. A full name reads
    // "gmp_mpz_powm/2048/e65537".
    for (int bits : {2048, 4096}) {
        for (bool full : {false, true}) {
            const std::string suffix = "/" + std::to_string(bits) + (full ? "/full-exponent" : "/e65537");
            benchmark::RegisterBenchmark(("omclm_BigIntModExp" + suffix).c_str(), omclmModExp, bits, full)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("gmp_mpz_powm" + suffix).c_str(), gmpPowm, bits, full)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("openssl_BN_mod_exp" + suffix).c_str(), opensslModExp, bits, full)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    std::vector<ombench::Pair> pairs;
    // The module's result is used twice, once against each reference, which makes eight pairs. The
    // suffix must be built exactly as at registration, since a pair refers to its results by name.
    // The first letter of the reference picks the area.
    for (const char* reference : {"openssl_BN_mod_exp", "gmp_mpz_powm"}) {
        const std::string area = reference[0] == 'o' ? "crypto modexp / OpenSSL BN_mod_exp" : "crypto modexp / GMP mpz_powm";
        for (int bits : {2048, 4096}) {
            for (bool full : {false, true}) {
                const std::string suffix = "/" + std::to_string(bits) + (full ? "/full-exponent" : "/e65537");
                pairs.push_back({area, std::to_string(bits) + (full ? "-bit, full exponent" : "-bit, e = 65537"),
                                 "omclm_BigIntModExp" + suffix, reference + suffix});
            }
        }
    }
    ombench::runAndReport(&argc, argv, pairs);
    return 0;
}
