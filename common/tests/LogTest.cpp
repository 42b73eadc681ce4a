#include "common/Log.h"
#include "common/LogLimits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Captured {
    int level;
    std::string tag;
    std::string line;
};

// Installs a capturing sink and restores the start-up state afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::Log::setLevel(5);
        OM::Log::setFilter({});
        OM::Log::setCallback([this](OM::LogLevel level, const std::string& tag, const std::string& line) {
            records.push_back({level, tag, line});
        });
    }
    void TearDown() override
    {
        OM::Log::setCallback({});
        OM::Log::setFilter({});
        OM::Log::setLevel(5);
        OM::Log::restoreConsoleSink();
    }
    std::vector<Captured> records;
};

TEST_F(LogTest, LineIsFunctionNameThenItemsWithoutSeparator)
{
    OM::Log(OM::LogInfo, "startVpn") << "state:" << 4003 << " ok " << true;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "startVpn: state:4003 ok yes");
    EXPECT_EQ(records[0].level, 4);
    EXPECT_EQ(records[0].tag, "");
}

TEST_F(LogTest, RecordWithoutItemsKeepsTrailingBlank)
{
    { OM::Log(OM::LogInfo, "f"); }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "f: ");
}

TEST_F(LogTest, KeyValueUsesOneBlank)
{
    OM::Log(OM::LogInfo, "f").appendKeyValue("count", 3LL).appendKeyValue(" name", "x");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "f: count 3 name x");
}

TEST_F(LogTest, LevelsZeroAndBelowNeverEmit)
{
    OM::Log(0, "f") << "a";
    OM::Log(-3, "f") << "b";
    EXPECT_TRUE(records.empty());
}

TEST_F(LogTest, GlobalMaximumLevelAppliesWithoutFilter)
{
    OM::Log(OM::LogDebug, "f") << "debug";
    OM::Log(OM::LogTrace, "f") << "trace";
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "f: debug");
}

TEST_F(LogTest, FilterDecidesAtCreationAndIgnoresMaximum)
{
    OM::Log::setLevel(1);
    bool allow = true;
    OM::Log::setFilter([&](OM::LogLevel level) { return allow && level == OM::LogTrace; });
    {
        OM::Log record(OM::LogTrace, "f");
        allow = false; // the verdict was taken at creation
        record << "kept";
    }
    OM::Log(OM::LogError, "f") << "refused";
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "f: kept");
}

TEST_F(LogTest, NoSinkMeansInactive)
{
    OM::Log::setCallback({});
    OM::Log::setLineSink({});
    OM::Log record(OM::LogError, "f");
    EXPECT_FALSE(record.isActive());
}

TEST_F(LogTest, MovedFromRecordIsSilentAndTargetCarriesWholeLine)
{
    {
        OM::Log first(OM::LogInfo, "f");
        first << "a";
        OM::Log second(std::move(first));
        second << "b";
        first << "lost";
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "f: ab");
}

TEST_F(LogTest, TaggedSinkTakesPrecedenceOverLineSink)
{
    int lineSinkCalls = 0;
    OM::Log::setLineSink([&](OM::LogLevel, const std::string&) { ++lineSinkCalls; });
    OM::Log(OM::LogInfo, "f") << "x";
    EXPECT_EQ(lineSinkCalls, 0);
    EXPECT_EQ(records.size(), 1u);
    OM::Log::setCallback({});
    OM::Log(OM::LogInfo, "f") << "y";
    EXPECT_EQ(lineSinkCalls, 1);
}

TEST(LogConsole, StartUpConsoleSinkWritesDebugButNotTrace)
{
    testing::internal::CaptureStdout();
    OM::Log(OM::LogDebug, "startVpn") << "visible";
    OM::Log(OM::LogTrace, "startVpn") << "hidden";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "5: startVpn: visible\n");
}

TEST(LogHex, BytesAsLowerCaseHexWithTrailingBlank)
{
    EXPECT_EQ(OM::hexadecimalString(std::vector<uint8_t>{0x0a, 0xff}), "0a ff ");
    EXPECT_EQ(OM::hexadecimalString(std::vector<uint8_t>{}), "");
}

} // namespace

namespace {

// Records made under a hold reach the sinks only when released, in order;
// dropped ones never do.
TEST_F(LogTest, HeldRecordsAreEmittedOnReleaseAndNeverWhenDropped)
{
    {
        OM::LogHold hold;
        OM::Log(OM::LogWarning, "f") << "first";
        OM::Log(OM::LogInfo, "g") << "second";
        EXPECT_TRUE(records.empty());
        hold.release();
        OM::Log(OM::LogInfo, "h") << "after";
    }
    {
        OM::LogHold hold;
        OM::Log(OM::LogError, "f") << "dropped";
    }
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].line, "f: first");
    EXPECT_EQ(records[1].line, "g: second");
    EXPECT_EQ(records[2].line, "h: after");
}

// A burst per window is let through; what is held back is counted and the
// count comes with the next event let through.
TEST(LogRateLimit, LetsABurstThroughPerWindowAndCountsTheRest)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    OM::LogRateLimit limit(3, std::chrono::seconds(10), [&] { return now; });
    size_t suppressed = 99;
    int admitted = 0;
    for (int i = 0; i < 100; ++i)
        admitted += limit.admit(suppressed) ? 1 : 0;
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(suppressed, 0u);
    now += std::chrono::seconds(9);
    EXPECT_FALSE(limit.admit(suppressed));
    now += std::chrono::seconds(1);
    ASSERT_TRUE(limit.admit(suppressed));
    EXPECT_EQ(suppressed, 98u);
    ASSERT_TRUE(limit.admit(suppressed));
    EXPECT_EQ(suppressed, 0u);
}

} // namespace

namespace {

// Each peer has a burst of its own per window, whatever another peer did;
// records of a peer held back are counted, a batch as its number of records,
// and the count comes with that peer's next event let through.
TEST(PeerLogLimit, EachPeerHasItsOwnBurstAndHearsWhatWasHeldBack)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    OM::PeerLogLimit limit(2, std::chrono::seconds(60), 8, [&] { return now; });
    size_t suppressed = 99;
    EXPECT_TRUE(limit.admit("a", 5, suppressed));
    EXPECT_EQ(suppressed, 0u);
    EXPECT_TRUE(limit.admit("a", 1, suppressed));
    int admitted = 0;
    for (int i = 0; i < 1000; ++i)
        admitted += limit.admit("a", i % 2 ? 3 : 1, suppressed) ? 1 : 0;
    EXPECT_EQ(admitted, 0);
    // Another peer keeps its first lines.
    EXPECT_TRUE(limit.admit("b", 4, suppressed));
    EXPECT_EQ(suppressed, 0u);

    now += std::chrono::seconds(60);
    ASSERT_TRUE(limit.admit("a", 1, suppressed));
    EXPECT_EQ(suppressed, 500u * 1 + 500u * 3);
    ASSERT_TRUE(limit.admit("a", 1, suppressed));
    EXPECT_EQ(suppressed, 0u);
    EXPECT_EQ(limit.peers(), 2u);
}

// The limit remembers only the peers seen last: one that must make room
// says what it still held back, and comes back as a new peer.
TEST_F(LogTest, APeerForgottenForRoomSaysWhatItHeldBackAndComesBackAsNew)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    OM::PeerLogLimit limit(1, std::chrono::seconds(60), 3, [&] { return now; });
    size_t suppressed = 0;
    ASSERT_TRUE(limit.admit("old", 1, suppressed));
    EXPECT_FALSE(limit.admit("old", 7, suppressed));
    for (const char* peer : {"p1", "p2"})
        ASSERT_TRUE(limit.admit(peer, 1, suppressed));
    // "p1" is seen again, so "old" is the one seen least recently.
    EXPECT_FALSE(limit.admit("p1", 1, suppressed));
    EXPECT_TRUE(records.empty());
    ASSERT_TRUE(limit.admit("p3", 1, suppressed));
    EXPECT_EQ(limit.peers(), 3u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, "PeerLogLimit: old: 7 lines of its connections were not logged");
    EXPECT_TRUE(limit.admit("old", 1, suppressed)) << "a forgotten peer comes back with its first lines";
    EXPECT_EQ(suppressed, 0u);

    // Forgetting them all: "p1", out of its burst, starts anew.
    limit.forget();
    EXPECT_EQ(limit.peers(), 0u);
    EXPECT_TRUE(limit.admit("p1", 1, suppressed));
    EXPECT_EQ(suppressed, 0u);
}

} // namespace
