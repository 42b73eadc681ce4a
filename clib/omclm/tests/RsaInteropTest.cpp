// RSA against outside implementations: keys made by the openssl CLI
// (completed here from their primes), signatures in both directions through
// openssl, blocks openssl encrypted, and the NIST SigVer vectors of
// python3-cryptography-vectors with their pass and fail results.
#include "clib/omclm/pk/clmPk.h"
#include "clib/omclm/tests/RsaTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <map>

using namespace omclmtest;

namespace {

struct KeyCase {
    unsigned bits;
    unsigned e;
};

// Test name suffixes may hold letters, digits and underscores, so the parameters are spelled out:
// KeyCase{1024, 3} becomes 1024_bits_e_3.
std::string caseName(const ::testing::TestParamInfo<KeyCase>& info)
{
    return std::to_string(info.param.bits) + "_bits_e_" + std::to_string(info.param.e);
}

class RsaWithOpenssl : public ModuleTest, public ::testing::WithParamInterface<KeyCase> {};

Bytes digestOf(int hash, const Bytes& data)
{
    // Knows two digest lengths, 20 for SHA-1 and 32 for anything else, so it fits SHA-1 and
    // SHA-256 but would be too short for SHA-384 or SHA-512.
    Bytes digest(hash == OMCLM_HASH_SHA1 ? 20 : 32);
    EXPECT_EQ(omclm_HashOfBuffer(static_cast<OmclmHashID>(hash), data.data(), static_cast<unsigned>(data.size()),
                                 digest.data(), nullptr),
              0);
    return digest;
}

// openssl pkeyutl -encrypt with the public key and extra -pkeyopt options.
Bytes opensslEncrypt(const testsupport::TempDir& dir, const std::string& publicPem, const Bytes& plain,
                     const std::vector<std::string>& options)
{
    // The file names are fixed, so a second call with the same directory overwrites the files of
    // the first. The result is read back into memory before returning, which keeps earlier
    // ciphertexts usable.
    EXPECT_TRUE(testsupport::writeFile(dir.file("plain.bin"), std::string(plain.begin(), plain.end())));
    std::vector<std::string> argv = {"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", publicPem,
                                     "-in",     dir.file("plain.bin"), "-out", dir.file("cipher.bin")};
    // Each option needs a -pkeyopt of its own, so two options add four arguments.
    for (const std::string& option : options)
        argv.insert(argv.end(), {"-pkeyopt", option});
    testsupport::RunResult run = testsupport::run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string cipher = testsupport::readFile(dir.file("cipher.bin"));
    return Bytes(cipher.begin(), cipher.end());
}

TEST_P(RsaWithOpenssl, KeysSignaturesAndBlocksInterwork)
{
    testsupport::TempDir dir;
    const OpensslRsaKey key = makeOpensslRsaKey(dir, GetParam().bits, GetParam().e);
    const RsaNumbers& numbers = key.numbers;
    KeyObject privateKey, publicKey;
    // Two separate objects are made from the same numbers: the private one signs and decrypts, the
    // public one verifies and encrypts, so the public half is not taken from the private object.
    ASSERT_EQ(completeRsaPrivate(privateKey, numbers), 0);
    ASSERT_EQ(defineRsaPublic(publicKey, numbers.n, numbers.e), 0);

    // Completion from p, q and d alone finds e and the CRT values openssl
    // wrote into the key.
    {
        // The template leaves n and e empty on purpose. The modulus follows from p * q, and e is
        // the inverse of d modulo a value built from p - 1 and q - 1, so a wrong derivation shows
        // when compared with the numbers of openssl.
        RsaPrivateStruct tpl;
        tpl.set(&OmclmRSAPrivateKey::p, numbers.p);
        tpl.set(&OmclmRSAPrivateKey::q, numbers.q);
        tpl.set(&OmclmRSAPrivateKey::d, numbers.d);
        KeyObject completed;
        ASSERT_EQ(omclm_PrivateKeyGenerate(completed.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, tpl.get(), 1,
                                           nullptr, nullptr, nullptr),
                  0);
        // Reads the members back from the key's context, so the comparison sees what the object
        // holds and not what was put into the template.
        RsaPrivateStruct copy;
        ASSERT_EQ(RSA_PrivGetData(completed.get()->context, OMCLM_KEYDATA_RSA_PRIVATE, copy.get()), 0);
        EXPECT_EQ(bytesOf(copy.get()->n), numbers.n);
        EXPECT_EQ(bytesOf(copy.get()->e), numbers.e);
        EXPECT_EQ(bytesOf(copy.get()->dP), numbers.dP);
        EXPECT_EQ(bytesOf(copy.get()->dQ), numbers.dQ);
        EXPECT_EQ(bytesOf(copy.get()->qInv), numbers.qInv);
        EXPECT_EQ(copy.get()->bits, GetParam().bits);
    }

    const Bytes message = bytesOf("update manifest of " + std::to_string(GetParam().bits) + " bits");
    // The name goes to the openssl command line and the id to the module, so the two members of a
    // row must mean the same hash.
    const struct {
        const char* name;
        int hash;
    } digests[] = {{"sha1", OMCLM_HASH_SHA1}, {"sha256", OMCLM_HASH_SHA256}};
    for (const auto& digest : digests) {
        // The value -1 stands for PKCS#1 v1.5, which has no salt, and 4 for PSS with a 4-byte
        // salt. The same number selects the scheme on our side and is handed on to the openssl
        // helpers.
        for (int salt : {-1, 4}) {
            SCOPED_TRACE(std::string(digest.name) + (salt < 0 ? " PKCS#1 v1.5" : " PSS salt 4"));
            const unsigned scheme = salt < 0 ? OMCLM_SCHEME_RSA_PKCS1 : OMCLM_SCHEME_RSA_PSS;
            // As the manifest library asks: the digest given, salt 4.
            OmclmRSASignatureParams overDigest = signatureParams(digest.hash, 4, 0);
            // The last argument decides what the data is: 1 lets the module hash the message
            // itself, 0 above means the caller passes the finished digest. One openssl signature
            // has to verify both ways.
            OmclmRSASignatureParams overMessage = signatureParams(digest.hash, 4, 1);

            const Bytes theirs = opensslRsaSign(dir, key.privatePem, digest.name, salt, message);
            // Starts at -1, a value that is neither yes nor no, so a call that returned 0 without
            // writing its verdict would be noticed.
            int verified = -1;
            EXPECT_EQ(rsaVerify(publicKey.get(), scheme, &overDigest, digestOf(digest.hash, message), theirs, &verified), 0);
            EXPECT_EQ(verified, 1);
            EXPECT_EQ(rsaVerify(publicKey.get(), scheme, &overMessage, message, theirs, &verified), 0);
            EXPECT_EQ(verified, 1);

            const Bytes ours = rsaSign(privateKey.get(), scheme, &overMessage, message);
            EXPECT_TRUE(opensslRsaVerify(dir, key.publicPem, digest.name, salt, message, ours));
            Bytes altered = message;
            // One flipped bit in the message has to make openssl refuse, which shows that its
            // acceptance just before depended on the signature matching.
            altered[0] ^= 1;
            EXPECT_FALSE(opensslRsaVerify(dir, key.publicPem, digest.name, salt, altered, ours));
        }
    }

    // Thirteen bytes fit the tightest case: a 1024-bit key with OAEP SHA-256 leaves 128 - 66 = 62
    // bytes for the message.
    const Bytes plain = bytesOf("a session key");
    // The parameter record below keeps a pointer to these bytes, so the label has to live as long
    // as the record is in use.
    const Bytes label = bytesOf("label");
    OmclmRSAEncryptionParams oaep256{sizeof(OmclmRSAEncryptionParams), OMCLM_RSA_ENC_PARAMS_MAGIC, OMCLM_HASH_SHA256,
                                     0, 0, 0, 0, label.data(), static_cast<uint32_t>(label.size())};
    // Each row describes one padding twice, as scheme and parameters for the module and as options
    // for openssl. With null parameters the module's OAEP has to agree with the openssl default of
    // SHA-1; the last row has to name both the OAEP and the mask hash, and gives the label in hex.
    const struct {
        const char* name;
        unsigned scheme;
        const OmclmRSAEncryptionParams* params;
        std::vector<std::string> options;
    } blocks[] = {
        {"PKCS#1 v1.5", OMCLM_ENC_RSA_PKCS1, nullptr, {"rsa_padding_mode:pkcs1"}},
        {"OAEP SHA-1", OMCLM_ENC_RSA_OAEP, nullptr, {"rsa_padding_mode:oaep"}},
        {"OAEP SHA-256 with a label", OMCLM_ENC_RSA_OAEP, &oaep256,
         {"rsa_padding_mode:oaep", "rsa_oaep_md:sha256", "rsa_mgf1_md:sha256", "rsa_oaep_label:" + toHex(label)}},
    };
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.name);
        const Bytes cipher = opensslEncrypt(dir, key.publicPem, plain, block.options);
        // The buffer has the length of the ciphertext, more than a padded message can need. The
        // call replaces outLen by the true length, and the resize cuts the rest before comparing.
        Bytes out(cipher.size());
        unsigned outLen = static_cast<unsigned>(out.size());
        ASSERT_EQ(RSA_PrivKeyDecrypt(privateKey.get()->context, block.scheme, block.params, cipher.data(),
                                     static_cast<unsigned>(cipher.size()), out.data(), &outLen, nullptr),
                  0);
        out.resize(outLen);
        EXPECT_EQ(out, plain);

        // And the other way: openssl decrypts what was encrypted here.
        Bytes ours(cipher.size());
        unsigned oursLen = static_cast<unsigned>(ours.size());
        ASSERT_EQ(RSA_PubKeyEncrypt(publicKey.get()->context, block.scheme, block.params, plain.data(),
                                    static_cast<unsigned>(plain.size()), ours.data(), &oursLen, nullptr),
                  0);
        EXPECT_TRUE(testsupport::writeFile(dir.file("ours.bin"), std::string(ours.begin(), ours.end())));
        // No -out is given, so openssl writes the decrypted bytes to its standard output, where
        // they are compared with the original text.
        std::vector<std::string> argv = {"openssl", "pkeyutl", "-decrypt", "-inkey", key.privatePem, "-in",
                                         dir.file("ours.bin")};
        for (const std::string& option : block.options)
            argv.insert(argv.end(), {"-pkeyopt", option});
        testsupport::RunResult run = testsupport::run(argv);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, std::string(plain.begin(), plain.end()));
    }
}

// Covers both common exponents and sizes from 1024 to 4096 bits. A new size goes through the same
// steps, but its name must stay unique among the cases.
INSTANTIATE_TEST_SUITE_P(OpensslKeys, RsaWithOpenssl,
                         ::testing::Values(KeyCase{1024, 3}, KeyCase{1024, 65537}, KeyCase{2048, 65537},
                                           KeyCase{3072, 3}, KeyCase{4096, 65537}),
                         caseName);

// The NIST SigVer files: every record with a hash the module has gives its
// P or F result (F: not verified, whatever the code).
class RsaNistVectors : public ModuleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RsaNistVectors, GiveTheirResults)
{
    // The file name selects the scheme: a name containing PSS is checked with PSS and its salt,
    // others with PKCS#1 v1.5.
    const bool pss = std::string(GetParam()).find("PSS") != std::string::npos;
    const std::map<std::string, int> hashes = {
        {"SHA1", OMCLM_HASH_SHA1}, {"SHA256", OMCLM_HASH_SHA256}, {"SHA384", OMCLM_HASH_SHA384}, {"SHA512", OMCLM_HASH_SHA512}};
    // Kept across records because the files give a modulus once for a group; the records after it
    // have no n and use the last one seen.
    Bytes n;
    int checked = 0, passes = 0;
    for (const VectorRecord& record : readVectorFile(std::string("asymmetric/RSA/FIPS_186-2/") + GetParam())) {
        if (record.has("n"))
            n = fromHex(record.at("n"));
        // Skips records that carry no signature, such as one holding just a modulus, and those
        // whose hash is not in the map. Skipped records do not enter the counts at the end.
        if (!record.has("SHAAlg") || !hashes.count(record.at("SHAAlg")))
            continue;
        const int hash = hashes.at(record.at("SHAAlg"));
        const bool expected = record.at("Result") == "P";
        SCOPED_TRACE(record.section + " " + record.at("SHAAlg") + " S = " + record.at("S").substr(0, 16));
        KeyObject key;
        // A key may already be refused here. That counts as not verified, so verified starts at 0
        // and the definition's code is carried into result.
        const int defined = defineRsaPublic(key, n, fromHex(record.at("e")));
        int verified = 0;
        int result = defined;
        if (defined == 0) {
            // The salt is written in hex with two characters per byte, so 40 characters mean a
            // salt of 20 bytes.
            const uint32_t salt = pss ? static_cast<uint32_t>(record.at("SaltVal").size() / 2) : 0;
            OmclmRSASignatureParams params = signatureParams(hash, salt, 1);
            result = rsaVerify(key.get(), pss ? OMCLM_SCHEME_RSA_PSS : OMCLM_SCHEME_RSA_PKCS1, &params,
                               fromHex(record.at("Msg")), fromHex(record.at("S")), &verified);
        }
        // An error code and a regular answer of not verified both satisfy an expected F, while an
        // expected P needs result 0 together with verified 1.
        EXPECT_EQ(result == 0 && verified == 1, expected) << "result " << result;
        ++checked;
        passes += expected;
    }
    // Without fixed totals, a file that was parsed wrongly or whose records were all skipped would
    // pass with nothing checked. Both numbers hold for either file, and passes counts the expected
    // results and not the module's answers.
    EXPECT_EQ(checked, 360);
    EXPECT_EQ(passes, 60);
}

INSTANTIATE_TEST_SUITE_P(SigVer, RsaNistVectors, ::testing::Values("SigVer15_186-3.rsp", "SigVerPSS_186-3.rsp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The file names contain dots and hyphens, which are not allowed in
                             // test names, so short names are given instead.
                             return std::string(info.param).find("PSS") != std::string::npos ? "PSS" : "PKCS1_v1_5";
                         });

} // namespace
