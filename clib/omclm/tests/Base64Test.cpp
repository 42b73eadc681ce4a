// Base64: the decoder's leniency and refusals, line breaks, size queries,
// and round trips against python3's base64 module.
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/CaseNames.h"

#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace omclmtest;

namespace {

// The text is a std::string so that its length travels with it and a row may hold a NUL byte. The
// bytes are compared only when the call returns 0.
struct DecodeRow {
    const char* name;
    std::string text;
    int expected;
    std::string bytes; // hex, when expected is 0
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the row type's
// namespace. A failing case then prints its name instead of a dump of the struct.
void PrintTo(const DecodeRow& row, std::ostream* os)
{
    *os << row.name;
}

class Base64Decode : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Base64Decode, TextGivesBytesOrItsRefusal)
{
    const DecodeRow& row = GetParam();
    // The longest row decodes to 48 bytes, so 64 leave room for the marker byte read at
    // out[outLen] below. A row that filled all 64 would push that read past the end.
    Bytes out(64, 0xEE);
    unsigned outLen = static_cast<unsigned>(out.size());
    int result = omclm_DecodeBase64(reinterpret_cast<const unsigned char*>(row.text.data()),
                                    static_cast<unsigned>(row.text.size()), out.data(), &outLen);
    ASSERT_EQ(result, row.expected);
    if (result == 0) {
        EXPECT_EQ(toHex(out.data(), outLen), row.bytes);
        EXPECT_EQ(out[outLen], 0xEE) << "nothing written past the decoded bytes";
    } else {
        EXPECT_EQ(out, Bytes(64, 0xEE)) << "a refusal writes nothing";
    }
}

// Texts of one or three characters give 1015, while eight characters of which only five remain
// after skipping give 1025. Line breaks, the asterisk and NUL are dropped, an LF even inside a
// group of four; space and tab are refused. The NUL row passes its length of 9, since a
// std::string built from the bare literal would end at Zm9v. The last row packs the 6-bit values 0
// to 63 in order: 0, 1, 2, 3 become 00 10 83.
const DecodeRow kDecodeRows[] = {
    {"three_bytes", "Zm9v", 0, "666f6f"},
    {"one_pad", "Zm8=", 0, "666f"},
    {"two_pads", "Zg==", 0, "66"},
    {"pad_then_character", "Zg=a", 1025, ""},
    {"three_pads", "Z===", 1025, ""},
    {"only_pads", "====", 1025, ""},
    {"pad_in_an_earlier_group", "Zg==Zg==", 1025, ""},
    {"three_characters", "Zm9", 1015, ""},
    {"one_character", "Z", 1015, ""},
    {"empty", "", 1002, ""},
    {"crlf_between_groups", "Zm9v\r\nYmFy", 0, "666f6f626172"},
    {"lf_inside_a_group", "Zm\n9vYm\nFy", 0, "666f6f626172"},
    {"asterisk_skipped", "Zm9v*YmFy", 0, "666f6f626172"},
    {"nul_skipped", std::string("Zm9v\0YmFy", 9), 0, "666f6f626172"},
    {"space_refused", "Zm9v YmFy", 1025, ""},
    {"tab_refused", "Zm9v\tYmFy", 1025, ""},
    {"high_byte_refused", "Zm9v\xc3YmFy", 1025, ""},
    {"url_alphabet_refused", "-_-_", 1025, ""},
    {"kept_count_not_a_multiple_of_four", "Zm9vY\n\n\n", 1025, ""},
    {"only_skipped_characters", "\r\n\r\n", 1025, ""},
    {"full_alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 0,
     "00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf"},
};

INSTANTIATE_TEST_SUITE_P(Base64, Base64Decode, ::testing::ValuesIn(kDecodeRows),
                         testsupport::NameOfRow());

// lineLen is the number of characters between breaks, with 0 for one unbroken line; crlf set to 1
// makes a break CR LF instead of LF.
struct EncodeRow {
    const char* name;
    std::string bytes; // hex
    unsigned lineLen;
    int crlf;
    std::string text;
};

void PrintTo(const EncodeRow& row, std::ostream* os)
{
    *os << row.name;
}

class Base64Encode : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(Base64Encode, BytesGiveTextWithItsBreaks)
{
    const EncodeRow& row = GetParam();
    const Bytes data = fromHex(row.bytes);
    unsigned needed = 0;
    ASSERT_EQ(omclm_GetBase64Length(static_cast<unsigned>(data.size()), &needed, row.lineLen, row.crlf), 0);
    EXPECT_EQ(needed, row.text.size() + 1) << "the text and its NUL";
    // The buffer is offered with four bytes more than needed: outLen must come back cut to the
    // used size, and those four must still read as filled.
    std::string out(needed + 4, '#');
    unsigned outLen = static_cast<unsigned>(out.size());
    ASSERT_EQ(omclm_EncodeBase64(data.data(), static_cast<unsigned>(data.size()), out.data(), &outLen, row.lineLen,
                                 row.crlf),
              0);
    EXPECT_EQ(outLen, needed);
    EXPECT_EQ(out.substr(0, outLen), row.text + std::string(1, '\0'));
    EXPECT_EQ(out.substr(outLen), "####");
}

// Breaks stand between lines, with none after the last. For foobar in lines of 3, the eight
// characters split as 3, 3 and 2, so two LFs and the NUL make a size of 11. Pads count as
// characters, which is why Zg== can break before its pads.
const EncodeRow kEncodeRows[] = {
    {"foobar_lines_of_four_lf", "666f6f626172", 4, 0, "Zm9v\nYmFy"},
    {"one_byte_lines_of_two_crlf", "66", 2, 1, "Zg\r\n=="},
    {"one_line", "666f6f626172", 0, 0, "Zm9vYmFy"},
    {"two_bytes", "666f", 0, 1, "Zm8="},
    {"full_last_line_has_no_break", "666f6f", 4, 1, "Zm9v"},
    {"lines_of_three_break_inside_groups", "666f6f626172", 3, 0, "Zm9\nvYm\nFy"},
    {"line_longer_than_the_text", "66", 76, 1, "Zg=="},
};

INSTANTIATE_TEST_SUITE_P(Base64, Base64Encode, ::testing::ValuesIn(kEncodeRows),
                         testsupport::NameOfRow());

TEST(Base64Sizes, QueriesAnswer1070AndSmallBuffers1004)
{
    const Bytes foobar = bytesOf("foobar");
    // A length of 0 turns the null buffer into a size query. The answer of 10 is eight characters,
    // one LF after the fourth, and the NUL.
    unsigned len = 0;
    EXPECT_EQ(omclm_EncodeBase64(foobar.data(), 6, nullptr, &len, 4, 0), 1070);
    EXPECT_EQ(len, 10u);
    // Nine bytes would hold everything but the NUL, and the call still refuses as a whole and
    // reports the 10 it needs.
    char small[9];
    std::memset(small, '#', sizeof small);
    len = sizeof small;
    EXPECT_EQ(omclm_EncodeBase64(foobar.data(), 6, small, &len, 4, 0), 1004);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(std::string(small, sizeof small), std::string(9, '#')) << "nothing written";

    const std::string text = "Zm9vYmFy";
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    len = 0;
    EXPECT_EQ(omclm_DecodeBase64(src, 8, nullptr, &len), 1070);
    EXPECT_EQ(len, 6u);
    unsigned char five[5] = {1, 2, 3, 4, 5};
    len = sizeof five;
    EXPECT_EQ(omclm_DecodeBase64(src, 8, five, &len), 1004);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(toHex(five, 5), "0102030405");
}

TEST(Base64Sizes, ArgumentChecks)
{
    const unsigned char data[3] = {1, 2, 3};
    char text[16];
    unsigned len = sizeof text;
    EXPECT_EQ(omclm_EncodeBase64(nullptr, 3, text, &len, 0, 0), 1001);
    EXPECT_EQ(omclm_EncodeBase64(data, 3, text, nullptr, 0, 0), 1001);
    // Only the length tells this from a size query: null with 0 answers 1070, null with a nonzero
    // length is an argument error.
    len = 4;
    EXPECT_EQ(omclm_EncodeBase64(data, 3, nullptr, &len, 0, 0), 1001) << "null dst with room";
    len = sizeof text;
    EXPECT_EQ(omclm_EncodeBase64(data, 0, text, &len, 0, 0), 1002);
    EXPECT_EQ(len, 0u);

    unsigned char out[8];
    len = sizeof out;
    EXPECT_EQ(omclm_DecodeBase64(nullptr, 4, out, &len), 1001);
    EXPECT_EQ(omclm_DecodeBase64(data, 4, out, nullptr), 1001);
    len = 4;
    EXPECT_EQ(omclm_DecodeBase64(reinterpret_cast<const unsigned char*>("Zm9v"), 4, nullptr, &len), 1001);

    EXPECT_EQ(omclm_GetBase64Length(3, nullptr, 0, 0), 1001);
    // The starting 99 shows that the 0 is really written. No input needs no room, not even for a
    // NUL, and counts as success here, while the encoder answers 1002 for it.
    unsigned needed = 99;
    EXPECT_EQ(omclm_GetBase64Length(0, &needed, 4, 1), 0);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(omclm_GetBase64Length(6, &needed, 4, 0), 0);
    EXPECT_EQ(needed, 10u);
    // 4 * ceil(n / 3) alone passes 2^32 here: refused rather than wrapped.
    EXPECT_EQ(omclm_GetBase64Length(0xFFFFFFF0u, &needed, 0, 0), 1004);
    EXPECT_EQ(omclm_GetBase64Length(0xBFFFFFFEu, &needed, 0, 0), 1004) << "exactly 2^32 characters";
    // 0xBFFFFFFD is 3 * (2^30 - 1), which gives 4 * (2^30 - 1) = 0xFFFFFFFC characters, and the
    // NUL makes 0xFFFFFFFD. One more byte opens another group and reaches 2^32.
    EXPECT_EQ(omclm_GetBase64Length(0xBFFFFFFDu, &needed, 0, 0), 0) << "the longest text that fits";
    EXPECT_EQ(needed, 0xFFFFFFFDu);
    // The 2863311532 characters alone would fit in 32 bits; 2863311531 breaks between them do not.
    EXPECT_EQ(omclm_GetBase64Length(0x80000000u, &needed, 1, 0), 1004) << "breaks push it past 2^32";
}

TEST(Base64Python, RoundTripsBothWays)
{
    // python3 encodes each input in one line and in 76-column lines; our
    // encoder must write the same texts and our decoder read them back.
    std::vector<Bytes> inputs;
    // 56 and 57 bytes both give 76 characters, one exactly full line with and without a pad, and
    // 58 bytes spill into a second line. Length 0 has no place here: the encoder refuses it and
    // the script's split() would drop its blank line.
    for (size_t len : {1, 2, 3, 4, 5, 56, 57, 58, 100, 255, 1000}) {
        Bytes b(len);
        for (size_t i = 0; i < len; ++i)
            b[i] = static_cast<uint8_t>(i * 151 + len * 7);
        inputs.push_back(b);
    }
    std::string stdinText;
    for (const Bytes& b : inputs)
        stdinText += toHex(b) + "\n";
    // encodebytes also ends its last line with LF, which the script strips. The inner LFs become
    // |, a character outside the base64 alphabet, so that each text fills exactly one line of
    // output.
    const char* script =
        "import base64, sys\n"
        "for line in sys.stdin.read().split():\n"
        "    data = bytes.fromhex(line)\n"
        "    print(base64.b64encode(data).decode())\n"
        "    print(base64.encodebytes(data).decode().rstrip('\\n').replace('\\n', '|'))\n";
    testsupport::RunResult python = testsupport::run({"/usr/bin/python3", "-c", script}, stdinText);
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream lines(python.out);
    for (const Bytes& data : inputs) {
        std::string oneLine, broken;
        ASSERT_TRUE(std::getline(lines, oneLine));
        ASSERT_TRUE(std::getline(lines, broken));
        for (char& c : broken)
            if (c == '|')
                c = '\n';
        for (const auto& [expected, lineLen] : {std::pair{oneLine, 0u}, std::pair{broken, 76u}}) {
            std::string text(expected.size() + 1, '\0');
            unsigned textLen = static_cast<unsigned>(text.size());
            ASSERT_EQ(omclm_EncodeBase64(data.data(), static_cast<unsigned>(data.size()), text.data(), &textLen,
                                         lineLen, 0),
                      0);
            EXPECT_EQ(text.substr(0, textLen - 1), expected) << data.size() << " bytes, lines of " << lineLen;

            // The room is exactly the original size, and the broken text goes in with its LFs, so
            // the decoder must not count skipped characters as output.
            Bytes decoded(data.size());
            unsigned decodedLen = static_cast<unsigned>(decoded.size());
            ASSERT_EQ(omclm_DecodeBase64(reinterpret_cast<const unsigned char*>(expected.data()),
                                         static_cast<unsigned>(expected.size()), decoded.data(), &decodedLen),
                      0);
            EXPECT_EQ(decoded, data);
        }
    }
}

} // namespace
