// A reply merged from its text must leave the log exactly as the same reply
// read as a document: both paths run side by side over the same sequence
// of replies, and the written documents are compared byte for byte after
// each one.
#include "common/Log.h"
#include "engine/provisioning/ProtectionLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace {

// What the engine does with a reply read as a document.
bool mergeAsDocument(ProtectionLog& log, const std::string& text)
{
    // The last argument turns exceptions off, so malformed text yields a discarded value that the
    // next check catches.
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || reply.empty())
        return false;
    const auto result = reply.find("result");
    // The type is checked first, so a "result" that is not a string does not count as a failure
    // and the reply goes on to the merge.
    if (result != reply.end() && result->is_string() && *result == "fail")
        return false;
    return log.updateData(reply, 777);
}

// Both logs live through the whole sequence, so later replies merge onto earlier results and a
// difference carries forward. The text log also receives the replies its scanner declines, through
// the document path, which keeps the two logs comparable after each step.
class TwoLogs {
public:
    // Merges into both logs; answers whether the text path took the reply.
    bool merge(const std::string& text)
    {
        const bool scanned = m_text.updateDataFromText(text.data(), text.size(), 777);
        // The fallback runs only if the scanner declined; running both would count the reply
        // twice. It also requires a declined scan to leave the log untouched, because anything
        // already merged would be added again here.
        const bool mergedByText = scanned || mergeAsDocument(m_text, text);
        const bool mergedAsDocument = mergeAsDocument(m_document, text);
        EXPECT_EQ(mergedByText, mergedAsDocument) << text;
        EXPECT_EQ(m_text.data->dump(), m_document.data->dump()) << text;
        // Tells which path was used, not whether the reply was merged: a reply that both paths
        // refuse gives false as well.
        return scanned;
    }

private:
    ProtectionLog m_text;
    ProtectionLog m_document;
};

struct Case {
    const char* name;
    const char* text;
    // False covers two kinds of row: replies left to the document path, such as a four-element
    // entry, and replies refused altogether, such as one with "next" at zero.
    bool scanned;
};

// In order: later rows merge onto what earlier rows left.
const Case kCases[] = {
    {"usual", R"({"next":2,"referers":["a.example","b.example"],"trackingBlocks":{"t1":{"0":[1,5,6],"1":[2,3,9]}},"now":5,"result":"ok"})", true},
    {"the backend's empty categories", R"({"trackingBlocks":[],"trackingCookies":[],"unsafeBlocks":{},"referers":[],"next":4,"now":1})", true},
    {"unsorted items and keys, index beyond the sites", R"({"next":3,"referers":["b.example","c.example"],"trackingCookies":{"z":{"9":[1,1,1],"0":[2,2,2]},"a":{"7":[4,2,2]}}})", true},
    {"white space everywhere", " \n{ \"next\" :\t5 ,\r\"referers\" : [ \"a.example\" ] , \"unsafeBlocks\" : { \"u\" : { \"0\" : [ 1 , -4 , 9 ] } } } \n", true},
    {"leading zero key and item without entries", R"({"next":6,"referers":["d.example"],"trackingBlocks":{"t1":{"00":[1,1,1]},"t2":{},"t3":null,"t4":[]}})", true},
    {"extreme times and a saturating count", R"({"next":7,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[9223372036854775807,-9223372036854775808,9223372036854775807]}}})", true},
    {"plain members of other names", R"({"next":8,"flag":true,"off":false,"none":null,"text":"x","referers":["a.example"]})", true},
    {"empty value entry is kept as it came", R"({"next":9,"referers":["e.example"],"trackingBlocks":{"t9":{"0":null}}})", false},
    {"and is replaced by the next plain one", R"({"next":10,"referers":["e.example"],"trackingBlocks":{"t9":{"0":[3,4,5]}}})", true},
    {"four elements", R"({"next":11,"referers":["f.example"],"trackingBlocks":{"t8":{"0":[1,2,3,4]}}})", false},
    {"merged with a plain one", R"({"next":12,"referers":["f.example"],"trackingBlocks":{"t8":{"0":[1,2,3]}}})", true},
    {"negative count", R"({"next":13,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[-1,2,3]}}})", false},
    {"count beyond 64 signed bits", R"({"next":14,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[9223372036854775808,2,3]}}})", false},
    {"fraction", R"({"next":15,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[1.5,2,3]}}})", false},
    {"exponent", R"({"next":16,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[1e2,2,3]}}})", false},
    {"escaped site", R"({"next":17,"referers":["a\/b.example"],"trackingBlocks":{"t1":{"0":[1,2,3]}}})", false},
    {"site beyond ASCII", "{\"next\":18,\"referers\":[\"\xc3\xa9.example\"],\"trackingBlocks\":{\"t1\":{\"0\":[1,2,3]}}}", false},
    {"site that is not a string", R"({"next":19,"referers":[5,"a.example"],"trackingBlocks":{"t1":{"1":[1,2,3]}}})", false},
    {"item given twice", R"({"next":20,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[1,2,3]},"t1":{"0":[5,1,1]}}})", false},
    {"key given twice", R"({"next":21,"referers":["a.example"],"trackingBlocks":{"t1":{"0":[1,2,3],"0":[7,1,1]}}})", false},
    {"two keys of one index", R"({"next":22,"referers":["a.example","b.example"],"trackingBlocks":{"t1":{"1":[1,2,3],"01":[7,1,1]}}})", false},
    {"key that is not an index", R"({"next":23,"referers":["a.example"],"trackingBlocks":{"t1":{"x":[1,2,3]}}})", false},
    {"category given twice", R"({"next":24,"trackingBlocks":{"t1":{"0":[1,2,3]}},"trackingBlocks":{}})", false},
    {"sites given twice", R"({"next":25,"referers":["q.example"],"referers":["r.example"]})", false},
    {"nested member of another name", R"({"next":26,"extra":{"a":[1]},"referers":["s.example"]})", false},
    {"category that is a list", R"({"next":27,"trackingBlocks":[1]})", false},
    {"result fail", R"({"next":28,"result":"fail","referers":["t.example"]})", false},
    {"no next", R"({"referers":["u.example"]})", false},
    {"next zero", R"({"next":0,"referers":["u.example"]})", false},
    {"next not a number", R"({"next":"","referers":["u.example"]})", false},
    {"text after the reply", R"({"next":29,"referers":["v.example"]} x)", false},
    {"unclosed", R"({"next":30,"referers":["v.example"])", false},
    {"empty object", "{}", false},
    {"not an object", "[1,2]", false},
};

// Repeated names show why the scanner must decline some replies. Parsing keeps the last of two
// members with the same name, so for "t1" given twice only [5,1,1] counts, while merging both from
// the text would also add [1,2,3]. The keys "1" and "01" are different members but mean the same
// site, so there both entries count.
TEST(ProtectionLogTextMerge, GivesTheDocumentPathsResultForEveryShape)
{
    OM::Log::setLevel(OM::LogError);
    TwoLogs logs;
    for (const Case& c : kCases) {
        // Names the row in failures raised inside merge() as well, which otherwise print only the
        // reply.
        SCOPED_TRACE(c.name);
        // Comparing documents cannot reveal a scanner that declines too much, because the fallback
        // gives the same result. This check pins the path for each row.
        EXPECT_EQ(logs.merge(c.text), c.scanned);
    }
}

// Random replies of mostly usual shape with odd pieces mixed in: repeated
// sites and keys, out-of-range indices, unusual entries, other members.
std::string randomReply(std::mt19937& random, int next)
{
    // Gives 0 to n - 1, so n must be positive.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string text = "{\"next\":" + std::to_string(next);
    if (pick(10) == 0)
        text += ",\"now\":" + std::to_string(pick(100000));
    text += ",\"referers\":[";
    // Up to seven sites are drawn from twelve names, so one reply may list a site twice.
    const int sites = pick(8);
    for (int s = 0; s < sites; ++s)
        text += std::string(s ? "," : "") + "\"site" + std::to_string(pick(12)) + ".example\"";
    text += "]";
    for (const char* category : {"trackingBlocks", "trackingCookies", "unsafeBlocks"}) {
        if (pick(3) == 0)
            continue;
        text += ",\"" + std::string(category) + "\":{";
        const int items = pick(4);
        for (int i = 0; i < items; ++i) {
            text += std::string(i ? "," : "") + "\"item" + std::to_string(pick(6)) + "\":{";
            const int entries = pick(5);
            for (int e = 0; e < entries; ++e) {
                // The two highest values lie outside the list: with three sites the keys run from
                // 0 to 4, and 3 and 4 name no site. The same key may also come up twice within an
                // item.
                text += std::string(e ? "," : "") + "\"" + std::to_string(pick(sites + 2)) + "\":";
                // Three of the twelve outcomes give an unusual entry; the other nine give a plain
                // triple.
                switch (pick(12)) {
                case 0:
                    text += "null";
                    break;
                case 1:
                    text += "[" + std::to_string(pick(5)) + "," + std::to_string(pick(50)) + "]";
                    break;
                case 2:
                    // Adding 1 keeps the count between -1 and -5, so "-0" never appears.
                    text += "[-" + std::to_string(pick(5) + 1) + ",1,2]";
                    break;
                default: {
                    // Held in a variable because the last time is built from it, 0 to 99 later, so
                    // it never precedes the first.
                    const int first = pick(1000);
                    text += "[" + std::to_string(pick(9)) + "," + std::to_string(first) + ","
                        + std::to_string(first + pick(100)) + "]";
                }
                }
            }
            text += "}";
        }
        text += "}";
    }
    return text + "}";
}

TEST(ProtectionLogTextMerge, RandomRepliesLeaveBothPathsTheSame)
{
    OM::Log::setLevel(OM::LogError);
    // The fixed seed repeats the same replies on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    TwoLogs logs;
    int scanned = 0;
    constexpr int kReplies = 2000;
    // Starts at 1 because r becomes "next", and a reply with zero there is refused.
    for (int r = 1; r <= kReplies; ++r) {
        const std::string text = randomReply(random, r);
        scanned += logs.merge(text) ? 1 : 0;
        // Once the logs differ they are likely to stay different, so going on would repeat the
        // failure for later replies.
        if (::testing::Test::HasFailure())
            break;
    }
    // Both paths must really have been taken.
    EXPECT_GT(scanned, kReplies / 10);
    EXPECT_LT(scanned, kReplies);
}

} // namespace
