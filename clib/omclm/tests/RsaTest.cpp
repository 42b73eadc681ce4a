// RSA through the module's key objects on published NIST keys: the exact
// PKCS#1 v1.5 encoding, PSS salt lengths, lengths and size queries, key
// definition rules, damaged signatures, encryption and its padding checks,
// and key generation and completion from templates.
#include "clib/omclm/pk/clmPk.h"
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/RsaTestKit.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

// Writes a number as exactly length big-endian bytes with zeros in front: 0x1234 with length 4
// gives 00 00 12 34. A number that does not fit is not cut but comes back as all zeros, so callers
// must choose the length with care.
Bytes bytesOfMpz(const mpz_class& v, size_t length)
{
    Bytes out(length, 0);
    size_t count = 0;
    // Rounds the bit count up to bytes and adds one spare. For zero the size is reported as one
    // bit while the export writes nothing and sets count to 0, so the result stays all zeros.
    Bytes raw((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8 + 1);
    mpz_export(raw.data(), &count, 1, 1, 1, 0, v.get_mpz_t());
    if (count <= length)
        std::copy(raw.begin(), raw.begin() + static_cast<long>(count), out.end() - static_cast<long>(count));
    return out;
}

Bytes sha(int hash, const Bytes& data)
{
    Bytes digest(hash == OMCLM_HASH_SHA1 ? 20 : 32);
    // An empty vector may return a null data pointer. This byte gives the call a valid address
    // with length 0, which is needed for the hash of the empty OAEP label further down.
    static const uint8_t kNothing = 0;
    EXPECT_EQ(omclm_HashOfBuffer(static_cast<OmclmHashID>(hash), data.empty() ? &kNothing : data.data(),
                                 static_cast<unsigned>(data.size()), digest.data(), nullptr),
              0);
    return digest;
}

// A NIST key as a private object (completed from p, q and e) and its
// public half defined from n and e.
class RsaKeyTest : public ModuleTest {
protected:
    // Can be called again for another size, and the tests that do so reset both key objects first.
    // It updates k as well, so expectations built from k must be computed after the last load.
    void load(unsigned bits, unsigned e)
    {
        numbers = nistRsaKey(bits, e);
        ASSERT_EQ(completeRsaPrivate(privateKey, numbers), 0);
        ASSERT_EQ(defineRsaPublic(publicKey, numbers.n, numbers.e), 0);
        // The modulus length in bytes, 256 for 2048 bits and 128 for 1024. Signatures, ciphertexts
        // and encoded blocks all have this length.
        k = numbers.n.size();
    }
    void SetUp() override
    {
        // The base class goes first because the key objects need a running module.
        ModuleTest::SetUp();
        load(2048, 65537);
    }
    void TearDown() override
    {
        // The keys are released while the module is still up. Left to the destructors of the
        // fixture, they would be freed after the base class has taken its turn.
        privateKey.reset();
        publicKey.reset();
        ModuleTest::TearDown();
    }
    // The signature of 00 01 FF..FF 00 payload made with the private key.
    Bytes signEncoded(const Bytes& payload)
    {
        // Hash -1 names no hash, and the raw scheme pads the payload as it is. A test can
        // therefore get a valid RSA signature over a DigestInfo that the normal scheme would not
        // build.
        OmclmRSASignatureParams raw = signatureParams(-1, 0, 0);
        return rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1_RAW, &raw, payload);
    }
    RsaNumbers numbers;
    KeyObject privateKey, publicKey;
    size_t k = 0;
    const Bytes message = bytesOf("the manifest body");
};

TEST_F(RsaKeyTest, PssVerifiesOnlyUnderTheSaltLengthItWasMadeWith)
{
    // The parameters below have hashInput 0, so the 32-byte digest is the data. The message itself
    // has 17 bytes and is refused with 1015 at the end of the test.
    const Bytes digest = sha(OMCLM_HASH_SHA256, message);
    OmclmRSASignatureParams salt4 = signatureParams(OMCLM_HASH_SHA256, 4, 0);
    OmclmRSASignatureParams salt32 = signatureParams(OMCLM_HASH_SHA256, 32, 0);
    const Bytes withSalt4 = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PSS, &salt4, digest);
    const Bytes withSalt32 = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PSS, &salt32, digest);
    int verified = -1;
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PSS, &salt4, digest, withSalt4, &verified), 0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PSS, &salt4, digest, withSalt32, &verified), 0);
    // A salt of another length is not an error: the call returns 0 and reports the mismatch
    // through verified alone, so callers have to look at both values.
    EXPECT_EQ(verified, 0) << "a 32-byte salt under parameters that say 4";
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PSS, &salt32, digest, withSalt32, &verified), 0);
    EXPECT_EQ(verified, 1);
    // Two signatures of one digest differ: the salt is random.
    EXPECT_NE(withSalt4, rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PSS, &salt4, digest));
    // Without hashInput the data must be a digest of the hash's length.
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PSS, &salt4, message, withSalt4, &verified), 1015);
}

TEST_F(RsaKeyTest, DigestInfoNamingAnotherHashIsAnError)
{
    // Null parameters sign with SHA-1, as the checks below confirm: the signature verifies when
    // SHA-1 is expected and fails when SHA-256 is.
    const Bytes sha1Signed = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message);
    OmclmRSASignatureParams expectSha256 = signatureParams(OMCLM_HASH_SHA256, 4);
    OmclmRSASignatureParams expectSha1 = signatureParams(OMCLM_HASH_SHA1, 4);
    OmclmRSASignatureParams anyHash = signatureParams(-1, 4);
    int verified = -1;
    // Here the call itself fails with 1015, unlike a PSS salt mismatch, but verified is still set
    // to 0, so a caller that looks at the flag alone is not misled.
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &expectSha256, message, sha1Signed, &verified), 1015);
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &expectSha1, message, sha1Signed, &verified), 0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &anyHash, message, sha1Signed, &verified), 0);
    EXPECT_EQ(verified, 1) << "without an expected hash the DigestInfo's own is used";
}

// Only the exact DER encoding of the digest verifies, with or without the
// NULL parameters; any laxer or longer form does not, also with e = 3,
// where a lenient parser lets signatures be forged without the key.
TEST_F(RsaKeyTest, OnlyTheExactDigestInfoVerifies)
{
    // Runs the whole table for both exponents, since a small e is where a tolerant check does the
    // most harm.
    for (unsigned e : {65537u, 3u}) {
        privateKey.reset();
        publicKey.reset();
        load(1024, e);
        const Bytes h = sha(OMCLM_HASH_SHA256, message);
        // The complete DER element of the SHA-256 identifier: tag 06, length 09 and nine content
        // bytes, 11 bytes in all. The lengths in the rows count on this.
        const Bytes oid = fromHex("0609608648016503040201");
        // The prefixes keep their DER lengths true where the row is about something else. With
        // NULL, the inner sequence is 11 + 2 = 13 (0d) and the outer one 15 + 2 + 32 = 49 (31).
        // Without NULL they are 11 (0b) and 47 (2f). A long-form length adds one byte to the
        // sequences around it.
        const struct Row {
            const char* name;
            Bytes digestInfo;
            int verified;
        } rows[] = {
            {"with NULL", concat({fromHex("3031300d"), oid, fromHex("05000420"), h}), 1},
            {"without NULL", concat({fromHex("302f300b"), oid, fromHex("0420"), h}), 1},
            {"a byte after the DigestInfo", concat({fromHex("3031300d"), oid, fromHex("05000420"), h, fromHex("00")}), 0},
            {"long-form outer length", concat({fromHex("308131300d"), oid, fromHex("05000420"), h}), 0},
            {"long-form NULL", concat({fromHex("3032300e"), oid, fromHex("0581000420"), h}), 0},
            {"octet string for NULL", concat({fromHex("3031300d"), oid, fromHex("04000420"), h}), 0},
            {"long-form digest length", concat({fromHex("3032300d"), oid, fromHex("0500048120"), h}), 0},
            {"garbage inside the DigestInfo", concat({fromHex("3033300d"), oid, fromHex("05000420"), h, fromHex("0000")}), 0},
            {"garbage in the parameters", concat({fromHex("3033300f"), oid, fromHex("050001000420"), h}), 0},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", e = " + std::to_string(e));
            const Bytes sig = signEncoded(row.digestInfo);
            // Makes sure signing worked. An empty signature would be turned down for its length
            // and the bad rows would pass for the wrong reason.
            ASSERT_EQ(sig.size(), k);
            // With -1 the hash is taken from the DigestInfo, so the strictness must not depend on
            // the caller naming a hash.
            for (int hash : {int(OMCLM_HASH_SHA256), -1}) {
                OmclmRSASignatureParams params = signatureParams(hash, 4);
                int verified = -1;
                const int result = rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &params, message, sig, &verified);
                EXPECT_EQ(verified, row.verified);
                // The code of a refused row is left open, because some forms may end as an error
                // and others as a plain mismatch. What is fixed is that verified is written as 0.
                if (row.verified) {
                    EXPECT_EQ(result, 0);
                }
            }
        }
    }
}

TEST_F(RsaKeyTest, LengthsAndSizeQueries)
{
    const Bytes sig = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message);
    int verified = -1;
    // A signature must have exactly k bytes. One byte less and one more both give 1004, even
    // though the zero put in front in the second call leaves the number unchanged.
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message, Bytes(sig.begin() + 1, sig.end()),
                        &verified),
              1004);
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message, concat({Bytes{0}, sig}), &verified),
              1004);

    unsigned length = 0;
    // A null buffer asks for the size: the answer is 1070 and length receives k, so a caller can
    // allocate and call again.
    EXPECT_EQ(omclm_PrivateKeySign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message.data(),
                                   static_cast<unsigned>(message.size()), nullptr, &length, nullptr),
              1070);
    EXPECT_EQ(length, k);
    Bytes small(k - 1);
    length = static_cast<unsigned>(small.size());
    // A buffer one byte short gives 1004 and not 1070, and length is again set to the size needed.
    EXPECT_EQ(omclm_PrivateKeySign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message.data(),
                                   static_cast<unsigned>(message.size()), small.data(), &length, nullptr),
              1004);
    EXPECT_EQ(length, k);
    // A digest of the wrong length when the data is the digest.
    OmclmRSASignatureParams digestIn = signatureParams(OMCLM_HASH_SHA256, 4, 0);
    int result = 0;
    // The message is 17 bytes where a SHA-256 digest of 32 is announced, so signing is refused and
    // no signature comes back.
    EXPECT_TRUE(rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, &digestIn, message, &result).empty());
    EXPECT_EQ(result, 1015);
    // A bad parameter record.
    OmclmRSASignatureParams bad = signatureParams(OMCLM_HASH_SHA256, 4);
    // One member is spoiled at a time and the record is rebuilt in between, so each 1015 belongs
    // to a single cause: a reserved member that is not zero, then a wrong magic.
    bad.reserved = 1;
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &bad, message, sig, &verified), 1015);
    bad = signatureParams(OMCLM_HASH_SHA256, 4);
    bad.magic = 0;
    EXPECT_TRUE(rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, &bad, message, &result).empty());
    EXPECT_EQ(result, 1015);
}

TEST_F(RsaKeyTest, EncodeOnlyProducesAndChecksTheEncodedMessage)
{
    OmclmRSASignatureParams encodeOnly = signatureParams(OMCLM_HASH_SHA1, 4);
    // Signing now stops after the padding and returns the encoded block in place of a signature,
    // which makes the bytes before the RSA step visible.
    encodeOnly.encodeOnly = 1;
    const Bytes em = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, &encodeOnly, message);
    // The fixed SHA-1 prefix of 15 bytes and the 20-byte digest make 35 bytes; the outer length
    // 0x21 is 33, the bytes after the first two.
    const Bytes digestInfo = concat({fromHex("3021300906052b0e03021a05000414"), sha(OMCLM_HASH_SHA1, message)});
    // The FF padding fills whatever the three fixed bytes and the DigestInfo leave free: with k =
    // 256 that is 256 - 3 - 35 = 218 bytes.
    Bytes expected = concat({fromHex("0001"), Bytes(k - 3 - digestInfo.size(), 0xFF), Bytes{0}, digestInfo});
    EXPECT_EQ(em, expected);
    int verified = -1;
    // Verification under the same flag takes the encoded block itself as the input, so this is the
    // counterpart of the call above and not a check of an RSA signature.
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, &encodeOnly, message, em, &verified), 0);
    EXPECT_EQ(verified, 1);
}

// Every single-byte change and truncation of valid signatures, and the
// values around the modulus, are never reported as verified. s + n is the
// same residue as s, so only the s < n check refuses it.
TEST_F(RsaKeyTest, DamagedSignaturesNeverVerify)
{
    privateKey.reset();
    publicKey.reset();
    // The smaller key keeps the run short: 128 signature bytes give 256 changed copies and 128
    // truncations for each scheme.
    load(1024, 65537);
    const Bytes digest = sha(OMCLM_HASH_SHA256, message);
    OmclmRSASignatureParams pss = signatureParams(OMCLM_HASH_SHA256, 4, 0);
    OmclmRSASignatureParams pkcs1 = signatureParams(OMCLM_HASH_SHA256, 4, 0);
    const mpz_class n = mpzOf(numbers.n);
    for (unsigned scheme : {unsigned(OMCLM_SCHEME_RSA_PKCS1), unsigned(OMCLM_SCHEME_RSA_PSS)}) {
        SCOPED_TRACE(scheme == OMCLM_SCHEME_RSA_PSS ? "PSS" : "PKCS#1 v1.5");
        OmclmRSASignatureParams* params = scheme == OMCLM_SCHEME_RSA_PSS ? &pss : &pkcs1;
        const Bytes sig = rsaSign(privateKey.get(), scheme, params, digest);
        int verified = -1;
        // The undamaged signature has to verify first, otherwise the refusals below would say
        // nothing.
        ASSERT_EQ(rsaVerify(publicKey.get(), scheme, params, digest, sig, &verified), 0);
        ASSERT_EQ(verified, 1);

        std::vector<std::pair<std::string, Bytes>> damaged;
        for (size_t i = 0; i < sig.size(); ++i) {
            // Changes the lowest and the highest bit of the byte, in two separate copies, so both
            // ends of each byte are seen to matter.
            for (uint8_t change : {0x01, 0x80}) {
                Bytes copy = sig;
                copy[i] ^= change;
                damaged.emplace_back("byte " + std::to_string(i) + " ^ " + std::to_string(change), copy);
            }
            // Covers the lengths from 0 to k - 1, so the empty signature is among them.
            damaged.emplace_back("first " + std::to_string(i) + " bytes", Bytes(sig.begin(), sig.begin() + static_cast<long>(i)));
        }
        const mpz_class s = mpzOf(sig);
        damaged.emplace_back("s = 0", Bytes(k, 0));
        // The values at the edge have known powers: with an odd e, n - 1 gives n - 1 again, n
        // gives 0 and n + 1 gives 1. None of them is a valid encoded block.
        damaged.emplace_back("s = n - 1", bytesOfMpz(n - 1, k));
        damaged.emplace_back("s = n", bytesOfMpz(n, k));
        damaged.emplace_back("s = n + 1", bytesOfMpz(n + 1, k));
        damaged.emplace_back("all FF", Bytes(k, 0xFF));
        // The sum is below 2n, so k + 1 bytes hold it in any case. This entry has the wrong length
        // as well as a value that is too large.
        damaged.emplace_back("s + n", bytesOfMpz(s + n, k + 1));
        // The form with the right length exists when the sum still fits into 8 * k bits. Without
        // this condition bytesOfMpz would return zeros and the entry would just repeat s = 0.
        if (mpz_sizeinbase(mpz_class(s + n).get_mpz_t(), 2) <= 8 * k)
            damaged.emplace_back("s + n in k bytes", bytesOfMpz(s + n, k));
        for (const auto& entry : damaged) {
            verified = -1;
            // The return code is ignored on purpose, as a wrong length and a wrong value may give
            // different ones. The flag is set to -1 before each call, so the module has to write
            // the 0 itself.
            rsaVerify(publicKey.get(), scheme, params, digest, entry.second, &verified);
            EXPECT_EQ(verified, 0) << entry.first;
        }
    }
}

// Starts the module but loads no key, as the tests here build their own.
class RsaDefinition : public ModuleTest {};

TEST_F(RsaDefinition, RefusesKeysThatBreakTheRules)
{
    // One byte c0, 62 bytes 55 and a last byte 01 make 64 bytes with the top bit set, so 512 bits.
    // Starting with 40 clears the top bit and leaves 511, and ending in 02 makes the number even.
    // The first value is accepted, so definition checks size, parity and exponent and not how n
    // was made.
    const Bytes n512 = fromHex("c0" + std::string(124, '5') + "01");
    const Bytes n511 = fromHex("40" + std::string(124, '5') + "01");
    const Bytes evenN = fromHex("c0" + std::string(124, '5') + "02");
    const struct Row {
        const char* name;
        Bytes n, e;
        int result;
    } rows[] = {
        {"512-bit modulus", n512, {0x01, 0x00, 0x01}, 0},
        {"511-bit modulus", n511, {0x01, 0x00, 0x01}, 1005},
        {"even modulus", evenN, {0x01, 0x00, 0x01}, 1015},
        {"e = 1", n512, {0x01}, 1015},
        {"even e", n512, {0x01, 0x00, 0x02}, 1015},
        {"e = n", n512, n512, 1015},
        {"no e", n512, {}, 1015},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeyObject key;
        // A missing exponent cannot be written as bytes, so this row fills in just the modulus of
        // the structure and leaves e as the structure was created.
        if (row.e.empty()) {
            RsaPublicStruct structure;
            uint32_t size = static_cast<uint32_t>(row.n.size());
            ASSERT_EQ(omclm_BigIntFromBuffer(structure.get()->n, row.n.data(), &size, 0, 0, 0), 0);
            EXPECT_EQ(omclm_PublicKeyDefine(key.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0,
                                            nullptr),
                      row.result);
        } else {
            EXPECT_EQ(defineRsaPublic(key, row.n, row.e), row.result);
        }
        // A refused definition must leave the slot empty, so that no half-built key can be used or
        // has to be freed.
        EXPECT_EQ(static_cast<bool>(key), row.result == 0);
    }
}

TEST_F(RsaKeyTest, EncryptionRoundTripsAndLimits)
{
    const Bytes label = bytesOf("a label");
    OmclmRSAEncryptionParams oaep256{sizeof(OmclmRSAEncryptionParams), OMCLM_RSA_ENC_PARAMS_MAGIC, OMCLM_HASH_SHA256,
                                     0, 0, 0, 0, label.data(), static_cast<uint32_t>(label.size())};
    // The limits are the key length less the padding. PKCS#1 v1.5 needs 11 bytes, OAEP two hashes
    // and 2: 42 for SHA-1 and 66 for SHA-256. With k = 256 that leaves 245, 214 and 190. The label
    // costs nothing, since it enters as a hash.
    const struct Row {
        const char* name;
        unsigned scheme;
        const OmclmRSAEncryptionParams* params;
        unsigned maxMessage;
    } rows[] = {
        {"PKCS#1 v1.5", OMCLM_ENC_RSA_PKCS1, nullptr, unsigned(k - 11)},
        {"OAEP SHA-1", OMCLM_ENC_RSA_OAEP, nullptr, unsigned(k - 42)},
        {"OAEP SHA-256 with a label", OMCLM_ENC_RSA_OAEP, &oaep256, unsigned(k - 66)},
    };
    void* pub = publicKey.get()->context;
    void* priv = privateKey.get()->context;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned maxMessage = 0;
        EXPECT_EQ(RSA_MaxEncryptedMessageSize(pub, row.scheme, row.params, &maxMessage), 0);
        EXPECT_EQ(maxMessage, row.maxMessage);
        // Tries a single byte, where the padding is longest, and the largest message, where it is
        // shortest.
        for (unsigned length : {1u, row.maxMessage}) {
            Bytes plain(length, 0x42);
            Bytes cipher(k);
            unsigned cipherLen = static_cast<unsigned>(k);
            ASSERT_EQ(RSA_PubKeyEncrypt(pub, row.scheme, row.params, plain.data(), length, cipher.data(), &cipherLen,
                                        nullptr),
                      0);
            // The ciphertext has the length of the modulus whatever the length of the message.
            EXPECT_EQ(cipherLen, k);
            Bytes back(k);
            unsigned backLen = static_cast<unsigned>(back.size());
            ASSERT_EQ(RSA_PrivKeyDecrypt(priv, row.scheme, row.params, cipher.data(), cipherLen, back.data(), &backLen,
                                         nullptr),
                      0);
            back.resize(backLen);
            EXPECT_EQ(back, plain);
        }
        // One byte over the limit has to be refused with 1015 and not cut or wrapped.
        Bytes tooLong(row.maxMessage + 1, 1), out(k);
        unsigned outLen = static_cast<unsigned>(k);
        EXPECT_EQ(RSA_PubKeyEncrypt(pub, row.scheme, row.params, tooLong.data(), row.maxMessage + 1, out.data(), &outLen,
                                    nullptr),
                  1015);
        outLen = 0;
        // A null output asks for the size, as in signing: 1070 and the k bytes a ciphertext takes.
        EXPECT_EQ(RSA_PubKeyEncrypt(pub, row.scheme, row.params, tooLong.data(), 1, nullptr, &outLen, nullptr), 1070);
        EXPECT_EQ(outLen, k);
        outLen = 0;
        // The size query for decryption gives the largest message the scheme allows, not the
        // length of this one, which is unknown before decrypting. The content of out therefore
        // does not matter here.
        EXPECT_EQ(RSA_PrivKeyDecrypt(priv, row.scheme, row.params, out.data(), unsigned(k), nullptr, &outLen, nullptr),
                  1070);
        EXPECT_EQ(outLen, row.maxMessage);
    }
}

// Malformed blocks, raised to e mod n outside the module: each gives the
// same 1029.
TEST_F(RsaKeyTest, MalformedPaddingIsTheSameDecryptionError)
{
    void* priv = privateKey.get()->context;
    const mpz_class n = mpzOf(numbers.n), e = mpzOf(numbers.e);
    // Does the public RSA step with GMP, because the module's own encryption would add correct
    // padding. The block is read as a number and must be below n; a first byte of 0 or 1 ensures
    // this, as the top bit of n is set.
    auto encryptRaw = [&](const Bytes& em) {
        mpz_class c;
        mpz_powm(c.get_mpz_t(), mpzOf(em).get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
        return bytesOfMpz(c, k);
    };
    const Bytes m = bytesOf("secret");
    // Builds type, padding, optional zero separator and a message that fills the block. Padding
    // and message use 55 and 33, neither of them zero, so the separator is the first zero after
    // the type. With 8 padding bytes the message has 256 - 11 = 245 bytes.
    auto v15 = [&](uint8_t first, uint8_t second, size_t padding, bool separator) {
        Bytes em = {first, second};
        em.insert(em.end(), padding, 0x55);
        if (separator)
            em.push_back(0);
        em.insert(em.end(), k - em.size(), 0x33);
        return em;
    };
    // Eight padding bytes is the least the format allows, so the first two rows sit on either side
    // of that limit. The others break one part of a block that would be accepted otherwise.
    const struct Row {
        const char* name;
        Bytes em;
        int result;
    } rows[] = {
        {"eight padding bytes", v15(0, 2, 8, true), 0},
        {"seven padding bytes", v15(0, 2, 7, true), 1029},
        {"first byte not zero", v15(1, 2, 8, true), 1029},
        {"block type 1", v15(0, 1, 8, true), 1029},
        {"no separator", Bytes(concat({fromHex("0002"), Bytes(k - 2, 0x55)})), 1029},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes cipher = encryptRaw(row.em);
        Bytes out(k);
        unsigned outLen = static_cast<unsigned>(k);
        EXPECT_EQ(RSA_PrivKeyDecrypt(priv, OMCLM_ENC_RSA_PKCS1, nullptr, cipher.data(), unsigned(k), out.data(), &outLen,
                                     nullptr),
                  row.result);
    }

    // OAEP (SHA-1): a valid block made here, then broken one part at a time.
    auto oaep = [&](const Bytes& db, uint8_t leading) {
        // A fixed seed instead of a random one makes the blocks the same on each run; the decoder
        // recovers the seed from the block and has no rule for its value.
        const Bytes seed(20, 0x77);
        auto mgf = [&](const Bytes& seedIn, size_t length) {
            Bytes mask;
            // MGF1: hashes the seed followed by a 4-byte big-endian counter and joins the results
            // until there is enough. For 235 bytes that takes twelve SHA-1 digests, 240 bytes, and
            // the last five are cut off.
            for (uint32_t counter = 0; mask.size() < length; ++counter) {
                Bytes block = seedIn;
                for (int i = 3; i >= 0; --i)
                    block.push_back(static_cast<uint8_t>(counter >> (8 * i)));
                Bytes h = sha(OMCLM_HASH_SHA1, block);
                mask.insert(mask.end(), h.begin(), h.end());
            }
            mask.resize(length);
            return mask;
        };
        // The order matters: the data block is masked from the plain seed, then the seed from the
        // masked data block. The decoder undoes the seed first and could not start if both masks
        // came from plain values.
        Bytes maskedDb = db;
        Bytes dbMask = mgf(seed, db.size());
        for (size_t i = 0; i < db.size(); ++i)
            maskedDb[i] ^= dbMask[i];
        Bytes maskedSeed = seed;
        Bytes seedMask = mgf(maskedDb, 20);
        for (size_t i = 0; i < 20; ++i)
            maskedSeed[i] ^= seedMask[i];
        return concat({Bytes{leading}, maskedSeed, maskedDb});
    };
    const Bytes lHash = sha(OMCLM_HASH_SHA1, {});
    // The block is one leading byte, 20 bytes of masked seed and the data block, so 256 - 21 = 235
    // bytes remain for the latter.
    const size_t dbLen = k - 21;
    // Lays out label hash, zeros, marker and message. The rows pass lengths that add up to dbLen,
    // so the resize changes nothing there and just holds the block length if other values are
    // tried.
    auto db = [&](const Bytes& hash, size_t zeros, uint8_t marker, const Bytes& msg) {
        Bytes out = concat({hash, Bytes(zeros, 0), Bytes{marker}, msg});
        out.resize(dbLen, 0x11);
        return out;
    };
    // What is left after hash, marker and message: 235 - 20 - 1 - 6 = 208 zeros for the six bytes
    // of the text.
    const size_t zeros = dbLen - 20 - 1 - m.size();
    // The masks are computed after the data block is spoiled, so unmasking works in every row and
    // the decoder meets exactly the one broken part.
    const struct OaepRow {
        const char* name;
        Bytes em;
        int result;
    } oaepRows[] = {
        {"valid", oaep(db(lHash, zeros, 1, m), 0), 0},
        {"leading byte not zero", oaep(db(lHash, zeros, 1, m), 1), 1029},
        {"another label hash", oaep(db(sha(OMCLM_HASH_SHA1, bytesOf("x")), zeros, 1, m), 0), 1029},
        {"no 01 marker", oaep(Bytes(concat({lHash, Bytes(dbLen - 20, 0)})), 0), 1029},
        {"stray byte before the marker", oaep(db(lHash, zeros, 2, m), 0), 1029},
    };
    for (const OaepRow& row : oaepRows) {
        SCOPED_TRACE(row.name);
        Bytes cipher = encryptRaw(row.em);
        Bytes out(k);
        unsigned outLen = static_cast<unsigned>(k);
        EXPECT_EQ(RSA_PrivKeyDecrypt(priv, OMCLM_ENC_RSA_OAEP, nullptr, cipher.data(), unsigned(k), out.data(), &outLen,
                                     nullptr),
                  row.result);
        // The valid row also has to return the message, which shows that the blocks built here are
        // right and that the 1029 of the other rows comes from their damage.
        if (row.result == 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), m);
        }
    }
}

// Every member of a completed private context, through the algorithm's
// own get-data entry.
RsaNumbers completedNumbers(OMCLMKeyObject* key)
{
    RsaPrivateStruct copy;
    EXPECT_EQ(RSA_PrivGetData(key->context, OMCLM_KEYDATA_RSA_PRIVATE, copy.get()), 0);
    // The initialiser below goes by position, so its order n, e, d, p, q, dP, dQ, qInv must follow
    // the members of RsaNumbers.
    const OmclmRSAPrivateKey* c = copy.get();
    return RsaNumbers{bytesOf(c->n),  bytesOf(c->e),  bytesOf(c->d),  bytesOf(c->p),
                      bytesOf(c->q),  bytesOf(c->dP), bytesOf(c->dQ), bytesOf(c->qInv)};
}

TEST_F(RsaKeyTest, CompletionChecksWhatTheTemplateGives)
{
    privateKey.reset();
    publicKey.reset();
    load(1024, 65537);
    // The numbers come from a key the module has completed, which gives the table a consistent set
    // of all eight values. Comparing n with the published key ties the set to the source.
    const RsaNumbers full = completedNumbers(privateKey.get());
    EXPECT_EQ(full.n, numbers.n);
    Bytes plusTwo = full.d;
    // Works on the last byte without a carry: FF would become 01, which is still another value. An
    // RSA d is odd and stays odd, so the row is not refused merely for an even d.
    plusTwo.back() = static_cast<uint8_t>(plusTwo.back() + 2);
    const mpz_class composite = mpzOf(full.p) + 2;
    // The row needs p + 2 to be composite. Should the two be twin primes the test stops here, as
    // GMP returns 0 for a number that is certainly not prime.
    ASSERT_EQ(mpz_probab_prime_p(composite.get_mpz_t(), 40), 0);
    const Bytes pPlusTwo = bytesOfMpz(composite, full.p.size());
    const Bytes smallPrime = fromHex("7fffffffffffffffffffffffffffffff"); // 2^127 - 1
    using M = OmclmBigInt* OmclmRSAPrivateKey::*;
    // A row lists which members the template gets, by pointer to member, and what the completion
    // answers. Wrong sizes end in 1005, and contradictions, missing parts and bad values in 1015.
    const struct Row {
        const char* name;
        std::vector<std::pair<M, Bytes>> given;
        int result;
    } rows[] = {
        {"p, q, e", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q}, {&OmclmRSAPrivateKey::e, full.e}}, 0},
        {"n, p, e", {{&OmclmRSAPrivateKey::n, full.n}, {&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::e, full.e}}, 0},
        {"p, q, d", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q}, {&OmclmRSAPrivateKey::d, full.d}}, 0},
        {"every value", {{&OmclmRSAPrivateKey::n, full.n}, {&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q},
                         {&OmclmRSAPrivateKey::e, full.e}, {&OmclmRSAPrivateKey::d, full.d}, {&OmclmRSAPrivateKey::dP, full.dP},
                         {&OmclmRSAPrivateKey::dQ, full.dQ}, {&OmclmRSAPrivateKey::qInv, full.qInv}}, 0},
        {"n not p q", {{&OmclmRSAPrivateKey::n, full.n}, {&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.p}}, 1015},
        {"n without a prime", {{&OmclmRSAPrivateKey::n, full.n}, {&OmclmRSAPrivateKey::e, full.e}}, 1015},
        {"a prime that does not divide n", {{&OmclmRSAPrivateKey::n, full.n}, {&OmclmRSAPrivateKey::p, smallPrime}}, 1015},
        {"d without both primes", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::d, full.d}}, 1015},
        {"another d", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q}, {&OmclmRSAPrivateKey::e, full.e},
                       {&OmclmRSAPrivateKey::d, plusTwo}}, 1015},
        {"another dP", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q}, {&OmclmRSAPrivateKey::dP, full.dQ}}, 1015},
        {"another qInv", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q}, {&OmclmRSAPrivateKey::qInv, full.dP}}, 1015},
        {"even e", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, full.q}, {&OmclmRSAPrivateKey::e, {0x01, 0x00}}}, 1015},
        {"primes of far apart sizes", {{&OmclmRSAPrivateKey::p, full.p}, {&OmclmRSAPrivateKey::q, smallPrime}}, 1005},
        {"a prime too long for the size", {{&OmclmRSAPrivateKey::p, concat({full.p, full.q})}}, 1005},
        {"a composite prime", {{&OmclmRSAPrivateKey::p, pPlusTwo}, {&OmclmRSAPrivateKey::q, full.q}}, 1015},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RsaPrivateStruct tpl;
        // The requested size is set in each row, because the limits on the lengths of the primes
        // depend on it. Joining p and q, for example, gives a prime as long as the whole 1024-bit
        // modulus.
        tpl.get()->bits = 1024;
        for (const auto& member : row.given)
            tpl.set(member.first, member.second);
        KeyObject key;
        EXPECT_EQ(omclm_PrivateKeyGenerate(key.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, tpl.get(), 1, nullptr,
                                           nullptr, nullptr),
                  row.result);
        // Whichever members were given, the completed key must be the same one. This also fixes
        // which of the possible private exponents is chosen when d is not in the template.
        if (row.result == 0 && key) {
            const RsaNumbers completed = completedNumbers(key.get());
            EXPECT_EQ(completed.n, full.n);
            EXPECT_EQ(completed.e, full.e);
            EXPECT_EQ(completed.d, full.d);
            EXPECT_EQ(completed.dP, full.dP);
            EXPECT_EQ(completed.dQ, full.dQ);
            EXPECT_EQ(completed.qInv, full.qInv);
        }
        // Refusing a template is an ordinary answer to bad input and must not latch the module,
        // otherwise the following rows would fail for that reason.
        EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_OPERATIONAL);
    }
}

TEST_F(RsaKeyTest, GeneratesKeysOfTheRequestedSize)
{
    // 512 is the smallest size accepted; 520 bits are 65 bytes, so the modulus does not fill a
    // whole number of 32-bit words.
    for (uint32_t bits : {512u, 520u}) {
        KeyObject key, pub;
        ASSERT_EQ(omclm_PrivateKeyGenerate(key.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_BITS, &bits, 0, nullptr, nullptr,
                                           nullptr),
                  0);
        // The public half is derived from the generated key, so the size query and the
        // verification below test the derivation too.
        ASSERT_EQ(omclm_PrivateKeyDerivePublic(pub.slot(), key.get(), nullptr), 0);
        uint32_t size = 0;
        EXPECT_EQ(omclm_PublicKeyGetData(pub.get(), OMCLM_KEYDATA_BITS, &size, nullptr), 0);
        EXPECT_EQ(size, bits);
        const RsaNumbers generated = completedNumbers(key.get());
        // No exponent was asked for, so the generator has to use 65537.
        EXPECT_EQ(generated.e, (Bytes{0x01, 0x00, 0x01}));
        EXPECT_EQ(mpzOf(generated.p) * mpzOf(generated.q), mpzOf(generated.n));
        int verified = 0;
        // Signs and verifies with the new pair. The SHA-1 DigestInfo of 35 bytes and 11 bytes of
        // minimum padding need 46, which fits the 64 bytes of the smallest key.
        EXPECT_EQ(rsaVerify(pub.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message,
                            rsaSign(key.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message), &verified),
                  0);
        EXPECT_EQ(verified, 1);
    }
    KeyObject tooSmall;
    // One bit below the limit gives 1005, the same answer as defining a public key with a 511-bit
    // modulus.
    uint32_t bits = 511;
    EXPECT_EQ(omclm_PrivateKeyGenerate(tooSmall.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_BITS, &bits, 0, nullptr, nullptr,
                                       nullptr),
              1005);
}

} // namespace
