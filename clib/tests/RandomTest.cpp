// The random pool: seeding, the refresh at the pool's end, the default
// context.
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

TEST(ClibRandom, ContextsDrawDifferentNumbers)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 8; ++i) {
        om_random* random = om_random_create();
        ASSERT_NE(random, nullptr);
        seen.insert(om_random_uint(random));
        om_random_destroy(random);
    }
    EXPECT_EQ(seen.size(), 8u);
}

} // namespace
