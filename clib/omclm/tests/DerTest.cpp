// DER: the encoders' bytes, the decoders on good input, encodings read back
// by openssl asn1parse, and damaged input refused without a read beyond the
// given length (each input lives in a heap block of exactly its size, so
// AddressSanitizer sees any such read).
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/CaseNames.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

using namespace omclmtest;

namespace {

// An encoding owned by the test.
struct Encoded {
    DEREncoding* e = nullptr;
    ~Encoded() { DER_FreeDEREncoding(e); }
    std::string hex() const { return e ? toHex(e->data, e->length) : "(none)"; }
};

// Bytes in a heap block of exactly their length.
struct ExactBytes {
    std::unique_ptr<unsigned char[]> data;
    unsigned len;
    explicit ExactBytes(const Bytes& bytes) : data(new unsigned char[bytes.empty() ? 1 : bytes.size()]), len(static_cast<unsigned>(bytes.size()))
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
};

TEST(DerEncode, TheByteTable)
{
    for (const auto& [value, hex] : std::vector<std::pair<int, std::string>>{
             {0, "020100"},    {127, "02017f"},  {128, "02020080"}, {255, "020200ff"},
             {256, "02020100"}, {-1, "0201ff"},   {-128, "020180"},  {-129, "0202ff7f"},
             {0x7FFFFFFF, "02047fffffff"}, {INT32_MIN, "020480000000"}}) {
        Encoded out;
        ASSERT_EQ(DER_EncodeInteger(&out.e, value), 0);
        EXPECT_EQ(out.hex(), hex) << value;
        int back = 0;
        ASSERT_EQ(DER_DecodeInteger(out.e->data, out.e->length, &back), 0);
        EXPECT_EQ(back, value);
    }

    Bytes two00(200, 0xAB), three00(300, 0xCD);
    Encoded octets200, octets300;
    ASSERT_EQ(DER_EncodeOctetString(&octets200.e, two00.data(), 200), 0);
    EXPECT_EQ(toHex(octets200.e->data, 3), "0481c8");
    EXPECT_EQ(octets200.e->length, 203u);
    ASSERT_EQ(DER_EncodeOctetString(&octets300.e, three00.data(), 300), 0);
    EXPECT_EQ(toHex(octets300.e->data, 4), "0482012c");

    const unsigned rsa[] = {1, 2, 840, 113549, 1, 1, 1};
    Encoded oid;
    ASSERT_EQ(DER_EncodeOID(&oid.e, rsa, 7), 0);
    EXPECT_EQ(oid.hex(), "06092a864886f70d010101");

    const unsigned char bits[2] = {0xA5, 0x5A};
    Encoded bitString;
    ASSERT_EQ(DER_EncodeBitString(&bitString.e, bits, 16), 0);
    EXPECT_EQ(bitString.hex(), "030300a55a");
    Encoded oddBits;
    ASSERT_EQ(DER_EncodeBitString(&oddBits.e, bits, 12), 0);
    EXPECT_EQ(oddBits.hex(), "030304a55a") << "four unused bits";
    unsigned char* decoded = nullptr;
    unsigned bitCount = 0;
    ASSERT_EQ(DER_DecodeBitString(bitString.e->data, bitString.e->length, &decoded, &bitCount), 0);
    EXPECT_EQ(bitCount, 16u);
    EXPECT_EQ(toHex(decoded, 2), "a55a");
    omclm_free(decoded);

    Encoded null, integer, sequence;
    ASSERT_EQ(DER_EncodeNULL(&null.e), 0);
    EXPECT_EQ(null.hex(), "0500");
    ASSERT_EQ(DER_EncodeInteger(&integer.e, 5), 0);
    DEREncoding* items[] = {integer.e, null.e};
    ASSERT_EQ(DER_EncodeSequence(&sequence.e, items, 2), 0);
    EXPECT_EQ(sequence.hex(), "3005020105" "0500");

    for (const auto& [value, hex] : std::vector<std::pair<mpz_class, std::string>>{
             {0, "020100"}, {128, "02020080"}, {mpz_class(1) << 64, "0209010000000000000000"}, {127, "02017f"}}) {
        Big n(value);
        Encoded out;
        ASSERT_EQ(DER_EncodeBigInteger(&out.e, n), 0);
        EXPECT_EQ(out.hex(), hex) << value.get_str();
        Big back;
        ASSERT_EQ(DER_DecodeBigInteger(out.e->data, out.e->length, back), 0);
        EXPECT_EQ(back.value(), value);
    }
}

TEST(DerEncode, RefusalsLeaveNothingAllocated)
{
    const unsigned char byte = 1;
    const unsigned arc = 1;
    Encoded out;
    EXPECT_EQ(DER_EncodeInteger(nullptr, 1), 1015);
    EXPECT_EQ(DER_EncodeOctetString(&out.e, &byte, 0), 1015) << "an empty OCTET STRING";
    EXPECT_EQ(DER_EncodeOctetString(&out.e, nullptr, 1), 1015);
    EXPECT_EQ(DER_EncodeBitString(&out.e, &byte, 0), 1015);
    EXPECT_EQ(DER_EncodeOID(&out.e, &arc, 0), 1015);
    EXPECT_EQ(DER_EncodeOID(&out.e, nullptr, 1), 1015);
    DEREncoding* items[] = {nullptr};
    EXPECT_EQ(DER_EncodeSequence(&out.e, items, 1), 1015);
    EXPECT_EQ(DER_EncodeSequence(&out.e, items, 0), 1015);
    Big negative(mpz_class(-5)), fresh;
    EXPECT_EQ(DER_EncodeBigInteger(&out.e, negative), 1003);
    EXPECT_EQ(DER_EncodeBigInteger(&out.e, nullptr), 1015);
    OmclmBigInt stale;
    BigIntK_Initialize(&stale);
    BigIntK_Zeroize(&stale);
    EXPECT_EQ(DER_EncodeBigInteger(&out.e, &stale), 1021);
    EXPECT_EQ(out.e, nullptr);

    TestAllocator allocator(2);
    EXPECT_EQ(DER_EncodeInteger(&out.e, 1), 1007);
    EXPECT_EQ(out.e, nullptr);
}

TEST(DerDecode, ObjectIdentifiersRoundTrip)
{
    const std::vector<std::vector<unsigned>> oids = {
        {1, 2, 840, 113549, 1, 1, 1}, {2, 16, 840, 1, 101, 3, 4, 2, 1}, {0, 0},
        {1, 3, 6, 1, 4, 1, 99999, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu - 80}, {2, 999, 3}, {1, 39, 0, 127, 128, 16383, 16384},
    };
    for (const auto& arcs : oids) {
        Encoded out;
        ASSERT_EQ(DER_EncodeOID(&out.e, arcs.data(), static_cast<unsigned>(arcs.size())), 0);
        const ExactBytes bytes(Bytes(out.e->data, out.e->data + out.e->length));
        unsigned* decoded = nullptr;
        unsigned count = 0, contentLen = 0;
        ASSERT_EQ(DER_DecodeOID(bytes.data.get(), bytes.len, &decoded, &count, &contentLen), 0) << out.hex();
        EXPECT_EQ(std::vector<unsigned>(decoded, decoded + count), arcs) << out.hex();
        EXPECT_EQ(contentLen, out.e->length - 2);
        omclm_free(decoded);
    }
    const ExactBytes twoNineNineNine(fromHex("0603883703"));
    unsigned* decoded = nullptr;
    unsigned count = 0;
    ASSERT_EQ(DER_DecodeOID(twoNineNineNine.data.get(), twoNineNineNine.len, &decoded, &count, nullptr), 0);
    EXPECT_EQ(std::vector<unsigned>(decoded, decoded + count), (std::vector<unsigned>{2, 999, 3}));
    omclm_free(decoded);
    const unsigned zeroArc[] = {1, 2, 0};
    Encoded out;
    ASSERT_EQ(DER_EncodeOID(&out.e, zeroArc, 3), 0);
    EXPECT_EQ(out.hex(), "06022a00") << "an arc of 0 is the byte 00";
    Encoded single;
    ASSERT_EQ(DER_EncodeOID(&single.e, zeroArc, 1), 0);
    EXPECT_EQ(single.hex(), "060128") << "one arc: 40 x arc 0";
}

TEST(DerDecode, SequencesSplitIntoElementCopies)
{
    const ExactBytes good(fromHex("3006020105" "0401aa"));
    DERDecoding* list = nullptr;
    unsigned contentLen = 0;
    ASSERT_EQ(DER_DecodeSequence(good.data.get(), good.len, &list, &contentLen), 0);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(toHex(list->elements[0], list->lengths[0]), "020105");
    EXPECT_EQ(toHex(list->elements[1], list->lengths[1]), "0401aa");
    EXPECT_EQ(contentLen, 6u);
    int value = 0;
    ASSERT_EQ(DER_DecodeInteger(list->elements[0], list->lengths[0], &value), 0);
    EXPECT_EQ(value, 5);
    unsigned char* octets = nullptr;
    unsigned octetLen = 0;
    ASSERT_EQ(DER_DecodeOctetString(list->elements[1], list->lengths[1], &octets, &octetLen), 0);
    EXPECT_EQ(toHex(octets, octetLen), "aa");
    omclm_free(octets);
    DER_FreeDERDecoding(list);

    const ExactBytes emptyOctets(fromHex("0400"));
    ASSERT_EQ(DER_DecodeOctetString(emptyOctets.data.get(), emptyOctets.len, &octets, &octetLen), 0);
    EXPECT_EQ(octetLen, 0u) << "an empty OCTET STRING decodes";
    omclm_free(octets);
    const ExactBytes nonMinimal(fromHex("048500000000" "02aabb"));
    ASSERT_EQ(DER_DecodeOctetString(nonMinimal.data.get(), nonMinimal.len, &octets, &octetLen), 0)
        << "a long form with zero leading bytes reads";
    EXPECT_EQ(toHex(octets, octetLen), "aabb");
    omclm_free(octets);
}

struct Damaged {
    const char* name;
    const char* decoder;
    std::string hex;
    int expected;
};

int decode(const std::string& decoder, const unsigned char* p, unsigned len)
{
    if (decoder == "integer") {
        int value;
        return DER_DecodeInteger(p, len, &value);
    }
    if (decoder == "big") {
        Big n;
        return DER_DecodeBigInteger(p, len, n);
    }
    if (decoder == "bits") {
        unsigned char* bytes = nullptr;
        unsigned count;
        int result = DER_DecodeBitString(p, len, &bytes, &count);
        omclm_free(bytes);
        return result;
    }
    if (decoder == "octets") {
        unsigned char* bytes = nullptr;
        unsigned count;
        int result = DER_DecodeOctetString(p, len, &bytes, &count);
        omclm_free(bytes);
        return result;
    }
    if (decoder == "oid") {
        unsigned* arcs = nullptr;
        unsigned count;
        int result = DER_DecodeOID(p, len, &arcs, &count, nullptr);
        omclm_free(arcs);
        return result;
    }
    DERDecoding* list = nullptr;
    int result = DER_DecodeSequence(p, len, &list, nullptr);
    DER_FreeDERDecoding(list);
    return result;
}

void PrintTo(const Damaged& row, std::ostream* os)
{
    *os << row.hex;
}

class DamagedDer : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedDer, IsRefusedWithoutReadingBeyondIt)
{
    const Damaged& row = GetParam();
    const ExactBytes bytes(fromHex(row.hex));
    EXPECT_EQ(decode(row.decoder, bytes.data.get(), bytes.len), row.expected) << row.hex;
}

const Damaged kDamaged[] = {
    {"tag_alone", "integer", "02", 1024},
    {"truncated_long_length", "octets", "0482", 1024},
    {"truncated_long_length_bytes", "sequence", "308201", 1024},
    {"truncated_content", "octets", "04050102", 1024},
    {"length_near_2_to_32", "octets", "0484ffffffff00", 1024},
    {"length_near_2_to_32_in_a_sequence", "sequence", "3006" "0484fffffffe", 1024},
    {"junk_in_dropped_length_bytes", "octets", "04850100000002aabb", 1024},
    {"child_longer_than_its_parent", "sequence", "3003" "0405010203" "0405", 1024},
    {"stray_last_byte", "sequence", "3004" "020105" "00", 1024},
    {"indefinite_length_sequence", "sequence", "3080" "020105" "0000", 1024},
    {"indefinite_length_octets", "octets", "04800000", 1024},
    {"oid_ending_inside_a_subidentifier", "oid", "06022a86", 1024},
    {"oid_arc_beyond_32_bits", "oid", "06072a9080808080" "00", 1024},
    {"oid_first_arc_beyond_32_bits", "oid", "0605908080805" "0", 1024},
    {"negative_integer_for_an_unsigned_one", "big", "020180", 1003},
    {"negative_two_byte_integer", "big", "0202ff7f", 1003},
    {"integer_of_five_bytes", "integer", "02050000000001", 1024},
    {"empty_integer", "big", "0200", 1024},
    {"empty_sequence", "sequence", "3000", 1024},
    {"empty_oid", "oid", "0600", 1024},
    {"empty_bit_string", "bits", "0300", 1024},
    {"unused_bits_without_bits", "bits", "030101", 1024},
    {"more_unused_bits_than_bits", "bits", "030209ff", 1024},
    {"wrong_tag", "integer", "040100", 1024},
};

INSTANTIATE_TEST_SUITE_P(Der, DamagedDer, ::testing::ValuesIn(kDamaged),
                         testsupport::NameOfRow());

TEST(DerDecode, EveryTruncationOfAGoodEncodingIsRefused)
{
    const Bytes good = fromHex("30820112" "020100" "0481ff" + std::string(510, 'a') + "06092a864886f70d010101" "0500");
    const ExactBytes whole(good);
    DERDecoding* list = nullptr;
    ASSERT_EQ(DER_DecodeSequence(whole.data.get(), whole.len, &list, nullptr), 0);
    EXPECT_EQ(list->count, 4u);
    DER_FreeDERDecoding(list);
    for (size_t len = 1; len < good.size(); ++len) {
        const ExactBytes cut(Bytes(good.begin(), good.begin() + static_cast<long>(len)));
        EXPECT_EQ(decode("sequence", cut.data.get(), cut.len), 1024) << len << " bytes";
    }
    EXPECT_EQ(decode("sequence", nullptr, 4), 1015);
    EXPECT_EQ(decode("sequence", whole.data.get(), 0), 1015);
}

// One line of openssl asn1parse: offset, depth, header and content lengths,
// the type and its value.
struct ParsedLine {
    int offset, depth, headerLen, length;
    std::string type, value;
};

std::vector<ParsedLine> asn1parse(const Bytes& der)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("element.der");
    EXPECT_TRUE(testsupport::writeFile(path, std::string(der.begin(), der.end())));
    testsupport::RunResult run = testsupport::run({"openssl", "asn1parse", "-inform", "DER", "-in", path});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<ParsedLine> lines;
    const std::regex pattern(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*([^:]*?)\s*(?::(.*))?$)");
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, pattern))
            continue;
        std::string type = m[6];
        const std::string dump = "[HEX DUMP]";
        if (type.size() > dump.size() && type.compare(type.size() - dump.size(), dump.size(), dump) == 0)
            type = type.substr(0, type.find_last_not_of(' ', type.size() - dump.size() - 1) + 1);
        lines.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), type, m[7]});
    }
    return lines;
}

TEST(DerOpenssl, AsnParseReadsEveryElement)
{
    const mpz_class big = (mpz_class(1) << 200) + 5;
    Bytes octets(200);
    for (size_t i = 0; i < octets.size(); ++i)
        octets[i] = static_cast<uint8_t>(i * 7); // unprintable: shown as a hex dump
    const unsigned char bits[3] = {1, 2, 3};
    const unsigned rsa[] = {1, 2, 840, 113549, 1, 1, 1}, custom[] = {1, 3, 6, 1, 4, 1, 99999, 7};
    Encoded zero, negative, bigInt, bitString, octetString, null, rsaOid, customOid, inner, innerSeq, outer;
    Big bigValue(big);
    ASSERT_EQ(DER_EncodeInteger(&zero.e, 0), 0);
    ASSERT_EQ(DER_EncodeInteger(&negative.e, -129), 0);
    ASSERT_EQ(DER_EncodeBigInteger(&bigInt.e, bigValue), 0);
    ASSERT_EQ(DER_EncodeBitString(&bitString.e, bits, 24), 0);
    ASSERT_EQ(DER_EncodeOctetString(&octetString.e, octets.data(), 200), 0);
    ASSERT_EQ(DER_EncodeNULL(&null.e), 0);
    ASSERT_EQ(DER_EncodeOID(&rsaOid.e, rsa, 7), 0);
    ASSERT_EQ(DER_EncodeOID(&customOid.e, custom, 8), 0);
    ASSERT_EQ(DER_EncodeInteger(&inner.e, 65537), 0);
    DEREncoding* innerItems[] = {inner.e};
    ASSERT_EQ(DER_EncodeSequence(&innerSeq.e, innerItems, 1), 0);
    DEREncoding* items[] = {zero.e,  negative.e, bigInt.e,    bitString.e, octetString.e,
                            null.e,  rsaOid.e,   customOid.e, innerSeq.e};
    ASSERT_EQ(DER_EncodeSequence(&outer.e, items, 9), 0);

    const std::vector<ParsedLine> lines = asn1parse(Bytes(outer.e->data, outer.e->data + outer.e->length));
    struct Expected {
        int depth;
        std::string type, value;
        const DEREncoding* element;
    };
    std::string octetHex = toHex(octets);
    for (char& c : octetHex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Expected expected[] = {
        {0, "SEQUENCE", "", outer.e},
        {1, "INTEGER", "00", zero.e},
        {1, "INTEGER", "-81", negative.e},
        {1, "INTEGER", "01" + std::string(48, '0') + "05", bigInt.e},
        {1, "BIT STRING", "", bitString.e},
        {1, "OCTET STRING", octetHex, octetString.e},
        {1, "NULL", "", null.e},
        {1, "OBJECT", "rsaEncryption", rsaOid.e},
        {1, "OBJECT", "1.3.6.1.4.1.99999.7", customOid.e},
        {1, "SEQUENCE", "", innerSeq.e},
        {2, "INTEGER", "010001", inner.e},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    int offset = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine& line = lines[i];
        EXPECT_EQ(line.depth, expected[i].depth) << i;
        EXPECT_EQ(line.type, expected[i].type) << i;
        EXPECT_EQ(line.value, expected[i].value) << i << " " << line.type;
        EXPECT_EQ(line.offset, offset) << i << " " << line.type;
        EXPECT_EQ(static_cast<uint32_t>(line.headerLen + line.length), expected[i].element->length) << line.type;
        // Elements follow each other; a constructed one's children start
        // right after its header.
        offset += line.type == "SEQUENCE" ? line.headerLen : line.headerLen + line.length;
    }

    // And back through the decoders.
    DERDecoding* list = nullptr;
    ASSERT_EQ(DER_DecodeSequence(outer.e->data, outer.e->length, &list, nullptr), 0);
    ASSERT_EQ(list->count, 9u);
    int value = 1;
    ASSERT_EQ(DER_DecodeInteger(list->elements[1], list->lengths[1], &value), 0);
    EXPECT_EQ(value, -129);
    Big back;
    ASSERT_EQ(DER_DecodeBigInteger(list->elements[2], list->lengths[2], back), 0);
    EXPECT_EQ(back.value(), big);
    DER_FreeDERDecoding(list);
}

} // namespace
