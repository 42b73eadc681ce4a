// DSA and discrete-log parameters: the NIST FIPS 186-2 SigVer and PQGVer
// vectors, the signature formats and their edge cases, parameter
// generation checked with GMP, key completion from templates, the key-pair
// check and how k is drawn.
#include "clib/omclm/frame/clmRandom.h"
#include "clib/omclm/pk/clmPk.h"
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/DsaTestKit.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

// An empty vector may give a null data(), so the call then gets the address of a static byte, with
// the size still 0. The hash is thus asked for zero bytes through a pointer that is never null.
Bytes sha1(const Bytes& data)
{
    Bytes digest(20);
    static const uint8_t kNothing = 0;
    EXPECT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA1, data.empty() ? &kNothing : data.data(),
                                 static_cast<unsigned>(data.size()), digest.data(), nullptr),
              0);
    return digest;
}

// The first SigVer key of the NIST file that passes, with its message and
// signature.
struct NistCase {
    DsaNumbers key;
    Bytes msg, r, s;
};

NistCase nistCase()
{
    NistCase c;
    // Only some records carry P, Q and G, and they hold for the records that follow. The loop
    // therefore overwrites the parameters as it goes, and at the break c.key holds the group under
    // which the passing signature was made. If no record passed, x, y, msg, r and s would stay
    // empty.
    for (const VectorRecord& record : readVectorFile("asymmetric/DSA/FIPS_186-2/SigVer.rsp")) {
        if (record.has("P")) {
            c.key.p = fromHex(record.at("P"));
            c.key.q = fromHex(record.at("Q"));
            c.key.g = fromHex(record.at("G"));
        }
        if (record.has("Result") && record.at("Result") == "P") {
            c.key.x = fromHex(record.at("X"));
            c.key.y = fromHex(record.at("Y"));
            c.msg = fromHex(record.at("Msg"));
            c.r = fromHex(record.at("R"));
            c.s = fromHex(record.at("S"));
            break;
        }
    }
    return c;
}

class Dsa : public ModuleTest {};

TEST_F(Dsa, NistSigVerVectorsGiveTheirResults)
{
    DsaNumbers key;
    int checked = 0;
    for (const VectorRecord& record : readVectorFile("asymmetric/DSA/FIPS_186-2/SigVer.rsp")) {
        // The key lives outside the loop because a record with P sets the parameters for the
        // signatures after it. Only y changes with each signature, and a fresh KeyObject is
        // defined from the mix each time.
        if (record.has("P")) {
            key.p = fromHex(record.at("P"));
            key.q = fromHex(record.at("Q"));
            key.g = fromHex(record.at("G"));
        }
        if (!record.has("Result"))
            continue;
        key.y = fromHex(record.at("Y"));
        KeyObject pub;
        ASSERT_EQ(defineDsaPublic(pub, key), 0);
        // With a first argument of 1 the call takes the whole message and hashes it itself. The
        // tests that pass 0 hand over a 20-byte digest instead.
        OmclmDSASignatureParams params = dsaParams(1, 0);
        int verified = -1;
        const Bytes sig = concat({fromHex(record.at("R")), fromHex(record.at("S"))});
        const int result = omclm_PublicKeyVerifySignature(pub.get(), OMCLM_SCHEME_DSA, &params, fromHex(record.at("Msg")).data(),
                                                          static_cast<unsigned>(fromHex(record.at("Msg")).size()),
                                                          sig.data(), static_cast<unsigned>(sig.size()), &verified, nullptr);
        // A signature that does not match is not an error: the call still returns 0 and the
        // verdict is in verified. Both must be looked at, as a return code of 0 alone says nothing
        // about the signature.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(verified == 1, record.at("Result") == "P") << record.at("Result") << " R = " << record.at("R");
        ++checked;
    }
    // The count guards the loop itself. A file that was read as empty, or whose records lost their
    // Result field, would otherwise pass without a single signature being checked.
    EXPECT_EQ(checked, 15);
}

TEST_F(Dsa, NistPqgVerVectorsGiveTheirResults)
{
    int checked = 0;
    for (const VectorRecord& record : readVectorFile("asymmetric/DSA/FIPS_186-2/PQGVer.rsp")) {
        if (!record.has("Result"))
            continue;
        DlParams params(fromHex(record.at("P")), fromHex(record.at("Q")), fromHex(record.at("G")));
        const Bytes seed = fromHex(record.at("Seed"));
        // The size goes in as the byte count of the seed and is passed by pointer, and seedLength
        // takes the value it has after the call. The verification needs seed, seedLength and
        // counter together with p, q and g.
        uint32_t size = static_cast<uint32_t>(seed.size());
        ASSERT_EQ(omclm_BigIntFromBuffer(params.get()->seed, seed.data(), &size, 0, 0, 0), 0);
        params.get()->seedLength = size;
        params.get()->counter = static_cast<uint32_t>(std::stoul(record.at("c")));
        params.get()->dsaMode = 1;
        // The bit length comes from the number of bytes, so 128 bytes of P give 1024. This relies
        // on P being written at full length with its top bit set.
        params.get()->pBits = 8 * static_cast<uint32_t>(fromHex(record.at("P")).size());
        params.get()->qBits = 160;
        int ok = -1;
        EXPECT_EQ(omclm_DLParamsVerify(params.get(), &ok, nullptr, nullptr, nullptr), 0);
        // Just the first letter of the result is compared, so text after the P or F in the file
        // does not matter. As with signatures, parameters that fail return 0 and are told apart
        // through ok.
        EXPECT_EQ(ok == 1, record.at("Result")[0] == 'P') << record.at("Result");
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

TEST_F(Dsa, SignatureFormatsAndTheirEdges)
{
    const NistCase c = nistCase();
    KeyObject pub;
    ASSERT_EQ(defineDsaPublic(pub, c.key), 0);
    const Bytes digest = sha1(c.msg);
    OmclmDSASignatureParams manifest = dsaParams(0, 0), der = dsaParams(0, 1);
    // Resets the verdict to -1 before each call, so that a 1 left by an earlier success cannot
    // satisfy the next expectation. Where the call is refused with an error code, the tests look
    // at that code and not at the verdict.
    auto verify = [&](const OmclmDSASignatureParams& params, const Bytes& sig, int* verified) {
        *verified = -1;
        return omclm_PublicKeyVerifySignature(pub.get(), OMCLM_SCHEME_DSA, &params, digest.data(), 20, sig.data(),
                                              static_cast<unsigned>(sig.size()), verified, nullptr);
    };
    int verified = 0;
    EXPECT_EQ(verify(manifest, concat({c.r, c.s}), &verified), 0);
    EXPECT_EQ(verified, 1);
    // Valid r and s lie between 1 and q - 1, so r = q is just out of range. The length is still
    // right, so this is a failed verification with result 0, unlike the wrong lengths below, which
    // are refused with 1004.
    EXPECT_EQ(verify(manifest, concat({c.key.q, c.s}), &verified), 0);
    EXPECT_EQ(verified, 0) << "r = q";
    EXPECT_EQ(verify(manifest, concat({c.r, c.s, Bytes{0}}), &verified), 1004) << "41 bytes";
    EXPECT_EQ(verify(manifest, concat({c.r, Bytes(c.s.begin(), c.s.end() - 1)}), &verified), 1004);

    // Encodes one DER INTEGER. The type is signed, so a value with its top bit set needs a zero
    // byte in front or it would read as negative: 20 bytes starting with 0x80 become 21, under the
    // header 02 15. The value must not be empty, since its first byte is read.
    auto integer = [](const Bytes& v) {
        Bytes body = v;
        if (body[0] & 0x80)
            body.insert(body.begin(), 0);
        return concat({Bytes{0x02, static_cast<uint8_t>(body.size())}, body});
    };
    // The length is a single byte, which DER allows up to 127. Two INTEGERs of at most 23 bytes
    // each and the extra one of 3 bytes make 49, so the short form is enough here.
    auto sequence = [](const Bytes& body) { return concat({Bytes{0x30, static_cast<uint8_t>(body.size())}, body}); };
    EXPECT_EQ(verify(der, sequence(concat({integer(c.r), integer(c.s)})), &verified), 0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(verify(der, sequence(concat({integer(c.r), integer(c.s), integer({0x05})})), &verified), 0);
    EXPECT_EQ(verified, 1) << "a third INTEGER is ignored";
    EXPECT_EQ(verify(der, sequence(integer(c.r)), &verified), 1024) << "one INTEGER";
    EXPECT_EQ(verify(der, Bytes{0x30, 0x03, 0x02, 0x01}, &verified), 1004) << "below 8 bytes";

    OmclmDSASignatureParams unknownFormat = dsaParams(0, 2), badMagic = dsaParams(0, 0);
    badMagic.magic = 0;
    EXPECT_EQ(verify(unknownFormat, concat({c.r, c.s}), &verified), 1003);
    EXPECT_EQ(verify(badMagic, concat({c.r, c.s}), &verified), 1015);
    // Same signature and parameters as the accepted case, with the digest cut by one byte. When
    // the input is a digest, its length is checked before the signature counts for anything.
    EXPECT_EQ(omclm_PublicKeyVerifySignature(pub.get(), OMCLM_SCHEME_DSA, &manifest, digest.data(), 19,
                                             concat({c.r, c.s}).data(), 40, &verified, nullptr),
              1015)
        << "a digest of 19 bytes";
}

TEST_F(Dsa, DefinitionChecksSizesAndRanges)
{
    const NistCase c = nistCase();
    // Makes a q of exactly 159 bits that still fills 20 bytes: the top bit is cleared and the next
    // one set, so a first byte of 0x85 becomes 0x45. The row then tests the bit length and not the
    // byte count.
    Bytes q159 = c.key.q;
    q159[0] &= 0x7F;
    q159[0] |= 0x40;
    // A number of exactly 2048 bits, since its first byte has the top bit set, and odd because of
    // its last byte. It is not built to be prime or to fit q and g. Its row expects 0 because the
    // definition without checkParams looks at sizes and ranges.
    Bytes p2048(256, 0x5A);
    p2048[0] = 0xC3;
    p2048.back() = 0x01;
    const struct {
        const char* name;
        DsaNumbers key;
        int result;
    } rows[] = {
        {"the NIST key", c.key, 0},
        {"q of 159 bits", {c.key.p, q159, c.key.g, {}, c.key.y}, 1015},
        {"y = 1", {c.key.p, c.key.q, c.key.g, {}, {0x01}}, 1015},
        {"y = p", {c.key.p, c.key.q, c.key.g, {}, c.key.p}, 1015},
        {"g missing", {c.key.p, c.key.q, {}, {}, c.key.y}, 1015},
        {"p of 160 bits", {c.key.q, c.key.q, {0x02}, {}, {0x03}}, 1015},
        {"2048-bit p, 160-bit q", {p2048, c.key.q, c.key.g, {}, c.key.y}, 0},
    };
    for (const auto& row : rows) {
        KeyObject pub;
        EXPECT_EQ(defineDsaPublic(pub, row.key), row.result) << row.name;
        // The key object is set for the accepted rows alone, and those are read back. dsaMode is
        // expected to be 1 for the 128-byte p and 0 for the 256-byte p, while pBits follows the
        // length of p in both.
        if (pub) {
            DlParams back;
            EXPECT_EQ(omclm_PublicKeyGetData(pub.get(), OMCLM_KEYDATA_DL_PARAMS, back.get(), nullptr), 0);
            EXPECT_EQ(back.get()->dsaMode, row.key.p.size() == 128 ? 1u : 0u) << row.name;
            EXPECT_EQ(back.get()->pBits, 8 * row.key.p.size());
        }
    }
    // With checkParams the parameters must be consistent.
    KeyObject checked, refused;
    EXPECT_EQ(defineDsaPublic(checked, c.key, 1), 0);
    // Differs from the key just accepted in nothing but g, with checkParams still 1, so the
    // refusal can only come from g not fitting p and q.
    DsaNumbers wrongG = c.key;
    wrongG.g = Bytes{0x02};
    EXPECT_EQ(defineDsaPublic(refused, wrongG, 1), 1015);
}

// Parameters generated here: dsaMode, a 20-byte seed and a counter below
// 4096; GMP confirms them, and verification fails once the counter moves.
TEST_F(Dsa, GeneratedParametersVerifyUntilTheCounterChanges)
{
    uint32_t bits = 768;
    KeyObject key;
    ASSERT_EQ(omclm_PrivateKeyGenerate(key.slot(), OMCLM_PK_DSA, OMCLM_KEYDATA_BITS, &bits, 0, nullptr, nullptr, nullptr),
              0);
    KeyObject pub;
    // The parameters are read through the derived public key, so the seed and counter must survive
    // the derivation for the verification below to succeed.
    ASSERT_EQ(omclm_PrivateKeyDerivePublic(pub.slot(), key.get(), nullptr), 0);
    DlParams params;
    ASSERT_EQ(omclm_PublicKeyGetData(pub.get(), OMCLM_KEYDATA_DL_PARAMS, params.get(), nullptr), 0);
    EXPECT_EQ(params.get()->dsaMode, 1u);
    EXPECT_EQ(params.get()->seedLength, 20u);
    EXPECT_LT(params.get()->counter, 4096u);
    EXPECT_EQ(params.get()->pBits, 768u);
    int ok = 0;
    EXPECT_EQ(omclm_DLParamsVerify(params.get(), &ok, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ok, 1);

    const mpz_class p = mpzOf(bytesOf(params.get()->p)), q = mpzOf(bytesOf(params.get()->q)),
                    g = mpzOf(bytesOf(params.get()->g));
    EXPECT_GT(mpz_probab_prime_p(p.get_mpz_t(), 40), 0);
    EXPECT_GT(mpz_probab_prime_p(q.get_mpz_t(), 40), 0);
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), 768u);
    EXPECT_EQ(mpz_sizeinbase(q.get_mpz_t(), 2), 160u);
    // Three facts together fix the order of g. q divides p - 1, so a subgroup of order q exists;
    // g^q mod p is 1, so the order of g divides q; and g is above 1. As q is prime, the order is
    // then exactly q. Without the last check g = 1 would pass.
    EXPECT_TRUE(mpz_divisible_p(mpz_class(p - 1).get_mpz_t(), q.get_mpz_t()));
    mpz_class power;
    mpz_powm(power.get_mpz_t(), g.get_mpz_t(), q.get_mpz_t(), p.get_mpz_t());
    EXPECT_EQ(power, 1);
    EXPECT_GT(g, 1);

    // p, q and g stay as they were and still pass GMP's tests, so the failure shows that the
    // counter itself is compared with the one the seed leads to. A counter of 4096 is refused as a
    // bad argument with 1015 instead of giving ok = 0.
    params.get()->counter += 1;
    EXPECT_EQ(omclm_DLParamsVerify(params.get(), &ok, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ok, 0);
    params.get()->counter = 4096;
    EXPECT_EQ(omclm_DLParamsVerify(params.get(), &ok, nullptr, nullptr, nullptr), 1015) << "counter at the limit";
}

TEST_F(Dsa, SafePrimeGroupsWithEitherGenerator)
{
    for (uint32_t kind : {0u, 1u}) {
        DlParams params;
        params.get()->pBits = 256;
        params.get()->generatorKind = kind;
        ASSERT_EQ(omclm_DLParamsGenerate(params.get(), 0, 0, nullptr, nullptr, nullptr), 0);
        int ok = 0;
        EXPECT_EQ(omclm_DLParamsVerify(params.get(), &ok, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ok, 1);
        const mpz_class p = mpzOf(bytesOf(params.get()->p)), g = mpzOf(bytesOf(params.get()->g));
        // With p = 2 * half + 1 and both prime, g^half mod p tells which group g generates: 1
        // means the subgroup of order half, p - 1 means that g lies outside it. For p = 23 and
        // half = 11, g = 2 gives 1 and g = 5 gives 22. Kind 1 must give the first, kind 0 must
        // not.
        const mpz_class half = (p - 1) / 2;
        EXPECT_GT(mpz_probab_prime_p(half.get_mpz_t(), 40), 0);
        mpz_class power;
        mpz_powm(power.get_mpz_t(), g.get_mpz_t(), half.get_mpz_t(), p.get_mpz_t());
        EXPECT_EQ(power == 1, kind == 1) << "kind " << kind;
    }
}

TEST_F(Dsa, CompletionChecksTheTemplate)
{
    const NistCase c = nistCase();
    const struct {
        const char* name;
        DsaNumbers key;
        int result;
    } rows[] = {
        {"p, q, g, x, y", c.key, 0},
        {"p, q, g, x", {c.key.p, c.key.q, c.key.g, c.key.x, {}}, 0},
        {"y without x", {c.key.p, c.key.q, c.key.g, {}, c.key.y}, 1015},
        {"x = q", {c.key.p, c.key.q, c.key.g, c.key.q, {}}, 1015},
        {"another y", {c.key.p, c.key.q, c.key.g, c.key.x, c.key.g}, 1015},
    };
    for (const auto& row : rows) {
        KeyObject key;
        EXPECT_EQ(completeDsaPrivate(key, row.key), row.result) << row.name;
        if (key) {
            DsaStruct copy(OMCLM_KEYDATA_DSA_PRIVATE);
            ASSERT_EQ(DSS_PrivGetData(key.get()->context, OMCLM_KEYDATA_DSA_PRIVATE, copy.get()), 0);
            // For the row without y this compares the computed value with the one in the NIST
            // file. For the full template it shows that y came through unchanged.
            EXPECT_EQ(bytesOf(copy.privateKey()->y), c.key.y) << row.name;
        }
    }
    uint32_t small = 448;
    KeyObject tooSmall;
    EXPECT_EQ(omclm_PrivateKeyGenerate(tooSmall.slot(), OMCLM_PK_DSA, OMCLM_KEYDATA_BITS, &small, 0, nullptr, nullptr,
                                       nullptr),
              1005);
}

TEST_F(Dsa, SignsAndTellsItsSizes)
{
    const NistCase c = nistCase();
    KeyObject key, pub;
    ASSERT_EQ(completeDsaPrivate(key, c.key), 0);
    ASSERT_EQ(omclm_PrivateKeyDerivePublic(pub.slot(), key.get(), nullptr), 0);
    for (uint32_t format : {0u, 1u}) {
        OmclmDSASignatureParams params = dsaParams(1, format);
        unsigned length = 0;
        // A null output asks for the size: the call returns 1070 and sets length. Raw r and s take
        // 20 bytes each, so 40. DER takes at most 21 bytes for each number with its two header
        // bytes, plus two for the SEQUENCE: 2 + 2 * 23 = 48.
        EXPECT_EQ(omclm_PrivateKeySign(key.get(), OMCLM_SCHEME_DSA, &params, c.msg.data(),
                                       static_cast<unsigned>(c.msg.size()), nullptr, &length, nullptr),
                  1070);
        EXPECT_EQ(length, format ? 48u : 40u);
        Bytes sig(length);
        ASSERT_EQ(omclm_PrivateKeySign(key.get(), OMCLM_SCHEME_DSA, &params, c.msg.data(),
                                       static_cast<unsigned>(c.msg.size()), sig.data(), &length, nullptr),
                  0);
        // 48 is an upper bound for DER. An r or s without its top bit set needs no zero byte in
        // front, so the signature can be shorter, and the unused end must go before it is
        // verified.
        sig.resize(length);
        int verified = 0;
        EXPECT_EQ(omclm_PublicKeyVerifySignature(pub.get(), OMCLM_SCHEME_DSA, &params, c.msg.data(),
                                                 static_cast<unsigned>(c.msg.size()), sig.data(), length, &verified,
                                                 nullptr),
                  0);
        EXPECT_EQ(verified, 1) << "format " << format;
    }
    Bytes short39(39);
    unsigned length = 39;
    // Null parameters stand for the raw format, as the 40 bytes asked for show. A buffer one byte
    // short is refused, and length is raised to what the caller must provide.
    EXPECT_EQ(omclm_PrivateKeySign(key.get(), OMCLM_SCHEME_DSA, nullptr, c.msg.data(),
                                   static_cast<unsigned>(c.msg.size()), short39.data(), &length, nullptr),
              1004);
    EXPECT_EQ(length, 40u);
    OmclmDSASignatureParams digestIn = dsaParams(0, 0);
    Bytes sig(40);
    length = 40;
    EXPECT_EQ(omclm_PrivateKeySign(key.get(), OMCLM_SCHEME_DSA, &digestIn, c.msg.data(), 19, sig.data(), &length,
                                   nullptr),
              1015);
    unsigned outLen = 64;
    EXPECT_EQ(DSS_PubKeyEncrypt(pub.get()->context, 1, nullptr, sig.data(), 8, sig.data(), &outLen, nullptr), 1003);
}

TEST_F(Dsa, KeyPairCheck)
{
    const NistCase c = nistCase();
    KeyObject key, pub, other;
    ASSERT_EQ(completeDsaPrivate(key, c.key), 0);
    ASSERT_EQ(defineDsaPublic(pub, c.key), 0);
    DsaNumbers otherKey = c.key;
    // g is a valid y as far as its range goes, so the definition accepts it, but it does not
    // belong to this x. The mismatch is an ordinary answer: result 0 with match 0.
    otherKey.y = c.key.g;
    ASSERT_EQ(defineDsaPublic(other, otherKey), 0);
    int match = -1;
    EXPECT_EQ(DSS_KeyPairVerify(key.get()->context, pub.get()->context, &match), 0);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(DSS_KeyPairVerify(key.get()->context, other.get()->context, &match), 0);
    EXPECT_EQ(match, 0);
    // A private half whose x does not give y.
    auto* priv = static_cast<OmclmDSAPrivateKey*>(key.get()->context);
    // Adds 1 to x in place, inside the key object, and leaves its y alone. The two halves still
    // share the same y, so match goes from 0 to 1, yet the return code is 1021. A caller who reads
    // match without the return code would take the pair for a good one.
    ASSERT_EQ(omclm_BigIntAddUInt(priv->x, 1, priv->x), 0);
    EXPECT_EQ(DSS_KeyPairVerify(key.get()->context, pub.get()->context, &match), 1021);
    EXPECT_EQ(match, 1);
}

// k is drawn 64 bits longer than q and reduced: with a source of all-ones
// bytes, k = (2^224 - 1) mod (q - 1) + 1, which GMP checks through r. A
// 160-bit draw reduced mod q would give another r.
int allOnes(void* out, int n, int, OmclmCallerRef)
{
    std::memset(out, 0xFF, static_cast<size_t>(n));
    return 0;
}

TEST_F(Dsa, KIsDrawnSixtyFourBitsLongerThanQ)
{
    const NistCase c = nistCase();
    KeyObject key;
    ASSERT_EQ(completeDsaPrivate(key, c.key), 0);
    clmSetRandomSource(allOnes);
    OmclmDSASignatureParams params = dsaParams(1, 0);
    Bytes sig(40);
    unsigned length = 40;
    const int result = omclm_PrivateKeySign(key.get(), OMCLM_SCHEME_DSA, &params, c.msg.data(),
                                            static_cast<unsigned>(c.msg.size()), sig.data(), &length, nullptr);
    // The normal source is put back before the result is looked at. ASSERT_EQ leaves the function
    // on failure, and with the two lines swapped the later tests would go on drawing all-ones
    // bytes.
    clmSetRandomSource(nullptr);
    ASSERT_EQ(result, 0);
    const mpz_class p = mpzOf(c.key.p), q = mpzOf(c.key.q), g = mpzOf(c.key.g);
    const mpz_class c224 = (mpz_class(1) << 224) - 1;
    // Reducing mod q - 1 and adding 1 keeps k between 1 and q - 1, never 0. With small numbers, q
    // = 11 and a draw of 255 give 255 mod 10 + 1 = 6.
    const mpz_class k = c224 % (q - 1) + 1;
    mpz_class r;
    mpz_powm(r.get_mpz_t(), g.get_mpz_t(), k.get_mpz_t(), p.get_mpz_t());
    r %= q;
    // r is (g^k mod p) mod q and depends on neither the message nor x, so it reveals k alone. In
    // the raw format it is the first 20 bytes of the signature.
    EXPECT_EQ(mpzOf(Bytes(sig.begin(), sig.begin() + 20)), r);
}

} // namespace
