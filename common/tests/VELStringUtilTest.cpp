/*
 * Checks the string, number, time and encoding helpers, mostly with tables whose row name is
 * printed when an expectation fails. Expected values are written out by hand, except for one
 * conversion that is compared with Python's codec. Two helpers change state shared by the whole
 * process and put it back when they end: the log capture replaces the line sink, and the
 * day-counting fixture changes the TZ variable. Tests that depend on either must therefore not run
 * at the same time in one process.
 */
#include "common/Log.h"
#include "common/VELStringFormat.h"
#include "common/VELStringUtil.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Collects warnings so each number-parsing row can say whether one was logged.
class CapturedLog {
public:
    // The sink keeps a pointer to this object, so the object must stay at its address until the
    // destructor replaces the sink.
    CapturedLog()
    {
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) { lines.push_back({level, line}); });
    }
    // This installs the console sink, not whichever sink was active before the capture.
    ~CapturedLog() { OM::Log::restoreConsoleSink(); }
    // Matching a part of the line lets a row leave out the text after "ex:", which it does not
    // fix.
    bool contains(const std::string& text) const
    {
        for (const auto& entry : lines) {
            if (entry.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<std::pair<OM::LogLevel, std::string>> lines;
};

// timegm reads the fields as UTC, where mktime would apply the local zone, so the result stays the
// same under the zones set by CountDays. The fields count years from 1900 and months from 0:
// January 2021 becomes 121 and 0. Seconds stay zero from the initializer.
time_t utc(int year, int month, int day, int hour, int minute)
{
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return timegm(&fields);
}

TEST(SplitString, PiecesAreNeverDropped)
{
    struct Row {
        const char* name;
        std::string text, delimiter;
        // Counts splits, not pieces: 1 gives at most two pieces, the second holding the unsplit
        // rest. Zero means no limit.
        size_t limit;
        Strings expected;
    };
    const std::vector<Row> rows = {
        {"empty pieces kept", "a,b,,c,", ",", 0, {"a", "b", "", "c", ""}},
        {"limit keeps the rest whole", "a,b,,c,", ",", 1, {"a", "b,,c,"}},
        {"limit two", "a,b,,c,", ",", 2, {"a", "b", ",c,"}},
        {"empty text", "", ",", 0, {""}},
        {"leading delimiter", ",x", ",", 0, {"", "x"}},
        {"multi-byte delimiter", "k: v: w", ": ", 0, {"k", "v", "w"}},
        {"no delimiter", "abc", ";", 0, {"abc"}},
        {"limit above split count", "a;b", ";", 5, {"a", "b"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(splitString(row.text, row.delimiter, row.limit), row.expected) << row.name;
        // The list variant has to give the same pieces in the same order as the vector variant.
        const auto list = splitStringToList(row.text, row.delimiter, row.limit);
        EXPECT_EQ(Strings(list.begin(), list.end()), row.expected) << row.name;
    }
}

TEST(StringEdits, TableOfCases)
{
    struct Row {
        const char* name;
        std::string actual, expected;
    };
    // The helpers run while the table is being built, before the first comparison. Trimming
    // removes whole tokens repeatedly, not single characters from a set, so "a" is untouched by
    // the token "ab". Each arg() replaces its number wherever it occurs: the first turns "%10"
    // into "x0". substringBefore returns the whole text when the separator is absent, but nothing
    // when the separator is empty or null.
    const std::vector<Row> rows = {
        {"join none", joinStrings(",", {}), ""},
        {"join one", joinStrings(", ", {"a"}), "a"},
        {"join three", joinStrings(", ", {"a", "", "c"}), "a, , c"},
        {"replace non-overlapping", replaceAll("aaa", "aa", "b"), "ba"},
        {"replacement not searched again", replaceAll("ab", "a", "aa"), "aab"},
        {"replace empty search", replaceAll("abc", "", "x"), "abc"},
        {"replace all", replaceAll("1.2.3", ".", "::"), "1::2::3"},
        {"trimLeft repeats", trimLeft("aaab", "a"), "b"},
        {"trimRight to empty", trimRight("aaa", "a"), ""},
        {"trimRight multi-char token", trimRight("x\r\n\r\n", "\r\n"), "x"},
        {"trim shorter than token", trimLeft("a", "ab"), "a"},
        {"trim empty token", trimString("  a  ", ""), "  a  "},
        {"trim both sides", trimString("  a b  ", " "), "a b"},
        {"before first separator", substringBefore("key=val=x", "="), "key"},
        {"before absent separator", substringBefore("abc", "="), "abc"},
        {"before empty separator", substringBefore("abc", ""), ""},
        {"before null separator", substringBefore("abc", nullptr), ""},
        {"lower case ASCII only", toLowerCase("AbC-19 \xC3\x84"), "abc-19 \xC3\x84"},
        {"hex of bytes", bytesToHexString(std::vector<uint8_t>{0x0a, 0xff, 0x00}), "0aff00"},
        {"hex of nothing", bytesToHexString(std::vector<uint8_t>{}), ""},
        {"positional", VELStringFormat("%1 and %2").arg("x").arg("y").str(), "x and y"},
        {"positional repeats", VELStringFormat("%1-%1 %2").arg("a").arg("b").str(), "a-a b"},
        {"positional %10 touched by first", VELStringFormat("%1 %10").arg("x").str(), "x x0"},
        {"format grows past 128", formatString("%s|%d", std::string(300, 'z').c_str(), 7), std::string(300, 'z') + "|7"},
        {"format percent", formatString("%s", "50%"), "50%"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(StringPredicates, TableOfCases)
{
    struct Row {
        const char* name;
        bool actual, expected;
    };
    // An empty prefix or suffix matches, but an empty string is not found in an empty list, since
    // the list is searched for an equal element.
    const std::vector<Row> rows = {
        {"empty prefix", startsWith("abc", ""), true},
        {"prefix", startsWith("abc", "ab"), true},
        {"prefix longer than text", startsWith("a", "ab"), false},
        {"empty suffix", endsWith("abc", ""), true},
        {"suffix", endsWith("Tavelo.app", ".app"), true},
        {"not suffix", endsWith("Tavelo.apps", ".app"), false},
        {"contains", listContains({"a", "b"}, "b"), true},
        {"contains is exact", listContains({"a", "B"}, "b"), false},
        {"empty list", listContains({}, ""), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(HexStringToBytes, PairsAndOddLengths)
{
    struct Row {
        const char* name;
        std::string text;
        std::vector<uint8_t> expected;
    };
    // An odd length rejects the whole text, even though "ab" would be readable. With an even
    // length, a pair yields what its leading digits give: "1g" becomes 1 and "zz" becomes 0, so a
    // zero byte does not prove that the input was valid.
    const std::vector<Row> rows = {
        {"lower and upper", "0aFF10", {0x0a, 0xff, 0x10}},
        {"odd length", "abc", {}},
        {"empty", "", {}},
        {"readable leading part", "1g", {0x01}},
        {"nothing readable", "zz", {0x00}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hexStringToBytes(row.text), row.expected) << row.name;
}

TEST(NumberParsing, ValuesAndLoggedFallbacks)
{
    struct Row {
        const char* name;
        long long actual, expected;
        const char* warning; // nullptr: none expected
    };
    CapturedLog log;
    // The parser is a generic parameter because the three functions return different types.
    // Widening to long long keeps 4294967295 positive. Lines are cleared first so that a warning
    // from an earlier row cannot satisfy this one, and a row without an expected warning requires
    // complete silence.
    auto run = [&](const char* name, auto parse, const std::string& text, long long expected, const char* warning) {
        log.lines.clear();
        const long long actual = static_cast<long long>(parse(text));
        EXPECT_EQ(actual, expected) << name;
        if (warning) {
            EXPECT_TRUE(log.contains(warning)) << name;
            EXPECT_EQ(log.lines.at(0).first, OM::LogWarning) << name;
        } else {
            EXPECT_TRUE(log.lines.empty()) << name;
        }
    };
    run("int blank then digits", stringToInt, " 42", 42, nullptr);
    run("int trailing text", stringToInt, "12abc", 12, nullptr);
    run("int negative", stringToInt, "-2147483648", -2147483648LL, nullptr);
    // One above the largest int. Failure yields 0, which a caller cannot tell from a parsed "0"
    // except through the log.
    run("int too large", stringToInt, "2147483648", 0, "stringToInt: Failed to convert str:2147483648 to int, ex:");
    run("int no digits", stringToInt, "abc", 0, "Failed to convert str:abc to int, ex:");
    run("uint max", stringToUint, "4294967295", 4294967295LL, nullptr);
    run("uint too large", stringToUint, "4294967296", 0, "stringToUint: Converted value cannot be casted to uint");
    // The message is the one for a value out of range, not for unreadable text: the minus sign is
    // accepted, and the wrapped value is then too large for an unsigned int.
    run("uint negative wraps", stringToUint, "-1", 0, "Converted value cannot be casted to uint");
    run("uint empty", stringToUint, "", 0, "Failed to convert str: to unsigned int, ex:");
    // This is 2 to the power 53 plus 1, which a double cannot hold, so a conversion by way of
    // floating point would change the last digit.
    run("longlong large", stringToLongLong, "9007199254740993", 9007199254740993LL, nullptr);
    run("longlong overflow", stringToLongLong, "9223372036854775808", 0, "stringToLongLong: Failed to convert str:9223372036854775808 to longlong, ex:");
}

TEST(FormatTime, UtcWithAndWithoutDate)
{
    // The instant is built as UTC and must print as 12:00 whatever zone the machine uses; the flag
    // only adds the date in front.
    const auto noon = std::chrono::system_clock::from_time_t(utc(2021, 1, 1, 12, 0));
    EXPECT_EQ(formatTime(noon, true), "01/01/21 12:00:00");
    EXPECT_EQ(formatTime(noon, false), "12:00:00");
}

// Day counting must not depend on the local zone: run every row under zones
// with and without daylight saving, including days that span a change.
class CountDays : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (old)
            m_oldTz = old;
        setenv("TZ", GetParam(), 1);
        // Makes the C library take up the new TZ value now, so that local-time calls in the test
        // use it.
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things, so the flag decides between
        // restoring and removing the variable.
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_P(CountDays, WholeUtcCalendarDays)
{
    struct Row {
        const char* name;
        time_t later, earlier;
        long long expected;
    };
    // What counts is the number of UTC midnights crossed, not elapsed time divided by 24 hours.
    // Twenty-three hours within one day give 0, while one hour across midnight gives 1. From 30
    // October 23:59 to 1 November 00:00 is only a day and a minute, yet two midnights pass, so the
    // result is 2. Swapping the arguments changes the sign.
    const std::vector<Row> rows = {
        {"same day, 23 hours apart", utc(2021, 6, 1, 23, 30), utc(2021, 6, 1, 0, 30), 0},
        {"one hour, across midnight", utc(2021, 6, 2, 0, 30), utc(2021, 6, 1, 23, 30), 1},
        {"reversed order", utc(2021, 6, 1, 23, 30), utc(2021, 6, 2, 0, 30), -1},
        {"across the March change", utc(2021, 3, 29, 12, 0), utc(2021, 3, 27, 12, 0), 2},
        {"across the October change", utc(2021, 11, 1, 0, 0), utc(2021, 10, 30, 23, 59), 2},
        {"a year with a leap day", utc(2021, 1, 1, 0, 0), utc(2020, 1, 1, 0, 0), 366},
    };
    for (const auto& row : rows)
        EXPECT_EQ(countDaysBetweenTimes(row.later, row.earlier), row.expected) << row.name << " in " << GetParam();
}

// Lord Howe shifts its clock by half an hour instead of a full one. The name generator is needed
// because gtest accepts only letters, digits and underscores in parameter names, and most of these
// zones contain a slash.
INSTANTIATE_TEST_SUITE_P(Zones, CountDays, ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"),
                         testsupport::NameOfText());

TEST(WideStrings, AgreeWithPythonsCodec)
{
    // The values sit on both sides of each change in UTF-8 length: 7F and 80, 7FF and 800, FFFF
    // and 10000, up to the last code point 10FFFF. One element per code point requires a 32-bit
    // wchar_t, as on Linux.
    const std::wstring text = {L'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000};
    std::string codePoints;
    for (wchar_t c : text)
        codePoints += std::to_string(static_cast<long>(c)) + ",";
    // Passing decimal code points and printing hex keeps the command and its output plain ASCII,
    // so neither shell quoting nor the locale can alter the text. Python accepts the comma left
    // after the last number.
    const std::string command =
        "/usr/bin/python3 -c \"import sys; print(''.join(map(chr,[" + codePoints + "])).encode('utf-8').hex())\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The eleven characters encode to 29 bytes, so 58 hex digits and the newline fit easily in a
    // single read.
    char buffer[256] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, pipe), nullptr);
    ASSERT_EQ(pclose(pipe), 0);
    const std::string expectedHex = trimRight(buffer, "\n");

    const std::string utf8 = toUtf8String(text);
    EXPECT_EQ(bytesToHexString(std::vector<uint8_t>(utf8.begin(), utf8.end())), expectedHex);
    EXPECT_EQ(toWideString(utf8), text);
}

TEST(WideStrings, MalformedInputBecomesReplacementCharacter)
{
    struct Row {
        const char* name;
        std::string utf8;
        std::wstring expected;
    };
    // A malformed sequence yields one replacement character as a whole, not one per byte: the four
    // bytes F4 90 80 80 give a single FFFD. Decoding then continues, so the "b" after a stray byte
    // survives. C0 AF would be "/" in two bytes where one suffices, and ED A0 80 would be the
    // surrogate D800.
    const std::vector<Row> rows = {
        {"stray continuation byte", "a\x80" "b", {L'a', 0xFFFD, L'b'}},
        {"truncated sequence", "\xE2\x82", {0xFFFD}},
        {"overlong encoding", "\xC0\xAF", {0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD}},
        {"above 0x10FFFF", "\xF4\x90\x80\x80", {0xFFFD}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(toWideString(row.utf8), row.expected) << row.name;
    // The first value past the Unicode range is replaced when encoding as well.
    EXPECT_EQ(toUtf8String(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(WideStrings, WellFormedUtf8IsWhatDecodesWithoutReplacement)
{
    struct Row {
        const char* name;
        std::string utf8;
        bool wellFormed;
    };
    const std::vector<Row> rows = {
        {"empty", "", true},
        {"ASCII with a NUL", std::string("a\0b", 3), true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"stray continuation byte", "a\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"lead byte that starts nothing", "\xFF", false},
        {"overlong encoding", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above 0x10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isWellFormedUtf8(row.utf8), row.wellFormed) << row.name;
        // Ties the check to the decoder: text is well formed exactly when decoding inserts no
        // FFFD. This holds for these rows because none contains a genuine U+FFFD, which is valid
        // UTF-8 and would decode to the same character.
        EXPECT_EQ(toWideString(row.utf8).find(static_cast<wchar_t>(0xFFFD)) == std::wstring::npos, row.wellFormed)
            << row.name;
    }
}

TEST(ParseCustomizationData, KeyValueLines)
{
    using Map = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        std::string text;
        Map expected;
    };
    // A line splits at its first "=", so "a=b=c" maps a to "b=c"; without one, the line is a key
    // with an empty value, and a line with an empty key is dropped. One carriage return before the
    // line end is removed, but spaces are kept. A zero byte after "k=v" ends the parsing, whereas
    // one at the very start is passed over and "k=v" is still read.
    const std::vector<Row> rows = {
        {"mixed endings and empty keys", "a=b=c\r\nx=\n=y\nz", {{"a", "b=c"}, {"x", ""}, {"z", ""}}},
        {"final line ending in carriage return", "k=v\r", {{"k", "v"}}},
        {"later line replaces", "k=1\nk=2\n", {{"k", "2"}}},
        {"nothing trimmed", " k = v \n", {{" k ", " v "}}},
        {"zero ends the text", std::string("k=v\0q=w", 7), {{"k", "v"}}},
        {"zero with empty key is skipped", std::string("\0k=v", 4), {{"k", "v"}}},
        {"empty text", "", {}},
    };
    for (const auto& row : rows) {
        // A new map for each row keeps entries of earlier rows out of the comparison. The result
        // is true even for empty text, so it does not say that anything was found.
        Map map;
        EXPECT_TRUE(parseCustomizationData(row.text, map)) << row.name;
        EXPECT_EQ(map, row.expected) << row.name;
    }
}

} // namespace
