// Text, number and path utilities: Base64 against python3's base64, number
// conversions and their edges, hexadecimal, path lists, PEM bundles against
// the openssl CLI, and the bounded string functions.
#include "clib/tests/HexText.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"
#include "om/ommemory.h"
#include "om/ompath.h"
#include "om/ompem2der.h"
#include "om/omutil.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clibtest::fromHex;
using clibtest::LogCapture;
using testsupport::TempDir;

struct Decoded {
    int code;
    std::string bytes;
};

Decoded decode(const std::string& text)
{
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t length = 99;
    Decoded result;
    result.code = om_base64_decode(&out, &length, text.data(), text.size());
    if (out) {
        EXPECT_EQ(out[length], 0) << "decoded bytes are NUL-terminated";
        result.bytes.assign(reinterpret_cast<char*>(out), length);
        om_free(out);
    } else {
        EXPECT_EQ(length, 0u);
    }
    return result;
}

std::string encode(const std::string& bytes)
{
    char* text = om_base64_encode(bytes.data(), bytes.size());
    EXPECT_NE(text, nullptr);
    std::string result = text ? text : "";
    om_free(text);
    return result;
}

// Random byte strings of every length up to 40, with python3's encoding.
TEST(ClibBase64, EncodesAndDecodesAsPython)
{
    const char* script = R"PY(
import base64, random
rng = random.Random(7)
for n in range(41):
    data = bytes(rng.randrange(256) for _ in range(n))
    print(data.hex() or "-", base64.b64encode(data).decode() or "-")
)PY";
    auto python = testsupport::run({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream lines(python.out);
    std::string hex;
    std::string encoded;
    int rows = 0;
    while (lines >> hex >> encoded) {
        const std::string bytes = fromHex(hex);
        if (encoded == "-")
            encoded.clear();
        SCOPED_TRACE(encoded);
        EXPECT_EQ(encode(bytes), encoded);
        Decoded plain = decode(encoded);
        EXPECT_EQ(plain.code, OM_ERROR_NONE);
        EXPECT_EQ(plain.bytes, bytes);
        // Whitespace anywhere is skipped, as in a PEM body.
        std::string spaced;
        const char whitespace[] = {'\n', ' ', '\t', '\r', '\v', '\f'};
        for (size_t i = 0; i < encoded.size(); ++i)
            spaced += std::string(1, whitespace[i % 6]) + encoded[i];
        EXPECT_EQ(decode(spaced + "\r\n").bytes, bytes);
        // Padding is optional.
        std::string unpadded = encoded.substr(0, encoded.find('='));
        EXPECT_EQ(decode(unpadded).bytes, bytes);
        ++rows;
    }
    EXPECT_EQ(rows, 41);
}

TEST(ClibBase64, PaddingAndCharacterRules)
{
    struct Row {
        const char* input;
        int code;
        std::string bytes;
        const char* message;
    } rows[] = {
        {"YWJj", OM_ERROR_NONE, "abc", nullptr},
        {"YW Jj", OM_ERROR_NONE, "abc", nullptr},
        {"YWI", OM_ERROR_NONE, "ab", nullptr},
        {"YQ== \n", OM_ERROR_NONE, "a", nullptr},
        {"YWI==", OM_ERROR_NONE, "ab", nullptr}, // the padding's length is not compared
        {"Y", OM_ERROR_NONE, std::string(1, '\x60'), nullptr},
        {"", OM_ERROR_NONE, "", nullptr},
        {"YQ===", OM_ERROR_INVALID_SYNTAX, "", "more than two padding characters present"},
        {"YQ==x", OM_ERROR_INVALID_ARGUMENT, "", "unexpected character 0x78 after padding"},
        {"YQ=\n=Q", OM_ERROR_INVALID_ARGUMENT, "", "unexpected character 0x51 after padding"},
        {"YW-j", OM_ERROR_INVALID_ARGUMENT, "", "invalid input character 0x2d for base64 decoder"},
        {"YW\x80j", OM_ERROR_INVALID_ARGUMENT, "", "invalid input character 0x80 for base64 decoder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        LogCapture log;
        Decoded result = decode(row.input);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.bytes, row.bytes);
        if (row.message) {
            EXPECT_EQ(log.levelOf(row.message), 6) << log.all();
        }
    }
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode("a"), "YQ==");
}

TEST(ClibNumberText, StrToI64Edges)
{
    struct Row {
        const char* text;
        int code;
        int64_t value;
    } rows[] = {
        {"9223372036854775807", OM_ERROR_NONE, INT64_MAX},
        {"9223372036854775808", OM_ERROR_OUT_OF_RANGE, 0},
        {"-9223372036854775808", OM_ERROR_NONE, INT64_MIN},
        {"-9223372036854775809", OM_ERROR_OUT_OF_RANGE, 0},
        {"18446744073709551615", OM_ERROR_OUT_OF_RANGE, 0},
        {"18446744073709551616", OM_ERROR_OUT_OF_RANGE, 0},
        {"184467440737095516150", OM_ERROR_OUT_OF_RANGE, 0},
        {"12ab", OM_ERROR_INCOMPLETE, 12},
        {"  \t+42", OM_ERROR_NONE, 42},
        {"-0", OM_ERROR_NONE, 0},
        {"007", OM_ERROR_NONE, 7},
        {"", OM_ERROR_INVALID_SYNTAX, 0},
        {"-", OM_ERROR_INVALID_SYNTAX, 0},
        {"+-1", OM_ERROR_INVALID_SYNTAX, 0},
        {" x1", OM_ERROR_INVALID_SYNTAX, 0},
        {"99999999999999999999x", OM_ERROR_OUT_OF_RANGE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        int64_t value = 99;
        EXPECT_EQ(om_strtoi64(row.text, &value), row.code);
        EXPECT_EQ(value, row.value);
    }
}

TEST(ClibNumberText, I64ToStrRoundTripsThroughStrToI64)
{
    for (int64_t value : {int64_t{0}, int64_t{-5}, int64_t{7}, INT64_MIN, INT64_MAX, int64_t{-1000000}}) {
        char* text = om_i64tostr(value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), std::to_string(value));
        int64_t back = 0;
        EXPECT_EQ(om_strtoi64(text, &back), OM_ERROR_NONE);
        EXPECT_EQ(back, value);
        om_free(text);
    }
}

TEST(ClibNumberText, RangeLimitedConversions)
{
    unsigned int narrow = 0;
    EXPECT_EQ(om_convert_uint_from_size_t_and_limit(&narrow, 4294967295u), 0);
    EXPECT_EQ(narrow, 4294967295u);
    EXPECT_EQ(om_convert_uint_from_size_t_and_limit(&narrow, size_t{4294967296u}), 1);
    EXPECT_EQ(narrow, om_limit_max_unsigned_int());
    EXPECT_EQ(om_limit_max_size_t(), SIZE_MAX);
    struct Row {
        double value;
        int64_t rounded;
    } rows[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.4, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN}};
    for (const Row& row : rows)
        EXPECT_EQ(om_convert_i64_from_double_round(row.value), row.rounded) << row.value;
}

TEST(ClibHex, BothDirections)
{
    const unsigned char bytes[] = {0x00, 0xff, 0x1a, 0xb0};
    char* text = om_bin2hex(bytes, sizeof bytes);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "00ff1ab0");
    om_free(text);
    struct Row {
        const char* text;
        int code;
        std::string bytes;
    } rows[] = {
        {"00ff", OM_ERROR_NONE, std::string("\x00\xff", 2)},
        {"ABcd", OM_ERROR_NONE, "\xab\xcd"},
        {"", OM_ERROR_NONE, ""},
        {"abc", OM_ERROR_INCOMPLETE, ""},
        {"0g", OM_ERROR_OUT_OF_RANGE, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        size_t length = 99;
        EXPECT_EQ(om_hex2bin(row.text, &out, &length), row.code);
        const std::string got = out ? std::string(reinterpret_cast<char*>(out), length) : std::string();
        EXPECT_EQ(got, row.bytes);
        if (row.code != OM_ERROR_NONE) {
            EXPECT_EQ(out, nullptr);
        }
        om_free(out);
    }
}

TEST(ClibPathList, RendersComponentsJoinedBySlashesAndRefusesBadOnes)
{
    om_path* path = om_path_create();
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(om_path_peek(path), "");
    ASSERT_EQ(om_path_append(path, "a"), 0);
    EXPECT_STREQ(om_path_peek(path), "a");
    ASSERT_EQ(om_path_append(path, "b"), 0);
    EXPECT_STREQ(om_path_peek(path), "a/b");
    LogCapture log;
    EXPECT_EQ(om_path_append(path, "c/d"), -1);
    EXPECT_EQ(log.levelOf("path component 'c/d' must not contain a slash"), 6);
    EXPECT_EQ(om_path_append(path, ""), -1);
    EXPECT_EQ(log.levelOf("path component cannot be empty"), 6);
    EXPECT_STREQ(om_path_peek(path), "a/b");
    ASSERT_EQ(om_path_append(path, "..."), 0);
    EXPECT_STREQ(om_path_peek(path), "a/b/...");
    om_path_destroy(path);
}

class ClibPemBundle : public ::testing::Test {
protected:
    // Three self-signed certificates made by openssl, their DER forms as
    // openssl writes them, and the bundle with text between and around them.
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            const std::string pem = dir.file("c" + std::to_string(i) + ".pem");
            const std::string der = dir.file("c" + std::to_string(i) + ".der");
            auto made = testsupport::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                                          dir.file("k" + std::to_string(i)), "-subj",
                                          "/CN=bundle " + std::to_string(i), "-days", "2", "-out", pem});
            ASSERT_EQ(made.exitCode, 0) << made.err;
            auto converted = testsupport::run({"/usr/bin/openssl", "x509", "-in", pem, "-outform", "DER", "-out", der});
            ASSERT_EQ(converted.exitCode, 0) << converted.err;
            ders.push_back(testsupport::readFile(der));
            bundle += "subject: bundle " + std::to_string(i) + "\n" + testsupport::readFile(pem) + "\n";
        }
    }

    TempDir dir;
    std::vector<std::string> ders;
    std::string bundle;
};

TEST_F(ClibPemBundle, YieldsEachCertificateAsOpensslWritesItsDerThenEndOfFile)
{
    int error = -1;
    om_pem2der* pem = om_pem2der_create(bundle.data(), bundle.size(), &error);
    ASSERT_NE(pem, nullptr);
    EXPECT_EQ(error, OM_ERROR_NONE);
    for (const std::string& der : ders) {
        unsigned char* out = nullptr;
        size_t length = 0;
        ASSERT_EQ(om_pem2der_next(pem, &out, &length), OM_ERROR_NONE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), der);
        om_free(out);
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t length = 1;
    EXPECT_EQ(om_pem2der_next(pem, &out, &length), OM_ERROR_END_OF_FILE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    om_pem2der_destroy(pem);
}

TEST_F(ClibPemBundle, ABeginMarkerWithoutAnEndGivesIncomplete)
{
    const std::string cut = bundle.substr(0, bundle.rfind("-----END CERTIFICATE-----"));
    om_pem2der* pem = om_pem2der_create(cut.data(), cut.size(), nullptr);
    ASSERT_NE(pem, nullptr);
    unsigned char* out = nullptr;
    size_t length = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(om_pem2der_next(pem, &out, &length), OM_ERROR_NONE);
        om_free(out);
    }
    EXPECT_EQ(om_pem2der_next(pem, &out, &length), OM_ERROR_INCOMPLETE);
    EXPECT_EQ(out, nullptr);
    om_pem2der_destroy(pem);
}

TEST_F(ClibPemBundle, TextWithoutMarkersOrWithABrokenBodyIsRefused)
{
    LogCapture log;
    int error = 0;
    const std::string plain = "no certificate here";
    EXPECT_EQ(om_pem2der_create(plain.data(), plain.size(), &error), nullptr);
    EXPECT_EQ(error, OM_ERROR_NOT_FOUND);
    EXPECT_EQ(log.levelOf("the buffer is not in PEM format"), 13);

    std::string broken = bundle;
    broken.insert(broken.find("-----BEGIN CERTIFICATE-----") + 28, "#");
    om_pem2der* pem = om_pem2der_create(broken.data(), broken.size(), &error);
    ASSERT_NE(pem, nullptr);
    unsigned char* out = nullptr;
    size_t length = 0;
    EXPECT_EQ(om_pem2der_next(pem, &out, &length), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(log.levelOf("unable to decode certificate, error 22 (invalid argument)"), 7) << log.all();
    om_pem2der_destroy(pem);
}

TEST(ClibBoundedStrings, CopyCompareSearchAndStrip)
{
    char dest[8];
    std::memset(dest, 'x', sizeof dest);
    EXPECT_EQ(om_strncpy(dest, "abcde", 4), dest);
    EXPECT_EQ(std::string(dest, 5), std::string("abc\0x", 5));
    EXPECT_EQ(om_strncpy(dest, "zz", 0)[0], 'a') << "n = 0 writes nothing";

    EXPECT_EQ(om_strcasecmp("Content-Length", "content-length"), 0);
    EXPECT_LT(om_strcasecmp("a", "B"), 0);
    EXPECT_EQ(om_strcasecmp("abc", "ab"), 'c');
    EXPECT_EQ(om_strncasecmp("HTTP/1.0", "http/1.1", 7), 0);
    EXPECT_NE(om_strncasecmp("HTTP/1.0", "http/1.1", 8), 0);

    const char withNul[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(om_strnchr(withNul, 4, 'b'), withNul + 2) << "a NUL does not end the search";
    EXPECT_EQ(om_strnchr(withNul, 2, 'b'), nullptr);

    struct Row {
        const char* text;
        size_t offset;
        size_t length;
    } rows[] = {{"  a b \r\n", 2, 3}, {"ab", 0, 2}, {" \t ", 0, 0}, {"", 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const char* start = row.text;
        size_t length = std::strlen(row.text);
        EXPECT_EQ(om_strptrstrip(&start, &length), row.length);
        EXPECT_EQ(start, row.text + row.offset);
        EXPECT_EQ(length, row.length);
    }
}

} // namespace
