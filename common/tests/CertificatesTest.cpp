#include "common/VELCertificate.h"
#include "common/VELIdentity.h"
#include "common/VELPrivateKey.h"
#include "common/VELPublicKey.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/pkcs12.h>

#include <fstream>
#include <memory>

using keystest::LogCapture;
using keystest::readFile;
using keystest::run;
using keystest::ScratchDir;

namespace {

// One small PKI made with the openssl CLI for the whole suite.
class CertificatesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        const std::string d = dir->path().string();
        const std::string script =
            "set -e; cd " + d + ";"
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out a.key;"
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out b.key;"
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key;"
            "openssl pkey -in a.key -aes256 -passout pass:opensesame -out a-enc.key;"
            "openssl req -new -x509 -key a.key -subj \"/C=DE/O=Tavelo Test/CN=client-a\" -days 30 -out a.crt;"
            "openssl req -new -x509 -key b.key -subj \"/O=No Common Name/OU=x\\=y\" -days 9500 -out b.crt;"
            "openssl req -new -x509 -key ec.key -subj \"/CN=ec\" -days 30 -out ec.crt;"
            "cat a.crt b.crt > ab.crt;"
            "openssl pkcs12 -export -in a.crt -inkey a.key -passout pass:p12pass -out a.p12";
        const auto result = run(script, true);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string file(const std::string& name) { return readFile(dir->path() / name); }
    static std::string path(const std::string& name) { return dir->file(name); }

    static VELCertificate certificate(const std::string& name)
    {
        VELCertificate cert;
        EXPECT_TRUE(cert.init(file(name)));
        return cert;
    }
    static VELPrivateKey key(const std::string& name, const std::string& passphrase = "unused")
    {
        VELPrivateKey k;
        EXPECT_TRUE(k.initWithPem(file(name), passphrase));
        return k;
    }
    // Seconds since the epoch of an openssl "-enddate"/"-startdate" answer, via python3.
    static time_t cliDate(const std::string& cert, const std::string& option)
    {
        const auto result = run("openssl x509 -in " + path(cert) + " -noout " + option
                                + " | cut -d= -f2 | /usr/bin/python3 -c \"import sys,calendar,time;"
                                  "print(calendar.timegm(time.strptime(sys.stdin.read().strip(),"
                                  "'%b %d %H:%M:%S %Y GMT')))\"");
        EXPECT_EQ(result.exitCode, 0);
        return static_cast<time_t>(std::stoll(result.output));
    }

    static ScratchDir* dir;
};
ScratchDir* CertificatesTest::dir = nullptr;

TEST_F(CertificatesTest, CertificateExportIsWhatOpensslReadsAndWrites)
{
    const VELCertificate cert = certificate("a.crt");
    const std::string exported = cert.exportPem();
    keystest::writeFile(dir->path() / "exported.crt", exported);
    const auto ours = run("openssl x509 -in " + path("exported.crt") + " -noout -fingerprint -sha256");
    const auto theirs = run("openssl x509 -in " + path("a.crt") + " -noout -fingerprint -sha256");
    ASSERT_EQ(ours.exitCode, 0);
    EXPECT_EQ(ours.output, theirs.output);
    EXPECT_EQ(exported, run("openssl x509 -in " + path("a.crt")).output);
}

TEST_F(CertificatesTest, TwoCertificatesInOneTextGiveTheFirst)
{
    EXPECT_EQ(certificate("ab.crt"), certificate("a.crt"));
    EXPECT_NE(certificate("ab.crt"), certificate("b.crt"));
}

TEST_F(CertificatesTest, SubjectKeepsPlainFieldsAndDropsValuesWithEquals)
{
    const auto a = certificate("a.crt").subject();
    const std::map<std::string, std::string> expectedA{{"C", "DE"}, {"O", "Tavelo Test"}, {"CN", "client-a"}};
    EXPECT_EQ(a, expectedA);
    const auto b = certificate("b.crt").subject();
    const std::map<std::string, std::string> expectedB{{"O", "No Common Name"}};
    EXPECT_EQ(b, expectedB);
}

TEST_F(CertificatesTest, DatesMatchOpensslIncludingGeneralizedTime)
{
    for (const char* name : {"a.crt", "b.crt"}) {
        SCOPED_TRACE(name);
        const VELCertificate cert = certificate(name);
        EXPECT_EQ(cert.expiryDate(), cliDate(name, "-enddate"));
        EXPECT_EQ(cert.effectiveDate(), cliDate(name, "-startdate"));
    }
    // b.crt runs past 2049, where X.509 switches to GeneralizedTime.
    struct tm fields = {};
    const time_t expiry = certificate("b.crt").expiryDate();
    gmtime_r(&expiry, &fields);
    EXPECT_GE(fields.tm_year + 1900, 2050);
}

TEST_F(CertificatesTest, UnreadableTextEmptiesButNullTextKeepsTheCertificate)
{
    LogCapture log;
    VELCertificate cert = certificate("a.crt");
    EXPECT_FALSE(cert.init(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(cert.isInitialized());
    EXPECT_TRUE(log.contains("init: Invalid string for certificate init"));

    const VELCertificate copy = cert;
    EXPECT_FALSE(cert.init("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(cert.isInitialized());
    EXPECT_TRUE(log.contains("init: Unable to read cert"));
    // The copy made before keeps its certificate.
    EXPECT_TRUE(copy.isInitialized());
}

TEST_F(CertificatesTest, EmptyWrappersExportNothingAndLogNothing)
{
    LogCapture log;
    EXPECT_EQ(VELCertificate().exportPem(), "");
    EXPECT_EQ(VELPrivateKey().exportPem("secret"), "");
    EXPECT_EQ(VELPublicKey().exportPem(), "");
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_FALSE(VELCertificate() == VELCertificate());
    EXPECT_FALSE(VELPublicKey() == VELPublicKey());

    EXPECT_EQ(VELCertificate().expiryDate(), 0);
    EXPECT_TRUE(VELCertificate().subject().empty());
    EXPECT_TRUE(log.contains("expiryDate: not initialized"));
    EXPECT_TRUE(log.contains("subject: not initialized"));
}

TEST_F(CertificatesTest, PrivateKeyExportIsReadByOpensslWithThePassphraseOnly)
{
    const VELPrivateKey original = key("a.key");
    const std::string exported = original.exportPem("correct horse");
    ASSERT_NE(exported.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    keystest::writeFile(dir->path() / "exported.key", exported);

    const auto info = run("openssl asn1parse -in " + path("exported.key"));
    EXPECT_NE(info.output.find("des-ede3-cbc"), std::string::npos) << info.output;
    const auto pub = run("openssl pkey -in " + path("exported.key") + " -passin pass:correct\\ horse -pubout");
    ASSERT_EQ(pub.exitCode, 0);
    EXPECT_EQ(pub.output, run("openssl pkey -in " + path("a.key") + " -pubout").output);
    EXPECT_NE(run("openssl pkey -in " + path("exported.key") + " -passin pass:wrong -pubout").exitCode, 0);

    VELPrivateKey back;
    ASSERT_TRUE(back.initWithPem(exported, "correct horse"));
    EXPECT_EQ(VELPublicKey(back), VELPublicKey(original));
}

TEST_F(CertificatesTest, PrivateKeyReadsEncryptedPemOnlyWithItsPassphrase)
{
    LogCapture log;
    VELPrivateKey k;
    EXPECT_TRUE(k.initWithPem(file("a-enc.key"), "opensesame"));
    EXPECT_EQ(VELPublicKey(k), VELPublicKey(key("a.key")));
    EXPECT_FALSE(k.initWithPem(file("a-enc.key"), "wrong"));
    EXPECT_FALSE(k.isInitialized());
    EXPECT_TRUE(log.contains("initWithPem: Unable to read private key."));
    EXPECT_FALSE(log.contains("opensesame")) << log.all();
}

TEST_F(CertificatesTest, EmptyPassphraseNeverExportsAKey)
{
    LogCapture log;
    EXPECT_EQ(key("a.key").exportPem(""), "");
    EXPECT_TRUE(log.contains("exportPem: failed to export private key:"));
}

TEST_F(CertificatesTest, PublicKeyExportMatchesOpensslAndComparesModuli)
{
    const VELPublicKey fromCert(certificate("a.crt"));
    const VELPublicKey fromKey(key("a.key"));
    ASSERT_TRUE(fromCert.isInitialized());
    EXPECT_EQ(fromCert.exportPem(), run("openssl x509 -in " + path("a.crt") + " -noout -pubkey").output);
    EXPECT_EQ(fromKey.exportPem(), fromCert.exportPem());
    EXPECT_EQ(fromCert, fromKey);
    EXPECT_NE(fromCert, VELPublicKey(key("b.key")));

    LogCapture log;
    EXPECT_FALSE(VELPublicKey(key("ec.key")).isInitialized());
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_FALSE(VELPublicKey(certificate("ec.crt")).isInitialized());
    EXPECT_FALSE(log.lines.empty());
}

TEST_F(CertificatesTest, IdentityAcceptsOnlyAMatchingRsaPair)
{
    struct Row {
        const char* name;
        const char* cert;
        const char* key;
        bool ok;
        const char* logLine;
    };
    const Row rows[] = {
        {"matching RSA pair", "a.crt", "a.key", true, nullptr},
        {"different RSA pairs", "a.crt", "b.key", false, "certificate and private key do not match"},
        {"EC pair never matches", "ec.crt", "ec.key", false, "failed to get public key from cert"},
        {"RSA cert with EC key", "a.crt", "ec.key", false, "failed to get public key from private key"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        VELIdentity identity;
        EXPECT_EQ(identity.init(certificate(row.cert), key(row.key), "pw"), row.ok);
        EXPECT_EQ(identity.isInitialized(), row.ok);
        if (row.logLine) {
            EXPECT_TRUE(log.contains(row.logLine)) << log.all();
        }
    }
    LogCapture log;
    VELIdentity identity;
    EXPECT_FALSE(identity.init(VELCertificate(), key("a.key"), "pw"));
    EXPECT_FALSE(identity.init(certificate("a.crt"), VELPrivateKey(), "pw"));
    EXPECT_TRUE(log.contains("init: certificate is not initialized"));
    EXPECT_TRUE(log.contains("init: key is not initialized"));
}

TEST_F(CertificatesTest, IdentityPkcs12IsReadByOpenssl)
{
    VELIdentity identity;
    ASSERT_TRUE(identity.init(certificate("a.crt"), key("a.key"), "p12 secret"));
    {
        const std::vector<uint8_t> der = identity.exportPkcs12();
        ASSERT_FALSE(der.empty());
        std::ofstream(path("ours.p12"), std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                                static_cast<std::streamsize>(der.size()));
    }
    EXPECT_TRUE(VELIdentity().exportPkcs12().empty()) << "nothing to export";
    const auto info = run("openssl pkcs12 -info -in " + path("ours.p12") + " -passin pass:p12\\ secret -nodes", true);
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("friendlyName: Private Key"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("MAC: sha256, Iteration 1"), std::string::npos) << info.output;

    const auto certFingerprint = run("openssl pkcs12 -in " + path("ours.p12")
                                     + " -passin pass:p12\\ secret -nokeys -clcerts | openssl x509 -noout -fingerprint");
    EXPECT_EQ(certFingerprint.output, run("openssl x509 -in " + path("a.crt") + " -noout -fingerprint").output);
    const auto keyPub = run("openssl pkcs12 -in " + path("ours.p12")
                            + " -passin pass:p12\\ secret -nocerts -nodes | openssl pkey -pubout");
    EXPECT_EQ(keyPub.output, run("openssl pkey -in " + path("a.key") + " -pubout").output);
    EXPECT_NE(run("openssl pkcs12 -info -in " + path("ours.p12") + " -passin pass:wrong -nodes").exitCode, 0);

    EXPECT_EQ(identity.certificate(), certificate("a.crt"));
    EXPECT_EQ(VELPublicKey(identity.privateKey()), VELPublicKey(key("a.key")));
}

} // namespace
