// The module's own key blobs: the plain blob of each algorithm and the
// protected container around it (PBKDF2, CBC, an HMAC over the ciphertext).
#include "clib/omclm/tests/KeyBlobTestKit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace omclmtest;

namespace {

// Supplies the protection settings and wraps the export, protect and open calls. The salt belongs
// to the fixture because the protection record only points to it.
class OmcBlobs : public ModuleTest {
protected:
    const OpensslKeys& keys = opensslKeys();
    const Bytes salt = fromHex("00112233445566778899aabbccddeeff");

    // passphrase must outlive the record.
    OmclmKeyProtection protection(const std::string& passphrase, uint32_t iterations = 1000, uint32_t derive = 1)
    {
        // The braces zero the whole record, so any member not set below is zero or null.
        OmclmKeyProtection p{};
        p.passphrase = reinterpret_cast<const unsigned char*>(passphrase.data());
        p.passphraseLength = static_cast<uint32_t>(passphrase.size());
        // With derive 1 the keys are derived from the passphrase. With 0 the passphrase is itself
        // the key material and must supply keyLength + macKeyLength = 16 + 32 = 48 bytes.
        p.derive = derive;
        p.kdfHash = OMCLM_HASH_SHA1;
        p.iterations = iterations;
        p.salt = const_cast<unsigned char*>(salt.data());
        p.saltLength = 16;
        p.cipher = OMCLM_CIPHER_AES;
        p.keyLength = 16;
        p.macHash = OMCLM_HASH_SHA256;
        p.macKeyLength = 32;
        return p;
    }
    Bytes rsaBlob()
    {
        auto key = rsaPrivate(keys.rsa);
        return exportBlob(OMCLM_BLOB_OMC, key->get(), OMCLM_PK_RSA, 1, 1, 2);
    }
    // The plain blob protected with p.
    Bytes protect(const Bytes& plain, const OmclmKeyProtection& p)
    {
        unsigned length = static_cast<unsigned>(plain.size());
        EXPECT_EQ(OMC_EncryptPrivateKey(nullptr, 0, &length, &p, 1, nullptr), 0);
        Bytes buffer = plain;
        buffer.resize(length);
        // The size request has overwritten length with the container's size, so it is set back to
        // the plain length. The call reads the plaintext length from it and gets the room in the
        // buffer as a separate argument.
        length = static_cast<unsigned>(plain.size());
        EXPECT_EQ(OMC_EncryptPrivateKey(buffer.data(), static_cast<unsigned>(buffer.size()), &length, &p, 0, nullptr),
                  0);
        EXPECT_EQ(length, buffer.size());
        return buffer;
    }
    // The defaults open a blob with derivation and without a passphrase change. With change set,
    // the result is not the plain blob but a new container under newPassphrase.
    int open(const Bytes& blob, const std::string& passphrase, HandedOut& out, int* algorithm, int derive = 1,
             int change = 0, const std::string& newPassphrase = "")
    {
        return OMC_DecryptPrivateKey(blob.data(), static_cast<unsigned>(blob.size()), &out.data, &out.length,
                                     algorithm, reinterpret_cast<const unsigned char*>(passphrase.data()),
                                     static_cast<unsigned>(passphrase.size()), derive, change,
                                     reinterpret_cast<const unsigned char*>(newPassphrase.data()),
                                     static_cast<unsigned>(newPassphrase.size()), nullptr, nullptr);
    }
};

void setWord(Bytes& b, size_t at, uint32_t v)
{
    // Writes the word big-endian: 1000001 = 0x000F4241 becomes 00 0f 42 41.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST_F(OmcBlobs, PlainBlobsRoundTripWithTheirSchemes)
{
    auto key = rsaPrivate(keys.rsa);
    unsigned needed = 0;
    // A size request: no buffer and the last argument 1. The needed size is returned in the length
    // argument.
    ASSERT_EQ(OMC_ExportBlob(key->get(), OMCLM_PK_RSA, 1, nullptr, nullptr, &needed, 1, 2, 1), 0);
    Bytes small(needed - 1);
    // One byte too few gives 1004, and the length is again set to the needed size so that the
    // caller can retry.
    unsigned length = needed - 1;
    EXPECT_EQ(OMC_ExportBlob(key->get(), OMCLM_PK_RSA, 1, nullptr, small.data(), &length, 1, 2, 0), 1004);
    EXPECT_EQ(length, needed);
    const Bytes blob = rsaBlob();
    // The third and fourth words are the two scheme values passed to the export, 1 and 2, and the
    // import below hands back the same pair.
    EXPECT_EQ(toHex(Bytes(blob.begin(), blob.begin() + 16)), "b5923d5200000100" "00000001" "00000002");

    // Only n, e, d, p, q travel; the CRT values are computed on import.
    RsaPrivateStruct back;
    unsigned enc = 0, sign = 0;
    ASSERT_EQ(clmImportBlob(back.get(), OMCLM_PK_RSA, 1, blob.data(), static_cast<unsigned>(blob.size()), &enc, &sign,
                            nullptr),
              0);
    EXPECT_EQ(enc, 1u);
    EXPECT_EQ(sign, 2u);
    EXPECT_EQ(describe(numbersOf(back.get())), describe(keys.rsa));
    EXPECT_EQ(back.get()->bits, 1024u);

    // The target must match the blob: a private RSA blob is refused with 1003 both for a public
    // RSA key and for a DSA key.
    RsaPublicStruct pub;
    EXPECT_EQ(OMC_ImportBlob(pub.get(), OMCLM_PK_RSA, 0, blob.data(), static_cast<unsigned>(blob.size()), nullptr,
                             nullptr, nullptr),
              1003);
    DsaStruct dsaTarget(OMCLM_KEYDATA_DSA_PRIVATE);
    EXPECT_EQ(OMC_ImportBlob(dsaTarget.get(), OMCLM_PK_DSA, 1, blob.data(), static_cast<unsigned>(blob.size()),
                             nullptr, nullptr, nullptr),
              1003);

    // DSA: p, q, g, x, y.
    DsaStruct dsa(OMCLM_KEYDATA_DSA_PRIVATE, keys.dsa);
    const Bytes dsaBlob = exportBlob(OMCLM_BLOB_OMC, dsa.get(), OMCLM_PK_DSA, 1);
    DsaStruct dsaBack(OMCLM_KEYDATA_DSA_PRIVATE);
    ASSERT_EQ(clmImportBlob(dsaBack.get(), OMCLM_PK_DSA, 1, dsaBlob.data(), static_cast<unsigned>(dsaBlob.size()),
                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(bytesOf(dsaBack.privateKey()->x), keys.dsa.x);
    EXPECT_EQ(bytesOf(dsaBack.privateKey()->y), keys.dsa.y);
    EXPECT_EQ(dsaBack.params()->pBits, 1024u);

    // A plain blob "decrypts" to itself without a passphrase.
    HandedOut copy;
    // A value the call does not leave behind, so the check shows that the algorithm was really
    // written.
    int algorithm = -2;
    EXPECT_EQ(open(blob, "", copy, &algorithm), 0);
    EXPECT_EQ(algorithm, OMCLM_PK_RSA);
    EXPECT_EQ(copy.bytes(), blob);
}

TEST_F(OmcBlobs, ProtectedBlobOpensOnlyWithItsPassphrase)
{
    Bytes plain = rsaBlob();
    // Cutting the blob to 100 bytes makes the sizes easy to follow and forces padding. Opening
    // still works because the container does not check that the key inside is complete.
    plain.resize(100);
    const std::string passphrase = "the passphrase";
    const OmclmKeyProtection p = protection(passphrase);
    unsigned length = 100;
    ASSERT_EQ(OMC_EncryptPrivateKey(nullptr, 0, &length, &p, 1, nullptr), 0);
    // 48 header bytes, 16 of salt, 16 of IV, 32 of MAC and 112 of ciphertext, which is 100 padded
    // up to a multiple of 16.
    EXPECT_EQ(length, 224u);
    const Bytes blob = protect(plain, p);
    ASSERT_EQ(blob.size(), 224u);
    EXPECT_EQ(wordAt(blob, 12), 1u) << "mode";
    EXPECT_EQ(wordAt(blob, 44), 112u) << "ciphertext length";

    HandedOut right;
    int algorithm = -2;
    ASSERT_EQ(open(blob, "the passphrase", right, &algorithm), 0);
    EXPECT_EQ(algorithm, OMCLM_PK_RSA);
    // The length handed out still includes the padding, so only the first 100 bytes are compared
    // with the original.
    ASSERT_EQ(right.length, 112u);
    EXPECT_EQ(Bytes(right.data, right.data + 100), plain);

    Bytes flipped = blob;
    flipped[200] ^= 0x01;
    Bytes tooManyIterations = blob;
    setWord(tooManyIterations, 28, 1000001);
    Bytes wrongMacLength = blob;
    // The word at offset 40 is the MAC length, which is 32 for SHA-256. Setting it to 20
    // contradicts the hash, and the blob is refused as malformed (1024) and not as a wrong
    // passphrase (1034).
    setWord(wrongMacLength, 40, 20);
    struct Case {
        const char* name;
        // A reference, so the altered blobs above have to outlive the table.
        const Bytes& blob;
        std::string passphrase;
        int expected;
    };
    const Case cases[] = {
        {"wrong passphrase", blob, "another passphrase", 1034},
        {"no passphrase", blob, "", 1033},
        {"one ciphertext byte flipped", flipped, "the passphrase", 1034},
        {"iteration count 1,000,001", tooManyIterations, "the passphrase", 1024},
        {"MAC length not the digest's", wrongMacLength, "the passphrase", 1024},
    };
    for (const Case& c : cases) {
        HandedOut out;
        // Reset for each case, so that the -1 expected below must come from this very call. A
        // failed open hands out no data and no algorithm.
        algorithm = -2;
        EXPECT_EQ(open(c.blob, c.passphrase, out, &algorithm), c.expected) << c.name;
        EXPECT_EQ(out.data, nullptr) << c.name;
        EXPECT_EQ(algorithm, -1) << c.name;
    }
}

TEST_F(OmcBlobs, PassphraseChange)
{
    const Bytes plain = rsaBlob();
    const std::string oldPassphrase = "old passphrase";
    const Bytes blob = protect(plain, protection(oldPassphrase));
    HandedOut changed;
    int algorithm = -2;
    ASSERT_EQ(open(blob, "old passphrase", changed, &algorithm, 1, 1, "new passphrase"), 0);
    const Bytes again = changed.bytes();
    ASSERT_EQ(again.size(), blob.size());
    // A change must not reuse the old salt or IV. Both are compared at their places in the
    // container, at offsets 48 and 64.
    EXPECT_NE(Bytes(again.begin() + 48, again.begin() + 64), Bytes(blob.begin() + 48, blob.begin() + 64)) << "salt";
    EXPECT_NE(Bytes(again.begin() + 64, again.begin() + 80), Bytes(blob.begin() + 64, blob.begin() + 80)) << "IV";
    HandedOut withOld, withNew;
    EXPECT_EQ(open(again, "old passphrase", withOld, &algorithm), 1034);
    ASSERT_EQ(open(again, "new passphrase", withNew, &algorithm), 0);
    EXPECT_EQ(Bytes(withNew.data, withNew.data + plain.size()), plain);
}

// With zero iterations nothing is derived, so the new passphrase must take the place of the old
// one as key material.
TEST_F(OmcBlobs, PassphraseChangeWithoutIterationsUsesTheNewPassphrase)
{
    // Raw key material: 16 cipher key bytes and 32 MAC key bytes.
    const std::string oldRaw(48, 'o'), newRaw(48, 'n');
    const Bytes plain = rsaBlob();
    const Bytes blob = protect(plain, protection(oldRaw, 0, 0));
    HandedOut changed;
    int algorithm = -2;
    ASSERT_EQ(open(blob, oldRaw, changed, &algorithm, 0, 1, newRaw), 0);
    const Bytes again = changed.bytes();
    HandedOut withOld, withNew;
    EXPECT_EQ(open(again, oldRaw, withOld, &algorithm, 0), 1034) << "the old material must no longer open it";
    ASSERT_EQ(open(again, newRaw, withNew, &algorithm, 0), 0);
    EXPECT_EQ(Bytes(withNew.data, withNew.data + plain.size()), plain);

    HandedOut tooShort;
    // The new material is held to the same minimum: 5 bytes cannot supply the 48 needed, so the
    // change fails with 1005 and hands out nothing.
    EXPECT_EQ(open(blob, oldRaw, tooShort, &algorithm, 0, 1, "short"), 1005);
    EXPECT_EQ(tooShort.data, nullptr);
    HandedOut derived;
    EXPECT_EQ(open(blob, oldRaw, derived, &algorithm, 1), 1023) << "derivation asked with zero iterations";
}

// An external key blob is not decrypted. Opening it puts a prefix in front: the same first word,
// the PIN's length and bytes, and the length of the blob, 0x15 = 21. The blob follows unchanged,
// so 12 + 21 = 33 bytes come out.
TEST_F(OmcBlobs, ExternalKeyBlobIsWrappedWithItsPin)
{
    const Bytes plain = fromHex("31eb4f2e0000010000000000000000000000000101");
    HandedOut wrapped;
    int algorithm = -2;
    ASSERT_EQ(open(plain, "1234", wrapped, &algorithm), 0);
    EXPECT_EQ(algorithm, OMCLM_PK_EXTERNAL_KEY);
    EXPECT_EQ(toHex(wrapped.bytes()), "31eb4f2e" "00000004" "31323334" "00000015" + toHex(plain));
}

} // namespace
