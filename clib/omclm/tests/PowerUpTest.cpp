// The power-up run: a clean initialisation leaves nothing behind, a broken
// hash or a failed allocation fails it with the documented code, and the
// fixed data of the run agree with openssl, python3-cryptography and GMP.
#include "clib/omclm/cipher/clmCipher.h"
#include "clib/omclm/frame/clmSelfTest.h"
#include "clib/omclm/hash/clmHash.h"
#include "clib/omclm/tests/BigIntTestKit.h"
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

using namespace omclmtest;

namespace {

TEST(PowerUp, InitialisationLeavesNoObjectBehind)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_OPERATIONAL);
    EXPECT_EQ(omclm_CleanupAtExit(), 0) << "the self-tests freed what they made";
}

TEST(PowerUp, BrokenSha256FailsTheRun)
{
    clmHashSetBrokenForTest(OMCLM_HASH_SHA256);
    const int result = omclm_InitializeModule(1, 1);
    clmHashSetBrokenForTest(-1);
    EXPECT_EQ(result, 2003);
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED);
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0) << "a failed initialisation can be repeated";
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// Every allocation of the run up to the Blowfish test is made to fail in
// turn: the DES and 3DES contexts fail the run with their own 1007, the
// Blowfish context with 2002, and each failed run leaves state 0.
TEST(PowerUp, AllocationFailuresOfTheCipherTests)
{
    const size_t desContext = clm::cipher::kHeaderSize + DES_ContextSize(0);
    const size_t tripleDesContext = clm::cipher::kHeaderSize + DES3_ContextSize(0);
    const size_t blowfishContext = clm::cipher::kHeaderSize + Blowfish_ContextSize(0);
    std::map<size_t, int> resultBySize;
    for (int n = 1; n < 2000 && !resultBySize.count(blowfishContext); ++n) {
        TestAllocator allocator(n);
        const int result = omclm_InitializeModule(1, 1);
        const size_t failed = allocator.failedSize();
        if (result == 0) {
            EXPECT_EQ(omclm_CleanupAtExit(), 0);
            if (failed == 0)
                break; // the whole run made fewer than n allocations
            continue;
        }
        EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED) << "allocation " << n;
        if (failed == desContext || failed == tripleDesContext || failed == blowfishContext)
            resultBySize[failed] = result;
    }
    ASSERT_EQ(resultBySize.size(), 3u);
    EXPECT_EQ(resultBySize[desContext], 1007);
    EXPECT_EQ(resultBySize[tripleDesContext], 1007);
    EXPECT_EQ(resultBySize[blowfishContext], 2002);
}

TEST(PowerUp, CipherAnswersAgreeWithOpenssl)
{
    const std::map<int, std::string> names = {{OMCLM_CIPHER_DES, "des-ecb"},
                                              {OMCLM_CIPHER_3DES, "des-ede3-ecb"},
                                              {OMCLM_CIPHER_BLOWFISH, "bf-ecb"},
                                              {OMCLM_CIPHER_AES, "aes-128-ecb"},
                                              {OMCLM_CIPHER_CAST128, "cast5-ecb"}};
    testsupport::TempDir dir;
    size_t count = 0;
    const clm::selftest::CipherAnswer* answers = clm::selftest::cipherAnswers(&count);
    ASSERT_EQ(count, 5u);
    for (size_t i = 0; i < count; ++i) {
        const auto& a = answers[i];
        ASSERT_TRUE(testsupport::writeFile(dir.file("plain"), std::string(a.plain, a.plain + a.length)));
        testsupport::RunResult run = testsupport::run(
            {"openssl", "enc", "-provider", "legacy", "-provider", "default", "-" + names.at(a.id), "-nopad", "-K",
             toHex(a.key, a.keyLength), "-in", dir.file("plain")});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(run.out.data()), run.out.size()), toHex(a.cipher, a.length))
            << names.at(a.id);
    }
}

TEST(PowerUp, RsaSignatureIsOpensslsOverTheCompletedKey)
{
    const clm::selftest::PublicKeyData& data = clm::selftest::publicKeyData();
    // The key from p, q and d alone, as the completion makes it.
    const char* script = R"(
import sys
from math import gcd
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
p, q, d = (int(x, 16) for x in sys.argv[1:4])
lam = (p - 1) * (q - 1) // gcd(p - 1, q - 1)
e = pow(d, -1, lam)
key = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p), rsa.RSAPublicNumbers(e, p * q)).private_key()
open(sys.argv[4], 'wb').write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                serialization.NoEncryption()))
)";
    testsupport::TempDir dir;
    testsupport::RunResult python =
        testsupport::run({"/usr/bin/python3", "-c", script, toHex(data.rsaP, 32), toHex(data.rsaQ, 32),
                          toHex(data.rsaD, 64), dir.file("key.pem")});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    ASSERT_TRUE(testsupport::writeFile(dir.file("message"), "abcdefg"));
    testsupport::RunResult sign =
        testsupport::run({"openssl", "dgst", "-sha1", "-sign", dir.file("key.pem"), dir.file("message")});
    ASSERT_EQ(sign.exitCode, 0) << sign.err;
    EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(sign.out.data()), sign.out.size()), toHex(data.rsaSignature, 64));
}

// openssl 3 refuses to check DSA parameters of 512 bits at all (it checks
// only the FIPS 186-4 sizes), so GMP checks these: p and q prime of 512
// and 160 bits, q divides p - 1, g has order q.
TEST(PowerUp, DsaParametersAreConsistent)
{
    const clm::selftest::PublicKeyData& data = clm::selftest::publicKeyData();
    mpz_class p, q, g;
    mpz_import(p.get_mpz_t(), 64, 1, 1, 1, 0, data.dsaP);
    mpz_import(q.get_mpz_t(), 20, 1, 1, 1, 0, data.dsaQ);
    mpz_import(g.get_mpz_t(), 64, 1, 1, 1, 0, data.dsaG);
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), 512u);
    EXPECT_EQ(mpz_sizeinbase(q.get_mpz_t(), 2), 160u);
    EXPECT_GT(mpz_probab_prime_p(p.get_mpz_t(), 50), 0);
    EXPECT_GT(mpz_probab_prime_p(q.get_mpz_t(), 50), 0);
    EXPECT_TRUE(mpz_divisible_p(mpz_class(p - 1).get_mpz_t(), q.get_mpz_t()));
    mpz_class order;
    mpz_powm(order.get_mpz_t(), g.get_mpz_t(), q.get_mpz_t(), p.get_mpz_t());
    EXPECT_EQ(order, 1);
    EXPECT_GT(g, 1);
}

} // namespace
