// Protection-log documents read into graph reports: the order the graph
// applies them in, referer lookups, the entries the format skips, and
// documents of the wrong JSON types refused whole.
#include "gui/views/VELTrackingDocument.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One line per report, in order: "T site tracker blocks cookies" or
// "U site count".
std::string describe(const VELTrackingReports& reports)
{
    std::ostringstream text;
    for (const auto& r : reports.trackers)
        text << "T " << r.site << " " << r.tracker << " " << r.blocks << " " << r.cookies << "\n";
    for (const auto& r : reports.unsafeSites)
        text << "U " << r.site << " " << r.count << "\n";
    return text.str();
}

TEST(TrackingDocument, ReadsBlocksThenCookiesThenUnsafeSitesInNameOrder)
{
    const auto document = nlohmann::json::parse(R"({
        "referers": ["news.example", 7, "shop.example"],
        "trackingCookies": {"ads.example": {"2": [4, "x"]}},
        "trackingBlocks": {
            "zz.example": {"0": [1]},
            "ads.example": {" +2abc": [3], "1": [2.9], "5": [true], "-1": [6], "x": [9], "0": "skipped"}
        },
        "unsafeBlocks": {"evil.example": {"-1": [12]}, "bad.example": {"-1": [-3]}, "odd.example": {"0": [1]}},
        "ignored": 1
    })");
    VELTrackingReports reports;
    std::string error;
    ASSERT_TRUE(readTrackingDocument(document, reports, error)) << error;
    // Members in byte order; index 1 is no string, 5 and -1 lie outside.
    EXPECT_EQ(describe(reports), "T shop.example ads.example 3 0\n"
                                 "T Unknown ads.example 6 0\n"
                                 "T Unknown ads.example 2 0\n"
                                 "T Unknown ads.example 1 0\n"
                                 "T news.example zz.example 1 0\n"
                                 "T shop.example ads.example 0 4\n"
                                 "U evil.example 12\n");
    EXPECT_EQ(reports.size(), 7u);
}

TEST(TrackingDocument, MissingOrNullListsAreEmpty)
{
    VELTrackingReports reports;
    std::string error;
    for (const char* text : {R"({})", R"({"trackingBlocks": null, "unsafeBlocks": null, "referers": null})",
                             R"({"trackingBlocks": {"t.example": {"0": [1]}}})"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(readTrackingDocument(nlohmann::json::parse(text), reports, error)) << error;
    }
    // Without referers every site is unknown.
    EXPECT_EQ(describe(reports), "T Unknown t.example 1 0\n");
}

TEST(TrackingDocument, WrongTypesRefuseTheWholeDocument)
{
    // Each has a good entry first: nothing of it may reach the graph.
    const char* const documents[] = {
        R"([1, 2])",
        R"({"referers": "a.example", "trackingBlocks": {"t.example": {"0": [1]}}})",
        R"({"trackingBlocks": {"a.example": {"0": [1]}, "b.example": [1]}})",
        R"({"trackingBlocks": {"a.example": {"0": [1], "1": []}}})",
        R"({"trackingBlocks": {"a.example": {"0": [1], "1": ["3"]}}})",
        R"({"trackingBlocks": {"a.example": {"0": [1], "1": [null]}}})",
        R"({"trackingBlocks": {"a.example": {"0": [1], "1": [-2]}}})",
        R"({"trackingBlocks": {"a.example": {"0": [1], "1": [1e30]}}})",
        R"({"trackingBlocks": {"a.example": {"0": [1]}}, "trackingCookies": 5})",
        R"({"trackingBlocks": {"a.example": {"0": [1]}}, "unsafeBlocks": {"e.example": 3}})",
        R"({"trackingBlocks": {"a.example": {"0": [1]}}, "unsafeBlocks": []})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        VELTrackingReports reports;
        reports.unsafeSites.push_back({"stale", 1});
        std::string error;
        EXPECT_FALSE(readTrackingDocument(nlohmann::json::parse(text), reports, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(reports.size(), 0u);
    }
}

} // namespace
