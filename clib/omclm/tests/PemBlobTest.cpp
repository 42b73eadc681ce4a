// PEM texts: traditional private keys written by openssl (clear and
// encrypted; a key is taken only from a whole block that it fills exactly),
// public keys as "ssh-rsa" lines and PUBLIC KEY armour.
#include "clib/omclm/tests/KeyBlobTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

class PemBlobs : public ModuleTest {
protected:
    const OpensslKeys& keys = opensslKeys();
    testsupport::TempDir dir;

    std::string text(const std::vector<std::string>& argv, const std::string& outFile)
    {
        const testsupport::RunResult run = testsupport::run(argv);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return testsupport::readFile(outFile);
    }
    int decrypt(const std::string& pem, const std::string& passphrase, HandedOut& out, int* algorithm,
                OmclmKeyProtection* protection = nullptr)
    {
        return PEM_DecryptPrivateKey(reinterpret_cast<const unsigned char*>(pem.data()),
                                     static_cast<unsigned>(pem.size()), &out.data, &out.length, algorithm,
                                     reinterpret_cast<const unsigned char*>(passphrase.data()),
                                     static_cast<unsigned>(passphrase.size()), 1, 0, nullptr, 0, protection, nullptr);
    }
};

int importText(void* keyStruct, int algorithm, int isPrivate, const std::string& text)
{
    return clmImportBlob(keyStruct, algorithm, isPrivate, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<unsigned>(text.size()), nullptr, nullptr, nullptr);
}

TEST_F(PemBlobs, OpensslsEncryptedKeysDecryptAndImport)
{
    struct Case {
        const char* name;
        bool dsa;
        const char* cipherOption;
        uint32_t cipher, keyLength;
    };
    const Case cases[] = {
        {"RSA, AES-256", false, "-aes256", OMCLM_CIPHER_AES, 32},
        {"RSA, 3DES", false, "-des3", OMCLM_CIPHER_3DES, 24},
        {"DSA, AES-128", true, "-aes128", OMCLM_CIPHER_AES, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("enc.pem");
        const std::string pem = text({"openssl", c.dsa ? "dsa" : "rsa", "-in", c.dsa ? keys.dsaPem : keys.rsaPem,
                                      "-traditional", c.cipherOption, "-passout", "pass:right words", "-out", file},
                                     file);
        ASSERT_NE(pem.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
        HandedOut out;
        int algorithm = -2;
        OmclmKeyProtection protection{};
        ASSERT_EQ(decrypt(pem, "right words", out, &algorithm, &protection), 0);
        EXPECT_EQ(algorithm, c.dsa ? OMCLM_PK_DSA : OMCLM_PK_RSA);
        EXPECT_EQ(out.length, pem.size());
        EXPECT_EQ(protection.cipher, c.cipher);
        EXPECT_EQ(protection.keyLength, c.keyLength);
        EXPECT_EQ(protection.kdfHash, static_cast<uint32_t>(OMCLM_HASH_MD5));
        EXPECT_EQ(protection.saltLength, 8u);
        omclm_free(protection.salt);
        const std::string decrypted(out.data, out.data + out.length);
        if (c.dsa) {
            DsaStruct key(OMCLM_KEYDATA_DSA_PRIVATE);
            ASSERT_EQ(importText(key.get(), OMCLM_PK_DSA, 1, decrypted), 0);
            EXPECT_EQ(bytesOf(key.privateKey()->x), keys.dsa.x);
            EXPECT_EQ(bytesOf(key.privateKey()->y), keys.dsa.y);
        } else {
            RsaPrivateStruct key;
            ASSERT_EQ(importText(key.get(), OMCLM_PK_RSA, 1, decrypted), 0);
            EXPECT_EQ(describe(numbersOf(key.get())), describe(keys.rsa));
        }
    }
}

// An AES-256 text with a fixed IV, built by python with hashlib and cryptography.
std::string fixedIvText(const std::string& derFile, const std::string& passphrase)
{
    const char* script = R"(
import base64, hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
der = open(sys.argv[1], 'rb').read(); pw = sys.argv[2].encode()
iv = bytes.fromhex('000102030405060708090a0b0c0d0e0f')
key = b''; d = b''
while len(key) < 32:
    d = hashlib.md5(d + pw + iv[:8]).digest(); key += d
pad = 16 - len(der) % 16
enc = Cipher(algorithms.AES(key[:32]), modes.CBC(iv)).encryptor()
body = base64.b64encode(enc.update(der + bytes([pad]) * pad) + enc.finalize()).decode()
lines = [body[i:i+64] for i in range(0, len(body), 64)]
print('-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,' + iv.hex().upper() + '\n')
print('\n'.join(lines)); print('-----END RSA PRIVATE KEY-----')
)";
    const testsupport::RunResult run = testsupport::run({"/usr/bin/python3", "-c", script, derFile, passphrase});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

TEST_F(PemBlobs, WrongPassphrasesAndUnknownCiphersAreRefused)
{
    // Fixed bytes as well as a fixed IV: with the key of this run, a wrong
    // passphrase would leave valid padding by chance about once in 256 runs.
    const Bytes der = {0x30, 0x1c, 0x02, 0x01, 0x00, 0x02, 0x05, 0x00, 0xc5, 0x4d, 0x1f, 0x37, 0x02, 0x03, 0x01,
                       0x00, 0x01, 0x02, 0x04, 0x1b, 0x6e, 0x3a, 0x91, 0x02, 0x02, 0x00, 0xe3, 0x02, 0x01, 0x07};
    writeBytes(dir, "key.der", der);
    const std::string pem = fixedIvText(dir.file("key.der"), "right words");
    HandedOut right;
    int algorithm = -2;
    ASSERT_EQ(decrypt(pem, "right words", right, &algorithm), 0);
    // The first line, its line break, then the DER bytes.
    const std::string firstLine = "-----BEGIN RSA PRIVATE KEY-----\n";
    EXPECT_EQ(std::string(right.data, right.data + firstLine.size()), firstLine);
    EXPECT_EQ(Bytes(right.data + firstLine.size(), right.data + firstLine.size() + der.size()), der);

    std::string ctr = pem;
    ctr.replace(ctr.find("AES-256-CBC"), 11, "AES-128-CTR");
    struct Case {
        const char* name;
        std::string text, passphrase;
        int expected;
    };
    const Case cases[] = {
        {"wrong passphrase", pem, "wrong words", 1034},
        {"another wrong passphrase", pem, "right word", 1034},
        {"AES-128-CTR", ctr, "right words", 1004},
        {"no DEK-Info", std::string(pem).replace(pem.find("DEK-Info"), 3, "XXX"), "right words", 1024},
    };
    for (const Case& c : cases) {
        HandedOut out;
        EXPECT_EQ(decrypt(c.text, c.passphrase, out, &algorithm), c.expected) << c.name;
        EXPECT_EQ(out.data, nullptr) << c.name;
    }
    EXPECT_EQ(PEM_EncryptPrivateKey(nullptr, 0, nullptr, nullptr, 0, nullptr), 1003);
    EXPECT_EQ(PEM_ExportBlob(nullptr, OMCLM_PK_RSA, 1, nullptr, nullptr, nullptr, 0, 0, 0), 1003);
}

TEST_F(PemBlobs, ClearPrivateKeysImport)
{
    const std::string file = dir.file("clear.pem");
    const std::string pem = text({"openssl", "rsa", "-in", keys.rsaPem, "-traditional", "-out", file}, file);
    HandedOut out;
    int algorithm = -2;
    ASSERT_EQ(decrypt(pem, "", out, &algorithm), 0);
    EXPECT_EQ(algorithm, OMCLM_PK_RSA);
    const std::string decrypted(out.data, out.data + out.length);
    RsaPrivateStruct key;
    ASSERT_EQ(PEM_ImportBlob(key.get(), OMCLM_PK_RSA, 1, out.data, out.length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(describe(numbersOf(key.get())), describe(keys.rsa));

    // A DSA marker before the RSA one, and a version-1 RSAPrivateKey.
    RsaPrivateStruct refused;
    EXPECT_EQ(importText(refused.get(), OMCLM_PK_RSA, 1, "-----BEGIN DSA PRIVATE KEY-----\n" + decrypted), 1003);
    std::string version1 = decrypted;
    const size_t der = version1.find('\n') + 1;
    const size_t versionAt = der + (static_cast<uint8_t>(version1[der + 1]) & 0x80 ? 2 + (version1[der + 1] & 0x7F) : 2);
    ASSERT_EQ(version1.substr(versionAt, 3), std::string("\x02\x01\x00", 3));
    version1[versionAt + 2] = 1;
    EXPECT_EQ(importText(refused.get(), OMCLM_PK_RSA, 1, version1), 1003);
}

TEST_F(PemBlobs, AClearKeyIsTakenOnlyFromAWholeBlockItFillsExactly)
{
    const std::string file = dir.file("clear.pem");
    const std::string pem = text({"openssl", "rsa", "-in", keys.rsaPem, "-traditional", "-out", file}, file);
    const std::string endLine = "-----END RSA PRIVATE KEY-----\n";
    ASSERT_EQ(pem.substr(pem.size() - endLine.size()), endLine);
    const size_t bodyAt = pem.find('\n') + 1;
    const std::string body = pem.substr(bodyAt, pem.size() - endLine.size() - bodyAt);
    const size_t secondLine = body.find('\n') + 1;
    // Base64 of the key followed by four more bytes inside its block.
    const Bytes der = runForFile({"openssl", "rsa", "-in", keys.rsaPem, "-traditional", "-outform", "DER", "-out",
                                  dir.file("key.der")},
                                 dir.file("key.der"));
    Bytes longer = der;
    longer.insert(longer.end(), {0x02, 0x02, 0x00, 0x80});
    writeBytes(dir, "longer.der", longer);
    const testsupport::RunResult encoded = testsupport::run({"openssl", "base64", "-in", dir.file("longer.der")});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"cut after a body line", pem.substr(0, bodyAt + secondLine)},
        {"cut inside the end line", pem.substr(0, pem.size() - 10)},
        {"a body line lost", pem.substr(0, bodyAt) + body.substr(secondLine) + endLine},
        {"the end line of another key", pem.substr(0, pem.size() - endLine.size()) + "-----END DSA PRIVATE KEY-----\n"},
        {"more bytes after the key", pem.substr(0, bodyAt) + encoded.out + endLine},
        {"no body", pem.substr(0, bodyAt) + endLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandedOut out;
        int algorithm = -2;
        EXPECT_EQ(decrypt(c.text, "", out, &algorithm), OMCLM_ERR_DECODING);
        EXPECT_EQ(out.data, nullptr);
    }
    // The line break after the end line is no part of the block.
    HandedOut out;
    int algorithm = -2;
    EXPECT_EQ(decrypt(pem.substr(0, pem.size() - 1), "", out, &algorithm), 0);
}

TEST_F(PemBlobs, PublicKeysAreIdentifiedAndImported)
{
    const std::string pubFile = dir.file("pub.pem");
    const std::string armour = text({"openssl", "pkey", "-in", keys.rsaPem, "-pubout", "-out", pubFile}, pubFile);
    const std::string id = dir.file("id_rsa");
    ASSERT_TRUE(testsupport::writeFile(id, testsupport::readFile(keys.rsaPem)));
    ASSERT_EQ(chmod(id.c_str(), 0600), 0);
    const testsupport::RunResult line = testsupport::run({"ssh-keygen", "-y", "-f", id});
    ASSERT_EQ(line.exitCode, 0) << line.err;

    struct Case {
        const char* name;
        std::string text;
        int algorithm;
    };
    const Case cases[] = {
        {"ssh-rsa line", line.out, OMCLM_PK_RSA},
        {"ssh-rsa without a valid body (not decoded)", "ssh-rsa !!!!", OMCLM_PK_RSA},
        {"PUBLIC KEY armour", armour, OMCLM_PK_RSA},
        {"armour after another line", "a comment\n" + armour, -1},
        {"no armour", "-----BEGIN SOMETHING-----\nAAAA\n", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PEM_IdentifyPublicKey(reinterpret_cast<const unsigned char*>(c.text.data()),
                                        static_cast<unsigned>(c.text.size())),
                  c.algorithm)
            << c.name;
    }
    for (const std::string& text : {line.out, armour}) {
        RsaPublicStruct key;
        ASSERT_EQ(importText(key.get(), OMCLM_PK_RSA, 0, text), 0) << text;
        EXPECT_EQ(bytesOf(key.get()->n), keys.rsa.n);
        EXPECT_EQ(bytesOf(key.get()->e), keys.rsa.e);
    }
}

} // namespace
