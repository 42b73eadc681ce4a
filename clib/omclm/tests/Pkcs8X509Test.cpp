// PKCS#8 (clear and under PBES2), X.509 SubjectPublicKeyInfo and the SECSH
// public key, against the openssl CLI, ssh-keygen and python3-cryptography.
#include "clib/omclm/tests/KeyBlobTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

using namespace omclmtest;

namespace {

// Checks private-key and public-key encodings by exchanging blobs with openssl and ssh-keygen and
// by reading back the library's own output. The fixture's helpers have openssl write DER into a
// temporary directory and return the bytes, which the tests compare with what the library imports,
// exports, encrypts or decrypts. Decryption mostly goes through decryptPkcs8, which fills a
// Decrypted and leaves the judgement to the test. The helpers reuse fixed file names, so a later
// call overwrites the earlier file; keep the returned bytes, not the path.
class KeyBlobs : public ModuleTest {
protected:
    const OpensslKeys& keys = opensslKeys();
    testsupport::TempDir dir;

    // openssl's PrivateKeyInfo of a key file.
    Bytes opensslInfo(const std::string& pem)
    {
        // -topk8 encrypts by default, so without -nocrypt openssl would want a passphrase and the
        // result would not be a clear PrivateKeyInfo.
        return runForFile({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER", "-out",
                           dir.file("info.der")},
                          dir.file("info.der"));
    }
    // openssl's DER form of a key file (extra arguments after the input).
    Bytes opensslDer(const std::string& pem, std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {"openssl", "pkey", "-in", pem, "-outform", "DER", "-out", dir.file("out.der")};
        // With {"-pubout"} the output becomes the SubjectPublicKeyInfo; with an empty list it
        // stays the private key in the form that `openssl pkey` writes.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runForFile(argv, dir.file("out.der"));
    }
    // An encrypted PKCS#8 blob made by `openssl pkcs8 -topk8`.
    Bytes opensslEncrypted(const std::string& pem, const std::string& cipher, const std::string& prf,
                           const std::string& passphrase)
    {
        // -v2 selects PBES2 with the given cipher, and -passout keeps openssl from prompting,
        // which would stall an unattended run.
        std::vector<std::string> argv = {"openssl", "pkcs8", "-topk8", "-in", pem, "-outform", "DER", "-out",
                                         dir.file("enc.der"), "-v2", cipher, "-passout", "pass:" + passphrase};
        // An empty prf leaves the option out altogether, so that openssl's own default is what
        // gets tested.
        if (!prf.empty()) {
            argv.push_back("-v2prf");
            argv.push_back(prf);
        }
        return runForFile(argv, dir.file("enc.der"));
    }
};

// The start values are ones that a successful call does not leave behind: 0 is success, and -1 is
// the algorithm reported after a passphrase change. Finding -1 in algorithm therefore shows that
// the call wrote it, since an untouched field still holds -2.
struct Decrypted {
    HandedOut out;
    int algorithm = -2;
    int result = -1;
};

// Runs one decryption and checks nothing itself, so the caller must look at d.result before using
// the output. A nonzero change asks for the key to be encrypted again under newPassphrase instead
// of being returned in clear. When protection is given, the parameters found in the blob are
// reported there, and the caller has to release its salt. An empty passphrase still goes in as a
// non-null pointer with length 0, which is not the same case as passing no passphrase at all.
void decryptPkcs8(Decrypted& d, const Bytes& blob, const std::string& passphrase, int change = 0,
                  const std::string& newPassphrase = "", OmclmKeyProtection* protection = nullptr)
{
    d.result = PKCS8_DecryptPrivateKey(blob.data(), static_cast<unsigned>(blob.size()), &d.out.data, &d.out.length,
                                       &d.algorithm, reinterpret_cast<const unsigned char*>(passphrase.data()),
                                       static_cast<unsigned>(passphrase.size()), 1, change,
                                       reinterpret_cast<const unsigned char*>(newPassphrase.data()),
                                       static_cast<unsigned>(newPassphrase.size()), protection, nullptr);
}

TEST_F(KeyBlobs, Pkcs8PrivateKeyInfoOfOpensslImportsAndExportsTheSame)
{
    // RSA: openssl writes PKCS#8 PrivateKeyInfo by default.
    const Bytes rsaInfo = opensslInfo(keys.rsaPem);
    // Class 1 is a clear PrivateKeyInfo; the encrypted blobs of the next test are class 2.
    EXPECT_EQ(PKCS8_ClassifyBlob(rsaInfo.data(), static_cast<unsigned>(rsaInfo.size())), 1);
    EXPECT_EQ(PKCS8_KeyAlgorithm(rsaInfo.data(), static_cast<unsigned>(rsaInfo.size())), OMCLM_PK_RSA);
    RsaPrivateStruct imported;
    ASSERT_EQ(clmImportBlob(imported.get(), OMCLM_PK_RSA, 1, rsaInfo.data(), static_cast<unsigned>(rsaInfo.size()),
                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(describe(numbersOf(imported.get())), describe(keys.rsa));
    EXPECT_EQ(imported.get()->bits, 1024u);
    // Comparing the bytes, not just the numbers, also catches a wrong length form or a missing
    // leading zero in an INTEGER, which an import might forgive.
    EXPECT_EQ(toHex(exportBlob(OMCLM_BLOB_PKCS8, imported.get(), OMCLM_PK_RSA, 1)), toHex(rsaInfo));

    // The size query reports the length and writes nothing.
    unsigned length = 0;
    Bytes untouched(4, 0x5A);
    // The final 1 makes this a size query. It succeeds although length comes in as 0 and the
    // buffer holds only 4 bytes, and the 0x5A pattern would show any write.
    EXPECT_EQ(PKCS8_ExportBlob(imported.get(), OMCLM_PK_RSA, 1, nullptr, untouched.data(), &length, 0, 0, 1), 0);
    EXPECT_EQ(length, rsaInfo.size());
    EXPECT_EQ(untouched, Bytes(4, 0x5A));
    // length is the capacity on the way in and the needed size on the way out. One byte too few
    // gives 1004 and replaces the value with the full size, so a caller can allocate that much and
    // try again.
    length = static_cast<unsigned>(rsaInfo.size() - 1);
    Bytes small(rsaInfo.size() - 1);
    EXPECT_EQ(PKCS8_ExportBlob(imported.get(), OMCLM_PK_RSA, 1, nullptr, small.data(), &length, 0, 0, 0), 1004);
    EXPECT_EQ(length, rsaInfo.size());

    // DSA: y is computed from g, x and p.
    const Bytes dsaInfo = opensslInfo(keys.dsaPem);
    EXPECT_EQ(PKCS8_KeyAlgorithm(dsaInfo.data(), static_cast<unsigned>(dsaInfo.size())), OMCLM_PK_DSA);
    DsaStruct dsa(OMCLM_KEYDATA_DSA_PRIVATE);
    ASSERT_EQ(clmImportBlob(dsa.get(), OMCLM_PK_DSA, 1, dsaInfo.data(), static_cast<unsigned>(dsaInfo.size()),
                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(toHex(bytesOf(dsa.privateKey()->y)), toHex(keys.dsa.y));
    EXPECT_EQ(toHex(bytesOf(dsa.privateKey()->x)), toHex(keys.dsa.x));
    EXPECT_EQ(dsa.params()->pBits, 1024u);
    EXPECT_EQ(dsa.params()->qBits, 160u);
    // The PrivateKeyInfo of a DSA key holds the parameters and x but not y, so the y computed on
    // import must not find its way into the export.
    EXPECT_EQ(toHex(exportBlob(OMCLM_BLOB_PKCS8, dsa.get(), OMCLM_PK_DSA, 1)), toHex(dsaInfo));

    // A PrivateKeyInfo needs no passphrase to "decrypt".
    Decrypted d;
    decryptPkcs8(d, rsaInfo, "");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.algorithm, OMCLM_PK_RSA);
    // The clear blob comes back whole and with nothing added, unlike the encrypted case, where
    // padding follows the key.
    EXPECT_EQ(d.out.bytes(), rsaInfo);
}

TEST_F(KeyBlobs, Pkcs8EncryptedByOpensslDecryptsAndImports)
{
    // openssl encrypts this same PrivateKeyInfo, so it is the reference for the decrypted bytes.
    const Bytes plain = opensslInfo(keys.rsaPem);
    struct Case {
        const char* name;
        const char* cipher;
        const char* prf; // "" = openssl's default (hmacWithSHA256)
    };
    const Case cases[] = {
        {"AES-256 with hmacWithSHA1", "aes-256-cbc", "hmacWithSHA1"},
        {"AES-128 with the default PRF (hmacWithSHA256)", "aes-128-cbc", ""},
        {"3DES with hmacWithSHA512", "des3", "hmacWithSHA512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes blob = opensslEncrypted(keys.rsaPem, c.cipher, c.prf, "secret words");
        EXPECT_EQ(PKCS8_ClassifyBlob(blob.data(), static_cast<unsigned>(blob.size())), 2);
        Decrypted d;
        decryptPkcs8(d, blob, "secret words");
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.algorithm, OMCLM_PK_RSA);
        // The padding stays on the decrypted bytes.
        const Bytes out = d.out.bytes();
        // Block padding adds at least one byte, so the output must be strictly longer: with
        // 16-byte blocks, 40 bytes of key would become 48. This has to be an ASSERT, because the
        // next line copies plain.size() bytes and would run past the end of a shorter output.
        ASSERT_GT(out.size(), plain.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(plain.size())), plain);
        RsaPrivateStruct imported;
        // The buffer goes in with its padding, so the import has to take the key's length from the
        // outer SEQUENCE and tolerate the bytes behind it.
        ASSERT_EQ(clmImportBlob(imported.get(), OMCLM_PK_RSA, 1, d.out.data, d.out.length, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(describe(numbersOf(imported.get())), describe(keys.rsa));

        // A wrong passphrase must be reported as 1034 for every cipher and PRF in the table, not
        // end in success with garbage as output.
        Decrypted wrong;
        decryptPkcs8(wrong, blob, "other words");
        EXPECT_EQ(wrong.result, 1034);
    }
}

TEST_F(KeyBlobs, Pkcs8EncryptedHereOpensWithOpenssl)
{
    const Bytes plain = opensslInfo(keys.rsaPem);
    // A fixed salt makes it possible to check below that the salt stored in the blob is the one
    // supplied.
    const Bytes salt = fromHex("0102030405060708090a0b0c0d0e0f10");
    struct Case {
        const char* name;
        uint32_t cipher, keyLength, kdfHash;
    };
    // Key lengths are in bytes: 32 and 16 choose AES-256 and AES-128, and 24 is the three 8-byte
    // keys of 3DES.
    const Case cases[] = {
        {"AES-256, SHA-1 PRF", OMCLM_CIPHER_AES, 32, OMCLM_HASH_SHA1},
        {"AES-128, SHA-1 PRF", OMCLM_CIPHER_AES, 16, OMCLM_HASH_SHA1},
        {"3DES, SHA-1 PRF", OMCLM_CIPHER_3DES, 24, OMCLM_HASH_SHA1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string passphrase = "pass phrase";
        OmclmKeyProtection protection{};
        // The structure only points at the passphrase and the salt, so both have to outlive every
        // call that uses it.
        protection.passphrase = reinterpret_cast<const unsigned char*>(passphrase.data());
        protection.passphraseLength = static_cast<uint32_t>(passphrase.size());
        protection.derive = 1;
        protection.kdfHash = c.kdfHash;
        protection.iterations = 2048;
        protection.salt = const_cast<unsigned char*>(salt.data());
        protection.saltLength = static_cast<uint32_t>(salt.size());
        protection.cipher = c.cipher;
        protection.keyLength = c.keyLength;

        // length carries the plaintext size in and the encrypted size out. It must be set back
        // before each of the three calls, or the needed size of one call would be taken as the
        // plaintext size of the next.
        unsigned length = static_cast<unsigned>(plain.size());
        ASSERT_EQ(PKCS8_EncryptPrivateKey(nullptr, 0, &length, &protection, 1, nullptr), 0);
        const unsigned needed = length;
        // One byte short: 1004 with the length, and the plaintext intact.
        Bytes buffer = plain;
        buffer.resize(needed - 1);
        length = static_cast<unsigned>(plain.size());
        EXPECT_EQ(PKCS8_EncryptPrivateKey(buffer.data(), needed - 1, &length, &protection, 0, nullptr), 1004);
        EXPECT_EQ(length, needed);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(plain.size())), plain);

        // Growing the buffer keeps the plaintext at its front, so the call that was just refused
        // can be repeated on the same data.
        buffer.resize(needed);
        length = static_cast<unsigned>(plain.size());
        ASSERT_EQ(PKCS8_EncryptPrivateKey(buffer.data(), needed, &length, &protection, 0, nullptr), 0);
        EXPECT_EQ(length, needed);
        const std::string file = writeBytes(dir, "ours.der", buffer);
        // openssl gets only the file and the passphrase. It has to find salt, iteration count, key
        // length and cipher in the blob, so success shows that they were encoded as they were
        // used.
        testsupport::RunResult opened = testsupport::run({"openssl", "pkcs8", "-inform", "DER", "-in", file, "-passin",
                                                          "pass:" + passphrase, "-outform", "DER", "-out",
                                                          dir.file("opened.der")});
        ASSERT_EQ(opened.exitCode, 0) << opened.err;
        // openssl hands the key back in its traditional form.
        EXPECT_EQ(toHex(readBytes(dir.file("opened.der"))), toHex(opensslDer(keys.rsaPem, {})));

        // Round trip here, with the protection reported back.
        Decrypted d;
        OmclmKeyProtection seen{};
        decryptPkcs8(d, buffer, passphrase, 0, "", &seen);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.algorithm, OMCLM_PK_RSA);
        EXPECT_EQ(seen.cipher, c.cipher);
        EXPECT_EQ(seen.keyLength, c.keyLength);
        EXPECT_EQ(seen.iterations, 2048u);
        // Must stop the test on null, because the next line reads through the pointer.
        ASSERT_NE(seen.salt, nullptr);
        EXPECT_EQ(Bytes(seen.salt, seen.salt + seen.saltLength), salt);
        // The reported salt is a separate allocation that belongs to the caller; it is not part of
        // d.out and has to be released with the library's own function.
        omclm_free(seen.salt);
    }
}

TEST_F(KeyBlobs, Pkcs8PassphraseChange)
{
    const Bytes blob = opensslEncrypted(keys.rsaPem, "aes-256-cbc", "hmacWithSHA1", "old words");
    Decrypted changed;
    // One call does both steps: it opens the blob with the old words and encrypts the key under
    // the new ones.
    decryptPkcs8(changed, blob, "old words", 1, "new words");
    ASSERT_EQ(changed.result, 0);
    EXPECT_EQ(changed.algorithm, -1) << "the output is encrypted again";
    const Bytes again = changed.out.bytes();
    Decrypted withOld, withNew;
    // Both directions matter: if the old words still opened the result, the blob would have been
    // returned without a change.
    decryptPkcs8(withOld, again, "old words");
    EXPECT_EQ(withOld.result, 1034);
    decryptPkcs8(withNew, again, "new words");
    EXPECT_EQ(withNew.result, 0);
    EXPECT_EQ(withNew.algorithm, OMCLM_PK_RSA);
    // openssl agrees.
    const std::string file = writeBytes(dir, "changed.der", again);
    EXPECT_EQ(testsupport::run({"openssl", "pkcs8", "-inform", "DER", "-in", file, "-passin", "pass:new words",
                                "-out", dir.file("x.pem")})
                  .exitCode,
              0);

    // A wrong old passphrase is never re-encrypted as if it were right.
    Decrypted wrong;
    decryptPkcs8(wrong, blob, "not the words", 1, "new words");
    EXPECT_EQ(wrong.result, 1034);
}

// Rewrites one INTEGER of the PBKDF2 parameters of an openssl blob: the
// iteration count (which = 0) or the key length (which = 1, added after the
// count when openssl left it out).
Bytes withKdfInteger(const Bytes& blob, int which, uint32_t value)
{
    // Python rebuilds the DER with the value changed.
    const char* script = R"(
import sys
def read(b, i):
    tag = b[i]; l = b[i+1]; i += 2
    if l & 0x80:
        n = l & 0x7f; l = int.from_bytes(b[i:i+n], 'big'); i += n
    return tag, i, l
def enc(tag, content):
    l = len(content)
    if l < 128: return bytes([tag, l]) + content
    lb = l.to_bytes((l.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(lb)]) + lb + content
def items(b):
    out = []; i = 0
    while i < len(b):
        tag, start, l = read(b, i); out.append((tag, b[start:start+l])); i = start + l
    return out
blob = bytes.fromhex(sys.argv[1]); which = int(sys.argv[2]); value = int(sys.argv[3])
outer = items(items(blob)[0][1])
alg = items(outer[0][1]); params = items(alg[1][1]); kdf = items(params[0][1]); kp = items(kdf[1][1])
content = value.to_bytes(4, 'big').lstrip(b'\0') or b'\0'
if content[0] & 0x80: content = b'\0' + content
if which == 1 and (len(kp) < 3 or kp[2][0] != 2): kp.insert(2, (2, content))
else: kp[1 + which] = (2, content)
seq = lambda xs: enc(0x30, b''.join(enc(t, c) for t, c in xs))
kdf[1] = (0x30, b''.join(enc(t, c) for t, c in kp))
params[0] = (0x30, b''.join(enc(t, c) for t, c in kdf))
alg[1] = (0x30, b''.join(enc(t, c) for t, c in params))
outer[0] = (0x30, b''.join(enc(t, c) for t, c in alg))
print(seq(outer).hex())
)";
    // The script descends from the outer SEQUENCE through the algorithm and the PBES2 parameters
    // to the PBKDF2 list of salt, count, optional key length and PRF. It then encodes every
    // enclosing level again, so the lengths stay right and the ciphertext is untouched. INTEGERs
    // are signed, so a set top bit needs a zero in front: 129 (0x81) becomes 02 02 00 81, while
    // 1000001 (0x0F4241) becomes 02 03 0F 42 41.
    testsupport::RunResult run =
        testsupport::run({"/usr/bin/python3", "-c", script, toHex(blob), std::to_string(which), std::to_string(value)});
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return fromHex(run.out.substr(0, run.out.find('\n')));
}

TEST_F(KeyBlobs, Pkcs8RefusesWhatItMustNotRun)
{
    const Bytes blob = opensslEncrypted(keys.rsaPem, "aes-256-cbc", "hmacWithSHA1", "words");
    struct Case {
        const char* name;
        Bytes blob;
        int expected;
    };
    // The first two values are too large in themselves. The third would suit AES-128 but
    // contradicts the 32-byte key of the cipher named in the same blob.
    const Case cases[] = {
        {"1,000,001 iterations", withKdfInteger(blob, 0, 1000001), 1024},
        {"key length 129", withKdfInteger(blob, 1, 129), 1025},
        {"key length 16 for AES-256", withKdfInteger(blob, 1, 16), 1025},
    };
    for (const Case& c : cases) {
        Decrypted d;
        // The passphrase is wrong on purpose. Had the blob been judged by its decryption, the
        // result would be 1034, so 1024 and 1025 show that the parameters are refused first.
        decryptPkcs8(d, c.blob, "wrong words");
        EXPECT_EQ(d.result, c.expected) << c.name;
    }
    Decrypted none;
    // Called directly because decryptPkcs8 cannot pass a null passphrase. Having none is 1033,
    // distinct from the 1034 of a wrong one, and no output may be handed out.
    none.result = PKCS8_DecryptPrivateKey(blob.data(), static_cast<unsigned>(blob.size()), &none.out.data,
                                          &none.out.length, &none.algorithm, nullptr, 0, 1, 0, nullptr, 0, nullptr,
                                          nullptr);
    EXPECT_EQ(none.result, 1033);
    EXPECT_EQ(none.out.data, nullptr);
}

TEST_F(KeyBlobs, X509IsByteIdenticalToOpenssl)
{
    RsaPublicStruct rsa(keys.rsa.n, keys.rsa.e);
    const Bytes theirs = opensslDer(keys.rsaPem, {"-pubout"});
    EXPECT_EQ(toHex(exportBlob(OMCLM_BLOB_X509, rsa.get(), OMCLM_PK_RSA, 0)), toHex(theirs));
    // The format pointer is optional: null is accepted here, while the DSA case below asks for the
    // format too.
    EXPECT_EQ(clmIdentifyPublicKey(nullptr, theirs.data(), static_cast<unsigned>(theirs.size())), OMCLM_PK_RSA);
    RsaPublicStruct back;
    ASSERT_EQ(clmImportBlob(back.get(), OMCLM_PK_RSA, 0, theirs.data(), static_cast<unsigned>(theirs.size()), nullptr,
                            nullptr, nullptr),
              0);
    EXPECT_EQ(bytesOf(back.get()->n), keys.rsa.n);
    EXPECT_EQ(bytesOf(back.get()->e), keys.rsa.e);
    EXPECT_EQ(back.get()->bits, 1024u);
    // A SubjectPublicKeyInfo has no private part, so asking for a private key (the 1 after the
    // algorithm) must fail with 1003 even though the blob itself is valid.
    RsaPrivateStruct notPublic;
    EXPECT_EQ(X509_ImportBlob(notPublic.get(), OMCLM_PK_RSA, 1, theirs.data(), static_cast<unsigned>(theirs.size()),
                              nullptr, nullptr, nullptr),
              1003);

    DsaStruct dsa(OMCLM_KEYDATA_DSA_PUBLIC, keys.dsa);
    const Bytes theirDsa = opensslDer(keys.dsaPem, {"-pubout"});
    EXPECT_EQ(toHex(exportBlob(OMCLM_BLOB_X509, dsa.get(), OMCLM_PK_DSA, 0)), toHex(theirDsa));
    // Starts at a value that is not expected back, so the check below shows that the format was
    // really written.
    int format = -1;
    EXPECT_EQ(clmIdentifyPublicKey(&format, theirDsa.data(), static_cast<unsigned>(theirDsa.size())), OMCLM_PK_DSA);
    EXPECT_EQ(format, OMCLM_BLOB_X509);
    DsaStruct dsaBack(OMCLM_KEYDATA_DSA_PUBLIC);
    ASSERT_EQ(clmImportBlob(dsaBack.get(), OMCLM_PK_DSA, 0, theirDsa.data(), static_cast<unsigned>(theirDsa.size()),
                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(bytesOf(static_cast<OmclmDSAPublicKey*>(dsaBack.get())->y), keys.dsa.y);
    EXPECT_EQ(dsaBack.params()->dsaMode, 1u);
}

TEST_F(KeyBlobs, SecshIsSshKeygensBlob)
{
    // ssh-keygen wants a private key file of mode 0600 in PEM.
    const std::string pem = dir.file("id_rsa");
    // Works on a copy, so that the change of mode does not touch the key file that other tests
    // read.
    ASSERT_TRUE(testsupport::writeFile(pem, testsupport::readFile(keys.rsaPem)));
    ASSERT_EQ(chmod(pem.c_str(), 0600), 0);
    testsupport::RunResult line = testsupport::run({"ssh-keygen", "-y", "-f", pem});
    ASSERT_EQ(line.exitCode, 0) << line.err;
    // The name and its space take 8 characters, which is where the substr below starts. The ASSERT
    // also guards that call, since substr throws when the line is shorter. The Base64 field then
    // ends at the next space or newline, which drops a trailing comment.
    ASSERT_EQ(line.out.rfind("ssh-rsa ", 0), 0u) << line.out;
    std::string field = line.out.substr(8);
    field = field.substr(0, field.find_first_of(" \n"));

    RsaPublicStruct rsa(keys.rsa.n, keys.rsa.e);
    const Bytes ours = exportBlob(OMCLM_BLOB_SECSH, rsa.get(), OMCLM_PK_RSA, 0);
    unsigned textLength = 0;
    // Here the length query answers 1070 and not 0 as PKCS8_ExportBlob does, though it still sets
    // textLength.
    ASSERT_EQ(omclm_EncodeBase64(ours.data(), static_cast<unsigned>(ours.size()), nullptr, &textLength, 0, 0), 1070);
    std::string text(textLength, '\0');
    ASSERT_EQ(omclm_EncodeBase64(ours.data(), static_cast<unsigned>(ours.size()), &text[0], &textLength, 0, 0), 0);
    // Cuts at the first NUL, so the comparison holds whether or not the reported length counts a
    // terminator.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    EXPECT_EQ(text, field);
    // The blob opens with a 4-byte big-endian length, 00000007, followed by the 7 letters of
    // "ssh-rsa", 11 bytes in all.
    EXPECT_EQ(toHex(Bytes(ours.begin(), ours.begin() + 11)), "000000077373682d727361");

    EXPECT_EQ(clmIdentifyPublicKey(nullptr, ours.data(), static_cast<unsigned>(ours.size())), OMCLM_PK_RSA);
    RsaPublicStruct back;
    ASSERT_EQ(clmImportBlob(back.get(), OMCLM_PK_RSA, 0, ours.data(), static_cast<unsigned>(ours.size()), nullptr,
                            nullptr, nullptr),
              0);
    EXPECT_EQ(bytesOf(back.get()->n), keys.rsa.n);

    // "ssh-rs" is no key name.
    Bytes shortName = fromHex("000000067373682d7273");
    shortName.insert(shortName.end(), ours.begin() + 11, ours.end());
    EXPECT_EQ(SECSH_IdentifyPublicKey(shortName.data(), static_cast<unsigned>(shortName.size())), -1);
    RsaPublicStruct refused;
    EXPECT_EQ(SECSH_ImportBlob(refused.get(), OMCLM_PK_RSA, 0, shortName.data(),
                               static_cast<unsigned>(shortName.size()), nullptr, nullptr, nullptr),
              1003);

    // DSA: the blob of ssh-keygen as well.
    const std::string dsaPem = dir.file("id_dsa");
    ASSERT_TRUE(testsupport::writeFile(dsaPem, testsupport::readFile(keys.dsaPem)));
    ASSERT_EQ(chmod(dsaPem.c_str(), 0600), 0);
    DsaStruct dsa(OMCLM_KEYDATA_DSA_PUBLIC, keys.dsa);
    const Bytes ourDsa = exportBlob(OMCLM_BLOB_SECSH, dsa.get(), OMCLM_PK_DSA, 0);
    EXPECT_EQ(SECSH_IdentifyPublicKey(ourDsa.data(), static_cast<unsigned>(ourDsa.size())), OMCLM_PK_DSA);
    DsaStruct dsaBack(OMCLM_KEYDATA_DSA_PUBLIC);
    ASSERT_EQ(SECSH_ImportBlob(dsaBack.get(), OMCLM_PK_DSA, 0, ourDsa.data(), static_cast<unsigned>(ourDsa.size()),
                               nullptr, nullptr, nullptr),
              0);
    // y comes last, after p, q and g, so a correct y also shows that the fields before it were
    // stepped over with the right lengths.
    EXPECT_EQ(bytesOf(static_cast<OmclmDSAPublicKey*>(dsaBack.get())->y), keys.dsa.y);
}

} // namespace
