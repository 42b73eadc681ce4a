// The block ciphers against their published vectors (FIPS 197 and the NIST
// AES and TDES files, RFC 2144, RFC 2268, the designer's Blowfish vectors),
// and the cipher interface: information records, the refusals at creation,
// the chaining slots, CTR's counter and the complemented key of CTR_ECB,
// and what a released context leaves behind.
#include "clib/omclm/cipher/clmCipher.h"
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/tests/OmclmTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace omclmtest;

namespace {

class Cipher : public ModuleTest {};

// One-shot ECB (the caller's iv is not used there).
Bytes ecb(bool encrypt, OmclmCipherID id, const Bytes& key, const Bytes& in)
{
    // ECB takes whole blocks only, so in must be a multiple of the block size; other lengths are
    // refused with 1004. AES is the one cipher of the six with 16-byte blocks.
    Bytes out(in.size());
    const unsigned block = id == OMCLM_CIPHER_AES ? 16 : 8;
    auto call = encrypt ? omclm_CipherEncryptBuffer : omclm_CipherDecryptBuffer;
    EXPECT_EQ(call(id, in.data(), out.data(), static_cast<unsigned>(in.size()), key.data(),
                   static_cast<unsigned>(key.size()), block, nullptr, OMCLM_MODE_ECB, nullptr),
              0);
    return out;
}

// Vector files differ in the case of their field names: "KEY" is looked up as it stands, then as
// "key". A record with neither gives an empty string, which the caller uses to skip it.
std::string field(const VectorRecord& record, const char* upper)
{
    std::string lower = upper;
    // The lambda takes unsigned char because tolower is undefined for a negative char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (record.has(upper))
        return record.at(upper);
    return record.has(lower) ? record.at(lower) : std::string();
}

struct VectorFile {
    const char* path;
    OmclmCipherID id;
    bool portable = false; // the table code even where the processor has AES instructions
};

// Turns a path into a gtest name: "ciphers/Blowfish/bf-ecb.txt" becomes "bf-ecb.txt", then
// "bf-ecb", then "bf_ecb". The suffix keeps names unique where the same AES file is listed twice.
std::string fileName(const ::testing::TestParamInfo<VectorFile>& info)
{
    std::string name = info.param.path;
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return info.param.portable ? name + "_Portable" : name;
}

using CipherVectors = ModuleTestInForm<VectorFile>;

// Every record encrypts to its ciphertext and decrypts back. TDES records
// give one key (KEYs) or three (KEY1 to KEY3).
TEST_P(CipherVectors, EncryptAndDecryptEveryRecord)
{
    int checked = 0;
    // The cipher's own key limits decide below which records can run, so no limits are repeated
    // here.
    OmclmCipherInfo info{};
    ASSERT_EQ(omclm_CipherInfo(GetParam().id, &info), 0);
    for (const VectorRecord& record : readVectorFile(GetParam().path)) {
        const std::string plain = field(record, "PLAINTEXT"), cipher = field(record, "CIPHERTEXT");
        if (plain.empty() || cipher.empty())
            continue;
        // The later names override the earlier: KEYs replaces KEY, and KEY1 to KEY3 are joined
        // into one 24-byte key. A record with none of them leaves an empty key, which the length
        // check drops.
        Bytes key = fromHex(field(record, "KEY"));
        if (record.has("KEYs"))
            key = fromHex(record.at("KEYs"));
        if (record.has("KEY1")) {
            key = fromHex(record.at("KEY1") + record.at("KEY2") + record.at("KEY3"));
        }
        if (key.size() < info.minKeyBytes || key.size() > info.maxKeyBytes)
            continue; // the Blowfish file also has keys shorter than 40 bits
        SCOPED_TRACE(record.section + " key " + toHex(key));
        // The expected text passes through fromHex and toHex so that upper- and lower-case hex in
        // the files compare equal.
        EXPECT_EQ(toHex(ecb(true, GetParam().id, key, fromHex(plain))), toHex(fromHex(cipher)));
        EXPECT_EQ(toHex(ecb(false, GetParam().id, key, fromHex(cipher))), toHex(fromHex(plain)));
        ++checked;
    }
    // Records can be skipped above, so without this count a file that yielded no usable record
    // would pass.
    EXPECT_GT(checked, 0);
}

// The variable-key, variable-text, permutation and substitution files of TDES run under DES: they
// give one key for all three stages, and encrypt-decrypt-encrypt with equal keys is single DES.
// Three AES files appear twice, the second time with the portable flag.
INSTANTIATE_TEST_SUITE_P(
    Published, CipherVectors,
    ::testing::Values(VectorFile{"ciphers/AES/ECB/ECBGFSbox128.rsp", OMCLM_CIPHER_AES},
                      VectorFile{"ciphers/AES/ECB/ECBKeySbox192.rsp", OMCLM_CIPHER_AES},
                      VectorFile{"ciphers/AES/ECB/ECBVarKey256.rsp", OMCLM_CIPHER_AES},
                      VectorFile{"ciphers/AES/ECB/ECBVarTxt128.rsp", OMCLM_CIPHER_AES},
                      VectorFile{"ciphers/AES/ECB/ECBMMT256.rsp", OMCLM_CIPHER_AES},
                      VectorFile{"ciphers/AES/ECB/ECBVarTxt128.rsp", OMCLM_CIPHER_AES, true},
                      VectorFile{"ciphers/AES/ECB/ECBKeySbox192.rsp", OMCLM_CIPHER_AES, true},
                      VectorFile{"ciphers/AES/ECB/ECBMMT256.rsp", OMCLM_CIPHER_AES, true},
                      VectorFile{"ciphers/3DES/ECB/TECBMMT1.rsp", OMCLM_CIPHER_3DES},
                      VectorFile{"ciphers/3DES/ECB/TECBMMT2.rsp", OMCLM_CIPHER_3DES},
                      VectorFile{"ciphers/3DES/ECB/TECBMMT3.rsp", OMCLM_CIPHER_3DES},
                      VectorFile{"ciphers/3DES/ECB/TECBvarkey.rsp", OMCLM_CIPHER_DES},
                      VectorFile{"ciphers/3DES/ECB/TECBvartext.rsp", OMCLM_CIPHER_DES},
                      VectorFile{"ciphers/3DES/ECB/TECBinvperm.rsp", OMCLM_CIPHER_DES},
                      VectorFile{"ciphers/3DES/ECB/TECBpermop.rsp", OMCLM_CIPHER_DES},
                      VectorFile{"ciphers/3DES/ECB/TECBsubtab.rsp", OMCLM_CIPHER_DES},
                      VectorFile{"ciphers/Blowfish/bf-ecb.txt", OMCLM_CIPHER_BLOWFISH},
                      VectorFile{"ciphers/CAST5/cast5-ecb.txt", OMCLM_CIPHER_CAST128}),
    fileName);

TEST_F(Cipher, StandardsExamples)
{
    const struct {
        const char* name;
        OmclmCipherID id;
        const char *key, *plain, *cipher;
    } rows[] = {
        // FIPS 197, Appendix C.
        {"AES-128", OMCLM_CIPHER_AES, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192", OMCLM_CIPHER_AES, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES-256", OMCLM_CIPHER_AES, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        // RFC 2144, Appendix B.1: 128-, 80- and 40-bit keys.
        {"CAST-128 128-bit key", OMCLM_CIPHER_CAST128, "0123456712345678234567893456789a", "0123456789abcdef",
         "238b4fe5847e44b2"},
        {"CAST-128 80-bit key", OMCLM_CIPHER_CAST128, "01234567123456782345", "0123456789abcdef",
         "eb6a711a2c02271b"},
        {"CAST-128 40-bit key", OMCLM_CIPHER_CAST128, "0123456712", "0123456789abcdef", "7ac816d16e9b302e"},
        // RFC 2268, the vectors whose effective key bits are 8 x key length.
        {"RC2 64-bit key", OMCLM_CIPHER_RC2, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"RC2 64-bit key 2", OMCLM_CIPHER_RC2, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {"RC2 128-bit key", OMCLM_CIPHER_RC2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
         "2269552ab0f85ca6"},
    };
    // The results are compared as text with the table, so the rows must hold lower-case hex as
    // toHex writes it. The key length comes from the string alone, which is how the three CAST-128
    // rows differ in strength.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toHex(ecb(true, row.id, fromHex(row.key), fromHex(row.plain))), row.cipher);
        EXPECT_EQ(toHex(ecb(false, row.id, fromHex(row.key), fromHex(row.cipher))), row.plain);
    }
}

TEST(CipherInfo, DescribesEveryCipherWithoutAModule)
{
    const struct {
        OmclmCipherID id;
        const char* name;
        // Sizes are in bytes, and step is the distance between valid key lengths: AES from 16 to
        // 32 by 8 gives 16, 24 and 32. DES has a single length and so a step of 0.
        uint32_t approved, block, minKey, maxKey, step;
    } rows[] = {
        {OMCLM_CIPHER_AES, "AES", 1, 16, 16, 32, 8},      {OMCLM_CIPHER_BLOWFISH, "Blowfish", 0, 8, 5, 56, 1},
        {OMCLM_CIPHER_CAST128, "CAST-128", 0, 8, 5, 16, 1}, {OMCLM_CIPHER_DES, "DES", 0, 8, 8, 8, 0},
        {OMCLM_CIPHER_3DES, "3DES", 1, 8, 8, 24, 8},       {OMCLM_CIPHER_RC2, "RC2", 0, 8, 1, 128, 1},
    };
    for (const auto& row : rows) {
        OmclmCipherInfo info;
        // Filling the record with 0xAB first exposes a field the call forgets to write, above all
        // those expected to be zero, reserved and the end of the name.
        std::memset(&info, 0xAB, sizeof info);
        info.size = 0x1234;
        ASSERT_EQ(omclm_CipherInfo(row.id, &info), 0) << row.name;
        EXPECT_EQ(info.size, 0x1234u) << "the first word is the caller's";
        // strnlen keeps the read inside the array even if no terminator was written.
        EXPECT_EQ(std::string(info.name, strnlen(info.name, sizeof info.name)), row.name);
        EXPECT_EQ(info.name[15], 0);
        EXPECT_EQ(info.approved, row.approved) << row.name;
        EXPECT_EQ(info.blockSize, row.block);
        EXPECT_EQ(info.ivSize, row.block);
        EXPECT_EQ(info.reserved, 0u);
        EXPECT_EQ(info.minKeyBytes, row.minKey);
        EXPECT_EQ(info.maxKeyBytes, row.maxKey);
        EXPECT_EQ(info.keyStep, row.step);
    }
    OmclmCipherInfo info{};
    // Six is the first number past the six ciphers, refused with 1003; a null record gives 1001.
    EXPECT_EQ(omclm_CipherInfo(static_cast<OmclmCipherID>(6), &info), 1003);
    EXPECT_EQ(omclm_CipherInfo(OMCLM_CIPHER_AES, nullptr), 1001);
}

TEST_F(Cipher, CreationRefusesWrongSizesAndModes)
{
    // As long as the longest row, RC2 with 129 bytes, so that no row can read past the end of the
    // key.
    const Bytes key(129, 0x11);
    const struct {
        const char* name;
        // Cipher and mode are plain integers here so that the table can hold values outside the
        // enums, such as cipher -1 and mode 6. Expected results are 1003 for an unknown cipher or
        // mode, 1005 for a key length and 1008 for a block size. The AES 20-byte key lies between
        // 16 and 32 but off the 8-byte step. The last two rows are the longest accepted keys and
        // must succeed.
        int id;
        unsigned keyLength, block;
        int mode, result;
    } rows[] = {
        {"AES block size 8", OMCLM_CIPHER_AES, 16, 8, 0, 1008},   {"AES 20-byte key", OMCLM_CIPHER_AES, 20, 16, 0, 1005},
        {"AES 8-byte key", OMCLM_CIPHER_AES, 8, 16, 0, 1005},     {"AES 40-byte key", OMCLM_CIPHER_AES, 40, 16, 0, 1005},
        {"DES 16-byte key", OMCLM_CIPHER_DES, 16, 8, 0, 1005},    {"DES 7-byte key", OMCLM_CIPHER_DES, 7, 8, 0, 1005},
        {"3DES 12-byte key", OMCLM_CIPHER_3DES, 12, 8, 0, 1005},  {"RC2 no key bytes", OMCLM_CIPHER_RC2, 0, 8, 0, 1005},
        {"RC2 129-byte key", OMCLM_CIPHER_RC2, 129, 8, 0, 1005},  {"Blowfish 4", OMCLM_CIPHER_BLOWFISH, 4, 8, 0, 1005},
        {"Blowfish 57", OMCLM_CIPHER_BLOWFISH, 57, 8, 0, 1005},   {"CAST-128 4", OMCLM_CIPHER_CAST128, 4, 8, 0, 1005},
        {"CAST-128 17", OMCLM_CIPHER_CAST128, 17, 8, 0, 1005},    {"DES block 16", OMCLM_CIPHER_DES, 8, 16, 0, 1008},
        {"RC2 block 16", OMCLM_CIPHER_RC2, 8, 16, 0, 1008},       {"mode 6", OMCLM_CIPHER_AES, 16, 16, 6, 1003},
        {"cipher 6", 6, 16, 16, 0, 1003},                         {"cipher -1", -1, 16, 16, 0, 1003},
        {"RC2 128-byte key", OMCLM_CIPHER_RC2, 128, 8, 5, 0},     {"Blowfish 56", OMCLM_CIPHER_BLOWFISH, 56, 8, 5, 0},
    };
    for (const auto& row : rows) {
        OmclmCipherContext* ctx = nullptr;
        EXPECT_EQ(omclm_CipherAlloc(&ctx, static_cast<OmclmCipherID>(row.id), key.data(), row.keyLength, row.block,
                                    static_cast<OmclmCipherMode>(row.mode), nullptr),
                  row.result)
            << row.name;
        // A refusal must leave the pointer null, and a success must set it; only then is there a
        // context to free.
        EXPECT_EQ(ctx != nullptr, row.result == 0) << row.name;
        if (ctx) {
            EXPECT_EQ(omclm_CipherFree(ctx, nullptr), 0);
        }
    }
    OmclmCipherContext* ctx = nullptr;
    EXPECT_EQ(omclm_CipherAlloc(&ctx, OMCLM_CIPHER_AES, nullptr, 16, 16, OMCLM_MODE_ECB, nullptr), 1001);
    EXPECT_EQ(omclm_CipherAlloc(nullptr, OMCLM_CIPHER_AES, key.data(), 16, 16, OMCLM_MODE_ECB, nullptr), 1001);
}

// A context and its own helpers for the interface checks.
struct Context {
    // Stays null if the allocation is refused, and the destructor then frees nothing.
    OmclmCipherContext* ctx = nullptr;
    Context(OmclmCipherID id, const Bytes& key, OmclmCipherMode mode)
    {
        EXPECT_EQ(omclm_CipherAlloc(&ctx, id, key.data(), static_cast<unsigned>(key.size()),
                                    id == OMCLM_CIPHER_AES ? 16 : 8, mode, nullptr),
                  0);
    }
    ~Context()
    {
        if (ctx) {
            EXPECT_EQ(omclm_CipherFree(ctx, nullptr), 0);
        }
    }
    // Chains through the context's own slot, so successive calls continue one stream. A test of a
    // refusal passes the error code as expected and ignores the returned bytes.
    Bytes encrypt(const Bytes& in, int expected = 0)
    {
        Bytes out(in.size());
        EXPECT_EQ(omclm_CipherEncrypt(ctx, in.data(), out.data(), static_cast<unsigned>(in.size()), nullptr), expected);
        return out;
    }
    Bytes decrypt(const Bytes& in)
    {
        Bytes out(in.size());
        EXPECT_EQ(omclm_CipherDecrypt(ctx, in.data(), out.data(), static_cast<unsigned>(in.size()), nullptr), 0);
        return out;
    }
    // Reads a chaining value straight from the context: row selects the cipher's method table, and
    // getIVRef finds the slot in its private data. Slot 1 is the one encryption moves. The bytes
    // are copied, so a value taken before a call can be compared with the one after it.
    Bytes slot(int which) const
    {
        const clm::cipher::Method* method = clm::cipher::methodAt(ctx->row);
        const unsigned char* iv = method->getIVRef(ctx->context, which);
        return Bytes(iv, iv + ctx->blockSize);
    }
};

// Gives 3, 10, 17 and so on modulo 256. As 7 is odd, no value repeats within 256 bytes, so blocks
// that were swapped or used twice would show in the result.
Bytes counting(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

TEST_F(Cipher, LengthsAndTheCounter)
{
    const Bytes key = counting(16);
    // CTR is left out because it accepts the 15 bytes that these five modes refuse.
    for (OmclmCipherMode mode : {OMCLM_MODE_ECB, OMCLM_MODE_CBC, OMCLM_MODE_CFB, OMCLM_MODE_OFB, OMCLM_MODE_CTR_ECB}) {
        Context c(OMCLM_CIPHER_AES, key, mode);
        c.encrypt(counting(15), 1004);
        // Length 0 succeeds and moves no chaining value.
        const Bytes before = c.slot(1);
        // One byte long only so that data() is a real pointer; the length passed is 0.
        Bytes nothing(1);
        EXPECT_EQ(omclm_CipherEncrypt(c.ctx, nothing.data(), nothing.data(), 0, nullptr), 0);
        EXPECT_EQ(c.slot(1), before);
    }
    // CTR takes any length; a partial block moves the counter once.
    Context ctr(OMCLM_CIPHER_AES, key, OMCLM_MODE_CTR);
    Bytes iv(16, 0);
    Bytes out(15);
    const Bytes plain = counting(20);
    EXPECT_EQ(omclm_CipherEncryptIV(ctr.ctx, plain.data(), out.data(), 15, iv.data(), nullptr), 0);
    EXPECT_EQ(iv, fromHex("00000000000000000000000000000001"));
    EXPECT_EQ(ctr.slot(1), Bytes(16, 0)) << "the IV calls leave the slots alone";

    // 20 bytes at once equal 16 then 4, but not 4 then 16.
    const Bytes once = Context(OMCLM_CIPHER_AES, key, OMCLM_MODE_CTR).encrypt(plain);
    // The first 16 bytes use up counter 0 exactly, so the next call starts at counter 1, where the
    // single call also continues.
    Context split(OMCLM_CIPHER_AES, key, OMCLM_MODE_CTR);
    Bytes sixteenFour = split.encrypt(Bytes(plain.begin(), plain.begin() + 16));
    for (uint8_t b : split.encrypt(Bytes(plain.begin() + 16, plain.end())))
        sixteenFour.push_back(b);
    EXPECT_EQ(sixteenFour, once);
    // The 4 bytes spend all of counter 0, and its other 12 keystream bytes are dropped. The next
    // call starts at counter 1, while in the single call bytes 4 to 15 still come from counter 0.
    // A caller who splits a CTR message must therefore keep each piece but the last to whole
    // blocks.
    Context other(OMCLM_CIPHER_AES, key, OMCLM_MODE_CTR);
    Bytes fourSixteen = other.encrypt(Bytes(plain.begin(), plain.begin() + 4));
    for (uint8_t b : other.encrypt(Bytes(plain.begin() + 4, plain.end())))
        fourSixteen.push_back(b);
    EXPECT_NE(fourSixteen, once);

    // An all-FF counter wraps to zero.
    Bytes top(16, 0xFF);
    Bytes block(16);
    EXPECT_EQ(omclm_CipherEncryptIV(ctr.ctx, plain.data(), block.data(), 16, top.data(), nullptr), 0);
    EXPECT_EQ(top, Bytes(16, 0));
    // The keystream block is the encryption of the FF counter itself: the counter moves on after
    // use, not before.
    Bytes expected = ecb(true, OMCLM_CIPHER_AES, key, Bytes(16, 0xFF));
    for (size_t i = 0; i < 16; ++i)
        expected[i] ^= plain[i];
    EXPECT_EQ(block, expected);
}

TEST_F(Cipher, CtrEcbEncryptsAgainUnderTheComplementedKey)
{
    // The complement of an all-zero key is all FF, which makes the second key easy to write down
    // below.
    const Bytes zeroKey(16, 0);
    const Bytes plain = counting(32);
    Context c(OMCLM_CIPHER_AES, zeroKey, OMCLM_MODE_CTR_ECB);
    const Bytes cipher = c.encrypt(plain);
    // K = E_0(counter); C = E_FF..FF(P ^ K).
    const Bytes counters = fromHex("0000000000000000000000000000000000000000000000000000000000000001");
    // A fresh context counts from zero, so 32 bytes use the counters 0 and 1.
    const Bytes keystream = ecb(true, OMCLM_CIPHER_AES, zeroKey, counters);
    Bytes mixed(32);
    for (size_t i = 0; i < 32; ++i)
        mixed[i] = plain[i] ^ keystream[i];
    EXPECT_EQ(cipher, ecb(true, OMCLM_CIPHER_AES, Bytes(16, 0xFF), mixed));
    // The same context can decrypt without a reset, because encryption moved only its own counter
    // and the one for decryption is still zero.
    EXPECT_EQ(c.decrypt(cipher), plain);
}

TEST_F(Cipher, ChainingSlotsAndCallerIvs)
{
    // 24 bytes make a three-key 3DES key, and the 48 bytes of plaintext are six blocks.
    const Bytes key = counting(24);
    const Bytes plain = counting(48);
    for (OmclmCipherMode mode : {OMCLM_MODE_CBC, OMCLM_MODE_CFB}) {
        // A fresh context chains from a zero IV.
        Context c(OMCLM_CIPHER_3DES, key, mode);
        const Bytes cipher = c.encrypt(plain);
        Bytes iv(8, 0);
        Bytes viaIv(48);
        Context d(OMCLM_CIPHER_3DES, key, mode);
        // A zero IV from the caller must match the fresh context above. The new chaining value
        // goes to the caller's buffer, so the slots of d stay zero, as checked below.
        EXPECT_EQ(omclm_CipherEncryptIV(d.ctx, plain.data(), viaIv.data(), 48, iv.data(), nullptr), 0);
        EXPECT_EQ(viaIv, cipher);
        EXPECT_EQ(iv, Bytes(cipher.end() - 8, cipher.end())) << "the last ciphertext block stays in the iv";
        EXPECT_EQ(d.slot(1), Bytes(8, 0));
        // The two directions keep their own slots on one context.
        EXPECT_EQ(c.decrypt(cipher), plain);
        // Decryption has run in between, yet the encryption slot still holds the last block that
        // encryption produced.
        EXPECT_EQ(c.slot(1), Bytes(cipher.end() - 8, cipher.end()));
        // SetIV fills one slot only.
        EXPECT_EQ(omclm_CipherSetIV(d.ctx, key.data(), 0, nullptr), 0);
        // The key serves here only as a source of non-zero bytes. No length is passed: one block,
        // 8 of the 24 bytes, is taken.
        EXPECT_EQ(d.slot(0), Bytes(key.begin(), key.begin() + 8));
        EXPECT_EQ(d.slot(1), Bytes(8, 0));
    }
    Bytes out(8);
    Context cbc(OMCLM_CIPHER_DES, Bytes(8, 1), OMCLM_MODE_CBC);
    // CBC cannot run without an IV and answers 1001 to a null one; ECB has no use for it and
    // accepts null.
    EXPECT_EQ(omclm_CipherEncryptIV(cbc.ctx, out.data(), out.data(), 8, nullptr, nullptr), 1001);
    Context plainEcb(OMCLM_CIPHER_DES, Bytes(8, 1), OMCLM_MODE_ECB);
    EXPECT_EQ(omclm_CipherEncryptIV(plainEcb.ctx, out.data(), out.data(), 8, nullptr, nullptr), 0);
}

TEST_F(Cipher, KeyingOptionsOfTheSixCiphers)
{
    const Bytes k1 = fromHex("0123456789abcdef"), k2 = fromHex("23456789abcdef01");
    const Bytes block = fromHex("4e6f772069732074");
    Bytes k1k2 = k1;
    k1k2.insert(k1k2.end(), k2.begin(), k2.end());
    Bytes k1k2k1 = k1k2;
    k1k2k1.insert(k1k2k1.end(), k1.begin(), k1.end());
    // A 16-byte key means K1, K2, K1: the first half is used again for the third stage.
    EXPECT_EQ(ecb(true, OMCLM_CIPHER_3DES, k1k2, block), ecb(true, OMCLM_CIPHER_3DES, k1k2k1, block));
    // With a single 8-byte key the three stages share it, the middle decryption undoes the first
    // encryption, and plain DES remains.
    EXPECT_EQ(ecb(true, OMCLM_CIPHER_3DES, k1, block), ecb(true, OMCLM_CIPHER_DES, k1, block));
    Bytes parity = k1;
    // Flips the lowest bit of each byte, so 0x01 becomes 0x00. DES leaves that bit out of its key
    // schedule.
    for (uint8_t& b : parity)
        b ^= 1;
    EXPECT_EQ(ecb(true, OMCLM_CIPHER_DES, parity, block), ecb(true, OMCLM_CIPHER_DES, k1, block))
        << "parity bits are ignored";
    Context c(OMCLM_CIPHER_AES, Bytes(16, 0), OMCLM_MODE_ECB);
    // The accessor may answer null, as it does for key 2 of an ECB context, so its result has to
    // be tested before use.
    EXPECT_EQ(clm::cipher::methodAt(c.ctx->row)->getKeyRef(c.ctx->context, 2), nullptr);
}

// A released context, and the complemented key of CTR_ECB, go back to the
// heap cleared; a block that only looks like a context is not released.
TEST_F(Cipher, ReleasedBlocksAreCleared)
{
    size_t released = 0, dirty = 0;
    {
        TestAllocator allocator;
        // Called for each block on its way back to the heap, with its contents still readable. It
        // counts blocks that hold any non-zero byte, not the bytes themselves.
        allocator.onRelease = [&](const uint8_t* block, size_t size) {
            // The entries are told apart by size alone, so any other block of exactly this size
            // would be passed over too.
            if (size == sizeof(clmObjListEntry))
                return; // the object list's own entries hold no secrets
            ++released;
            dirty += std::any_of(block, block + size, [](uint8_t b) { return b != 0; }) ? 1 : 0;
        };
        for (OmclmCipherID id : {OMCLM_CIPHER_AES, OMCLM_CIPHER_BLOWFISH, OMCLM_CIPHER_CAST128, OMCLM_CIPHER_DES,
                                 OMCLM_CIPHER_3DES, OMCLM_CIPHER_RC2}) {
            // DES gets 8 key bytes and the others 16. CTR_ECB is chosen because its contexts also
            // own a complemented key, a second block to clear. The context is freed at the end of
            // each pass, while the hook is still in place.
            Context c(id, counting(16 - (id == OMCLM_CIPHER_DES ? 8 : 0)), OMCLM_MODE_CTR_ECB);
            c.encrypt(counting(32));
        }
    }
    // Six ciphers with two blocks each make 12; more is allowed, as other blocks may be released
    // too. The lower bound shows that the hook ran at all, without which zero dirty blocks would
    // prove nothing.
    EXPECT_GE(released, 12u) << "a context and a complemented key per cipher";
    EXPECT_EQ(dirty, 0u);

    // The magic value and a non-null context are set, but the block never came from
    // omclm_CipherAlloc. It lives on the stack, so releasing it would damage the heap; the call
    // must answer 1015 instead.
    OmclmCipherContext fake{};
    fake.magic = 0x6CD26319u;
    fake.context = &fake;
    EXPECT_EQ(omclm_CipherFree(&fake, nullptr), 1015);
}

} // namespace
