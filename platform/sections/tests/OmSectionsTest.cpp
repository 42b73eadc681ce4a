/*
 * Checks OmSections::sectionInImageOf against a file embedded in the test's own image: the range
 * found by name must match the one between the embedded symbols and hold the same bytes as the
 * fixture on disk. A table of requests that must give an empty range follows.
 */
#include "platform/sections/OmSections.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

// Declared as arrays so that the names stand for addresses; the distance between the two is the
// size.
extern "C" const uint8_t omtest_data_start[];
extern "C" const uint8_t omtest_data_end[];

namespace {

// Only its address matters: it tells the look-up which image to search.
int anchorInThisImage = 0;

std::vector<uint8_t> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OmSections, FindsEmbeddedFileByNameAndMatchesItsSymbols)
{
    const std::vector<uint8_t> expected = readFile(OMTEST_FIXTURE);
    // 4099 is 3 more than a multiple of 16, so alignment padding counted as data would show in the
    // size. The check also catches a fixture that cannot be opened, which readFile returns as
    // empty.
    ASSERT_EQ(expected.size(), 4099u);

    OmSections::Range range = OmSections::sectionInImageOf(&anchorInThisImage, "omtestdata");
    ASSERT_NE(range.data, nullptr);
    EXPECT_EQ(range.data, omtest_data_start);
    EXPECT_EQ(range.size, static_cast<size_t>(omtest_data_end - omtest_data_start));
    EXPECT_EQ(std::vector<uint8_t>(range.data, range.data + range.size), expected);
}

TEST(OmSections, GivesEmptyRangeForWhatIsNotMappedData)
{
    const struct {
        const char* what;
        const void* address;
        const char* section;
    } rows[] = {
        {"unknown section", &anchorInThisImage, "nosuchsection"},
        {"null name", &anchorInThisImage, nullptr},
        {"section not loaded", &anchorInThisImage, ".comment"},
        {"uninitialised data", &anchorInThisImage, ".bss"},
        {"address in no image", reinterpret_cast<const void*>(uintptr_t{16}), "omtestdata"},
        {"null address", nullptr, "omtestdata"},
    };
    for (const auto& row : rows) {
        OmSections::Range range = OmSections::sectionInImageOf(row.address, row.section);
        EXPECT_EQ(range.data, nullptr) << row.what;
        EXPECT_EQ(range.size, 0u) << row.what;
    }
}

} // namespace
