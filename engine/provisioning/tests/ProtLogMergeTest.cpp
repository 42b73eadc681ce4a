// The protection-log store: the merge of backend replies into the stored
// documents, its refusals, and the queryable and has-data rules.
#include "engine/provisioning/ProtectionLog.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using nlohmann::json;

namespace {

// Fills an empty store with `members` (sites and categories numbered as
// stored) through a merge, the only way data enters it.
void seed(ProtectionLog& log, const json& members)
{
    // With no members the store stays as constructed, with "next" still 0, because no merge takes
    // place.
    if (members.empty())
        return;
    json reply = members;
    // A reply without a non-zero numeric "next" is refused, so the seed needs one. The row's own
    // reply overwrites it if it is merged.
    reply["next"] = 1;
    // A failed ASSERT leaves just this helper; the calling test goes on with the unseeded store.
    ASSERT_TRUE(log.updateData(reply, 1)) << members.dump();
}

// Entries are lists of count, first time and last time, keyed by the site's position in
// "referers". Merging two entries adds the counts, keeps the smaller first time and keeps the
// larger last time.
struct MergeRow {
    const char* name;
    json before;   // data document members set before the merge
    json reply;
    bool merged;
    // A partial expectation: members left out are not compared, and for a refused reply it is not
    // looked at.
    json expected; // members of the data document afterwards
};

class MergeTest : public ::testing::TestWithParam<MergeRow> {};

// Site keys in a reply index the reply's own list, and keys outside it are filed under "-1". With
// the single site x, the keys "-1", "1" and "-7" carry [1,2,2], [2,1,1] and [1,9,9]. All three
// land in "-1" as [4,1,9]: 1+2+1 counts, smallest first time 1, largest last time 9.
TEST_P(MergeTest, MergesReplyIntoStore)
{
    const MergeRow& row = GetParam();
    ProtectionLog log;
    seed(log, row.before);
    // Taken before the merge so that a refused reply can be shown to have changed nothing, even
    // when its fault comes after members that were valid, such as item "a" ahead of the bad item
    // "b".
    const std::string original = log.data->dump();

    // The second argument is the time of the merge; it reappears as "now" in the document, which
    // the last check relies on.
    EXPECT_EQ(log.updateData(row.reply, 777), row.merged);
    if (!row.merged) {
        EXPECT_EQ(log.data->dump(), original) << "a refused reply leaves the store unchanged";
        return;
    }
    const json document = log.data->toJson();
    for (const auto& member : row.expected.items())
        EXPECT_EQ(document[member.key()], member.value()) << member.key();
    EXPECT_EQ(document["now"], 777);
}

// Used for saturation: a stored count of kMax - 1 plus 5 must give kMax instead of wrapping to a
// negative number.
const int64_t kMax = std::numeric_limits<int64_t>::max();

// In the worked example s1 is stored as site 0, and the reply lists s2 before s1. The new s2 is
// appended as site 1, so reply key "0" with [1,400,400] is stored under "1". Reply key "1" means
// s1 and merges into [2,100,200]: 2+3 = 5, min(100,50) = 50, max(200,300) = 300. Copying reply
// keys unchanged would credit each site with the other's blocks.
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
        MergeRow{"triple_middle_element_not_a_number_refuses_the_whole_reply",
                 {{"referers", {"s"}}, {"unsafeBlocks", {{"u", {{"0", {1, 2, 3}}}}}}},
                 {{"next", 1}, {"referers", {"s"}}, {"unsafeBlocks", {{"u", {{"0", {1, "x", 3}}}}}}},
                 false,
                 json::object()},
        MergeRow{"triple_not_a_list_refuses_the_whole_reply",
                 json::object(),
                 {{"next", 1}, {"referers", {"t"}}, {"unsafeBlocks", {{"a", {{"0", 5}}}}}},
                 false,
                 json::object()}),
    testsupport::NameOfRow());

// The store does not recognise a repeated reply, so a caller must merge each one once. Counts
// double, 2 to 4 and 3 to 6, while the times stay because the minimum and maximum of equal values
// change nothing.
TEST(ProtectionLogStore, SameReplyTwiceDoublesCountsAndKeepsTimes)
{
    ProtectionLog log;
    const json reply = {{"next", 8}, {"referers", {"p", "q"}}, {"trackingBlocks", {{"t", {{"0", {2, 10, 20}}, {"1", {3, 5, 6}}}}}}};
    ASSERT_TRUE(log.updateData(reply, 1));
    ASSERT_TRUE(log.updateData(reply, 2));
    const json document = log.data->toJson();
    // The extra parentheses keep the preprocessor from splitting the braced list into macro
    // arguments at its commas.
    EXPECT_EQ(document["trackingBlocks"], (json{{"t", {{"0", {4, 10, 20}}, {"1", {6, 5, 6}}}}}));
    EXPECT_EQ(document["referers"], (json{"p", "q"}));
}

TEST(ProtectionLogStore, ClearEmptiesAndHandedOutDocumentsStayIntact)
{
    ProtectionLog log;
    EXPECT_FALSE(log.hasData());
    // A new document writes each empty category as an object and has no "now" member until a merge
    // sets one.
    EXPECT_EQ(log.data->dump(), R"({"next":0,"referers":[],"trackingBlocks":{},"trackingCookies":{},"unsafeBlocks":{}})");
    ASSERT_TRUE(log.updateData({{"next", 1}, {"referers", {"only-a-site"}}}, 1));
    EXPECT_TRUE(log.hasData()) << "a site alone is data";
    log.clientInfo = {"acct", "hash"};
    // Copies the shared pointer, not the document. The last check therefore holds only if clear()
    // installs another document instead of emptying this one in place.
    const auto handedOut = log.data;
    log.clear();
    EXPECT_FALSE(log.hasData());
    EXPECT_TRUE(log.clientInfo.hashedUserId.empty());
    EXPECT_EQ(handedOut->referers(), std::vector<std::string>{"only-a-site"});
}

TEST(ProtectionLogStore, AfterAClearOrANewDocumentSitesAreNumberedAfresh)
{
    ProtectionLog log;
    ASSERT_TRUE(log.updateData({{"next", 1}, {"referers", {"a", "b"}}}, 1));
    // Before the clear b was site 1. If that numbering survived, the next reply would file b's
    // entry under "1" and might leave b out of "referers"; it must become site 0 instead.
    log.clear();
    ASSERT_TRUE(log.updateData({{"next", 2}, {"referers", {"b"}}, {"unsafeBlocks", {{"u", {{"0", {1, 5, 6}}}}}}}, 2));
    // The braces build a one-element list here, not the string "b".
    EXPECT_EQ(log.data->toJson()["referers"], json{"b"});
    EXPECT_EQ(log.data->toJson()["unsafeBlocks"], (json{{"u", {{"0", {1, 5, 6}}}}}));

    // A document installed from elsewhere is numbered on its own.
    log.data = std::make_shared<ProtectionLogData>();
    // Assigning log.data bypasses clear(), so the numbering has to follow the document itself.
    // Here c becomes 0 and b becomes 1, although b was 0 in the document before.
    ASSERT_TRUE(log.updateData({{"next", 3}, {"referers", {"c", "b"}}}, 3));
    // Reply key "0" means b, which this document holds as site 1, so the entry is expected under
    // "1".
    ASSERT_TRUE(log.updateData({{"next", 4}, {"referers", {"b"}}, {"unsafeBlocks", {{"u", {{"0", {2, 7, 8}}}}}}}, 3));
    EXPECT_EQ(log.data->toJson()["referers"], (json{"c", "b"}));
    EXPECT_EQ(log.data->toJson()["unsafeBlocks"], (json{{"u", {{"1", {2, 7, 8}}}}}));
    // A number in place of an item's entries refuses the reply, whereas null there is accepted as
    // an item without entries.
    EXPECT_FALSE(log.updateData({{"next", 5}, {"unsafeBlocks", {{"u", 5}}}}, 4));
}

TEST(ProtectionLogStore, CanBeQueriedUnlessExpiryAtLeastOneSecondAhead)
{
    struct Row {
        const char* name;
        json logExp; // null: absent
        // The current time is in microseconds while logExp is in whole seconds, hence the factor
        // of 1000000 in the rows.
        int64_t nowMicros;
        bool expected;
    };
    const int64_t exp = 1'700'000'000;
    // An expiry 1.5 seconds ahead blocks the query, one 0.5 seconds ahead does not, and a passed
    // one never does. The last row rules out turning logExp into microseconds by plain
    // multiplication, since the largest 64-bit value would overflow.
    const Row rows[] = {
        {"no expiry", nullptr, exp * 1000000, true},
        {"half a second ahead", exp, exp * 1000000 - 500000, true},
        {"one and a half seconds ahead", exp, exp * 1000000 - 1500000, false},
        {"passed", exp, exp * 1000000 + 1, true},
        {"absurd expiry does not overflow", std::numeric_limits<int64_t>::max(), exp * 1000000, false},
    };
    for (const auto& row : rows) {
        ProtectionLog log;
        // Skipping the assignment leaves logExp as the new document has it, which is the case
        // without an expiry.
        if (!row.logExp.is_null())
            log.data->logExp = row.logExp.get<int64_t>();
        EXPECT_EQ(log.canBeQueried(row.nowMicros), row.expected) << row.name;
    }
}


// The written document, byte for byte, against a python3 merge of the same
// replies over entries of every shape the backend may send: short and long
// lists, empty values, numbers at and beyond the 64-bit edges, unknown and
// non-string sites, names that need escaping.
const char* const kReferenceMerge = R"PY(
import json, sys
MAX, MIN = 2**63 - 1, -2**63
def empty(v): return v is None or (isinstance(v, (list, dict)) and len(v) == 0)
def size(t): return 0 if empty(t) else len(t)
def rd(v): return min(v, MAX)
def count(t): return rd(t[0]) if size(t) >= 1 else 0
def first(t): return rd(t[1]) if size(t) >= 2 else 0
def last(t): return rd(t[2]) if size(t) >= 3 else first(t)
data = {"next": 0, "referers": [], "trackingBlocks": {}, "trackingCookies": {}, "unsafeBlocks": {}}
index = {}
for line in open(sys.argv[1]):
    reply = json.loads(line)
    data["next"] = reply["next"]; data["now"] = 777
    ids = []
    for site in reply.get("referers") or []:
        if not isinstance(site, str):
            ids.append("-1"); continue
        if site not in index:
            index[site] = len(data["referers"]); data["referers"].append(site)
        ids.append(str(index[site]))
    for cat in ("trackingBlocks", "trackingCookies", "unsafeBlocks"):
        incoming = reply.get(cat)
        if not isinstance(incoming, dict): continue
        for name, entries in incoming.items():
            target = data[cat].setdefault(name, {})
            if not isinstance(entries, dict): continue
            for key, t in entries.items():
                i = int(key)
                sid = ids[i] if 0 <= i < len(ids) else "-1"
                old = target.get(sid)
                if not empty(old):
                    target[sid] = [max(MIN, min(MAX, count(old) + count(t))), min(first(old), first(t)), max(last(old), last(t))]
                else:
                    target[sid] = t
sys.stdout.write(json.dumps(data, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
)PY";

// An entry for a site not yet stored is kept exactly as it came, and becomes a three-element list
// only when another is merged into it. For item "t", site c first gets [3,4], whose missing last
// time counts as its first time. The second reply brings [1,5,30,99] for c, giving [4,4,30]: 3+1,
// min(4,5), max(4,30), with the fourth element dropped. Numbers above the signed 64-bit maximum
// are read as that maximum.
TEST(ProtectionLogStore, WrittenDocumentMatchesAReferenceMergeByteForByte)
{
    const char* const replies[] = {
        R"({"next":1,"referers":["a","b","c"],"unsafeBlocks":[],
            "trackingBlocks":{"t":{"0":[1,10,20],"1":[2],"2":[3,4],"5":[1,1,1],"12":[2,2,2]}},
            "trackingCookies":{"k":{"0":null,"1":[],"2":{}},"empty":{},"nothing":null}})",
        R"({"next":2,"referers":["c","d",7,"a"],
            "trackingBlocks":{"t":{"0":[1,5,30,99],"1":[4,4,4],"2":[1,1,1],"3":[18446744073709551615,0,1]}},
            "trackingCookies":{"k":{"0":[1,2,3],"3":null,"1":[9223372036854775807,1,1]}}})",
        R"({"next":3,"referers":["a","\u00e9-site","c","e\"q\\b"],
            "trackingBlocks":{"t":{"0":[9223372036854775807,0,0],"2":[1,0,99],"3":[1,2]},"\u00dc":{"1":[1,2,3]},"ctl\u0001\n":{"3":[1]}},
            "unsafeBlocks":{"u":{"-1":[1,2,3],"17":[1,1,1],"-5":[2,0,9]}},
            "trackingCookies":{"k":{"2":[5,-3,-1],"3":[1,1,1]}}})",
        R"({"next":4,"referers":["d","a"],
            "trackingBlocks":{"t":{"0":[-9223372036854775808,-7,0],"1":[18446744073709551615,3,3]}},
            "trackingCookies":{"k":{"1":[],"0":{}}}})",
        R"({"next":5,"referers":["d","b","c"],
            "trackingBlocks":{"t":{"0":[-1,0,0],"1":[1,5,30,99]}},
            "trackingCookies":{"k":{"0":[2,2,2],"1":[1],"2":null}},"unsafeBlocks":{}})",
    };
    testsupport::TempDir dir;
    std::string lines;
    ProtectionLog log;
    for (const char* text : replies) {
        const json reply = json::parse(text);
        // Dumping the parsed reply puts it on a single line; the literals span several, and the
        // script reads one reply per line.
        lines += reply.dump() + "\n";
        // The time must match the 777 that the script writes as "now", or the two documents
        // differ.
        ASSERT_TRUE(log.updateData(reply, 777)) << text;
    }
    testsupport::writeFile(dir.file("replies.jsonl"), lines);
    testsupport::writeFile(dir.file("reference.py"), kReferenceMerge);
    const auto reference = testsupport::run({"/usr/bin/python3", dir.file("reference.py"), dir.file("replies.jsonl")});
    // Stops with the script's error output, since comparing against partial output would hide the
    // real cause.
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    // Equality also depends on the script's output format: sorted keys, no spaces, unescaped UTF-8
    // and no trailing newline, just as dump() writes.
    EXPECT_EQ(log.data->dump(), reference.out);
}

} // namespace
