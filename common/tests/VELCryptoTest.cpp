// VELCrypto against the openssl command line on the same inputs.
#include "common/VELCrypto.h"
#include "common/Log.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = VELCrypto::Bytes;
using testsupport::run;

const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t kIv[16] = {0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0x08,
                         0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};


// The spaces in hexadecimalString's result have to go, because openssl takes and prints its hex
// digits without them.
std::string compactHex(const uint8_t* data, size_t n)
{
    std::string spaced = OM::hexadecimalString(data, n), out;
    for (char c : spaced)
        if (c != ' ')
            out.push_back(c);
    return out;
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes repeat only after 256 positions, because 37 is odd: 11, 48, 85 and so on, with index 7
// wrapping from 270 to 14. A lost or swapped block within that stretch therefore shows in a
// comparison.
Bytes patterned(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
}

// openssl enc adds PKCS#7 padding when encrypting and strips it when decrypting unless told
// otherwise, so that is the format our side has to match.
std::string opensslEnc(const std::string& input, bool decrypt)
{
    std::vector<std::string> argv{"openssl", "enc", "-aes-128-cbc", "-K", compactHex(kKey, 16),
                                  "-iv", compactHex(kIv, 16)};
    if (decrypt)
        argv.push_back("-d");
    auto r = run(argv, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Lengths around the 16-byte block borders, and the empty input.
class AesAgainstOpenssl : public ::testing::TestWithParam<size_t> {};

TEST_P(AesAgainstOpenssl, EncryptMatchesAndRoundTrips)
{
    const Bytes plain = patterned(GetParam());
    const Bytes ours = VELCrypto::encrypt(plain, kKey, kIv);
    // openssl would still write one block of padding for an empty input, so the comparison below
    // does not apply to this case.
    if (plain.empty()) {
        EXPECT_TRUE(ours.empty()); // an empty input produces nothing at all
        return;
    }
    // Padding adds 1 to 16 bytes, so an input that already ends on a border grows by a whole
    // block: 15 bytes give 16, 16 give 32 and 17 give 32.
    EXPECT_EQ(ours.size(), (plain.size() / 16 + 1) * 16);
    EXPECT_EQ(toString(ours), opensslEnc(toString(plain), false));
    EXPECT_EQ(VELCrypto::decrypt(ours, kKey, kIv), plain);
    // What openssl encrypts, we decrypt.
    EXPECT_EQ(VELCrypto::decrypt(toBytes(opensslEnc(toString(plain), false)), kKey, kIv), plain);
}

INSTANTIATE_TEST_SUITE_P(BlockBorders, AesAgainstOpenssl,
                         ::testing::Values(0, 1, 15, 16, 17, 31, 32, 33, 1000, 4096),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::to_string(info.param) + "Bytes";
                         });

TEST(VELCryptoAes, WrongKeyOrDamageGivesNothingNotPartialPlaintext)
{
    std::vector<std::string> captured;
    OM::Log::setCallback([&](OM::LogLevel, const std::string&, const std::string& line) { captured.push_back(line); });
    const Bytes plain = patterned(64);
    Bytes cipher = VELCrypto::encrypt(plain, kKey, kIv);

    uint8_t wrongKey[16];
    std::copy(kKey, kKey + 16, wrongKey);
    wrongKey[0] ^= 0x80;

    struct Row { const char* name; Bytes input; const uint8_t* key; };
    // The 64 plain bytes give 80 of ciphertext, the last block being padding alone. Damage there
    // leaves the first four blocks decryptable, so an empty result shows that they are thrown away
    // when the padding check fails.
    Bytes lastBlockDamaged = cipher;
    lastBlockDamaged.back() ^= 0x01;
    Bytes truncated(cipher.begin(), cipher.end() - 3);
    const std::vector<Row> rows = {
        {"wrong key", cipher, wrongKey},
        {"last block damaged", lastBlockDamaged, kKey},
        {"not a whole block", truncated, kKey},
    };
    for (const auto& row : rows) {
        captured.clear();
        EXPECT_TRUE(VELCrypto::decrypt(row.input, row.key, kIv).empty()) << row.name;
        ASSERT_FALSE(captured.empty()) << row.name;
        EXPECT_EQ(captured.back(), "doCryptoOperation: final failed, enc:0") << row.name;
    }
    OM::Log::setCallback({});
}

TEST(VELCryptoDigests, MatchOpensslDgst)
{
    // 55 bytes is the longest input that still fits one 64-byte hash block with its padding, and
    // 64 bytes push the padding into a second block. The explicit length of 9 keeps the zero byte
    // and what follows it.
    const std::vector<std::string> inputs = {"", "a", "abc", std::string(55, 'x'), std::string(64, 'y'),
                                             std::string("with\0zero", 9), toString(patterned(1000))};
    for (const auto& input : inputs) {
        auto md5 = run({"openssl", "dgst", "-md5", "-r"}, input);
        auto sha = run({"openssl", "dgst", "-sha256", "-r"}, input);
        ASSERT_EQ(md5.exitCode, 0);
        ASSERT_EQ(sha.exitCode, 0);
        // With -r the digest comes first on the line: 32 hex digits for the 16 bytes of MD5, 64
        // for the 32 bytes of SHA-256.
        EXPECT_EQ(VELCrypto::makeMd5HashStr(input), md5.out.substr(0, 32));
        EXPECT_EQ(VELCrypto::makeSha256HashStr(input), sha.out.substr(0, 64));
        const Bytes raw = VELCrypto::makeSha256HashBytes(input.data(), input.size());
        EXPECT_EQ(compactHex(raw.data(), raw.size()), sha.out.substr(0, 64));
    }
}

TEST(VELCryptoBase64, DecodesWhatOpensslEncodes)
{
    const std::vector<std::string> inputs = {"a", "ab", "abc", "abcd", toString(patterned(1)),
                                             toString(patterned(300))};
    for (const auto& input : inputs) {
        // -A writes everything on one line, without the newlines that this decoder refuses.
        auto enc = run({"openssl", "base64", "-A"}, input);
        ASSERT_EQ(enc.exitCode, 0);
        EXPECT_EQ(toString(VELCrypto::decodeBase64Encoded(enc.out)), input);
    }
}

TEST(VELCryptoBase64, RefusesNewlinesAndEmpty)
{
    std::vector<std::string> captured;
    OM::Log::setCallback([&](OM::LogLevel, const std::string&, const std::string& line) { captured.push_back(line); });
    EXPECT_TRUE(VELCrypto::decodeBase64Encoded("YWJj\nZGVm").empty());
    // One line, not two: the newline refusal does not go on to log the general decoding failure as
    // well.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], "decodeBase64Encoded: Decoding base64 encoded data which has newlines not supported");
    EXPECT_TRUE(VELCrypto::decodeBase64Encoded("").empty());
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[1], "decodeBase64Encoded: Failed to do base64 decode");
    OM::Log::setCallback({});
}

// Strict decoding takes only what an encoder writes on one line; lenient
// decoding skips line breaks and other characters outside the alphabet.
TEST(VELCryptoBase64, StrictAndLenientDecodingAgainstOpenssl)
{
    for (const size_t length : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(57), size_t(300)}) {
        SCOPED_TRACE(length);
        const std::string input = toString(patterned(length));
        const auto oneLine = run({"openssl", "base64", "-A"}, input);
        const auto wrapped = run({"openssl", "base64"}, input);
        ASSERT_EQ(oneLine.exitCode, 0);
        Bytes out;
        EXPECT_TRUE(VELCrypto::decodeBase64Strict(oneLine.out, out));
        EXPECT_EQ(toString(out), input);
        // The same vector is reused, so lenient decoding has to replace the bytes that strict
        // decoding left there, not add to them.
        EXPECT_TRUE(VELCrypto::decodeBase64Lenient(" " + wrapped.out + "\r\n", out));
        EXPECT_EQ(toString(out), input);
        // openssl wraps after 64 characters. 57 bytes encode to 76 and so span two lines, while 1
        // to 4 bytes give a single line whose only newline is at the end.
        if (wrapped.out.find('\n') != wrapped.out.size() - 1) {
            EXPECT_FALSE(VELCrypto::decodeBase64Strict(wrapped.out, out));
        }
    }
    // YR== would also yield the letter a, but R leaves non-zero bits behind the last byte where Q
    // leaves none, so both modes refuse it.
    const struct {
        const char* text;
        bool strict;
        const char* lenient; // what lenient decoding gives; null: refused
    } rows[] = {
        {"YWJj", true, "abc"},         {"YWI=", true, "ab"},       {"YQ==", true, "a"},
        {"YWJj\n", false, "abc"},      {"YW Jj", false, "abc"},    {"YW\xc3\xa4Jj", false, "abc"},
        {"", false, nullptr},          {"YWJ", false, nullptr},    {"Y===", false, nullptr},
        {"YW=j", false, nullptr},      {"YWJj====", false, nullptr}, {"YR==", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Bytes out;
        EXPECT_EQ(VELCrypto::decodeBase64Strict(row.text, out), row.strict);
        // No accepted row decodes to zero bytes, so an empty vector means refusal here.
        EXPECT_EQ(out.empty(), !row.strict);
        EXPECT_EQ(VELCrypto::decodeBase64Lenient(row.text, out), row.lenient != nullptr);
        EXPECT_EQ(toString(out), row.lenient ? row.lenient : "");
    }
}

} // namespace
