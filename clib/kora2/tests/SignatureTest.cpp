// Keys, hashes, certificates and signatures from the independent generator:
// which verify, and with which code the others are refused.
#include "clib/kora2/Cert.h"
#include "clib/kora2/Hash.h"
#include "clib/kora2/PublicKey.h"
#include "clib/kora2/Signature.h"
#include "clib/kora2/ThresholdSubject.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include "tests/support/TempDir.h"

namespace kora2test {
namespace {

using OMKora2::Cert;
using OMKora2::Hash;
using OMKora2::PublicKey;
using OMKora2::Signature;
using OMKora2::Subject;
using OMKora2::ThresholdSubject;

// The helper stops at the first nonzero code, so a table row can hold a code from importing the
// certificate, from importing the signature, or from Verify itself.
class SignatureTest : public Kora2Test {
protected:
    // Imports both and verifies: the first failing code.
    int verify(const std::string& certFile, const std::string& signatureFile)
    {
        // The certificate is held by this function for its whole length, since Verify is handed
        // only the bare pointer from cert.get().
        Held<Cert> cert;
        int result = importAs(fixture(certFile), context, cert);
        if (result != KORA2_SUCCESS)
            return result;
        Held<Signature> signature;
        result = importAs(fixture(signatureFile), context, signature);
        if (result != KORA2_SUCCESS)
            return result;
        return signature->Verify(cert.get());
    }
};

TEST_F(SignatureTest, GeneratedSignaturesVerifyOrFailWithTheirCode)
{
    // A row pairs a signature with a certificate, so one signature can appear over several:
    // pss_sha256.sig verifies over rsa.cert but is a hash mismatch over changed.cert.
    struct Case {
        const char* signature;
        const char* cert;
        int code;
    };
    const Case cases[] = {
        {"pss_sha256.sig", "rsa.cert", 0},
        {"pss_sha1.sig", "rsa.cert", 0},
        {"pkcs15_sha256.sig", "rsa.cert", 0},
        {"pkcs15_sha1.sig", "rsa.cert", 0},
        {"dsa.sig", "dsa.cert", 0},
        {"minimal.sig", "minimal.cert", 0},
        {"other_signer.sig", "rsa.cert", KORA2_ERR_SIGNATURE},
        {"other_key_as_issuer.sig", "rsa.cert", KORA2_ERR_SIGNATURE},
        {"bad_value.sig", "rsa.cert", KORA2_ERR_SIGNATURE},
        {"pss_sha256.sig", "changed.cert", KORA2_ERR_HASH_MISMATCH},
        {"wrong_digest.sig", "rsa.cert", KORA2_ERR_HASH_MISMATCH},
        {"upper_pss.sig", "rsa.cert", KORA2_ERR_SIGNATURE_ID},
        {"rmd160.sig", "rsa.cert", KORA2_ERR_SIGNATURE_ID},
        {"dsa_as_rsa.sig", "dsa.cert", KORA2_ERR_SIGNATURE_ID},
        {"sha1_32.sig", "rsa.cert", KORA2_ERR_INVALID_HASH},
        {"dsa.sig", "rsa.cert", KORA2_ERR_SIGNATURE},
    };
    // EXPECT rather than ASSERT lets the later rows run after a wrong code, and the trace names
    // the pair that gave it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signature) + " over " + c.cert);
        EXPECT_EQ(verify(c.cert, c.signature), c.code);
    }
    // The log is checked after the loop because the rows supply both outcomes: six of them succeed
    // and four end in KORA2_ERR_SIGNATURE.
    EXPECT_TRUE(logged("Signature verification succeeded."));
    EXPECT_TRUE(logged("Signature verification failed: KORA2_ERR_SIGNATURE"));
}

TEST_F(SignatureTest, CertificatePartsAreReadAndRebuiltAlike)
{
    Held<Cert> cert;
    // The import and the pointers used further down are asserted, not just expected, because the
    // lines after them dereference the result.
    ASSERT_EQ(importAs(fixture("rsa.cert"), context, cert), 0);
    ASSERT_NE(cert->Version(), nullptr);
    EXPECT_TRUE(cert->Propagate());
    ASSERT_NE(cert->Tag(), nullptr);
    // In canonical form an atom is preceded by its byte count, so this is (tag (ftp host) (* set a
    // b)): "4:host" is four bytes, "1:*" is one.
    EXPECT_EQ(canonicalOf(cert->Tag()), "(3:tag(3:ftp4:host)(1:*3:set1:a1:b))");
    ASSERT_NE(cert->NotBefore(), nullptr);
    EXPECT_TRUE(cert->NotBefore()->IsEqual("2023-11-14_22:13:20"));
    EXPECT_TRUE(cert->NotAfter()->IsEqual("2033-05-18_03:33:20"));
    EXPECT_TRUE(cert->Comment()->IsEqual("publisher key"));
    // An optional part that the certificate does not carry reads back as null, so callers have to
    // test for it before use.
    EXPECT_EQ(cert->RevocationSpec(), nullptr);
    Held<PublicKey> issuer;
    ASSERT_EQ(importAs(fixture("issuer.pub"), context, issuer), 0);
    // The issuer is compared with a key read from its own file. The subject must differ from that
    // key, which shows that the two parts are not mixed up.
    EXPECT_TRUE(cert->Issuer()->IsEqual(issuer.get()));
    EXPECT_FALSE(cert->GetSubject()->IsEqual(issuer.get()));

    // The clone starts from a certificate that has nothing but its context. Its canonical form
    // must match the file byte for byte, because the signature checked below covers a hash of the
    // certificate.
    Held<Cert> copy(new Cert(context));
    ASSERT_EQ(copy->Clone(cert.get()), 0);
    EXPECT_EQ(canonicalOf(copy.get()), fixture("rsa.cert"));
    // A subject without the first argument is refused. The same copy still has to verify below, so
    // a refused Set must leave the parts it already holds unchanged.
    EXPECT_EQ(copy->Set(nullptr, cert->GetSubject(), false, nullptr, nullptr, nullptr, nullptr, nullptr),
              KORA2_ERR_INVALID_PARAM);

    Held<Signature> signature;
    ASSERT_EQ(importAs(fixture("pss_sha256.sig"), context, signature), 0);
    EXPECT_EQ(signature->Verify(copy.get()), 0) << "the rebuilt certificate hashes like the original";
    // Verify is overloaded for a certificate and for an S-expression, and the casts choose which
    // overload gets the null. A plain nullptr would be ambiguous.
    EXPECT_EQ(signature->Verify(static_cast<Cert*>(nullptr)), KORA2_ERR_PARAM_NULL);
    EXPECT_EQ(signature->Verify(static_cast<OMKora2::SExpression*>(nullptr)), KORA2_ERR_PARAM_NULL);
}

TEST_F(SignatureTest, KeysAreReadWithinTheirSizeBound)
{
    struct Case {
        const char* file;
        int code;
        // Compared for keys that import; in the refused rows the 0 is just a filler.
        int keyType;
    };
    // The rows named 16384 and 16385 stand on either side of the bound: the first length is still
    // read, the next is refused. The long exponent and the long q show that the other numbers in a
    // key are bounded too.
    const Case cases[] = {
        {"issuer.pub", 0, PublicKey::KEY_RSA},
        {"dsa.pub", 0, PublicKey::KEY_DSA},
        {"rsa_16384.pub", 0, PublicKey::KEY_RSA},
        {"rsa_16385.pub", KORA2_ERR_SIGNATURE_ID, 0},
        {"rsa_long_e.pub", KORA2_ERR_SIGNATURE_ID, 0},
        {"dsa_16385.pub", KORA2_ERR_SIGNATURE_ID, 0},
        {"dsa_long_q.pub", KORA2_ERR_SIGNATURE_ID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Held<PublicKey> key;
        // A wrong code ends the test here, before the key could be dereferenced.
        ASSERT_EQ(importAs(fixture(c.file), context, key), c.code);
        if (c.code == KORA2_SUCCESS) {
            EXPECT_EQ(key->KeyType(), c.keyType);
            EXPECT_EQ(canonicalOf(key.get()), fixture(c.file));
        }
    }
    Held<PublicKey> other;
    // This text is well formed but names a key type other than RSA or DSA. It gets a parse error,
    // not the KORA2_ERR_SIGNATURE_ID of the oversized keys.
    EXPECT_EQ(importAs("(10:public-key(3:ecc(1:x1:1)))", context, other), KORA2_ERR_PARSE_FILE);
}

TEST_F(SignatureTest, SubjectsArePickedByTheirFirstBytes)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
        bool threshold;
    };
    const std::string key = fixture("issuer.pub");
    // The digits run together but are two atoms: "6:" takes the six bytes "sha256", and "32:" then
    // opens the digest. The digest can be arbitrary bytes, because reading a hash compares it with
    // nothing.
    const std::string hash = "(4:hash6:sha25632:" + std::string(32, 'h') + ")";
    const Case cases[] = {
        {"public key", key, 0, false},
        {"hash", hash, 0, false},
        {"two of three keys", fixture("k2of3.subj"), 0, true},
        {"two keys where three are announced", fixture("k2of3_short.subj"), KORA2_ERR_FILE_OPEN, false},
        {"none of three", fixture("k0of3.subj"), KORA2_ERR_PRINCIPAL, false},
        {"three of two", fixture("k3of2.subj"), KORA2_ERR_PRINCIPAL, false},
        {"name handed to the hash reader", "(4:name3:abc)", KORA2_ERR_INVALID_DATA, false},
        {"unknown", "(3:foo)", KORA2_ERR_PRINCIPAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cursor(c.text);
        // Starting from null lets the check on refused rows show that a failed import hands out no
        // object.
        Subject* subject = nullptr;
        ASSERT_EQ(Subject::Import(subject, cursor.get(), context), c.code);
        // Ownership is taken before the checks that follow, so the subject is released on each way
        // out of the loop body.
        Held<Subject> held(subject);
        if (c.code != KORA2_SUCCESS) {
            EXPECT_EQ(subject, nullptr);
            continue;
        }
        EXPECT_EQ(subject->IsThreshold(), c.threshold);
        EXPECT_EQ(canonicalOf(subject), c.text);
        if (c.threshold) {
            // The downcast is made just for the row expected to be a threshold subject, the one
            // that announces two of three.
            EXPECT_EQ(static_cast<ThresholdSubject*>(subject)->K(), 2u);
            EXPECT_EQ(static_cast<ThresholdSubject*>(subject)->N(), 3u);
        }
    }
    // The same text that Subject::Import accepted above is refused here: a threshold subject is a
    // subject but not a principal.
    Cursor threshold(fixture("k2of3.subj"));
    OMKora2::Principal* principal = nullptr;
    EXPECT_EQ(OMKora2::Principal::Import(principal, threshold.get(), context), KORA2_ERR_PRINCIPAL);
}

TEST_F(SignatureTest, HashesAreReadByNameAndDigestLength)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    // The digest length has to suit the named algorithm: "4:sha132:" is the name sha1 followed by
    // a 32-byte digest, and sha1 takes 20. A name outside the supported ones gives
    // KORA2_ERR_HASH_ID instead, whatever its length.
    const Case cases[] = {
        {"sha256", "(4:hash6:sha25632:" + std::string(32, 'x') + ")", 0},
        {"sha1", "(4:hash4:sha120:" + std::string(20, 'x') + ")", 0},
        {"rmd160", "(4:hash6:rmd16020:" + std::string(20, 'x') + ")", 0},
        {"sha1 of 32 bytes", "(4:hash4:sha132:" + std::string(32, 'x') + ")", KORA2_ERR_INVALID_HASH},
        {"sha256 of 20 bytes", "(4:hash6:sha25620:" + std::string(20, 'x') + ")", KORA2_ERR_INVALID_HASH},
        {"md5", "(4:hash3:md516:" + std::string(16, 'x') + ")", KORA2_ERR_HASH_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<Hash> hash;
        ASSERT_EQ(importAs(c.text, context, hash), c.code);
        if (c.code == KORA2_SUCCESS) {
            EXPECT_TRUE(hash->IsHash());
            EXPECT_EQ(canonicalOf(hash.get()), c.text);
        }
    }
    // A refused Init leaves the object usable, so the same hash is then initialised for SHA-256.
    // The order is Init, Update, Finalize, and the digest is read after Finalize.
    Held<Hash> fresh(new Hash(context));
    EXPECT_EQ(fresh->Init(OMCLM_HASH_MD5), KORA2_ERR_HASH_ID);
    ASSERT_EQ(fresh->Init(OMCLM_HASH_SHA256), 0);
    ASSERT_EQ(fresh->Update(reinterpret_cast<const unsigned char*>("abc"), 3), 0);
    ASSERT_EQ(fresh->Finalize(), 0);
    EXPECT_EQ(toHex(fresh->DigestValue()->Data(), fresh->DigestValue()->Length()), sha256Hex("abc"));
    EXPECT_EQ(fresh->Verify(nullptr, nullptr, nullptr, nullptr), KORA2_ERR_NOT_IMPLEMENTED);
}

TEST_F(SignatureTest, HashFileDigestsWholeFilesAndReportsMissingOnes)
{
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
    };
    // An empty file is valid input and yields the digest of zero bytes. The 100,000-byte file
    // checks that a digest carries over from one read to the next.
    const Case cases[] = {{"empty", ""}, {"one chunk", "abc"}, {"several chunks", std::string(100000, 'z')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::writeFile(dir.file(c.name), c.content));
        // The copied path belongs to the caller and is freed with delete[] at the end of the
        // round. The checks in between are EXPECTs, so a failed one still reaches that line.
        wchar_t* path = OMsysutil::om_atof_copy(dir.file(c.name).c_str());
        unsigned char digest[32];
        // The length goes in as the capacity of the buffer and comes back as the size of the
        // digest, so it has to be set again before a further call.
        unsigned length = 32;
        EXPECT_EQ(Hash::HashFile(path, digest, length, context), 0);
        EXPECT_EQ(length, 32u);
        EXPECT_EQ(toHex(digest, length), sha256Hex(c.content));
        // One byte less than a SHA-256 digest needs: the call is refused and reports a length of 0
        // rather than a cut digest.
        length = 31;
        EXPECT_EQ(Hash::HashFile(path, digest, length, context), KORA2_ERR_BUFFER_OVERFLOW);
        EXPECT_EQ(length, 0u);
        delete[] path;
    }
    unsigned char digest[32];
    unsigned length = 32;
    EXPECT_EQ(Hash::HashFile(L"/nonexistent/kora2/file", digest, length, context), KORA2_ERR_FILE_OPEN);
    EXPECT_EQ(length, 0u);
    // The length is 0 by now, yet the code is KORA2_ERR_INVALID_PARAM and not
    // KORA2_ERR_BUFFER_OVERFLOW: the null path is refused before the capacity is judged.
    EXPECT_EQ(Hash::HashFile(nullptr, digest, length, context), KORA2_ERR_INVALID_PARAM);
}

} // namespace
} // namespace kora2test
