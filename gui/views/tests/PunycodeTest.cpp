// Display forms of domain names and the decoder and converters beneath them:
// known answers, capacities, malformed labels and their statuses.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/views/VELPunycode.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using render3dtest::EngineLogRecorder;

// Rows with decoded false come in two kinds. A domain with nothing to decode leaves logged empty,
// while a label that fails to decode gives the one error line expected. In both kinds out repeats
// domain unchanged.
struct DomainRow {
    std::string name;
    std::string domain;
    std::string out;
    bool decoded;
    std::string logged;  // the error line, when one is expected
};

// gtest finds this by argument-dependent lookup, so it has to stay in DomainRow's namespace. A
// failing row then prints its name instead of a dump of the struct.
void PrintTo(const DomainRow& row, std::ostream* os)
{
    *os << row.name;
}

// Some literals are split, as in "b\xC3\xBC" "cher", because a hex escape takes every hex digit
// that follows and would swallow the c. One bad label undoes the whole domain:
// "xn--bcher-kva.xn--zz" comes back untouched although its first label decodes. "bb00k" passes the
// decoder as 128 + 1575386, above 0x10FFFF, so it fails only in the UTF-8 step and logs a
// different message.
const DomainRow kDomains[] = {
    {"ace label decoded", "xn--bcher-kva.x", "b\xC3\xBC" "cher.x", true, ""},
    {"several labels", "www.xn--bcher-kva.xn--mxacd", "www.b\xC3\xBC" "cher.\xCE\xB1\xCE\xB2\xCE\xB3", true, ""},
    {"no ace label", "example.com", "example.com", false, ""},
    {"empty domain", "", "", false, ""},
    {"upper case prefix is not ace", "XN--bcher-kva.x", "XN--bcher-kva.x", false, ""},
    {"bare prefix is too short", "xn--.x", "xn--.x", false, ""},
    {"basic code points only", "xn--abc-", "abc", true, ""},
    {"digits without a delimiter", "xn--mxacd", "\xCE\xB1\xCE\xB2\xCE\xB3", true, ""},
    {"doubled and trailing dots", "xn--bcher-kva..x.", "b\xC3\xBC" "cher..x.", true, ""},
    {"integer cut off", "a.xn--zz.b", "a.xn--zz.b", false, "Failed to decode punycode to unicode. Error 0x4"},
    {"failure after a decoded label", "xn--bcher-kva.xn--zz", "xn--bcher-kva.xn--zz", false,
     "Failed to decode punycode to unicode. Error 0x4"},
    {"non ascii before the delimiter", "xn--\xC3\xA9t\xC3\xA9-abc", "xn--\xC3\xA9t\xC3\xA9-abc", false,
     "Failed to decode punycode to unicode. Error 0x4"},
    {"leading delimiter is a digit", "xn---abc", "xn---abc", false, "Failed to decode punycode to unicode. Error 0x4"},
    {"no base 36 digit", "xn--ab_c", "xn--ab_c", false, "Failed to decode punycode to unicode. Error 0x4"},
    {"value beyond 31 bits", "xn--99999999999", "xn--99999999999", false,
     "Failed to decode punycode to unicode. Error 0x4"},
    {"invalid utf8 byte", "xn--a\xC0" "b", "xn--a\xC0" "b", false, "Failed to convert to wchar. Error 0x2"},
    {"code point beyond unicode", "xn--bb00k.x", "xn--bb00k.x", false, "Failed to encode unicode to utf-8. Error 0x2"},
    {"a surrogate half", "xn--ib9b.x", "xn--ib9b.x", false, "Failed to decode punycode to unicode. Error 0x4"},
    {"a surrogate half after a letter", "xn--a-qo7g.x", "xn--a-qo7g.x", false,
     "Failed to decode punycode to unicode. Error 0x4"},
    {"the code points around the surrogates", "xn--hb9b.xn--0y0c", "\xED\x9F\xBF.\xEE\x80\x80", true, ""},
};

class DomainNames : public ::testing::TestWithParam<DomainRow> {};

TEST_P(DomainNames, DecodeToTheirDisplayForm)
{
    const DomainRow& row = GetParam();
    EngineLogRecorder log;
    // A non-empty start value shows that toUnicode replaces the output even when it returns false
    // or the domain is empty.
    std::string out = "stale";
    EXPECT_EQ(VELPunycode::toUnicode(row.domain, out), row.decoded);
    EXPECT_EQ(out, row.out);
    if (row.logged.empty()) {
        EXPECT_TRUE(log.records().empty()) << log.text();
    } else {
        // Stops here unless there is exactly one record, since records()[0] is read next.
        ASSERT_EQ(log.records().size(), 1u) << log.text();
        EXPECT_EQ(log.records()[0].message, row.logged);
        EXPECT_EQ(log.records()[0].level, OM3DLogLevelError);
        EXPECT_EQ(log.records()[0].tag, "VELPunycode");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DomainNames, ::testing::ValuesIn(kDomains), testsupport::NameOfRow());

std::vector<int32_t> codePoints(const std::string& ascii)
{
    // Widens char by char. Where char is signed, a byte above 0x7F would turn negative, so callers
    // pass ASCII only.
    return std::vector<int32_t>(ascii.begin(), ascii.end());
}

TEST(PunycodeDecode, MeasuresFirstAndFillsACallerBuffer)
{
    // The five letters before the delimiter are copied. The digits k, v, a are 10, 21, 0 and give
    // 10 + 21 * 35 = 745. With six places, 745 / 6 is 124 remainder 1, so code point 128 + 124 =
    // 0xFC goes in at index 1.
    const auto input = codePoints("bcher-kva");
    const std::vector<int32_t> bucher = {'b', 0xFC, 'c', 'h', 'e', 'r'};

    // length carries the capacity in and the needed count out, so it is set again before each call
    // that fills a buffer. Capacity 0 with a null buffer only measures.
    size_t length = 0;
    EXPECT_EQ(punycode_decode_into(nullptr, &length, input.data(), input.size()), VELPunycodeBigOutput);
    EXPECT_EQ(length, 6u);

    std::vector<int32_t> small(3, -1);
    length = small.size();
    EXPECT_EQ(punycode_decode_into(small.data(), &length, input.data(), input.size()), VELPunycodeBigOutput);
    // The full length is reported, not the 3 that fit, so a caller can allocate once and retry.
    EXPECT_EQ(length, 6u);

    std::vector<int32_t> exact(6, -1);
    length = exact.size();
    EXPECT_EQ(punycode_decode_into(exact.data(), &length, input.data(), input.size()), VELPunycodeSuccess);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(exact, bucher);

    // This variant allocates the buffer itself, and the caller releases it with free.
    int32_t* decoded = nullptr;
    EXPECT_EQ(punycode_decode(input.data(), input.size(), &decoded, &length), VELPunycodeSuccess);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::vector<int32_t>(decoded, decoded + length), bucher);
    std::free(decoded);
}

TEST(PunycodeDecode, EmptyResultsAndFailuresReturnNoBuffer)
{
    // A bogus non-null pointer, never dereferenced, so that the null check below proves the call
    // wrote it. Empty input succeeds with a null buffer, so callers must tell failure by the
    // status, not by the pointer.
    int32_t* decoded = reinterpret_cast<int32_t*>(1);
    size_t length = 99;
    EXPECT_EQ(punycode_decode(nullptr, 0, &decoded, &length), VELPunycodeSuccess);
    EXPECT_EQ(decoded, nullptr);
    EXPECT_EQ(length, 0u);

    // A non-basic code point before the delimiter: the length so far is kept.
    const std::vector<int32_t> mixed = {'a', 'b', 0xE9, '-', 'x'};
    EXPECT_EQ(punycode_decode(mixed.data(), mixed.size(), &decoded, &length), VELPunycodeBadInput);
    EXPECT_EQ(decoded, nullptr);
    EXPECT_EQ(length, 2u);

    // "ib9b" and "a-qo7g" decode to U+D800 and "a" U+DFFF: surrogate halves
    // are no text.
    for (const char* bad : {"zz", "a-b_", "-a", "99999999999", "bb00k0", "ib9b", "a-qo7g"}) {
        const auto input = codePoints(bad);
        // "zz" ends in the middle of an integer, as 25 is no final digit at either position.
        // "bb00k0" fails the same way: its first integer is complete, but the trailing 0 opens a
        // second one that never ends.
        EXPECT_EQ(punycode_decode(input.data(), input.size(), &decoded, &length), VELPunycodeBadInput) << bad;
        EXPECT_EQ(decoded, nullptr);
    }
}

TEST(Utf8DecodeChar, AcceptsShortestFormsUpToTheLastCodePoint)
{
    // consumed is how far the returned pointer moved: the sequence's length on success, 0 on
    // refusal. For example E2 82 AC gives (2 << 12) + (2 << 6) + 0x2C = 0x20AC after 3 bytes.
    const struct {
        std::string bytes;
        int status;
        int32_t codePoint;
        size_t consumed;
    } rows[] = {
        {"A", 0, 'A', 1},
        {"\xC3\xA9", 0, 0xE9, 2},
        {"\xE2\x82\xAC", 0, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
        {"\xED\x9F\xBF", 0, 0xD7FF, 3},  // the last before the surrogates
        {"\xEE\x80\x80", 0, 0xE000, 3},  // the first after them
        {"\xED\xA0\x80", 2, 0, 0},       // U+D800: no character
        {"\xED\xBF\xBF", 2, 0, 0},       // U+DFFF
        {"\xC1\x81", 2, 0, 0},            // over-long 'A'
        {"\xE0\x80\xAF", 2, 0, 0},        // over-long '/'
        {"\xF4\x90\x80\x80", 2, 0, 0},    // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 2, 0, 0},
        {"\x80", 2, 0, 0},                // a follow-up byte first
        {"\xC3", 2, 0, 0},                // cut short
        {"\xE2\x82", 2, 0, 0},
        {"\xC3\x28", 2, 0, 0},            // wrong follow-up byte
    };
    for (const auto& row : rows) {
        int32_t codePoint = 0;
        // No row expects -1, so a call that left the status unwritten would fail.
        int status = -1;
        const char* start = row.bytes.data();
        const char* next = utf8_decode_char(start, row.bytes.size(), &codePoint, &status);
        EXPECT_EQ(status, row.status) << testing::PrintToString(row.bytes);
        EXPECT_EQ(static_cast<size_t>(next - start), row.consumed) << testing::PrintToString(row.bytes);
        // On refusal the code point is left unchecked, so callers should not rely on it.
        if (row.status == 0) {
            EXPECT_EQ(codePoint, row.codePoint);
        }
    }
}

TEST(Utf8Utf32, ConvertBothWaysAndRefuseInvalidText)
{
    // One character of each encoded length, 1 to 4 bytes: ten bytes become four code points.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    int32_t* points = nullptr;
    size_t count = 0;
    ASSERT_EQ(utf8_to_utf32(&points, &count, text.c_str()), VELPunycodeSuccess);
    EXPECT_EQ(std::vector<int32_t>(points, points + count), (std::vector<int32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
    char* back = nullptr;
    ASSERT_EQ(utf32_to_utf8(&back, points, count), VELPunycodeSuccess);
    // No length comes back with the UTF-8 text, so its end is found by the terminating NUL.
    EXPECT_EQ(std::string(back), text);
    std::free(points);
    std::free(back);

    EXPECT_EQ(utf8_to_utf32(&points, &count, ""), VELPunycodeSuccess);
    // points still held the freed address, so null here shows that the call overwrote it.
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(count, 0u);
    for (const char* bad : {"ab\xC0\x80", "\xF5\x80\x80\x80", "ok\xE2\x82", "\xFF"}) {
        // A stale count shows that failure resets it. "ab" and "ok" before the bad bytes check
        // that no partial result is handed out.
        count = 7;
        EXPECT_EQ(utf8_to_utf32(&points, &count, bad), VELPunycodeBadUtf);
        EXPECT_EQ(points, nullptr);
        EXPECT_EQ(count, 0u);
    }

    // Unlike the other direction, empty input yields an allocated empty string, which has to be
    // freed.
    ASSERT_EQ(utf32_to_utf8(&back, nullptr, 0), VELPunycodeSuccess);
    EXPECT_EQ(std::string(back), "");
    std::free(back);
    // The first value past Unicode, a negative one, and both ends of the high and low surrogate
    // ranges.
    for (int32_t bad : {0x110000, -1, 0xD800, 0xDBFF, 0xDC00, 0xDFFF}) {
        back = reinterpret_cast<char*>(1);
        const int32_t input[] = {'a', bad};
        EXPECT_EQ(utf32_to_utf8(&back, input, 2), VELPunycodeBadUtf) << bad;
        EXPECT_EQ(back, nullptr);
    }
}

} // namespace
