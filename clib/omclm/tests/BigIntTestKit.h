// Helpers of the big-integer tests: numbers owned by a test, their values
// as GMP integers (read and written digit by digit, apart from the module's
// own conversions), the invariants every result must keep, a reproducible
// operand generator and a random source for the module.
#pragma once

#include "clib/omclm/bigint/clmBigInt.h"
#include "clib/omclm/tests/OmclmTestKit.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace omclmtest {

mpz_class valueOf(const OmclmBigInt* n);
void setValue(OmclmBigInt* n, const mpz_class& value);
// Marker, storage, no leading zero digit, no negative zero, a spare digit.
::testing::AssertionResult wellFormed(const OmclmBigInt* n);

// A heap number freed with the test.
class Big {
public:
    Big();
    explicit Big(const mpz_class& value);
    ~Big();
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    OmclmBigInt* get() const { return m_n; }
    operator OmclmBigInt*() const { return m_n; }
    mpz_class value() const { return valueOf(m_n); }

private:
    OmclmBigInt* m_n;
};

// xorshift64*: operands and random bytes a failing seed reproduces.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed ? seed : 1) {}
    uint64_t next();
    uint64_t below(uint64_t bound) { return next() % bound; }
    // Digits drawn to reach carries and borrows: random words mixed with
    // all-ones, zeros and single top bits.
    uint64_t digit();
    mpz_class magnitude(uint32_t digits);
    mpz_class signedValue(uint32_t maxDigits);

private:
    uint64_t m_state;
};

// Installs a reproducible random source for the module while it lives;
// `answer` is the code each request returns (0, or 1012 for an unseeded
// generator's output).
class RandomSourceScope {
public:
    explicit RandomSourceScope(uint64_t seed, int answer = 0);
    ~RandomSourceScope();
    RandomSourceScope(const RandomSourceScope&) = delete;
    RandomSourceScope& operator=(const RandomSourceScope&) = delete;
    uint64_t bytesServed() const;
    int requests() const;
};

// The unsigned big-endian number of the bytes (zero for none).
inline mpz_class mpzOf(const Bytes& bytes)
{
    mpz_class v;
    if (!bytes.empty())
        mpz_import(v.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
    return v;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace omclmtest
