// The SDK's log: the sink receives the whole formatted text whatever its
// length around the first buffer's size, level 6 never produces a record,
// and nothing is formatted without a sink.
#include "sdk/OmVpnLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Record {
    int level;
    std::string component;
    std::string text;
};

class OmVpnLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OmVpnLog::setLogger([this](int level, const char* component, const char* text) {
            m_records.push_back({level, component, text});
        });
    }
    void TearDown() override { OmVpnLog::setLogger({}); }

    std::vector<Record> m_records;
};

TEST_F(OmVpnLogTest, TextsAroundTheFirstBufferArriveWhole)
{
    for (size_t length : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(5000)}) {
        m_records.clear();
        const std::string text(length, 'x');
        OmVpnLog::info("OmVpnImpl", "%s", text.c_str());
        ASSERT_EQ(m_records.size(), 1u) << length;
        EXPECT_EQ(m_records[0].text, text) << length;
        EXPECT_EQ(m_records[0].level, OmVpnLog::Info);
        EXPECT_EQ(m_records[0].component, "OmVpnImpl");
    }
}

TEST_F(OmVpnLogTest, EachLevelOnlyUpToDebug)
{
    const uint64_t big = 5000000000ULL;
    OmVpnLog::error("C", "e %llu", static_cast<unsigned long long>(big));
    OmVpnLog::warning("C", "w %zu", sizeof(big));
    OmVpnLog::info("C", "i %d", -1);
    OmVpnLog::debug("C", "d %s", "x");
    OmVpnLog::trace("C", "t %s", "never");
    ASSERT_EQ(m_records.size(), 4u);
    EXPECT_EQ(m_records[0].text, "e 5000000000");
    EXPECT_EQ(m_records[0].level, 2);
    EXPECT_EQ(m_records[1].level, 3);
    EXPECT_EQ(m_records[2].level, 4);
    EXPECT_EQ(m_records[3].level, 5);
}

TEST(OmVpnLogWithoutSink, NothingHappens)
{
    OmVpnLog::setLogger({});
    // A format whose argument would fault if it were ever formatted.
    const char* invalid = reinterpret_cast<const char*>(uintptr_t(1));
    OmVpnLog::error("C", "%s", invalid);
    OmVpnLog::trace("C", "%s", invalid);
    std::vector<std::string> seen;
    OmVpnLog::setLogger([&seen](int, const char*, const char* text) { seen.push_back(text); });
    OmVpnLog::trace("C", "%s", invalid);
    OmVpnLog::setLogger({});
    EXPECT_TRUE(seen.empty());
}

} // namespace
