// Certificates read from files, their serial numbers and issuers, and
// identities opened from PKCS#12 data, each compared with what the openssl
// CLI makes and reads.
#include "common/VELCertificate.h"
#include "common/VELIdentity.h"
#include "common/VELPrivateKey.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using keystest::LogCapture;
using keystest::readFile;
using keystest::run;
using keystest::ScratchDir;

namespace {

// A CA, certificates it issued with chosen serial numbers and PKCS#12 files
// in the current and the older (RC2/3DES) encoding.
class CertificateFilesTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the slow RSA key generation is not repeated; the tests only read
    // these files.
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        // "set -e" ends the script at the first failing command, so the one exit code below covers
        // the steps before the last too. The serials are a small one, a negative one and one of 20
        // bytes with a clear top bit; each goes into its file's name, as in serial-5.crt.
        const std::string script =
            "set -e; cd " + dir->path().string() + ";"
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key;"
            "openssl req -new -x509 -key ca.key -subj \"/C=NL/O=Issuing House/CN=Test Root\" -days 30 -out ca.crt;"
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key;"
            "openssl req -new -key leaf.key -subj \"/CN=leaf\" -out leaf.csr;"
            "for s in 1 -5 0x7f0102030405060708090a0b0c0d0e0f10111213; do"
            "  openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -set_serial $s -days 2 -out serial$s.crt;"
            "done;"
            "cp serial1.crt leaf.crt;"
            // No final newline: the reader must not depend on one.
            "head -c -1 leaf.crt > nonewline.crt; : > empty.crt;"
            "openssl pkcs12 -export -in leaf.crt -inkey leaf.key -passout pass:p12secret -out current.p12;"
            "openssl pkcs12 -export -legacy -in leaf.crt -inkey leaf.key -passout pass:p12secret -out legacy.p12";
        const auto result = run(script, true);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }
    static std::vector<uint8_t> bytes(const std::string& name)
    {
        const std::string text = readFile(dir->path() / name);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // Static because GoogleTest makes a new fixture object for each test, while the folder must
    // outlast them all.
    static ScratchDir* dir;
};
ScratchDir* CertificateFilesTest::dir = nullptr;

TEST_F(CertificateFilesTest, InitWithFileReadsPemAndLogsOnlyAnEmptyOrMissingFile)
{
    struct Row {
        const char* file;
        bool read;
    } rows[] = {{"leaf.crt", true}, {"nonewline.crt", true}, {"empty.crt", false}, {"missing.crt", false}};
    // Read from memory through init, as the yardstick for what initWithFile makes of leaf.crt and
    // of its copy without the final newline.
    VELCertificate expected;
    ASSERT_TRUE(expected.init(readFile(dir->path() / "leaf.crt")));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // Made anew for each row, so that a message from one row is not taken for the next one's.
        LogCapture log;
        VELCertificate cert;
        EXPECT_EQ(cert.initWithFile(path(row.file)), row.read);
        if (row.read) {
            EXPECT_EQ(cert, expected);
        }
        // Checks both directions: the message must be there for the empty and the missing file,
        // and absent for the two that are read.
        EXPECT_EQ(log.contains("initWithFile: Failed to load certificate"), !row.read);
    }
}

TEST_F(CertificateFilesTest, SerialIsWhatOpensslPrints)
{
    for (const char* name : {"serial1.crt", "serial-5.crt", "serial0x7f0102030405060708090a0b0c0d0e0f10111213.crt"}) {
        SCOPED_TRACE(name);
        const auto cli = run("openssl x509 -in " + path(name) + " -noout -serial");
        ASSERT_EQ(cli.exitCode, 0);
        VELCertificate cert;
        ASSERT_TRUE(cert.initWithFile(path(name)));
        // The CLI prints "serial=" before the number and a newline after it, so the whole line is
        // compared, sign and leading zeros included.
        EXPECT_EQ("serial=" + cert.serial() + "\n", cli.output);
    }
    VELCertificate one;
    ASSERT_TRUE(one.initWithFile(path("serial1.crt")));
    // A fixed value, independent of the CLI, pins the two-digit form.
    EXPECT_EQ(one.serial(), "01");
}

TEST_F(CertificateFilesTest, IssuerIsTheSigningCertificatesSubject)
{
    VELCertificate leaf;
    ASSERT_TRUE(leaf.initWithFile(path("leaf.crt")));
    // leaf.crt is a copy of serial1.crt, signed with ca.key, so these are the fields of the CA's
    // -subj. The subject check below would show the two names being swapped.
    const std::map<std::string, std::string> expected{{"C", "NL"}, {"O", "Issuing House"}, {"CN", "Test Root"}};
    EXPECT_EQ(leaf.issuer(), expected);
    EXPECT_EQ(leaf.subject(), (std::map<std::string, std::string>{{"CN", "leaf"}}));
}

// Uses an object that was never initialized: the getters must return empty values, and each must
// log its own reason.
TEST_F(CertificateFilesTest, EmptyCertificateAnswersNothingAndSaysWhy)
{
    LogCapture log;
    VELCertificate empty;
    EXPECT_EQ(empty.serial(), "");
    EXPECT_TRUE(empty.issuer().empty());
    EXPECT_TRUE(log.contains("serial: not initialized"));
    EXPECT_TRUE(log.contains("issuer: not initialized"));
}

TEST_F(CertificateFilesTest, Pkcs12OpensInBothEncodingsWithItsPassword)
{
    VELCertificate leaf;
    ASSERT_TRUE(leaf.initWithFile(path("leaf.crt")));
    VELPrivateKey key;
    // genpkey wrote leaf.key without a cipher, so no passphrase is needed to read it.
    ASSERT_TRUE(key.initWithPem(readFile(dir->path() / "leaf.key"), "unused"));
    for (const char* name : {"current.p12", "legacy.p12"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        VELIdentity identity;
        ASSERT_TRUE(identity.initWithPkcs12(bytes(name), "p12secret"));
        EXPECT_TRUE(identity.isInitialized());
        EXPECT_EQ(identity.certificate(), leaf);
        EXPECT_TRUE(VELIdentity::checkMatch(identity.certificate(), identity.privateKey()));
        // Matches the key against the separately read PEM certificate too, not only against the
        // one from the same PKCS#12 file.
        EXPECT_TRUE(VELIdentity::checkMatch(leaf, identity.privateKey()));
        EXPECT_FALSE(log.contains("p12secret"));
    }
}

TEST_F(CertificateFilesTest, WrongPasswordIsLoggedWithoutItAndKeepsTheEarlierPair)
{
    VELIdentity identity;
    ASSERT_TRUE(identity.initWithPkcs12(bytes("current.p12"), "p12secret"));
    const VELCertificate before = identity.certificate();
    const VELIdentity copy = identity;

    // Starts after the successful open, so that it sees only what the failing one logs.
    LogCapture log;
    EXPECT_FALSE(identity.initWithPkcs12(bytes("legacy.p12"), "wrong-guess"));
    // Only the text up to "0x" is compared, which leaves the error number open.
    EXPECT_TRUE(log.contains("parseKeyAndCert: Failed to parse PKCS12. err: 0x"));
    EXPECT_FALSE(log.contains("wrong-guess"));
    // The failed call drops the PKCS#12 but keeps the certificate and key, so pkcs12() is false
    // while both parts are still there.
    EXPECT_FALSE(identity.pkcs12());
    EXPECT_EQ(identity.certificate(), before);
    EXPECT_TRUE(identity.privateKey().isInitialized());
    // A copy made before keeps its own PKCS#12.
    EXPECT_TRUE(copy.isInitialized());
}

TEST_F(CertificateFilesTest, DataThatIsNotPkcs12FailsSilently)
{
    // No bytes, PEM text and 64 equal bytes: unlike a wrong password, none of them may log a line.
    for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{}, bytes("leaf.crt"), std::vector<uint8_t>(64, 0x30)}) {
        LogCapture log;
        VELIdentity identity;
        EXPECT_FALSE(identity.initWithPkcs12(data, "p12secret"));
        EXPECT_FALSE(identity.pkcs12());
        EXPECT_TRUE(log.lines.empty());
    }
}

} // namespace
