// The big integers' own rules: no negative zero, the storage after
// normalisation, a number that lost its storage, the argument checks, the
// byte and text conversions' edge cases and the division signs.
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/OmclmTestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace omclmtest;

namespace {

TEST(BigIntRules, ZeroIsNeverNegative)
{
    // Each row reaches zero by a different route and returns the call's code, so one loop can hold
    // all of them to the same rule.
    struct Row {
        const char* name;
        std::function<int(OmclmBigInt*)> produce;
    };
    const Row rows[] = {
        {"x - x", [](OmclmBigInt* r) { Big x(mpz_class(-5)); return omclm_BigIntSub(x, x, r); }},
        {"x - x in place",
         [](OmclmBigInt* r) {
             // All three arguments are the same object, so the result overwrites both operands
             // while they are in use. The value is set first because the loop hands in a number
             // without one.
             setValue(r, -12345);
             return omclm_BigIntSub(r, r, r);
         }},
        {"text -0", [](OmclmBigInt* r) { return omclm_BigIntStringIn(r, "-0", 2, 0, nullptr); }},
        {"text -000 in radix 10", [](OmclmBigInt* r) { return omclm_BigIntStringIn(r, "-000", 4, 10, nullptr); }},
        {"shift right past the top", [](OmclmBigInt* r) { Big x(mpz_class(-5)); return omclm_BigIntSHR(x, 3, r); }},
        {"negative times zero",
         [](OmclmBigInt* r) { Big x(mpz_class(-5)), zero(mpz_class(0)); return omclm_BigIntMul(x, zero, r); }},
        {"negative times word 0", [](OmclmBigInt* r) { Big x(mpz_class(-5)); return omclm_BigIntMulUInt(x, 0, r); }},
        {"-5 + 5", [](OmclmBigInt* r) { Big x(mpz_class(-5)); return omclm_BigIntAddUInt(x, 5, r); }},
        {"negative flag on zero bytes",
         [](OmclmBigInt* r) {
             const unsigned char zeros[3] = {};
             uint32_t size = 3;
             return omclm_BigIntFromBuffer(r, zeros, &size, 1, 0, 0);
         }},
        {"SetInt 0", [](OmclmBigInt* r) { return omclm_BigIntSetInt(r, 0); }},
        {"-6 mod 3", [](OmclmBigInt* r) { Big x(mpz_class(-6)), m(mpz_class(3)); return omclm_BigIntMod(x, m, r); }},
    };
    for (const Row& row : rows) {
        Big r;
        ASSERT_EQ(row.produce(r), 0) << row.name;
        EXPECT_TRUE(wellFormed(r)) << row.name;
        EXPECT_EQ(r.get()->length, 0u) << row.name;
        EXPECT_EQ(r.get()->negative, 0) << row.name;
    }
}

TEST(BigIntRules, StorageFollowsTheLength)
{
    // 2^(64*39) has 2497 bits and so takes 40 digits; setValue allocates one more than the digits
    // it needs.
    Big big(mpz_class(1) << (64 * 39)); // 40 digits, 41 of storage
    Big ten((mpz_class(1) << (64 * 9)) + 7);
    // The source comes first and the destination second. The rule checked is capacity = length +
    // 1, so a large destination does not keep its old storage for a small value.
    ASSERT_EQ(omclm_BigIntAssign(ten, big), 0);
    EXPECT_EQ(big.get()->length, 10u);
    EXPECT_EQ(big.get()->capacity, 11u) << "a 10-digit value in 40 digits of storage is cut to 11";

    Big zero(mpz_class(1) << (64 * 39));
    ASSERT_EQ(omclm_BigIntSetUInt(zero, 0), 0);
    EXPECT_EQ(zero.get()->capacity, 2u) << "zero keeps 2";

    // Bit 200 lies in digit 200 / 64 = 3, so setting it grows the number from one digit to four,
    // and the digits between must read as zero. Clearing it has to bring the length back to 1, or
    // wellFormed would find a leading zero digit.
    Big one(mpz_class(1));
    ASSERT_EQ(omclm_BigIntSetBit(one, 200, 0), 0);
    EXPECT_EQ(one.value(), 1) << "clearing a bit above the length changes nothing";
    ASSERT_EQ(omclm_BigIntSetBit(one, 200, 1), 0);
    EXPECT_EQ(one.value(), (mpz_class(1) << 200) + 1);
    EXPECT_EQ(one.get()->length, 4u);
    EXPECT_TRUE(wellFormed(one));
    ASSERT_EQ(omclm_BigIntSetBit(one, 200, 0), 0);
    EXPECT_EQ(one.value(), 1) << "clearing the top bit normalises";
    EXPECT_TRUE(wellFormed(one));
    // The last argument is the bit's new value, and anything but 0 or 1 is refused; 2 stands for
    // such a value here.
    EXPECT_EQ(omclm_BigIntSetBit(one, 3, 2), 1015);

    Big sum;
    // a is ten digits of all ones, so adding 1 carries through every digit into an eleventh:
    // length 11, capacity 12.
    Big a((mpz_class(1) << 640) - 1), b(mpz_class(1));
    ASSERT_EQ(omclm_BigIntAdd(a, b, sum), 0);
    EXPECT_EQ(sum.get()->capacity, sum.get()->length + 1) << "a same-sign sum keeps exactly one spare digit";

    // This number lives on the stack, so it is set up by BigIntK_Initialize and ended by
    // BigIntK_Zeroize in place of the allocate and free pair that Big uses.
    OmclmBigInt embedded;
    BigIntK_Initialize(&embedded);
    EXPECT_EQ(BigIntK_Reallocate(&embedded, 0, 0), 3003);
    EXPECT_EQ(BigIntK_Reallocate(&embedded, 1, 0), 0);
    EXPECT_EQ(embedded.capacity, 2u) << "one digit is raised to two";
    BigIntK_Zeroize(&embedded);
    EXPECT_EQ(embedded.marker, 0);
    EXPECT_EQ(embedded.digits, nullptr);
    EXPECT_EQ(omclm_BigIntSetUInt(&embedded, 1), 1014) << "a zeroised number is refused";
}

TEST(BigIntRules, ChecksRunNullsThenMarkersThenStorage)
{
    // fresh and r are allocated but hold no value yet. That is a different state from zero, which
    // has storage and a length of 0.
    Big fresh, value(mpz_class(7)), r;
    OmclmBigInt stale;
    BigIntK_Initialize(&stale);
    BigIntK_Zeroize(&stale); // marker 0
    EXPECT_EQ(omclm_BigIntAdd(nullptr, value, r), 1001);
    // Both operands are bad in different ways, so the code returned reveals the order: the first
    // one's marker gives 1014, the second one's missing storage would give 3007.
    EXPECT_EQ(omclm_BigIntAdd(&stale, fresh, r), 1014) << "the marker before the storage";
    EXPECT_EQ(omclm_BigIntAdd(value, &stale, r), 1014);
    EXPECT_EQ(omclm_BigIntAdd(value, value, &stale), 1014) << "the result's marker too";
    EXPECT_EQ(omclm_BigIntAdd(fresh, value, r), 3007) << "a fresh number holds no value";
    EXPECT_EQ(omclm_BigIntMul(value, fresh, r), 3007);
    EXPECT_EQ(omclm_BigIntAssign(fresh, r), 3007);
    uint32_t index;
    EXPECT_EQ(omclm_BigIntHighestBitIndex(fresh, &index), 3007);
    // The stale number is a local variable, so the marker check has to stop the call before
    // anything is released. Freeing null is accepted as a no-op.
    EXPECT_EQ(omclm_BigIntFree(&stale), 1014);
    EXPECT_EQ(omclm_BigIntFree(nullptr), 0);

    // Once set to 0 the number passes the storage check, and the refusal changes from 3007 to
    // 3005: a zero has no set bit whose index could be returned.
    ASSERT_EQ(omclm_BigIntSetUInt(fresh, 0), 0);
    EXPECT_TRUE(wellFormed(fresh)) << "a valid zero of length 0";
    EXPECT_EQ(omclm_BigIntHighestBitIndex(fresh, &index), 3005);
    EXPECT_EQ(omclm_BigIntFirstSetBitIndex(fresh, &index), 3005);
}

TEST(BigIntRules, ANumberThatLostItsStorageTakesNewStorageOnItsNextWrite)
{
    Big n(mpz_class(12345));
    {
        TestAllocator allocator(1); // the storage growth fails
        // The shift works in place and adds 4096 / 64 = 64 digits, so n has to grow and the
        // failing allocation hits its own storage. The old value is lost with it, as the fields
        // below show.
        EXPECT_EQ(omclm_BigIntSHL(n, 4096, n), 1007);
    }
    EXPECT_EQ(n.get()->digits, nullptr);
    EXPECT_EQ(n.get()->capacity, 0u) << "the capacity agrees with the missing storage";
    EXPECT_EQ(n.get()->length, 0u);
    Big r;
    // An operand without storage gets the same code as a number that was never written, so a
    // failed call cannot pass for the value 0.
    EXPECT_EQ(omclm_BigIntAddUInt(n, 1, r), 3007) << "read as an operand it is uninitialised";

    ASSERT_EQ(omclm_BigIntSetUInt(n, 9), 0) << "a setter gives it storage again";
    EXPECT_TRUE(wellFormed(n));
    EXPECT_EQ(n.value(), 9);

    {
        // The allocator starts without a failure so that big can be built, and failAt comes after
        // that to place the failure inside the addition. Being declared first, it also outlives
        // big, which is freed while the allocator is still there.
        TestAllocator allocator;
        Big big(mpz_class(1) << 300);
        allocator.failAt(1);
        EXPECT_EQ(omclm_BigIntAdd(big, big, n), 1007);
    }
    EXPECT_EQ(n.get()->digits, nullptr);
    Big a(mpz_class(1) << 300);
    ASSERT_EQ(omclm_BigIntAdd(a, a, n), 0) << "as a result it takes new storage";
    EXPECT_EQ(n.value(), mpz_class(1) << 301);
}

TEST(BigIntBytes, ToBufferWithPrefixAndFixedSize)
{
    // The last three arguments are little-endian, prefix kind (0 none, 1 byte count, 2 bit count)
    // and fixed size. Zero still takes one byte when it has no prefix.
    Big zero(mpz_class(0));
    std::vector<uint8_t> out(40, 0xEE);
    uint32_t size = 40;
    ASSERT_EQ(omclm_BigIntToBuffer(zero, out.data(), &size, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0xEE) << "only the needed bytes are written";
    size = 40;
    ASSERT_EQ(omclm_BigIntToBuffer(zero, out.data(), &size, nullptr, 0, 1, 0), 0);
    EXPECT_EQ(size, 4u) << "zero with a prefix is the count alone";
    EXPECT_EQ(toHex(out.data(), 4), "00000000");
    out.assign(40, 0xEE);
    size = 32;
    ASSERT_EQ(omclm_BigIntToBuffer(zero, out.data(), &size, nullptr, 0, 0, 1), 0);
    EXPECT_EQ(size, 32u) << "a fixed size stays";
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(out[32], 0xEE);

    Big n(mpz_class("0x0102030405", 0));
    // The sign starts at -1, a value the call does not give for this number, so the 0 checked
    // below must have been written.
    int sign = -1;
    size = 8;
    out.assign(8, 0xEE);
    ASSERT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, &sign, 0, 0, 1), 0);
    EXPECT_EQ(toHex(out.data(), 8), "0000000102030405") << "big-endian is right-aligned";
    EXPECT_EQ(sign, 0);
    ASSERT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, nullptr, 1, 0, 1), 0);
    EXPECT_EQ(toHex(out.data(), 8), "0504030201000000") << "little-endian starts at offset 0";
    // The prefix takes 4 bytes and the value 5, exactly the 9 offered. The count is 0x28 = 40,
    // whole bytes times 8, although the value itself has only 33 significant bits.
    size = 9;
    ASSERT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, nullptr, 0, 2, 0), 0);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(toHex(out.data(), 9), "000000280102030405") << "a bit-count prefix counts 8 per byte";
    EXPECT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, nullptr, 0, 1, 1), 1015) << "prefix and fixed size";

    // Size 0 with a null buffer asks for the size and gets 1070, too little room gives 1004, and
    // null with a nonzero size gives 1001. The first two also report the 5 bytes needed.
    size = 0;
    EXPECT_EQ(omclm_BigIntToBuffer(n, nullptr, &size, nullptr, 0, 0, 0), 1070);
    EXPECT_EQ(size, 5u);
    size = 4;
    out.assign(8, 0xEE);
    EXPECT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, nullptr, 0, 0, 0), 1004);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE)) << "nothing written";
    size = 4;
    EXPECT_EQ(omclm_BigIntToBuffer(n, nullptr, &size, nullptr, 0, 0, 0), 1001) << "a null buffer with room";
}

TEST(BigIntBytes, FromBufferPrefixesAndSizes)
{
    // size goes in as the bytes available and comes back as the bytes consumed, prefix included;
    // the refused rows expect 0 there.
    struct Row {
        const char* name;
        std::string bytes;
        uint32_t size;
        int prefix;
        int expected;
        uint32_t consumed;
        std::string value; // hex magnitude
    };
    // A count of 9 bits rounds up to 2 bytes, so 4 + 2 = 6 of the 7 bytes are consumed and the ff
    // is left. The counts near 2^32 are chosen for 32-bit arithmetic: 4 + 0xffffffff would wrap to
    // 3 and seem to fit in 8, and 0xfffffffe + 7 would wrap to 5, which is 0 whole bytes.
    const Row rows[] = {
        {"bit-count prefix of 9 reads 2 bytes", "000000090180ff", 7, 2, 0, 6, "180"},
        {"byte-count prefix", "0000000201fff0", 7, 1, 0, 6, "1ff"},
        {"count beyond the size", "0000000501ff", 6, 1, 1004, 0, ""},
        {"count near 2^32 does not wrap", "ffffffff01020304", 8, 1, 1004, 0, ""},
        {"bit count near 2^32 does not wrap", "fffffffe01020304", 8, 2, 1004, 0, ""},
        {"size below the prefix", "000000", 3, 1, 1004, 0, ""},
        {"empty payload with a prefix", "00000000", 4, 1, 0, 4, "0"},
        {"leading zero bytes", "000000abcd", 5, 0, 0, 5, "abcd"},
    };
    for (const Row& row : rows) {
        const Bytes bytes = fromHex(row.bytes);
        Big n;
        uint32_t size = row.size;
        EXPECT_EQ(omclm_BigIntFromBuffer(n, bytes.data(), &size, 0, 0, row.prefix), row.expected) << row.name;
        EXPECT_EQ(size, row.consumed) << row.name;
        if (row.expected == 0) {
            EXPECT_TRUE(wellFormed(n)) << row.name;
            EXPECT_EQ(n.value(), mpz_class(row.value, 16)) << row.name;
        }
    }
    Big n;
    uint32_t size = 0;
    EXPECT_EQ(omclm_BigIntFromBuffer(n, nullptr, &size, 0, 0, 0), 0) << "no bytes and size 0: the value 0";
    EXPECT_EQ(n.value(), 0);
    // Null is accepted only together with size 0. The refusal also sets the size to 0, so it has
    // to be set again before the last import.
    size = 2;
    EXPECT_EQ(omclm_BigIntFromBuffer(n, nullptr, &size, 0, 0, 0), 1001);
    EXPECT_EQ(size, 0u);
    const unsigned char bytes[3] = {1, 2, 3};
    EXPECT_EQ(omclm_BigIntFromBuffer(n, bytes, nullptr, 0, 0, 0), 1001) << "no size needs a prefix";
    EXPECT_EQ(omclm_BigIntFromBuffer(nullptr, bytes, &size, 0, 0, 0), 1001);
    size = 3;
    ASSERT_EQ(omclm_BigIntFromBuffer(n, bytes, &size, 0, 1, 0), 0);
    EXPECT_EQ(n.value(), 0x030201) << "little-endian";
}

TEST(BigIntBytes, TwosComplementExportAndImport)
{
    struct Row {
        long value;
        std::string bytes;
    };
    // The top bit of the first byte is the sign, and the shortest form that keeps it right is
    // expected. 128 needs a leading 00 because 80 alone reads as -128, and -129 is 65536 - 129 =
    // ff7f.
    const Row rows[] = {{128, "0080"}, {-128, "80"}, {-129, "ff7f"}, {0, "00"},  {-1, "ff"},
                        {127, "7f"},   {255, "00ff"}, {-256, "ff00"}, {-32768, "8000"}, {32768, "008000"}};
    for (const Row& row : rows) {
        Big n(mpz_class(row.value));
        EXPECT_EQ(omclm_BigIntGetBufferSize(n, 0, 1), row.bytes.size() / 2) << row.value;
        uint32_t size = 8;
        // The 0xEE filling makes the clearing visible: behind the value's bytes the rest of the
        // eight must have turned to 0.
        std::vector<uint8_t> out(8, 0xEE);
        ASSERT_EQ(omclm_BigIntExport(n, out.data(), &size, 0, 0), 0);
        EXPECT_EQ(toHex(out.data(), size), row.bytes) << row.value;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + size, out.end()), std::vector<uint8_t>(8 - size, 0))
            << "export clears all the given bytes";
        Big back;
        const Bytes bytes = fromHex(row.bytes);
        size = static_cast<uint32_t>(bytes.size());
        ASSERT_EQ(omclm_BigIntImport(back, bytes.data(), &size, 0, 0), 0);
        EXPECT_EQ(back.value(), row.value);
    }
    // Only the value's bytes are reversed, from ff7f to 7fff; the 4-byte count in front stays
    // big-endian. That makes 4 + 2 = 6 bytes in all.
    Big n(mpz_class(-129));
    uint32_t size = 8;
    std::vector<uint8_t> out(8);
    ASSERT_EQ(omclm_BigIntExport(n, out.data(), &size, 1, 1), 0);
    EXPECT_EQ(toHex(out.data(), size), "000000027fff") << "little-endian with a count";
    EXPECT_EQ(omclm_BigIntGetBufferSize(n, 1, 1), 6u);
    EXPECT_EQ(omclm_BigIntGetBufferSize(nullptr, 0, 0), 0xFFFFFFFFu);
}

TEST(BigIntText, TheParserTable)
{
    // The value is checked for code 1024 as well as for 0, since a parse that meets a wrong digit
    // keeps what it has read so far.
    struct Row {
        const char* text;
        int radix;
        int expected;
        long value;
        int consumed; // -1: not written
    };
    // Radix 0 goes by the text: 0x means hexadecimal, a leading 0 octal, otherwise decimal. So 08
    // stops at the 8 with value 0 and one character consumed, and 12G4 in radix 10 stops with 12
    // after two. Spaces, tabs and backslashes between digits are skipped but still counted as
    // consumed, which gives 5 for "12 34".
    const Row rows[] = {
        {"0x1F", 0, 0, 31, 4},     {"-0x1F", 0, 0, -31, 5},  {"017", 0, 0, 15, 3},    {"08", 0, 1024, 0, 1},
        {"00", 0, 1025, 0, -1},    {"0X1F", 0, 1025, 0, -1}, {"   ", 0, 1025, 0, -1}, {"", 0, 0, 0, 0},
        {"0", 0, 0, 0, 1},         {"- 12", 0, 0, -12, 4},   {"+-1", 0, 1025, 0, -1}, {"x1", 0, 1025, 0, -1},
        {"-", 0, 1025, 0, -1},     {"1F", 16, 0, 31, 2},     {"0x1F", 16, 0, 31, 4},  {"-ff", 16, 0, -255, 3},
        {"12 34", 10, 0, 1234, 5}, {"12G4", 10, 1024, 12, 2}, {"1\t2\\3", 10, 0, 123, 5}, {"101", 2, 0, 5, 3},
        {"102", 2, 1024, 2, 2},    {"777", 8, 0, 511, 3},    {"0x1F", 10, 1024, 0, 1}, {"12", 7, 1015, 0, -1},
    };
    for (const Row& row : rows) {
        Big n;
        int consumed = -1;
        const int result =
            omclm_BigIntStringIn(n, row.text, static_cast<uint32_t>(std::strlen(row.text)), row.radix, &consumed);
        EXPECT_EQ(result, row.expected) << '"' << row.text << "\" radix " << row.radix;
        EXPECT_EQ(consumed, row.consumed) << '"' << row.text << '"';
        if (result == 0 || result == 1024) {
            EXPECT_TRUE(wellFormed(n)) << row.text;
            EXPECT_EQ(n.value(), row.value) << '"' << row.text << '"';
        }
    }
    Big n;
    // As with the byte import, a null text is an error only if its length is not 0.
    EXPECT_EQ(omclm_BigIntStringIn(n, nullptr, 3, 10, nullptr), 1001);
    EXPECT_EQ(omclm_BigIntStringIn(n, nullptr, 0, 10, nullptr), 0);
}

TEST(BigIntArithmetic, DivisionSigns)
{
    struct Row {
        long a, b, q, r;
    };
    // In each row a = q * b + r with r from 0 to |b| - 1, whatever the signs. -7 / 2 gives -4 and
    // 1, where the C++ operators would give -3 and -1; -7 / -2 gives 4 and 1, since 4 * -2 + 1 =
    // -7.
    const Row rows[] = {{-7, 2, -4, 1}, {-7, -2, 4, 1}, {7, -2, -3, 1}, {-3, 5, -1, 2}, {7, 2, 3, 1},
                        {-8, 2, -4, 0}, {5, -5, -1, 0}, {-5, -5, 1, 0}, {0, -3, 0, 0}, {9, -1, -9, 0},
                        {-9, 1, -9, 0}, {3, 5, 0, 3}};
    for (const Row& row : rows) {
        Big a(mpz_class(row.a)), b(mpz_class(row.b)), q, r;
        ASSERT_EQ(omclm_BigIntDiv(a, b, q, r), 0) << row.a << " / " << row.b;
        EXPECT_EQ(q.value(), row.q) << row.a << " / " << row.b;
        EXPECT_EQ(r.value(), row.r) << row.a << " / " << row.b;
        EXPECT_TRUE(wellFormed(q));
        EXPECT_TRUE(wellFormed(r));
        // The modulus has to agree with the division's remainder, so both are held to the same
        // column.
        Big m;
        ASSERT_EQ(omclm_BigIntMod(a, b, m), 0);
        EXPECT_EQ(m.value(), row.r) << row.a << " mod " << row.b;
    }
    // One object cannot receive both results, so the call refuses before it writes; 42 is there to
    // show that.
    Big a(mpz_class(-7)), b(mpz_class(2)), same(mpz_class(42)), zero(mpz_class(0));
    EXPECT_EQ(omclm_BigIntDiv(a, b, same, same), 1015) << "quotient and remainder the same object";
    EXPECT_EQ(same.value(), 42) << "and nothing changed";
    Big q, r;
    EXPECT_EQ(omclm_BigIntDiv(a, zero, q, r), 3001);
    EXPECT_EQ(omclm_BigIntMod(a, zero, r), 3001);
    uint64_t rem;
    EXPECT_EQ(clmBigIntDivDigit(a, 0, q, &rem), 3001);
}

TEST(BigIntArithmetic, ShiftsKeepTheSign)
{
    // A shift by exactly one digit moves the 1 to the next digit and leaves a zero digit below.
    Big one(mpz_class(1)), r;
    ASSERT_EQ(omclm_BigIntSHL(one, 64, r), 0);
    EXPECT_EQ(r.get()->length, 2u);
    EXPECT_EQ(r.get()->digits[0], 0u);
    EXPECT_EQ(r.get()->digits[1], 1u);
    // The magnitude is shifted and the sign put back: 5 >> 1 = 2 gives -2, where an arithmetic
    // shift of a two's complement -5 would give -3.
    Big minusFive(mpz_class(-5));
    ASSERT_EQ(omclm_BigIntSHR(minusFive, 1, r), 0);
    EXPECT_EQ(r.value(), -2);
    ASSERT_EQ(omclm_BigIntSHR(minusFive, 0, r), 0);
    EXPECT_EQ(r.value(), -5) << "a shift by 0 copies";
    // 5 is 101 in binary, so bit 2 is 1; in two's complement -5 ends in 011 and the bit would be
    // 0. A bit far above the length reads as 0 and is no error.
    uint32_t bit = 9;
    ASSERT_EQ(omclm_BigIntGetBit(minusFive, 2, &bit), 0);
    EXPECT_EQ(bit, 1u) << "bits of the magnitude";
    ASSERT_EQ(omclm_BigIntGetBit(minusFive, 5000, &bit), 0);
    EXPECT_EQ(bit, 0u);
    // The two set bits lie in different digits, 70 in digit 1 and 130 in digit 2, so both searches
    // have to add 64 for each digit below.
    Big x((mpz_class(1) << 130) + (mpz_class(1) << 70));
    uint32_t index = 0;
    ASSERT_EQ(omclm_BigIntFirstSetBitIndex(x, &index), 0);
    EXPECT_EQ(index, 70u);
    ASSERT_EQ(omclm_BigIntHighestBitIndex(x, &index), 0);
    EXPECT_EQ(index, 130u);
    int order = 0;
    ASSERT_EQ(omclm_BigIntCmpUInt(minusFive, 0, &order), 0);
    EXPECT_EQ(order, -1) << "a negative number is below every unsigned value";
    ASSERT_EQ(omclm_BigIntCmp(x, minusFive, &order), 0);
    EXPECT_EQ(order, 1);
    // This comparison returns the order itself, not a code. Among negative numbers the larger
    // magnitude is the smaller value, so -5 is above -6.
    EXPECT_EQ(BigIntK_CompareInt(minusFive, -6), 1);
    EXPECT_EQ(BigIntK_CompareInt(minusFive, -5), 0);
}

} // namespace
