// The SSH key file blob: key types with their scheme lists, bit-count
// mpints, the private body with u = p^-1 mod q, and its protection tried
// over the cipher's key lengths and three hashes.
#include "clib/omclm/tests/KeyBlobTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

// The key set is held by const reference, so tests read it and alter only blobs or structures of
// their own.
class SshBlobs : public ModuleTest {
protected:
    const OpensslKeys& keys = opensslKeys();
};

// The key type string of a blob and the offset just past it.
std::string keyTypeOf(const Bytes& blob, size_t* after)
{
    // Two words come first, so the type's length is at offset 8 and its text at 12. For the bare
    // "if-modn", seven characters long, the offset past it is 19.
    const uint32_t n = wordAt(blob, 8);
    *after = 12 + n;
    return std::string(blob.begin() + 12, blob.begin() + 12 + n);
}

// The bit-count mpints from at to the end.
std::vector<Bytes> bitMpints(const Bytes& blob, size_t at, size_t end)
{
    std::vector<Bytes> out;
    while (at + 4 <= end) {
        // The length word counts bits and is rounded up to bytes: the exponent 01 00 01 has 17
        // bits, and (17 + 7) / 8 gives 3. A count of zero yields an empty number and moves on by
        // the four header bytes.
        const size_t bytes = (wordAt(blob, at) + 7) / 8;
        out.emplace_back(blob.begin() + static_cast<long>(at + 4), blob.begin() + static_cast<long>(at + 4 + bytes));
        at += 4 + bytes;
    }
    return out;
}

// Computes the inverse outside the module, so the expected value does not depend on the code under
// test. The digits are padded to an even count to compare with toHex, and the trailing newline is
// cut off.
std::string pyInverse(const Bytes& a, const Bytes& m)
{
    const testsupport::RunResult run = testsupport::run(
        {"/usr/bin/python3", "-c", "import sys; v = pow(int(sys.argv[1], 16), -1, int(sys.argv[2], 16)); "
                                   "h = '%x' % v; print(('0' + h) if len(h) % 2 else h)",
         toHex(a), toHex(m)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out.substr(0, run.out.find('\n'));
}

TEST_F(SshBlobs, PublicBlobsCarryTheirSchemeList)
{
    RsaPublicStruct rsa(keys.rsa.n, keys.rsa.e);
    const Bytes blob = exportBlob(OMCLM_BLOB_SSH, rsa.get(), OMCLM_PK_RSA, 0, 1, 2);
    size_t after = 0;
    EXPECT_EQ(keyTypeOf(blob, &after), "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}");
    EXPECT_EQ(wordAt(blob, 0), 0x65C8B28Au);
    // The second word counts the whole blob, including the two leading words.
    EXPECT_EQ(wordAt(blob, 4), blob.size());
    EXPECT_EQ(SSH_IdentifyPublicKey(blob.data(), static_cast<unsigned>(blob.size())), OMCLM_PK_RSA);
    RsaPublicStruct back;
    // Both start at 0, so the 1 and 2 given to the export can only reappear here if the import
    // recovers them from the blob.
    unsigned enc = 0, sign = 0;
    ASSERT_EQ(clmImportBlob(back.get(), OMCLM_PK_RSA, 0, blob.data(), static_cast<unsigned>(blob.size()), &enc, &sign,
                            nullptr),
              0);
    EXPECT_EQ(enc, 1u);
    EXPECT_EQ(sign, 2u);
    EXPECT_EQ(bytesOf(back.get()->n), keys.rsa.n);
    EXPECT_EQ(bytesOf(back.get()->e), keys.rsa.e);

    // With this flag set, the same scheme arguments leave no braces in the key type.
    int plain = 1;
    const Bytes bare = exportBlob(OMCLM_BLOB_SSH, rsa.get(), OMCLM_PK_RSA, 0, 1, 2, &plain);
    EXPECT_EQ(keyTypeOf(bare, &after), "if-modn");

    // DSA: a zero word, then p, g, q, y.
    DsaStruct dsa(OMCLM_KEYDATA_DSA_PUBLIC, keys.dsa);
    const Bytes dsaBlob = exportBlob(OMCLM_BLOB_SSH, dsa.get(), OMCLM_PK_DSA, 0, 0, 1);
    EXPECT_EQ(keyTypeOf(dsaBlob, &after), "dl-modp{sign{dsa-nist-sha1}}");
    // The word at after is the length of the key data, the zero word follows it, and the numbers
    // start at after + 8.
    EXPECT_EQ(wordAt(dsaBlob, after + 4), 0u);
    const std::vector<Bytes> numbers = bitMpints(dsaBlob, after + 8, dsaBlob.size());
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers[0], keys.dsa.p);
    EXPECT_EQ(numbers[1], keys.dsa.g);
    EXPECT_EQ(numbers[2], keys.dsa.q);
    EXPECT_EQ(numbers[3], keys.dsa.y);
    DsaStruct dsaBack(OMCLM_KEYDATA_DSA_PUBLIC);
    ASSERT_EQ(SSH_ImportBlob(dsaBack.get(), OMCLM_PK_DSA, 0, dsaBlob.data(), static_cast<unsigned>(dsaBlob.size()),
                             nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(dsaBack.params()->qBits, 160u);

    // Key data said to run past the blob leaves p empty.
    Bytes past = dsaBlob;
    // Overwriting the high byte of the key data length makes it claim about two billion bytes, far
    // more than the blob holds.
    past[after + 0] = 0x7F;
    DsaStruct refused(OMCLM_KEYDATA_DSA_PUBLIC);
    EXPECT_EQ(SSH_ImportBlob(refused.get(), OMCLM_PK_DSA, 0, past.data(), static_cast<unsigned>(past.size()), nullptr,
                             nullptr, nullptr),
              3005);
}

TEST_F(SshBlobs, PrivateBlobKeepsUWhileTheKeyKeepsQInv)
{
    auto key = rsaPrivate(keys.rsa);
    const Bytes blob = exportBlob(OMCLM_BLOB_SSH, key->get(), OMCLM_PK_RSA, 1, 0, 2);
    // The public key identifier does not accept a private blob, even though its key type string
    // starts the same way.
    EXPECT_EQ(SSH_IdentifyPublicKey(blob.data(), static_cast<unsigned>(blob.size())), -1);
    size_t after = 0;
    EXPECT_EQ(keyTypeOf(blob, &after), "if-modn{sign{rsa-pkcs1-sha1}}");
    // After the key type comes the cipher name as a string with its own length, here four
    // characters. That puts the body length at after + 8, the inner length at after + 12 and the
    // first number at after + 16.
    EXPECT_EQ(wordAt(blob, after), 4u);
    EXPECT_EQ(std::string(blob.begin() + static_cast<long>(after + 4), blob.begin() + static_cast<long>(after + 8)),
              "none");
    const uint32_t bodyLength = wordAt(blob, after + 8), inner = wordAt(blob, after + 12);
    // The body length includes the inner length word itself, hence the difference of 4.
    EXPECT_EQ(bodyLength, inner + 4);
    // The end is taken from the inner length and not from the blob size, so only the stated body
    // is read as numbers.
    const std::vector<Bytes> numbers = bitMpints(blob, after + 16, after + 16 + inner);
    ASSERT_EQ(numbers.size(), 6u);
    EXPECT_EQ(numbers[0], keys.rsa.e);
    EXPECT_EQ(numbers[1], keys.rsa.d);
    EXPECT_EQ(numbers[2], keys.rsa.n);
    // u and qInv invert opposite primes. With p = 11 and q = 3, u is 11^-1 mod 3 = 2, while qInv
    // is 3^-1 mod 11 = 4, so copying one into the other would give a wrong key.
    EXPECT_EQ(toHex(numbers[3]), pyInverse(keys.rsa.p, keys.rsa.q)) << "u = p^-1 mod q";
    EXPECT_EQ(numbers[4], keys.rsa.p);
    EXPECT_EQ(numbers[5], keys.rsa.q);

    RsaPrivateStruct back;
    ASSERT_EQ(clmImportBlob(back.get(), OMCLM_PK_RSA, 1, blob.data(), static_cast<unsigned>(blob.size()), nullptr,
                            nullptr, nullptr),
              0);
    // The blob stores u and neither dP nor dQ, so this match needs the import to work out the
    // key's own form again.
    EXPECT_EQ(describe(numbersOf(back.get())), describe(keys.rsa)) << "qInv = q^-1 mod p again";

    DsaStruct dsa(OMCLM_KEYDATA_DSA_PRIVATE, keys.dsa);
    const Bytes dsaBlob = exportBlob(OMCLM_BLOB_SSH, dsa.get(), OMCLM_PK_DSA, 1);
    DsaStruct dsaBack(OMCLM_KEYDATA_DSA_PRIVATE);
    ASSERT_EQ(clmImportBlob(dsaBack.get(), OMCLM_PK_DSA, 1, dsaBlob.data(), static_cast<unsigned>(dsaBlob.size()),
                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(bytesOf(dsaBack.privateKey()->x), keys.dsa.x);
}

struct Protected {
    Bytes blob;
    // Starts at a value other than 0, so a result that was never set does not look like success.
    int result = -1;
};

// Encrypts a clear blob in two calls: the first has a null buffer and the size flag set and
// returns the grown length, the second encrypts in place.
Protected protect(const Bytes& clear, uint32_t cipher, uint32_t keyLength, uint32_t hash, const std::string& words)
{
    OmclmKeyProtection p{};
    p.passphrase = reinterpret_cast<const unsigned char*>(words.data());
    p.passphraseLength = static_cast<uint32_t>(words.size());
    p.derive = 1;
    p.kdfHash = hash;
    p.cipher = cipher;
    p.keyLength = keyLength;
    unsigned length = static_cast<unsigned>(clear.size());
    EXPECT_EQ(SSH_EncryptPrivateKey(nullptr, 0, &length, &p, 1, nullptr), 0);
    Protected out;
    // The buffer must begin with the clear blob and have room for the growth, since input and
    // output share it.
    out.blob = clear;
    out.blob.resize(length);
    // The size query overwrote length with the output size. It has to hold the clear size again
    // before the real call, which takes the capacity separately.
    length = static_cast<unsigned>(clear.size());
    out.result = SSH_EncryptPrivateKey(out.blob.data(), static_cast<unsigned>(out.blob.size()), &length, &p, 0, nullptr);
    out.blob.resize(length);
    return out;
}

// A non-zero change asks for the result to be encrypted again under newWords. An empty std::string
// still passes a non-null pointer, so the case of no passphrase at all needs a direct call.
int openSsh(const Bytes& blob, const std::string& words, HandedOut& out, int* algorithm,
            OmclmKeyProtection* protection = nullptr, int change = 0, const std::string& newWords = "")
{
    return SSH_DecryptPrivateKey(blob.data(), static_cast<unsigned>(blob.size()), &out.data, &out.length, algorithm,
                                 reinterpret_cast<const unsigned char*>(words.data()),
                                 static_cast<unsigned>(words.size()), 1, change,
                                 reinterpret_cast<const unsigned char*>(newWords.data()),
                                 static_cast<unsigned>(newWords.size()), protection, nullptr);
}

TEST_F(SshBlobs, ProtectionIsFoundAmongKeyLengthsAndHashes)
{
    auto key = rsaPrivate(keys.rsa);
    const Bytes clear = exportBlob(OMCLM_BLOB_SSH, key->get(), OMCLM_PK_RSA, 1, 0, 2);
    struct Case {
        const char* name;
        uint32_t cipher, keyLength, hash;
    };
    // Key lengths are in bytes, so 16, 24 and 32 are the three AES sizes. The cases vary cipher,
    // length and hash together, so a search that stopped at its first guess would fail some of
    // them.
    const Case cases[] = {
        {"AES-128, MD5", OMCLM_CIPHER_AES, 16, OMCLM_HASH_MD5},
        {"AES-192, SHA-1", OMCLM_CIPHER_AES, 24, OMCLM_HASH_SHA1},
        {"AES-256, SHA-256", OMCLM_CIPHER_AES, 32, OMCLM_HASH_SHA256},
        {"3DES, MD5", OMCLM_CIPHER_3DES, 24, OMCLM_HASH_MD5},
        {"DES, SHA-256", OMCLM_CIPHER_DES, 8, OMCLM_HASH_SHA256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Protected p = protect(clear, c.cipher, c.keyLength, c.hash, "ssh words");
        ASSERT_EQ(p.result, 0);
        EXPECT_NE(p.blob, clear);
        HandedOut out;
        // Starts at a value that is not the expected algorithm, so an output left untouched is
        // noticed.
        int algorithm = -2;
        OmclmKeyProtection seen{};
        ASSERT_EQ(openSsh(p.blob, "ssh words", out, &algorithm, &seen), 0);
        EXPECT_EQ(algorithm, OMCLM_PK_RSA);
        // The caller gave only the words, so these three values show which combination the search
        // settled on.
        EXPECT_EQ(seen.cipher, c.cipher);
        EXPECT_EQ(seen.keyLength, c.keyLength);
        EXPECT_EQ(seen.kdfHash, c.hash);
        // The decrypted blob still names its cipher; the import skips the
        // name and reads the clear body.
        RsaPrivateStruct back;
        ASSERT_EQ(SSH_ImportBlob(back.get(), OMCLM_PK_RSA, 1, out.data, out.length, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(describe(numbersOf(back.get())), describe(keys.rsa));

        HandedOut wrong;
        // Wrong words match no combination. The call must then report 1034 and hand out no data.
        EXPECT_EQ(openSsh(p.blob, "other words", wrong, &algorithm), 1034);
        EXPECT_EQ(wrong.data, nullptr);
    }

    // A passphrase change re-encrypts under the new words only.
    const Protected p = protect(clear, OMCLM_CIPHER_AES, 16, OMCLM_HASH_MD5, "old words");
    HandedOut changed;
    int algorithm = -2;
    ASSERT_EQ(openSsh(p.blob, "old words", changed, &algorithm, nullptr, 1, "new words"), 0);
    const Bytes again = changed.bytes();
    HandedOut withOld, withNew;
    // The old words must fail on the new blob, which shows that it was really encrypted again and
    // not just returned.
    EXPECT_EQ(openSsh(again, "old words", withOld, &algorithm), 1034);
    EXPECT_EQ(openSsh(again, "new words", withNew, &algorithm), 0);

    HandedOut none;
    // A null passphrase has its own code, 1033, so a caller can tell a missing passphrase from a
    // wrong one.
    EXPECT_EQ(SSH_DecryptPrivateKey(p.blob.data(), static_cast<unsigned>(p.blob.size()), &none.data, &none.length,
                                    &algorithm, nullptr, 0, 1, 0, nullptr, 0, nullptr, nullptr),
              1033);
}

TEST(SshEncoding, StringsAndMpints)
{
    unsigned char* out = nullptr;
    unsigned length = 0, consumed = 0;
    // The length word says 4 but only three bytes follow.
    const Bytes one = fromHex("00000004616263");
    EXPECT_EQ(SSHDecodeString(one.data(), static_cast<unsigned>(one.size()), &out, &length, &consumed), 1024)
        << "a length one past the buffer";
    const Bytes exact = fromHex("00000003616263");
    ASSERT_EQ(SSHDecodeString(exact.data(), static_cast<unsigned>(exact.size()), &out, &length, &consumed), 0);
    EXPECT_EQ(Bytes(out, out + length), bytesOf("abc"));
    // Consumed counts the length word as well as the text: 4 + 3 = 7.
    EXPECT_EQ(consumed, 7u);
    // A successful decode or encode hands out a new buffer, which the test frees before reusing
    // the pointer.
    omclm_free(out);
    // Three bytes cannot even hold the length word, which gives 1015 and not the 1024 of a length
    // that overruns.
    EXPECT_EQ(SSHDecodeString(exact.data(), 3, &out, &length, nullptr), 1015);
    EXPECT_EQ(SSHEncodeString("x", 0, &out, &length), 1015);

    struct Case {
        const char* value;
        const char* v2;
        const char* v1;
    };
    // The v2 form counts bytes and the v1 form counts bits. 80 has its top bit set, so v2 puts a
    // 00 byte before it to keep it positive and counts 2, while v1 writes 8 bits and one byte.
    // 0100 needs no such byte: v2 counts 2 bytes and v1 counts 9 bits. Zero has a zero count and
    // no bytes in both.
    const Case cases[] = {
        {"", "00000000", "00000000"},
        {"7f", "000000017f", "000000077f"},
        {"80", "000000020080", "0000000880"},
        {"0100", "000000020100", "000000090100"},
    };
    for (const Case& c : cases) {
        OmclmBigInt* n = bigFrom(fromHex(c.value));
        ASSERT_EQ(SSHv2EncodeBigInteger(n, &out, &length), 0);
        EXPECT_EQ(toHex(out, length), c.v2) << c.value;
        omclm_free(out);
        ASSERT_EQ(SSHv1EncodeBigInteger(n, &out, &length), 0);
        EXPECT_EQ(toHex(out, length), c.v1) << c.value;
        omclm_free(out);
        omclm_BigIntFree(n);
    }
    // A zeroed structure that the module did not allocate is refused as no valid number, with a
    // different code from a null pointer.
    OmclmBigInt notANumber{};
    EXPECT_EQ(SSHv2EncodeBigInteger(&notANumber, &out, &length), 1021);
    EXPECT_EQ(SSHv2EncodeBigInteger(nullptr, &out, &length), 1015);
}

} // namespace
