// The protection-log document: merging chunks (referer remapping, punycode
// names, adding up repeated pairs), the new entries and counters handed to the
// listener, and chunks refused whole with the document unchanged.
#include "gui/features/VELTrackingData.h"
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using render3dtest::EngineLogRecorder;

// Records the listener's calls, and whether the data held anything when each
// merge began.
class RecordingListener : public VELTrackingDataListener {
public:
    // Asks for hasData() before the merge touches the document, so a first chunk records false and
    // the next one true if the first stored something.
    bool trackingDataWillMerge(VELTrackingData& data) override
    {
        hadDataBefore.push_back(data.hasData());
        return true;
    }
    // Keeps copies, since the arguments are references and the tests look at them after the merge
    // has returned.
    void trackingDataMerged(VELTrackingData&, const json& newEntries, const TrackingMergeStats& stats) override
    {
        merged.push_back(newEntries);
        this->stats.push_back(stats);
    }

    std::vector<bool> hadDataBefore;
    std::vector<json> merged;
    std::vector<TrackingMergeStats> stats;
};

// Holds the shared pointer to the listener for the whole test, because the data does not keep its
// listener alive.
struct Fixture {
    Fixture() { data.setListener(listener); }

    json merge(const json& input)
    {
        // Starting from ones rather than zeros shows whether the merge resets the counters itself;
        // a refused chunk has to leave zeros here.
        stats = TrackingMergeStats{1, 1, 1};
        return data.mergeTrackingLog(input, stats);
    }
    // Passes the text as a JSON string value, so the merge does the parsing and malformed text
    // reaches it intact.
    json mergeText(const std::string& text) { return merge(json(text)); }

    EngineLogRecorder log;
    VELTrackingData data;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    TrackingMergeStats stats;
};

void expectStats(const TrackingMergeStats& stats, uint64_t added, uint64_t updated, int64_t latest)
{
    EXPECT_EQ(stats.added, added);
    EXPECT_EQ(stats.updated, updated);
    EXPECT_EQ(stats.latestEventTime, latest);
}

TEST(TrackingData, StartsEmpty)
{
    VELTrackingData data;
    // The lists are null until something is merged, which is not the same as the empty objects a
    // merge hands on.
    EXPECT_EQ(data.data(), json::parse(R"({"next": 0, "referers": null, "trackingBlocks": null,
                                           "trackingCookies": null, "unsafeBlocks": null})"));
    EXPECT_FALSE(data.hasData());
    EXPECT_EQ(data.getNext(), 0u);
}

TEST(TrackingData, SecondChunkMapsItsRefererIndexesOntoTheDocument)
{
    Fixture f;
    f.mergeText(R"({"next": 5, "referers": ["r.com"], "trackingCookies": {"t.net": {"0": [2, 100, 200]}}})");
    expectStats(f.stats, 1, 0, 200);
    EXPECT_EQ(f.data.data()["trackingCookies"], json::parse(R"({"t.net": {"0": [2, 100, 200]}})"));

    // Index 1 in this chunk is r.com, which the document holds at 0, so the event is added to key
    // "0": 2 + 1 = 3 events, first time min(100, 50) = 50, last time max(200, 300) = 300. s.com is
    // new and goes to the end of the referers.
    const json entries = f.mergeText(
        R"({"next": 9, "referers": ["s.com", "r.com"], "trackingCookies": {"t.net": {"1": [1, 50, 300]}}})");
    expectStats(f.stats, 0, 1, 300);
    EXPECT_EQ(f.data.data()["trackingCookies"], json::parse(R"({"t.net": {"0": [3, 50, 300]}})"));
    EXPECT_EQ(f.data.data()["referers"], json::parse(R"(["r.com", "s.com"])"));
    EXPECT_EQ(f.data.getNext(), 9u);
    EXPECT_EQ(f.data.latestEventTime(), 300);
    // The new entries keep the chunk's own referers and indexes, so key "1" must be read against
    // the list beside it and not against the document's.
    EXPECT_EQ(entries, json::parse(R"({"referers": ["s.com", "r.com"], "trackingBlocks": {},
                                       "trackingCookies": {"t.net": {"1": [1, 50, 300]}}, "unsafeBlocks": {}})"));

    ASSERT_EQ(f.listener->merged.size(), 2u);
    EXPECT_EQ(f.listener->merged[1], entries);
    expectStats(f.listener->stats[1], 0, 1, 300);
    EXPECT_EQ(f.listener->hadDataBefore, (std::vector<bool>{false, true}));
}

TEST(TrackingData, PunycodeAndUnicodeNamesAreTheSameSiteAndTracker)
{
    Fixture f;
    f.mergeText(R"({"next": 1, "referers": ["xn--bcher-kva.x"],
                    "trackingBlocks": {"xn--mxacd.net": {"0": [1, 10, 20]}}})");
    // Both spellings of the referer decode to the one already stored, so indexes 0 and 1 both land
    // on key "0". With the first chunk that makes 1 + 1 + 1 = 3 events, from min(10, 5, 30) = 5 to
    // max(20, 6, 40) = 40, and counts as two updates.
    f.mergeText(R"({"next": 2, "referers": ["b\u00fccher.x", "xn--bcher-kva.x"],
                    "trackingBlocks": {"\u03b1\u03b2\u03b3.net": {"0": [1, 5, 6], "1": [1, 30, 40]}}})");
    EXPECT_EQ(f.data.data()["referers"], json::parse(R"(["b\u00fccher.x"])"));
    EXPECT_EQ(f.data.data()["trackingBlocks"], json::parse(R"({"\u03b1\u03b2\u03b3.net": {"0": [3, 5, 40]}})"));
    expectStats(f.stats, 0, 2, 40);
}

// A label that decodes to a surrogate half (U+D800 here) is no text: the
// name stays as it came, and the document stays valid UTF-8 that a dump
// writes out.
TEST(TrackingData, ALabelThatDecodesToASurrogateKeepsItsAceName)
{
    Fixture f;
    f.mergeText(R"({"next": 1, "referers": ["xn--ib9b.x", "xn--a-qo7g.x"],
                    "trackingBlocks": {"xn--ib9b.net": {"0": [1, 10, 20], "1": [1, 11, 21]}}})");
    EXPECT_EQ(f.data.data()["referers"], json::parse(R"(["xn--ib9b.x", "xn--a-qo7g.x"])"));
    EXPECT_EQ(f.data.data()["trackingBlocks"], json::parse(R"({"xn--ib9b.net": {"0": [1, 10, 20], "1": [1, 11, 21]}})"));
    std::string dumped;
    // nlohmann's dump throws on invalid UTF-8 by default, so a surrogate let into a name would
    // fail here.
    EXPECT_NO_THROW(dumped = f.data.data().dump());
    EXPECT_EQ(json::parse(dumped), f.data.data());
}

TEST(TrackingData, UnsafeBlocksGatherEveryKeyUnderMinusOne)
{
    Fixture f;
    // "a" creates the pair and "b" is added to it: 2 + 3 = 5 events, from min(10, 5) = 5 to
    // max(20, 15) = 20. That is one added and one updated within a single chunk, and no referers
    // are needed.
    f.mergeText(R"({"next": 3, "unsafeBlocks": {"bad.org": {"a": [2, 10, 20], "b": [3, 5, 15]}}})");
    EXPECT_EQ(f.data.data()["unsafeBlocks"], json::parse(R"({"bad.org": {"-1": [5, 5, 20]}})"));
    expectStats(f.stats, 1, 1, 20);
}

TEST(TrackingData, EventArraysOfEveryLengthAddUp)
{
    // An event array is a count, a first time and a last time. When two are added, a missing time
    // counts as 0: "[1]" pulls the first time of "[2, 100, 200]" down to 0, and "[2]" with "[1,
    // -5, -1]" ends at max(0, -1) = 0. A fourth element is dropped. The latest time is that of the
    // merged array, so it stays 200 when the incoming one has none.
    const struct {
        const char* stored;
        const char* incoming;
        const char* merged;
        int64_t latest;
    } rows[] = {
        {"[2, 100, 200]", "[1]", "[3, 0, 200]", 200},
        {"[2, 100, 200]", "[1, 50]", "[3, 50, 200]", 200},
        {"[2, 100]", "[1, 150, 160]", "[3, 100, 160]", 160},
        {"[2]", "[1, -5, -1]", "[3, -5, 0]", 0},
        {"[1, 5, 9, 77]", "[1, 6, 8]", "[2, 5, 9]", 9},
    };
    for (const auto& row : rows) {
        Fixture f;
        f.merge({{"next", 1}, {"referers", {"r"}}, {"trackingCookies", {{"t", {{"0", json::parse(row.stored)}}}}}});
        f.merge({{"next", 2}, {"referers", {"r"}}, {"trackingCookies", {{"t", {{"0", json::parse(row.incoming)}}}}}});
        EXPECT_EQ(f.data.data()["trackingCookies"]["t"]["0"], json::parse(row.merged)) << row.stored << row.incoming;
        expectStats(f.stats, 0, 1, row.latest);
    }
    // Stored on first sight as they came; their time is the last one they have.
    Fixture f;
    // New arrays are not padded to three elements, and the empty one counts as added too. 70 is
    // the last element of "[4, 70]"; the lone 4 is a count and not a time.
    f.mergeText(R"({"next": 1, "referers": ["a", "b", "c"],
                    "trackingCookies": {"t": {"0": [4], "1": [4, 70], "2": []}}})");
    EXPECT_EQ(f.data.data()["trackingCookies"]["t"], json::parse(R"({"0": [4], "1": [4, 70], "2": []})"));
    expectStats(f.stats, 3, 0, 70);
}

TEST(TrackingData, SkippedEntriesAndAStoppedListLeaveTheRestMerged)
{
    Fixture f;
    // One chunk with two kinds of fault: the key "x" ends its whole list, so "c.net" after it is
    // lost too, while a bad value or index costs just its own entry. Neither gets the chunk
    // refused, and the lists that follow are still merged.
    const json entries = f.mergeText(R"({"next": 4, "referers": ["r0", "r1"],
        "trackingBlocks": {"a.net": {"0": [1, 1, 2]}, "b.net": {"1": [1, 3, 4], "x": [1, 5, 6], "0": [1, 0, 0]},
                           "c.net": {"0": [1, 7, 8]}},
        "trackingCookies": {"k.net": {"0": "no array", "5": [1, 9, 9], "-3": [2, 1, 1], "1": [1, 2, 2]},
                            "skip.net": 17},
        "unsafeBlocks": {"u.org": {"z": [1, 11, 12]}}})");
    ASSERT_FALSE(entries.is_null());
    // "b.net" stops the list at "x": its own earlier entry is not kept either.
    EXPECT_EQ(f.data.data()["trackingBlocks"], json::parse(R"({"a.net": {"0": [1, 1, 2]}})"));
    // Any negative index is stored as "-1", here "-3". Key "0" is no array, index 5 is beyond the
    // two referers, and "skip.net" is no object, so these three leave nothing behind.
    EXPECT_EQ(f.data.data()["trackingCookies"], json::parse(R"({"k.net": {"-1": [2, 1, 1], "1": [1, 2, 2]}})"));
    EXPECT_EQ(f.data.data()["unsafeBlocks"], json::parse(R"({"u.org": {"-1": [1, 11, 12]}})"));
    EXPECT_EQ(f.log.count("referer not valid integer: x"), 1u) << f.log.text();
    EXPECT_EQ(f.log.count("Expecting array"), 1u);
    EXPECT_EQ(f.log.count("invalid data, no referer found for index 5"), 1u);
    // The entries of "b.net" before "x" were counted, though not kept.
    const auto counted = f.log.find("Added: ");
    // Six is one from "a.net", two from "b.net", two from "k.net" and one from "u.org". The JSON
    // object sorts its keys, so "0" and "1" of "b.net" are both counted before "x" stops the list.
    // 12 is the last time of "u.org".
    EXPECT_EQ(counted.message, "Added: 6, updated: 0, total: 6, latest event time:12");
    EXPECT_EQ(counted.level, OM3DLogLevelDebug);
    EXPECT_EQ(counted.tag, "VELTrackingData");
}

TEST(TrackingData, ANewEntriesObjectHasEveryList)
{
    Fixture f;
    // Referers or a list of the wrong type count as empty and do not refuse the chunk, so "next"
    // still moves to 2. The listener is called even though there is nothing new to show.
    const json entries = f.mergeText(R"({"next": 2, "referers": "none", "trackingBlocks": [1], "unsafeBlocks": {}})");
    EXPECT_EQ(entries, json::parse(R"({"referers": [], "trackingBlocks": {}, "trackingCookies": {},
                                       "unsafeBlocks": {}})"));
    EXPECT_FALSE(f.data.hasData());
    EXPECT_EQ(f.data.getNext(), 2u);
    EXPECT_EQ(f.listener->hadDataBefore.size(), 1u);
    EXPECT_EQ(f.listener->merged.size(), 1u);
}

TEST(TrackingData, AListenerThatIsGoneIsNotCalled)
{
    // The fixture is not used here, because it would keep the listener alive.
    VELTrackingData data;
    auto listener = std::make_shared<RecordingListener>();
    data.setListener(listener);
    // Tells without owning: once the last shared pointer is reset it must be expired, which would
    // fail if the data held the listener.
    std::weak_ptr<RecordingListener> watch = listener;
    listener.reset();
    TrackingMergeStats stats;
    EXPECT_FALSE(data.mergeTrackingLog(json::parse(R"({"next": 1})"), stats).is_null());
    EXPECT_TRUE(watch.expired());
}

// Chunks refused whole, given to a document that already holds one chunk.
struct RefusedRow {
    std::string name;
    std::string text;
};

// GoogleTest uses this to print a row by name; the text of the deepest row alone runs to over
// 800,000 characters.
void PrintTo(const RefusedRow& row, std::ostream* os)
{
    *os << row.name;
}

// A chunk whose tracker value is an array nested `depth` deep: a value the
// merge skips, but whose copy (the new entries handed on) would recurse once
// a level.
std::string deeplyNested(size_t depth)
{
    return R"({"next": 5, "referers": ["r"], "trackingBlocks": {"t": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
}

// The numeric rows sit just past a limit: 18446744073709551616 is 2^64 and 9223372036854775808 is
// 2^63. "fault in the last list" puts valid entries ahead of the bad one, so a merge that wrote as
// it went would leave traces. "empty events added up" is refused because "t" already has events
// under "0"; an empty array seen for the first time is stored.
const RefusedRow kRefused[] = {
    {"not JSON", R"({"next": 5, )"},
    {"a comment", R"({"next": 5 /* more */})"},
    {"an array", R"([{"next": 5}])"},
    {"a string", R"("{\"next\": 5}")"},
    {"next zero", R"({"next": 0, "referers": ["z"]})"},
    {"next missing", R"({"referers": ["z"]})"},
    {"next text", R"({"next": "5"})"},
    {"next negative", R"({"next": -5})"},
    {"next fraction", R"({"next": 5.5})"},
    {"next beyond 64 bits", R"({"next": 18446744073709551616})"},
    {"referer not a string", R"({"next": 5, "referers": ["ok", 7]})"},
    {"event text", R"({"next": 5, "referers": ["r"], "trackingCookies": {"t": {"0": [1, "2", 3]}}})"},
    {"event fraction", R"({"next": 5, "referers": ["r"], "trackingBlocks": {"t": {"0": [1, 2.5, 3]}}})"},
    {"negative count", R"({"next": 5, "unsafeBlocks": {"u": {"a": [-1, 2, 3]}}})"},
    {"time beyond signed 64 bits", R"({"next": 5, "referers": ["r"], "trackingCookies": {"t": {"0": [1, 2, 9223372036854775808]}}})"},
    {"count beyond 64 bits", R"({"next": 5, "unsafeBlocks": {"u": {"a": [18446744073709551616]}}})"},
    {"referer index beyond 64 bits",
     R"({"next": 5, "referers": ["r"], "trackingCookies": {"t": {"99999999999999999999": [1, 2, 3]}}})"},
    {"fault in the last list", R"({"next": 5, "referers": ["n1", "n2"],
        "trackingCookies": {"t": {"0": [1, 2, 3]}, "fresh": {"1": [4, 5, 6]}},
        "trackingBlocks": {"b": {"0": [1, 1, 1]}}, "unsafeBlocks": {"u": {"a": [1, null, 3]}}})"},
    {"empty events added up", R"({"next": 5, "referers": ["r"],
        "trackingCookies": {"new": {"0": [1, 1, 1]}, "t": {"0": []}}})"},
    {"nested deeper than the format", deeplyNested(65)},
    {"nested far deeper than the stack", deeplyNested(400000)},
};

class RefusedChunks : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedChunks, LeaveTheDocumentAsItWas)
{
    Fixture f;
    // Gives the rows something to collide with: they reuse "r", "t" and key "0", so a partial
    // merge would alter this pair. Without it the checks below would mean nothing, hence the
    // assertion.
    ASSERT_FALSE(f.mergeText(R"({"next": 3, "referers": ["r"], "trackingCookies": {"t": {"0": [2, 100, 200]}}})")
                     .is_null());
    const json before = f.data.data();
    // Drops what the first merge logged, so the warning found below comes from the refused chunk.
    f.log.clear();

    json result;
    EXPECT_NO_THROW(result = f.mergeText(GetParam().text));
    EXPECT_TRUE(result.is_null());
    EXPECT_EQ(f.data.data(), before);
    expectStats(f.stats, 0, 0, 0);
    // Still the last time of the first chunk; times read before the fault was found must not
    // count.
    EXPECT_EQ(f.data.latestEventTime(), 200);
    // The one call is for the first chunk: a refused chunk is not reported as merged.
    EXPECT_EQ(f.listener->merged.size(), 1u);
    const auto warning = f.log.find("invalid data");
    EXPECT_EQ(warning.level, OM3DLogLevelWarning) << f.log.text();
    EXPECT_EQ(warning.tag, "VELTrackingData");
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedChunks, ::testing::ValuesIn(kRefused), testsupport::NameOfRow());

TEST(TrackingData, ChunksGivenAsValuesAreCheckedAlike)
{
    Fixture f;
    // Null, a number and an array are no objects; the other two are objects whose "next" is a
    // boolean or whose referers hold a null. They must fail as the text form would.
    for (const json& chunk : {json(), json(5), json::array({1}), json{{"next", true}},
                              json{{"next", 1}, {"referers", {nullptr}}}}) {
        EXPECT_TRUE(f.merge(chunk).is_null()) << chunk.dump();
    }
    // Earlier refusals must not block a good chunk that comes after them.
    EXPECT_FALSE(f.merge(json{{"next", 7}, {"referers", {"a"}}}).is_null());
    EXPECT_EQ(f.data.getNext(), 7u);
    EXPECT_EQ(f.log.find("invalid data").message, "invalid data: the chunk is not an object");
    // Parsed without recursion, refused before anything copies it.
    EXPECT_TRUE(f.merge(json::parse(deeplyNested(400000))).is_null());
    // The nested chunk carries "next" 5, so a value still at 7 shows that nothing was taken from
    // it.
    EXPECT_EQ(f.data.getNext(), 7u);
}

} // namespace
