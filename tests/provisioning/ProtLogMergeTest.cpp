// The protection-log store: the merge of backend replies into the stored
// documents, its refusals, and the queryable and has-data rules.
#include "engine/provisioning/ProtectionLog.h"

#include <gtest/gtest.h>

#include <limits>

using nlohmann::json;

namespace {

// One merge case. `before` is laid over a new store's default document, and `expected` names just
// the members worth checking; it is not read when `merged` is false.
struct MergeRow {
    const char* name;
    json before;   // data document members set before the merge
    json reply;
    bool merged;
    json expected; // members of the data document afterwards
};

// Block entries are triples of count, first time and last time, keyed by the site's position in
// "referers". Merging adds the counts and keeps the earliest first and the latest last time: {2,
// 100, 200} with {3, 50, 300} gives {5, 50, 300}. A one-element triple {4} brings zero times, so
// {2, 100, 200} becomes {6, 0, 200}.
class MergeTest : public ::testing::TestWithParam<MergeRow> {};

TEST_P(MergeTest, MergesReplyIntoStore)
{
    const MergeRow& row = GetParam();
    ProtectionLog log;
    for (const auto& member : row.before.items())
        (*log.data)[member.key()] = member.value();
    // A deep copy, not another pointer to the same document, so a partial change made by a refused
    // reply would show.
    const json original = *log.data;

    // 777 is the time of the merge; an accepted reply leaves it in "now", checked at the end.
    EXPECT_EQ(log.updateData(row.reply, 777), row.merged);
    if (!row.merged) {
        EXPECT_EQ(*log.data, original) << "a refused reply leaves the store unchanged";
        return;
    }
    for (const auto& member : row.expected.items())
        EXPECT_EQ((*log.data)[member.key()], member.value()) << member.key();
    EXPECT_EQ((*log.data)["now"], 777);
}

// For the saturation row: kMax - 1 plus 5 has to stop at kMax instead of wrapping to a negative
// count.
const int64_t kMax = std::numeric_limits<int64_t>::max();

// Site numbers in a reply refer to the reply's own list and are translated to the stored one. In
// the worked example the reply lists s2, s1 while the store has s1 as 0: s2 is appended as 1, so
// the reply's "0" goes to "1" and its "1" to "0". Numbers without a usable site share "-1", where
// {1, 2, 2}, {2, 1, 1} and {1, 9, 9} add up to {4, 1, 9}. Refusals cover the whole reply, even
// when an earlier category or entry in it was good.
INSTANTIATE_TEST_SUITE_P(
    Rows, MergeTest,
    ::testing::Values(
        MergeRow{"worked_example",
                 {{"referers", {"s1"}}, {"trackingBlocks", {{"t", {{"0", {2, 100, 200}}}}}}},
                 {{"next", 5}, {"referers", {"s2", "s1"}}, {"trackingBlocks", {{"t", {{"0", {1, 400, 400}}, {"1", {3, 50, 300}}}}}}},
                 true,
                 {{"referers", {"s1", "s2"}},
                  {"trackingBlocks", {{"t", {{"0", {5, 50, 300}}, {"1", {1, 400, 400}}}}}},
                  {"trackingCookies", json::object()},
                  {"unsafeBlocks", json::object()},
                  {"next", 5}}},
        MergeRow{"one_element_triple_counts_missing_times_as_zero",
                 {{"referers", {"s1"}}, {"unsafeBlocks", {{"u", {{"0", {2, 100, 200}}}}}}},
                 {{"next", 9}, {"referers", {"s1"}}, {"unsafeBlocks", {{"u", {{"0", {4}}}}}}},
                 true,
                 {{"unsafeBlocks", {{"u", {{"0", {6, 0, 200}}}}}}}},
        MergeRow{"known_sites_in_other_order_are_remapped_not_duplicated",
                 {{"referers", {"a", "b", "c"}}, {"trackingCookies", {{"k", {{"2", {1, 5, 5}}}}}}},
                 {{"next", 3}, {"referers", {"c", "a"}}, {"trackingCookies", {{"k", {{"0", {2, 7, 9}}, {"1", {1, 1, 1}}}}}}},
                 true,
                 {{"referers", {"a", "b", "c"}}, {"trackingCookies", {{"k", {{"2", {3, 5, 9}}, {"0", {1, 1, 1}}}}}}}},
        MergeRow{"site_id_abc_counts_as_the_first_reply_site",
                 json::object(),
                 {{"next", 1}, {"referers", {"x", "y"}}, {"trackingBlocks", {{"t", {{"abc", {1, 2, 3}}}}}}},
                 true,
                 {{"trackingBlocks", {{"t", {{"0", {1, 2, 3}}}}}}}},
        MergeRow{"site_ids_outside_the_reply_list_file_under_minus_one",
                 json::object(),
                 {{"next", 1}, {"referers", {"x"}}, {"trackingBlocks", {{"t", {{"-1", {1, 2, 2}}, {"1", {2, 1, 1}}, {"-7", {1, 9, 9}}}}}}},
                 true,
                 {{"trackingBlocks", {{"t", {{"-1", {4, 1, 9}}}}}}}},
        MergeRow{"non_string_referer_is_skipped_and_its_blocks_go_to_minus_one",
                 json::object(),
                 {{"next", 1}, {"referers", {"x", 42, "y"}}, {"trackingBlocks", {{"t", {{"1", {1, 2, 2}}, {"2", {1, 3, 3}}}}}}},
                 true,
                 {{"referers", {"x", "y"}}, {"trackingBlocks", {{"t", {{"-1", {1, 2, 2}}, {"1", {1, 3, 3}}}}}}}},
        MergeRow{"reply_without_a_category_leaves_it_unchanged",
                 {{"trackingCookies", {{"k", {{"0", {1, 1, 1}}}}}}, {"referers", {"s"}}},
                 {{"next", 2}, {"referers", {"s"}}},
                 true,
                 {{"trackingCookies", {{"k", {{"0", {1, 1, 1}}}}}}, {"next", 2}}},
        MergeRow{"counts_beyond_32_bits_add_without_wrapping",
                 {{"referers", {"s"}}, {"trackingBlocks", {{"t", {{"0", {2147483647, 1, 1}}}}}}},
                 {{"next", 2}, {"referers", {"s"}}, {"trackingBlocks", {{"t", {{"0", {1, 1, 1}}}}}}},
                 true,
                 {{"trackingBlocks", {{"t", {{"0", {2147483648LL, 1, 1}}}}}}}},
        MergeRow{"count_sum_saturates_at_64_bits",
                 {{"referers", {"s"}}, {"trackingBlocks", {{"t", {{"0", {kMax - 1, 1, 1}}}}}}},
                 {{"next", 2}, {"referers", {"s"}}, {"trackingBlocks", {{"t", {{"0", {5, 1, 1}}}}}}},
                 true,
                 {{"trackingBlocks", {{"t", {{"0", {kMax, 1, 1}}}}}}}},
        MergeRow{"empty_lists_stand_for_empty_categories",
                 json::object(),
                 {{"next", 4}, {"referers", json::array()}, {"trackingBlocks", json::array()}, {"unsafeBlocks", nullptr}},
                 true,
                 {{"trackingBlocks", json::object()}, {"unsafeBlocks", json::object()}, {"next", 4}}},
        MergeRow{"next_missing_is_refused", {{"referers", {"s"}}}, {{"referers", {"t"}}}, false, json::object()},
        MergeRow{"next_zero_is_refused", json::object(), {{"next", 0}, {"referers", {"t"}}}, false, json::object()},
        MergeRow{"next_not_a_number_is_refused", json::object(), {{"next", ""}, {"referers", {"t"}}}, false, json::object()},
        MergeRow{"category_of_wrong_type_refuses_the_whole_reply",
                 {{"referers", {"s"}}},
                 {{"next", 1}, {"referers", {"t"}}, {"trackingBlocks", "oops"}},
                 false,
                 json::object()},
        MergeRow{"triple_element_not_a_number_refuses_the_whole_reply",
                 {{"referers", {"s"}}},
                 {{"next", 1}, {"referers", {"t"}}, {"trackingBlocks", {{"a", {{"0", {1, 2, 3}}}}, {"b", {{"0", {"x", 2, 3}}}}}}},
                 false,
                 json::object()},
        MergeRow{"triple_not_a_list_refuses_the_whole_reply",
                 json::object(),
                 {{"next", 1}, {"referers", {"t"}}, {"unsafeBlocks", {{"a", {{"0", 5}}}}}},
                 false,
                 json::object()}),
    [](const ::testing::TestParamInfo<MergeRow>& info) { return std::string(info.param.name); });

// A repeated reply is not recognised as such: counts go 2 to 4 and 3 to 6, while the earliest and
// latest times stay as they were. A reply must therefore be merged once.
TEST(ProtectionLogStore, SameReplyTwiceDoublesCountsAndKeepsTimes)
{
    ProtectionLog log;
    const json reply = {{"next", 8}, {"referers", {"p", "q"}}, {"trackingBlocks", {{"t", {{"0", {2, 10, 20}}, {"1", {3, 5, 6}}}}}}};
    ASSERT_TRUE(log.updateData(reply, 1));
    ASSERT_TRUE(log.updateData(reply, 2));
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((*log.data)["trackingBlocks"], (json{{"t", {{"0", {4, 10, 20}}, {"1", {6, 5, 6}}}}}));
    EXPECT_EQ((*log.data)["referers"], (json{"p", "q"}));
}

TEST(ProtectionLogStore, ClearEmptiesAndHandedOutDocumentsStayIntact)
{
    ProtectionLog log;
    EXPECT_FALSE(log.hasData());
    // The exact text can be compared because nlohmann's default object keeps its keys sorted. A
    // new document has no "now" until the first merge.
    EXPECT_EQ(log.data->dump(), R"({"next":0,"referers":[],"trackingBlocks":{},"trackingCookies":{},"unsafeBlocks":{}})");
    ASSERT_TRUE(log.updateData({{"next", 1}, {"referers", {"only-a-site"}}}, 1));
    EXPECT_TRUE(log.hasData()) << "a site alone is data";
    log.clientInfo = {"acct", "hash"};
    // Shares the pointer, as a receiver of the document would. clear() must therefore install a
    // new document rather than empty this one in place.
    const auto handedOut = log.data;
    log.clear();
    EXPECT_FALSE(log.hasData());
    // The user goes with the data, so a cleared log belongs to nobody.
    EXPECT_TRUE(log.clientInfo.hashedUserId.empty());
    EXPECT_EQ((*handedOut)["referers"], json{"only-a-site"});
}

TEST(ProtectionLogStore, AfterAClearOrANewDocumentSitesAreNumberedAfresh)
{
    ProtectionLog log;
    ASSERT_TRUE(log.updateData({{"next", 1}, {"referers", {"a", "b"}}}, 1));
    log.clear();
    // "b" was site 1 before the clear and is site 0 now; a numbering remembered from the old
    // document would file the block under "1".
    ASSERT_TRUE(log.updateData({{"next", 2}, {"referers", {"b"}}, {"unsafeBlocks", {{"u", {{"0", {1, 5, 6}}}}}}}, 2));
    EXPECT_EQ((*log.data)["referers"], json{"b"});
    EXPECT_EQ((*log.data)["unsafeBlocks"], (json{{"u", {{"0", {1, 5, 6}}}}}));

    // A document installed from elsewhere is read afresh, and checked whole.
    log.data = std::make_shared<json>(json{{"next", 3}, {"referers", {"c", "b"}}, {"unsafeBlocks", json::object()}});
    // In the installed document "b" is site 1, though the store last knew it as 0, so the reply's
    // "0" must land under "1".
    ASSERT_TRUE(log.updateData({{"next", 4}, {"referers", {"b"}}, {"unsafeBlocks", {{"u", {{"0", {2, 7, 8}}}}}}}, 3));
    EXPECT_EQ((*log.data)["referers"], (json{"c", "b"}));
    EXPECT_EQ((*log.data)["unsafeBlocks"], (json{{"u", {{"1", {2, 7, 8}}}}}));
    // The reply itself is fine and does not mention this category. The stored entry 5 where an
    // object of sites belongs is what refuses the merge.
    log.data = std::make_shared<json>(json{{"next", 3}, {"unsafeBlocks", {{"u", 5}}}});
    EXPECT_FALSE(log.updateData({{"next", 5}}, 4));
}

// The expiry is in seconds and the clock in microseconds. An expiry 500000 microseconds ahead no
// longer blocks queries, one 1500000 ahead does, and a passed or absent one does not.
TEST(ProtectionLogStore, CanBeQueriedUnlessExpiryAtLeastOneSecondAhead)
{
    struct Row {
        const char* name;
        json logExp; // null: absent
        int64_t nowMicros;
        bool expected;
    };
    // The last row below uses the largest 64-bit number of seconds, which would overflow if
    // multiplied up to microseconds; it must still count as far ahead.
    const int64_t exp = 1'700'000'000;
    const Row rows[] = {
        {"no expiry", nullptr, exp * 1000000, true},
        {"half a second ahead", exp, exp * 1000000 - 500000, true},
        {"one and a half seconds ahead", exp, exp * 1000000 - 1500000, false},
        {"passed", exp, exp * 1000000 + 1, true},
        {"absurd expiry does not overflow", std::numeric_limits<int64_t>::max(), exp * 1000000, false},
    };
    for (const auto& row : rows) {
        ProtectionLog log;
        // The member is left out altogether for null, so the row tests a missing expiry and not a
        // null one.
        if (!row.logExp.is_null())
            (*log.data)["logExp"] = row.logExp;
        EXPECT_EQ(log.canBeQueried(row.nowMicros), row.expected) << row.name;
    }
}

} // namespace
