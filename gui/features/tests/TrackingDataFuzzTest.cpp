// A short fuzz of the merge: chunk texts with bytes flipped, cut or inserted,
// and chunks with values of random types at every level. Nothing may throw;
// a refused chunk leaves the document as it was; an accepted one leaves it
// well formed.
#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <set>
#include <string>

namespace {

using nlohmann::json;

// The two chunks overlap on purpose: both name r.com, t.net and u.org, so alternating them adds to
// stored pairs as well as creating new ones. r.com is index 0 in the first and 1 in the second,
// which makes the merge remap it. The second also brings a negative key and an empty event list.
const char* const kSeedChunks[] = {
    R"({"next": 5, "referers": ["r.com", "xn--bcher-kva.x"], "trackingCookies": {"t.net": {"0": [2, 100, 200], "1": [1, 5]}},
        "trackingBlocks": {"xn--mxacd.net": {"1": [3, -4, 9]}}, "unsafeBlocks": {"u.org": {"a": [1, 1, 1]}}})",
    R"({"next": 6, "referers": ["s.com", "r.com"], "trackingCookies": {"t.net": {"1": [1, 50, 300], "-2": [1]}},
        "trackingBlocks": {"b.net": {"0": []}}, "unsafeBlocks": {"u.org": {"b": [4, 0, 2]}}})",
};

// The document's shape: referers unique strings; lists of objects of arrays.
void expectWellFormed(const json& data)
{
    ASSERT_TRUE(data.at("next").is_number_unsigned());
    ASSERT_TRUE(data.at("referers").is_array());
    std::set<std::string> seen;
    for (const json& referer : data.at("referers")) {
        ASSERT_TRUE(referer.is_string());
        // The second member of insert's result is false for a repeat, so a referer stored twice
        // fails here.
        ASSERT_TRUE(seen.insert(referer.get<std::string>()).second);
    }
    // These are null in a document that has merged nothing; after an accepted chunk they must be
    // objects, even for a list the chunk lacked or gave with a wrong type.
    for (const char* list : {"trackingCookies", "trackingBlocks", "unsafeBlocks"}) {
        ASSERT_TRUE(data.at(list).is_object()) << list;
        for (const auto& [tracker, entries] : data.at(list).items()) {
            ASSERT_TRUE(entries.is_object()) << tracker;
            for (const auto& [key, events] : entries.items()) {
                ASSERT_TRUE(events.is_array()) << tracker << " " << key;
                for (const json& element : events)
                    ASSERT_TRUE(element.is_number_integer());
                if (std::string(list) == "unsafeBlocks") {
                    ASSERT_EQ(key, "-1");
                } else if (key != "-1") {
                    // A key other than "-1" must index the document's own referers. A stray
                    // negative key is caught too: std::stoull turns "-2" into a huge number, which
                    // is not below the size.
                    ASSERT_LT(std::stoull(key), data.at("referers").size());
                }
            }
        }
    }
}

class TrackingFuzz : public ::testing::Test {
protected:
    // The log callback is global, so thousands of refusals are silenced here and the default is
    // put back in TearDown for later tests.
    void SetUp() override { om3dLogCallback = [](OM3DLogLevel, const char*, const char*) {}; }
    void TearDown() override { om3dLogCallback = om3dDefaultLogCallback; }

    // Merges `input`; a refusal must leave the document unchanged.
    void mergeChecked(VELTrackingData& data, const json& input)
    {
        // A full copy, taken before the merge so that a change made ahead of a refusal shows up in
        // the comparison.
        const json before = data.data();
        TrackingMergeStats stats;
        json result;
        ASSERT_NO_THROW(result = data.mergeTrackingLog(input, stats));
        if (result.is_null()) {
            ASSERT_EQ(data.data(), before) << input.dump();
            ASSERT_EQ(stats.added + stats.updated, 0u);
        } else {
            expectWellFormed(data.data());
        }
    }
};

TEST_F(TrackingFuzz, MangledTexts)
{
    // The fixed seed makes a failure repeatable. One document lives through all the rounds, so
    // later chunks meet whatever the earlier ones left in it.
    std::mt19937 generator(4242);
    const std::string alphabet = "{}[]\":,0123456789-.enrtx \\u";
    VELTrackingData data;
    for (int round = 0; round < 3000; ++round) {
        std::string text = kSeedChunks[round % 2];
        const int edits = 1 + static_cast<int>(generator() % 4);
        // The check for empty text keeps the modulo below from dividing by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = generator() % text.size();
            // Replacing or inserting characters from the alphabet tends to keep the text close to
            // JSON, while the default case writes an arbitrary byte, which may break the UTF-8. An
            // erase near the end just takes what is left.
            switch (generator() % 4) {
            case 0:
                text[at] = alphabet[generator() % alphabet.size()];
                break;
            case 1:
                text.erase(at, 1 + generator() % 3);
                break;
            case 2:
                text.insert(at, 1, alphabet[generator() % alphabet.size()]);
                break;
            default:
                text[at] = static_cast<char>(generator() % 256);
                break;
            }
        }
        // This wraps the text in a JSON string without parsing it; parsing the mangled text is
        // left to the merge.
        mergeChecked(data, json(text));
        // A failed ASSERT leaves just the helper it is in, so the loop has to look for it and
        // stop.
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(data.getNext(), 0u);
}

// A value of a random type; containers nest up to `depth`.
json randomValue(std::mt19937& generator, int depth)
{
    // At depth 0 the last case is the empty array, which ends the recursion. Above that, 8 gives
    // an array and both 9 and 10 an object.
    switch (generator() % (depth > 0 ? 11 : 8)) {
    case 0:
        return nullptr;
    case 1:
        return generator() % 2 == 0;
    case 2:
        return static_cast<int64_t>(generator() % 7) - 3;
    case 3:
        // Reaches past the signed 64-bit range about half the time: bit 30 of the random number
        // becomes bit 63.
        return static_cast<uint64_t>(generator()) << 33;
    case 4:
        return 0.5 * static_cast<double>(generator() % 9);
    case 5:
        return std::to_string(generator() % 4);
    case 6:
        return "xn--" + std::string(1, static_cast<char>('a' + generator() % 26));
    case 7:
        return json::array();
    case 8: {
        json array = json::array();
        for (int i = static_cast<int>(generator() % 4); i > 0; --i)
            array.push_back(randomValue(generator, depth - 1));
        return array;
    }
    default: {
        json object = json::object();
        // Keys run from "-1" to "3", so they cover the no-referer key and small indexes. A
        // repeated key overwrites, which can leave fewer members than rounds.
        for (int i = static_cast<int>(generator() % 4); i > 0; --i)
            object[std::to_string(static_cast<int>(generator() % 5) - 1)] = randomValue(generator, depth - 1);
        return object;
    }
    }
}

TEST_F(TrackingFuzz, ValuesOfRandomTypes)
{
    std::mt19937 generator(777);
    VELTrackingData data;
    size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        json chunk = json::parse(kSeedChunks[round % 2]);
        // Replace one value somewhere in the chunk by one of any type.
        const std::string lists[] = {"next", "referers", "trackingCookies", "trackingBlocks", "unsafeBlocks"};
        const std::string& key = lists[generator() % 5];
        json* target = &chunk[key];
        // Goes one level deeper with a chance of two in three, and stops at a plain value or an
        // empty container, which has no child to pick. The pointer stays inside the chunk, so the
        // assignment below replaces the value in place.
        while (target->is_structured() && !target->empty() && generator() % 3 != 0) {
            auto it = target->begin();
            std::advance(it, generator() % target->size());
            target = &*it;
        }
        *target = randomValue(generator, 3);
        // Half the chunks go in as text and half as ready values, so both ways into the merge are
        // covered.
        const bool asText = generator() % 2 == 0;
        const size_t before = data.getNext();
        mergeChecked(data, asText ? json(chunk.dump()) : chunk);
        if (HasFatalFailure())
            return;
        // The seeds' "next" alternates between 5 and 6, so a change shows an accepted chunk. Two
        // accepted in a row with the same number count once, which makes this a lower bound.
        accepted += data.getNext() != before ? 1 : 0;
    }
    EXPECT_GT(accepted, 100u);
}

} // namespace
