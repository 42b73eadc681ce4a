// The random pool: seeding, the refresh at the pool's end, independent
// contexts.
#include "clib/crypto/omrandom_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

bool allZero(const unsigned char* bytes, size_t length)
{
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

TEST(ClibRandom, ZeroByteRequestSeeds)
{
    om_random* random = om_random_create();
    ASSERT_NE(random, nullptr);
    EXPECT_EQ(random->seeded, 0);
    EXPECT_TRUE(allZero(random->pool, OM_RANDOM_POOL_SIZE));
    unsigned char unused = 0;
    EXPECT_EQ(om_random_buffer(random, &unused, 0), 0);
    EXPECT_EQ(random->seeded, 1);
    EXPECT_EQ(random->readpos, 0u) << "seeding ends with a mix";
    EXPECT_FALSE(allZero(random->pool, OM_RANDOM_POOL_SIZE));
    om_random_destroy(random);
}

TEST(ClibRandom, RequestsHandOutThePoolAndRefreshItAtItsEnd)
{
    om_random* random = om_random_create();
    ASSERT_NE(random, nullptr);
    std::vector<unsigned char> first(OM_RANDOM_POOL_SIZE);
    ASSERT_EQ(om_random_buffer(random, first.data(), first.size()), 0);
    // Exactly the whole pool: handed out as it is, the refresh is left to the
    // next request.
    EXPECT_EQ(random->readpos, static_cast<size_t>(OM_RANDOM_POOL_SIZE));
    EXPECT_EQ(std::memcmp(first.data(), random->pool, first.size()), 0);

    std::vector<unsigned char> second(1500);
    ASSERT_EQ(om_random_buffer(random, second.data(), second.size()), 0);
    // The pool was refreshed before the first byte, then again after 1024:
    // the last 476 bytes are the start of the twice-refreshed pool.
    EXPECT_EQ(random->readpos, 1500u - OM_RANDOM_POOL_SIZE);
    EXPECT_EQ(std::memcmp(second.data() + OM_RANDOM_POOL_SIZE, random->pool, 476), 0);
    EXPECT_NE(std::memcmp(second.data(), first.data(), OM_RANDOM_POOL_SIZE), 0);
    EXPECT_NE(std::memcmp(second.data(), random->pool, OM_RANDOM_POOL_SIZE), 0);
    om_random_destroy(random);
}

// Independent contexts give bytes that look alike only by chance: any two
// 1024-byte outputs differ in about half their bits, and all of them
// together fall evenly on the 256 byte values. A counter, a clock or a seed
// shared between contexts fails both by far. The bounds lie seven to nine
// standard deviations out: a sound generator crosses them less than once in
// 10^12 runs.
TEST(ClibRandom, ContextsDrawIndependentEvenlySpreadBytes)
{
    std::vector<std::vector<unsigned char>> outputs;
    std::set<uint32_t> words;
    for (int i = 0; i < 8; ++i) {
        om_random* random = om_random_create();
        ASSERT_NE(random, nullptr);
        words.insert(om_random_uint(random));
        std::vector<unsigned char> output(OM_RANDOM_POOL_SIZE);
        ASSERT_EQ(om_random_buffer(random, output.data(), output.size()), 0);
        outputs.push_back(output);
        om_random_destroy(random);
    }
    EXPECT_EQ(words.size(), 8u);

    const int bits = 8 * OM_RANDOM_POOL_SIZE; // 8192: mean 4096 apart, deviation 45
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            int apart = 0;
            for (size_t k = 0; k < outputs[i].size(); ++k)
                apart += __builtin_popcount(outputs[i][k] ^ outputs[j][k]);
            EXPECT_NEAR(apart, bits / 2, 400) << "contexts " << i << " and " << j;
        }
    }

    // Chi-square over 255 degrees of freedom: mean 255, deviation 22.6.
    std::vector<int> counts(256, 0);
    for (const auto& output : outputs)
        for (unsigned char byte : output)
            ++counts[byte];
    const double expected = 8.0 * OM_RANDOM_POOL_SIZE / 256;
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chiSquare, 460.0);
}

} // namespace
