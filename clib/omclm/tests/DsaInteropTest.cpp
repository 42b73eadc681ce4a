// DSA against the openssl CLI and python3-cryptography: keys on FIPS 186-2
// parameters made by openssl, their DER signatures verified here (also as
// the manifest's r || s), ours verified by openssl, and parameters made
// here accepted by `openssl pkeyparam -check`.
#include "clib/omclm/tests/DsaTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

Bytes derInteger(const Bytes& value)
{
    Bytes body = value;
    if (body.empty() || (body[0] & 0x80))
        body.insert(body.begin(), 0);
    Bytes out = {0x02};
    if (body.size() < 128) {
        out.push_back(static_cast<uint8_t>(body.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(body.size() >> 8));
        out.push_back(static_cast<uint8_t>(body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes derSequence(const std::vector<Bytes>& items)
{
    Bytes body;
    for (const Bytes& item : items)
        body.insert(body.end(), item.begin(), item.end());
    Bytes out = {0x30, 0x82, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// r and s of a DER signature as the manifest's 40 bytes.
Bytes rawOf(const Bytes& der)
{
    Bytes raw(40, 0);
    size_t at = der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2;
    for (size_t half = 0; half < 2; ++half) {
        const size_t length = der[at + 1];
        const uint8_t* value = der.data() + at + 2;
        const size_t used = std::min<size_t>(length, 20);
        std::copy(value + length - used, value + length, raw.begin() + static_cast<long>(20 * half + 20 - used));
        at += 2 + length;
    }
    return raw;
}

class DsaWithOpenssl : public ModuleTest {
protected:
    std::string file(const std::string& name, const Bytes& content)
    {
        EXPECT_TRUE(testsupport::writeFile(dir.file(name), std::string(content.begin(), content.end())));
        return dir.file(name);
    }
    testsupport::TempDir dir;
};

TEST_F(DsaWithOpenssl, SignaturesInterworkOnFips186_2Parameters)
{
    testsupport::RunResult params = testsupport::run(
        {"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-pkeyopt",
         "dsa_paramgen_q_bits:160", "-pkeyopt", "type:fips186_2", "-out", dir.file("params.pem")});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    ASSERT_EQ(testsupport::run({"openssl", "genpkey", "-paramfile", dir.file("params.pem"), "-out", dir.file("key.pem")})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::run({"openssl", "pkey", "-in", dir.file("key.pem"), "-pubout", "-out", dir.file("pub.pem")})
                  .exitCode,
              0);
    const DsaNumbers numbers = readDsaNumbers(dir.file("key.pem"));
    ASSERT_EQ(numbers.q.size(), 20u);
    KeyObject pub, key;
    ASSERT_EQ(defineDsaPublic(pub, numbers), 0);
    ASSERT_EQ(completeDsaPrivate(key, numbers), 0);

    OmclmDSASignatureParams manifest = dsaParams(0, 0), der = dsaParams(1, 1);
    for (int i = 0; i < 4; ++i) {
        const Bytes message = bytesOf("manifest " + std::to_string(i));
        const std::string in = file("message", message);
        testsupport::RunResult sign =
            testsupport::run({"openssl", "dgst", "-sha1", "-sign", dir.file("key.pem"), "-out", dir.file("sig"), in});
        ASSERT_EQ(sign.exitCode, 0) << sign.err;
        const std::string theirs = testsupport::readFile(dir.file("sig"));
        const Bytes theirDer(theirs.begin(), theirs.end());
        Bytes digest(20);
        ASSERT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA1, message.data(), static_cast<unsigned>(message.size()),
                                     digest.data(), nullptr),
                  0);
        int verified = 0;
        const Bytes raw = rawOf(theirDer);
        EXPECT_EQ(omclm_PublicKeyVerifySignature(pub.get(), OMCLM_SCHEME_DSA, &manifest, digest.data(), 20, raw.data(),
                                                 40, &verified, nullptr),
                  0);
        EXPECT_EQ(verified, 1) << "their r || s";
        EXPECT_EQ(omclm_PublicKeyVerifySignature(pub.get(), OMCLM_SCHEME_DSA, &der, message.data(),
                                                 static_cast<unsigned>(message.size()), theirDer.data(),
                                                 static_cast<unsigned>(theirDer.size()), &verified, nullptr),
                  0);
        EXPECT_EQ(verified, 1) << "their DER";

        Bytes ours(48);
        unsigned length = 48;
        ASSERT_EQ(omclm_PrivateKeySign(key.get(), OMCLM_SCHEME_DSA, &der, message.data(),
                                       static_cast<unsigned>(message.size()), ours.data(), &length, nullptr),
                  0);
        ours.resize(length);
        testsupport::RunResult check =
            testsupport::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", dir.file("pub.pem"), "-rawin",
                              "-digest", "sha1", "-in", in, "-sigfile", file("ours", ours)});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
}

TEST_F(DsaWithOpenssl, ParametersMadeHerePassItsCheck)
{
    uint32_t bits = 1024;
    KeyObject key, pub;
    ASSERT_EQ(omclm_PrivateKeyGenerate(key.slot(), OMCLM_PK_DSA, OMCLM_KEYDATA_BITS, &bits, 0, nullptr, nullptr,
                                       nullptr),
              0);
    ASSERT_EQ(omclm_PrivateKeyDerivePublic(pub.slot(), key.get(), nullptr), 0);
    DlParams params;
    ASSERT_EQ(omclm_PublicKeyGetData(pub.get(), OMCLM_KEYDATA_DL_PARAMS, params.get(), nullptr), 0);
    const Bytes der = derSequence({derInteger(bytesOf(params.get()->p)), derInteger(bytesOf(params.get()->q)),
                                   derInteger(bytesOf(params.get()->g))});
    unsigned textLength = 0;
    ASSERT_EQ(omclm_EncodeBase64(der.data(), static_cast<unsigned>(der.size()), nullptr, &textLength, 64, 0), 1070);
    std::string text(textLength, '\0');
    ASSERT_EQ(omclm_EncodeBase64(der.data(), static_cast<unsigned>(der.size()), &text[0], &textLength, 64, 0), 0);
    text.resize(text.find('\0'));
    const std::string pem = "-----BEGIN DSA PARAMETERS-----\n" + text + "\n-----END DSA PARAMETERS-----\n";
    ASSERT_TRUE(testsupport::writeFile(dir.file("ours.pem"), pem));
    testsupport::RunResult check =
        testsupport::run({"openssl", "pkeyparam", "-in", dir.file("ours.pem"), "-check", "-noout"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("Parameters are valid"), std::string::npos) << check.out;
}

} // namespace
