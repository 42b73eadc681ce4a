// The merge against an independent one in Debian's python3, written from the
// same rules: thousands of random chunks (punycode and Unicode names, repeats,
// skipped entries, refused chunks) give the same counters, new entries and
// refusals chunk by chunk, and the same document at the end.
#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DLog.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TextChecks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

class TrackingAgainstPython : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { om3dLogCallback = [](OM3DLogLevel, const char*, const char*) {}; }
    void TearDown() override { om3dLogCallback = om3dDefaultLogCallback; }
};

TEST_P(TrackingAgainstPython, SameDocumentsAndCounters)
{
    testsupport::TempDir dir("omvpn-tracking");
    const auto made = testsupport::run(
        {"/usr/bin/python3", OMVPN_TRACKING_MERGE, "generate", "2000", std::to_string(GetParam())});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string chunksFile = dir.file("chunks.jsonl");
    ASSERT_TRUE(testsupport::writeFile(chunksFile, made.out));
    const auto reference = testsupport::run({"/usr/bin/python3", OMVPN_TRACKING_MERGE, "merge", chunksFile});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;

    const auto chunks = testsupport::textLines(made.out);
    const auto expected = testsupport::textLines(reference.out);
    ASSERT_EQ(expected.size(), chunks.size() + 1);

    VELTrackingData data;
    size_t refused = 0;
    size_t differences = 0;
    for (size_t i = 0; i < chunks.size() && differences < 5; ++i) {
        TrackingMergeStats stats;
        const json entries = data.mergeTrackingLog(json(chunks[i]), stats);
        const json want = json::parse(expected[i]);
        refused += entries.is_null() ? 1 : 0;
        const bool same = entries.is_null() == want["refused"].get<bool>() &&
                          stats.added == want["added"].get<uint64_t>() &&
                          stats.updated == want["updated"].get<uint64_t>() &&
                          stats.latestEventTime == want["latest"].get<int64_t>() && entries == want["newEntries"];
        if (!same) {
            ++differences;
            ADD_FAILURE() << "chunk " << i << ": " << chunks[i] << "\nhere: " << entries.dump() << " added "
                          << stats.added << " updated " << stats.updated << " latest " << stats.latestEventTime
                          << "\npython: " << expected[i];
        }
    }
    EXPECT_EQ(data.data(), json::parse(expected.back()));
    // The run holds both kinds of chunk in numbers.
    EXPECT_GT(refused, 50u);
    EXPECT_LT(refused, chunks.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TrackingAgainstPython, ::testing::Values(1, 2));

} // namespace
