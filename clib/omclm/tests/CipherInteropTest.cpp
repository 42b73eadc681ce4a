// Every cipher in every mode against `openssl enc` over random keys, IVs and
// lengths: ECB, CBC, CFB and OFB directly; CTR (and AES-CTR directly) and
// CTR_ECB rebuilt from openssl's ECB over the counter blocks. Decryption
// restores the plaintext, and in place equals out of place.
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

// One row of the suite. keyLength and block are in bytes and have to fit both the library's cipher
// and the openssl name, because the same random key and IV are handed to both sides.
struct CipherCase {
    const char* name;
    OmclmCipherID id;
    // openssl() puts a dash in front and the mode behind, so "aes-128" with mode "cbc" becomes
    // -aes-128-cbc.
    const char* openssl; // enc name without the mode
    unsigned keyLength;
    unsigned block;
    bool portable = false; // the table code even where the processor has AES instructions
};

// gtest accepts only letters, digits and underscores in this suffix and wants it unique, hence
// CAST_128 with an underscore and the separate Portable names.
std::string caseName(const ::testing::TestParamInfo<CipherCase>& info)
{
    return info.param.name;
}

class CipherModes : public ModuleTestInForm<CipherCase> {
protected:
    // A xorshift generator: each byte advances the 64-bit state by three shifts and takes bits 24
    // to 31 of it. Successive calls continue the same stream, so key, IV and plaintext differ from
    // one another.
    Bytes random(size_t n)
    {
        Bytes out(n);
        for (auto& b : out) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            b = static_cast<uint8_t>(m_state >> 24);
        }
        return out;
    }
    // Runs the command line tool on a file and returns what it wrote. The names "in" and "out" are
    // reused by each call on the fixture, so two calls must not overlap.
    Bytes openssl(const std::string& mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool decrypt = false)
    {
        EXPECT_TRUE(testsupport::writeFile(m_dir.file("in"), std::string(in.begin(), in.end())));
        // OpenSSL 3 keeps Blowfish, CAST5, RC2 and single DES in the legacy provider, and naming
        // one provider stops the default one from loading by itself, so both are named. -K passes
        // the raw key with no password derivation, and -nopad keeps the output as long as the
        // input, where padding would add a block in ECB and CBC.
        std::vector<std::string> argv = {"openssl", "enc", "-provider", "legacy", "-provider", "default",
                                         std::string("-") + GetParam().openssl + "-" + mode, "-K", toHex(key),
                                         "-nopad", "-in", m_dir.file("in"), "-out", m_dir.file("out")};
        if (decrypt)
            argv.push_back("-d");
        // ECB has no IV, so what callers pass as iv in that mode is ignored.
        if (mode != "ecb")
            argv.insert(argv.end(), {"-iv", toHex(iv)});
        testsupport::RunResult run = testsupport::run(argv);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string out = testsupport::readFile(m_dir.file("out"));
        return Bytes(out.begin(), out.end());
    }

private:
    // Must not be zero, a state the shifts can never leave. gtest builds a new fixture for each
    // case, so each starts from this seed and a failure repeats with the same data.
    uint64_t m_state = 0x243F6A8885A308D3ull;
    testsupport::TempDir m_dir;
};

// The one-shot call on a copy of iv, checked against the same call in place.
Bytes ours(bool encrypt, const CipherCase& c, OmclmCipherMode mode, const Bytes& key, const Bytes& iv, const Bytes& in)
{
    auto call = encrypt ? omclm_CipherEncryptBuffer : omclm_CipherDecryptBuffer;
    // The call takes a writable chaining buffer, so it gets a copy: the caller's iv is needed
    // unchanged for openssl and for the decryption.
    Bytes out(in.size() + 1), chaining = iv;
    EXPECT_EQ(call(c.id, in.data(), out.data(), static_cast<unsigned>(in.size()), key.data(),
                   static_cast<unsigned>(key.size()), c.block, chaining.data(), mode, nullptr),
              0);
    out.resize(in.size());
    Bytes inPlace = in;
    inPlace.push_back(0);
    // The first call may have moved the chaining value on, and the two outputs are comparable only
    // if both start from the same iv.
    chaining = iv;
    EXPECT_EQ(call(c.id, inPlace.data(), inPlace.data(), static_cast<unsigned>(in.size()), key.data(),
                   static_cast<unsigned>(key.size()), c.block, chaining.data(), mode, nullptr),
              0);
    inPlace.resize(in.size());
    EXPECT_EQ(inPlace, out) << "in place";
    return out;
}

// The result has the length of a, and b must be at least as long.
Bytes xorOf(const Bytes& a, const Bytes& b)
{
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] ^ b[i];
    return out;
}

// The counter blocks V, V+1, ... covering n bytes.
Bytes counterBlocks(Bytes v, size_t n)
{
    // Whole blocks are appended, so the result can be longer than n: 24 bytes with a 16-byte
    // counter give 32. The first block is V itself, as the increment follows the copy.
    Bytes out;
    while (out.size() < n) {
        out.insert(out.end(), v.begin(), v.end());
        Add1ToBuffer(v.data(), static_cast<long>(v.size()));
    }
    return out;
}

TEST_P(CipherModes, MatchOpensslOverRandomKeysIvsAndLengths)
{
    const CipherCase& c = GetParam();
    const struct {
        const char* name;
        OmclmCipherMode mode;
    } direct[] = {{"ecb", OMCLM_MODE_ECB}, {"cbc", OMCLM_MODE_CBC}, {"cfb", OMCLM_MODE_CFB}, {"ofb", OMCLM_MODE_OFB}};
    // One block, a few, and a longer run: 17 blocks are 272 bytes for AES and 136 for the 8-byte
    // block ciphers.
    for (unsigned blocks : {1u, 3u, 17u}) {
        const Bytes key = random(c.keyLength), iv = random(c.block), plain = random(blocks * c.block);
        for (const auto& mode : direct) {
            SCOPED_TRACE(std::string(mode.name) + " over " + std::to_string(plain.size()) + " bytes");
            const Bytes cipher = ours(true, c, mode.mode, key, iv, plain);
            EXPECT_EQ(toHex(cipher), toHex(openssl(mode.name, key, iv, plain)));
            // Decrypts our own ciphertext, which the line before has just compared with openssl's.
            EXPECT_EQ(ours(false, c, mode.mode, key, iv, cipher), plain);
        }

        // CTR over any length, and CTR_ECB, from openssl's ECB.
        const Bytes odd = random(blocks * c.block + c.block / 2);
        // The extra half block needs a whole counter block: 3 AES blocks and a half are 56 bytes,
        // which take four counters and 64 bytes of keystream. The last 8 are cut off below.
        const Bytes keystream = openssl("ecb", key, iv, counterBlocks(iv, odd.size()));
        const Bytes ctr = ours(true, c, OMCLM_MODE_CTR, key, iv, odd);
        EXPECT_EQ(ctr, xorOf(odd, Bytes(keystream.begin(), keystream.begin() + static_cast<long>(odd.size())))) << "CTR, " << odd.size() << " bytes";
        EXPECT_EQ(ours(false, c, OMCLM_MODE_CTR, key, iv, ctr), odd);
        // openssl enc offers a CTR mode for AES but not for the 8-byte block ciphers in this
        // suite.
        if (c.id == OMCLM_CIPHER_AES) {
            EXPECT_EQ(toHex(ctr), toHex(openssl("ctr", key, iv, odd)));
        }
        Bytes complemented = key;
        for (uint8_t& b : complemented)
            b = static_cast<uint8_t>(~b);
        // CTR_ECB is two passes: XOR with the keystream under the key, then ECB under the inverted
        // key. The second pass needs whole blocks, so plain is used here and not odd.
        const Bytes mixed = xorOf(plain, openssl("ecb", key, iv, counterBlocks(iv, plain.size())));
        const Bytes ctrEcb = ours(true, c, OMCLM_MODE_CTR_ECB, key, iv, plain);
        EXPECT_EQ(toHex(ctrEcb), toHex(openssl("ecb", complemented, iv, mixed))) << "CTR_ECB";
        EXPECT_EQ(ours(false, c, OMCLM_MODE_CTR_ECB, key, iv, ctrEcb), plain);
    }
}

// Blowfish, CAST-128 and RC2 take other key lengths too, but the openssl names stand for 16-byte
// keys, so their rows use that length.
INSTANTIATE_TEST_SUITE_P(Openssl, CipherModes,
                         ::testing::Values(CipherCase{"AES_128", OMCLM_CIPHER_AES, "aes-128", 16, 16},
                                           CipherCase{"AES_192", OMCLM_CIPHER_AES, "aes-192", 24, 16},
                                           CipherCase{"AES_256", OMCLM_CIPHER_AES, "aes-256", 32, 16},
                                           CipherCase{"AES_128_Portable", OMCLM_CIPHER_AES, "aes-128", 16, 16, true},
                                           CipherCase{"AES_256_Portable", OMCLM_CIPHER_AES, "aes-256", 32, 16, true},
                                           CipherCase{"Blowfish", OMCLM_CIPHER_BLOWFISH, "bf", 16, 8},
                                           CipherCase{"CAST_128", OMCLM_CIPHER_CAST128, "cast5", 16, 8},
                                           CipherCase{"DES", OMCLM_CIPHER_DES, "des", 8, 8},
                                           CipherCase{"TDES_2_keys", OMCLM_CIPHER_3DES, "des-ede", 16, 8},
                                           CipherCase{"TDES_3_keys", OMCLM_CIPHER_3DES, "des-ede3", 24, 8},
                                           CipherCase{"RC2", OMCLM_CIPHER_RC2, "rc2", 16, 8}),
                         caseName);

// CAST-128 runs 12 rounds up to 80-bit keys and 16 above: python3-cryptography
// keys CAST5 with the exact length, where the openssl CLI pads to 16 bytes.
TEST(CipherCast, RoundCountFollowsTheKeyLength)
{
    // A plain TEST has no module fixture behind it, so it initialises the module itself and cleans
    // up at its end.
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    const Bytes block = fromHex("0123456789abcdef");
    std::string keys;
    std::vector<Bytes> ourCiphertexts;
    // The lengths lie on both sides of the 80-bit limit: 5, 9 and 10 bytes take 12 rounds, while
    // 11 (88 bits), 12 and 16 take 16.
    for (unsigned length : {5u, 9u, 10u, 11u, 12u, 16u}) {
        Bytes key(length);
        for (unsigned i = 0; i < length; ++i)
            key[i] = static_cast<uint8_t>(0x11 * (i + 1));
        keys += toHex(key) + " ";
        Bytes out(8);
        ASSERT_EQ(omclm_CipherEncryptBuffer(OMCLM_CIPHER_CAST128, block.data(), out.data(), 8, key.data(), length, 8,
                                            nullptr, OMCLM_MODE_ECB, nullptr),
                  0);
        ourCiphertexts.push_back(out);
    }
    // The first argument is the block and each later one a key. One line of hex is printed per
    // key, in argument order.
    const char* script = R"(
import sys, warnings
warnings.simplefilter('ignore')
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
for key in sys.argv[2:]:
    e = Cipher(algorithms.CAST5(bytes.fromhex(key)), modes.ECB()).encryptor()
    print((e.update(bytes.fromhex(sys.argv[1])) + e.finalize()).hex())
)";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, toHex(block)};
    // Each key in the string is followed by a space, the last one too, so the search finds the end
    // of every key and stops after the last.
    for (size_t start = 0, end; (end = keys.find(' ', start)) != std::string::npos; start = end + 1)
        argv.push_back(keys.substr(start, end - start));
    testsupport::RunResult python = testsupport::run(argv);
    ASSERT_EQ(python.exitCode, 0) << python.err;
    // Built in the order of the keys with the newline that print adds, so a missing or extra line
    // fails the comparison as well.
    std::string expected;
    for (const Bytes& out : ourCiphertexts)
        expected += toHex(out) + "\n";
    EXPECT_EQ(python.out, expected);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

} // namespace
