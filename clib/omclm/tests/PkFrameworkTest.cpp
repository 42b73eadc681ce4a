// The public-key framework: handle slots, the order of its checks, the data
// types it answers itself, the pairwise test after every private key, the
// blob dispatchers, the OID lookups and the external key.
#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/pk/clmPk.h"
#include "clib/omclm/tests/RsaTestKit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace omclmtest;

namespace {

class PkFramework : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        numbers = nistRsaKey(1024, 65537);
        ASSERT_EQ(completeRsaPrivate(privateKey, numbers), 0);
        ASSERT_EQ(defineRsaPublic(publicKey, numbers.n, numbers.e), 0);
        signature = rsaSign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message);
    }
    void TearDown() override
    {
        clmSetPairwiseTestOverride(nullptr);
        privateKey.reset();
        publicKey.reset();
        ModuleTest::TearDown();
    }
    bool stillVerifies(OMCLMKeyObject* key)
    {
        int verified = 0;
        return rsaVerify(key, OMCLM_SCHEME_RSA_PKCS1, nullptr, message, signature, &verified) == 0 && verified == 1;
    }
    RsaNumbers numbers;
    KeyObject privateKey, publicKey;
    const Bytes message = bytesOf("abcdefg");
    Bytes signature;
};

int failingPairwiseTest(int, void*, OmclmCallerRef)
{
    return OMCLM_ERR_ST_PAIRWISE;
}

TEST_F(PkFramework, LiveHandleInTheSlotIsRefusedAndKeptIntact)
{
    OMCLMKeyObject* const live = publicKey.get();
    RsaPublicStruct structure(numbers.n, numbers.e);
    EXPECT_EQ(omclm_PublicKeyDefine(publicKey.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0, nullptr),
              1009);
    EXPECT_EQ(publicKey.get(), live);
    EXPECT_TRUE(stillVerifies(live));
    EXPECT_EQ(omclm_PrivateKeyDerivePublic(publicKey.slot(), privateKey.get(), nullptr), 1009);
    EXPECT_EQ(publicKey.get(), live);

    // A value that is no registered object is simply overwritten.
    uint32_t foreign[8] = {0xD8A9E39Fu};
    OMCLMKeyObject* slot = reinterpret_cast<OMCLMKeyObject*>(foreign);
    EXPECT_EQ(omclm_PublicKeyDefine(&slot, OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0, nullptr), 0);
    EXPECT_NE(slot, reinterpret_cast<OMCLMKeyObject*>(foreign));
    EXPECT_TRUE(stillVerifies(slot));
    EXPECT_EQ(omclm_PublicKeyFree(slot, nullptr), 0);
}

TEST_F(PkFramework, ObjectsAndArgumentsAreCheckedInOrder)
{
    OMCLMKeyObject* slot = nullptr;
    RsaPublicStruct structure(numbers.n, numbers.e);
    EXPECT_EQ(omclm_PublicKeyDefine(nullptr, OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0, nullptr), 1001);
    EXPECT_EQ(omclm_PublicKeyDefine(&slot, 3, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0, nullptr), 1003);
    EXPECT_EQ(omclm_PublicKeyDefine(&slot, -1, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0, nullptr), 1003);
    EXPECT_EQ(omclm_PublicKeyDefine(&slot, OMCLM_PK_RSA, OMCLM_KEYDATA_DSA_PUBLIC, structure.get(), 0, nullptr), 1015);
    EXPECT_EQ(slot, nullptr);

    unsigned length = 128;
    Bytes sig(128);
    EXPECT_EQ(omclm_PrivateKeySign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, nullptr, 7, sig.data(), &length,
                                   nullptr),
              1001);
    EXPECT_EQ(omclm_PrivateKeySign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message.data(), 0, sig.data(),
                                   &length, nullptr),
              1002);
    EXPECT_EQ(omclm_PrivateKeySign(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message.data(), 7, sig.data(),
                                   &length, nullptr),
              1014);
    int verified = -1;
    EXPECT_EQ(rsaVerify(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message, signature, &verified), 1014);
    EXPECT_EQ(omclm_PublicKeyFree(privateKey.get(), nullptr), 1014);
    EXPECT_EQ(omclm_PrivateKeyFree(publicKey.get(), nullptr), 1014);

    // A block with the right magic that the module never registered.
    OMCLMKeyObject stray{};
    stray.magic = 0xD8A9E39Fu;
    stray.algorithm = OMCLM_PK_RSA;
    stray.context = &stray;
    EXPECT_EQ(omclm_PublicKeyFree(&stray, nullptr), 1015);
}

TEST_F(PkFramework, FailingPairwiseTestLatchesTheModule)
{
    clmSetPairwiseTestOverride(failingPairwiseTest);
    KeyObject doomed;
    RsaPrivateStruct tpl;
    tpl.set(&OmclmRSAPrivateKey::p, numbers.p);
    tpl.set(&OmclmRSAPrivateKey::q, numbers.q);
    tpl.set(&OmclmRSAPrivateKey::e, numbers.e);
    EXPECT_EQ(omclm_PrivateKeyGenerate(doomed.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, tpl.get(), 0, nullptr,
                                       nullptr, nullptr),
              2009);
    EXPECT_FALSE(doomed) << "the key is destroyed";
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_ERROR);
    EXPECT_EQ(omclm_GetErrorCode(nullptr), 3);

    // A scheme the key does not allow is refused before the state is read.
    unsigned length = 128;
    Bytes sig(128);
    EXPECT_EQ(omclm_PrivateKeySign(privateKey.get(), OMCLM_SCHEME_DSA, nullptr, message.data(), 7, sig.data(), &length,
                                   nullptr),
              1003);
    EXPECT_EQ(omclm_PrivateKeySign(privateKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message.data(), 7, sig.data(),
                                   &length, nullptr),
              1017);
    int verified = -1;
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_DSA, nullptr, message, signature, &verified), 1003);
    EXPECT_EQ(rsaVerify(publicKey.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message, signature, &verified), 1017);
    EXPECT_EQ(verified, 0);
    // Keys are still freed in the error state (TearDown frees them and the
    // cleanup finds nothing left).
}

TEST_F(PkFramework, KeyClassAndSchemesAreAnsweredWithoutTheAlgorithm)
{
    uint32_t value = 0;
    EXPECT_EQ(omclm_PublicKeyGetData(publicKey.get(), OMCLM_KEYDATA_CLASS, &value, nullptr), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(omclm_PublicKeyGetData(publicKey.get(), OMCLM_KEYDATA_SCHEMES, &value, nullptr), 0);
    EXPECT_EQ(value, 14u);
    // RSA itself knows neither type.
    EXPECT_EQ(RSA_PubGetData(publicKey.get()->context, OMCLM_KEYDATA_CLASS, &value), 1015);
    EXPECT_EQ(RSA_PubGetData(publicKey.get()->context, OMCLM_KEYDATA_SCHEMES, &value), 1015);

    OmclmKeyInfo info{};
    info.size = sizeof info;
    info.magic = OMCLM_KEY_INFO_MAGIC;
    EXPECT_EQ(omclm_PublicKeyGetData(publicKey.get(), OMCLM_KEYDATA_INFO, &info, nullptr), 0);
    EXPECT_EQ(info.algorithm, 1u);
    EXPECT_STREQ(info.name, "RSA");
    EXPECT_EQ(info.bits, 1024u);
    EXPECT_EQ(info.keyClass, 3u);
    EXPECT_EQ(info.schemes, 14u);
    info.magic = 0;
    EXPECT_EQ(omclm_PublicKeyGetData(publicKey.get(), OMCLM_KEYDATA_INFO, &info, nullptr), 1014);

    // The manifest library's read-back: type 8 into an initialised structure.
    RsaPublicStruct back;
    EXPECT_EQ(omclm_PublicKeyGetData(publicKey.get(), OMCLM_KEYDATA_RSA_PUBLIC, back.get(), nullptr), 0);
    EXPECT_EQ(back.get()->bits, 1024u);
    EXPECT_EQ(bytesOf(back.get()->n), numbers.n);
    EXPECT_EQ(bytesOf(back.get()->e), numbers.e);
}

TEST_F(PkFramework, BlobDispatchersAnswerForUnknownBlobs)
{
    const Bytes junk = bytesOf("no key blob of any format");
    int format = 77;
    EXPECT_EQ(clmIdentifyPublicKey(&format, junk.data(), static_cast<unsigned>(junk.size())), -1);
    EXPECT_EQ(format, 77);
    RsaPublicStruct structure;
    EXPECT_EQ(clmImportBlob(structure.get(), OMCLM_PK_RSA, 0, junk.data(), static_cast<unsigned>(junk.size()), nullptr,
                            nullptr, nullptr),
              1003);
    Bytes out(64);
    unsigned outLen = static_cast<unsigned>(out.size());
    EXPECT_EQ(clmExportBlob(6, structure.get(), OMCLM_PK_RSA, 0, nullptr, out.data(), &outLen, 0, 0, 0), 1003);
    EXPECT_EQ(clmExportBlob(-1, structure.get(), OMCLM_PK_RSA, 0, nullptr, out.data(), &outLen, 0, 0, 0), 1003);
}

TEST(PkOids, MapArcsToIdentifiers)
{
    const std::vector<unsigned> sha256 = {2, 16, 840, 1, 101, 3, 4, 2, 1};
    EXPECT_EQ(Hash_OIDID(sha256.data(), 9), OMCLM_HASH_SHA256);
    EXPECT_EQ(Hash_OIDID(sha256.data(), 6), -1) << "the arc count is part of the OID";
    const struct {
        std::vector<unsigned> arcs;
        int pk, hash;
    } rows[] = {
        {{1, 2, 840, 113549, 1, 1, 1}, OMCLM_PK_RSA, -1},
        {{1, 2, 840, 10040, 4, 1}, OMCLM_PK_DSA, -1},
        {{1, 3, 14, 3, 2, 12}, OMCLM_PK_DSA, -1},
        {{1, 3, 14, 3, 2, 26}, -1, OMCLM_HASH_SHA1},
        {{1, 2, 840, 113549, 2, 5}, -1, OMCLM_HASH_MD5},
        {{1, 3, 36, 3, 2, 1}, -1, OMCLM_HASH_RMD160},
        {{2, 16, 840, 1, 101, 3, 4, 2, 2}, -1, OMCLM_HASH_SHA384},
        {{2, 16, 840, 1, 101, 3, 4, 2, 3}, -1, OMCLM_HASH_SHA512},
        {{1, 2, 840, 113549, 2, 9}, -1, -1}, // HMAC-SHA-256 is no hash OID
    };
    for (const auto& row : rows) {
        const unsigned count = static_cast<unsigned>(row.arcs.size());
        EXPECT_EQ(PK_OIDID(row.arcs.data(), count), row.pk) << count;
        EXPECT_EQ(Hash_OIDID(row.arcs.data(), count), row.hash) << count;
    }

    const struct {
        std::vector<unsigned> arcs;
        int result;
        uint32_t cipher[4];
    } ciphers[] = {
        {{2, 16, 840, 1, 101, 3, 4, 1, 1}, 0, {0, 16, 16, 0}},  {{2, 16, 840, 1, 101, 3, 4, 1, 2}, 0, {0, 16, 16, 1}},
        {{2, 16, 840, 1, 101, 3, 4, 1, 23}, 0, {0, 24, 16, 3}}, {{2, 16, 840, 1, 101, 3, 4, 1, 44}, 0, {0, 32, 16, 2}},
        {{2, 16, 840, 1, 101, 3, 4, 1, 45}, 1003, {}},         {{2, 16, 840, 1, 101, 3, 4, 1, 62}, 1003, {}},
        {{1, 3, 14, 3, 2, 7}, 0, {3, 8, 8, 1}},                 {{1, 2, 840, 113549, 3, 7}, 0, {4, 24, 8, 1}},
        {{1, 2, 840, 113549, 3, 2}, 1003, {}},
    };
    for (const auto& row : ciphers) {
        uint32_t cipher[4] = {};
        EXPECT_EQ(Cipher_OIDID(cipher, row.arcs.data(), static_cast<unsigned>(row.arcs.size())), row.result)
            << row.arcs.back();
        if (row.result == 0) {
            EXPECT_EQ(std::vector<uint32_t>(cipher, cipher + 4), std::vector<uint32_t>(row.cipher, row.cipher + 4))
                << row.arcs.back();
        }
    }
}

// An external-key object carrying a NIST key's public half, from the
// module's allocator (the adopting key object releases it).
OmclmExternalKey* externalKey(const RsaNumbers& numbers)
{
    auto* key = static_cast<OmclmExternalKey*>(clmCalloc(1, sizeof(OmclmExternalKey)));
    key->magic = OMCLM_EXTERNAL_KEY_MAGIC;
    EXPECT_EQ(omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, &key->publicHalf), 0);
    uint32_t size = static_cast<uint32_t>(numbers.n.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(key->publicHalf.n, numbers.n.data(), &size, 0, 0, 0), 0);
    size = static_cast<uint32_t>(numbers.e.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(key->publicHalf.e, numbers.e.data(), &size, 0, 0, 0), 0);
    key->publicHalf.bits = 8 * static_cast<uint32_t>(numbers.n.size());
    return key;
}

TEST_F(PkFramework, ExternalKeyIsAdoptedAndDerivedButNeverSigns)
{
    OmclmExternalKey* object = externalKey(numbers);
    KeyObject external, derived;
    EXPECT_EQ(omclm_PrivateKeyGenerate(external.slot(), OMCLM_PK_EXTERNAL_KEY, 0x31EB4F2E, object, 0, nullptr, nullptr,
                                       nullptr),
              0)
        << "its pairwise test always passes";
    ASSERT_EQ(omclm_PrivateKeyDerivePublic(derived.slot(), external.get(), nullptr), 0);
    OmclmKeyInfo info{};
    info.size = sizeof info;
    info.magic = OMCLM_KEY_INFO_MAGIC;
    EXPECT_EQ(omclm_PublicKeyGetData(derived.get(), OMCLM_KEYDATA_INFO, &info, nullptr), 0);
    EXPECT_EQ(info.algorithm, 1u) << "the derived key is an RSA key";
    EXPECT_EQ(info.keyClass, 2u) << "class and schemes come from the external key";
    EXPECT_TRUE(stillVerifies(derived.get()));

    unsigned length = 128;
    Bytes sig(128);
    EXPECT_EQ(omclm_PrivateKeySign(external.get(), OMCLM_SCHEME_RSA_PKCS1, nullptr, message.data(), 7, sig.data(),
                                   &length, nullptr),
              1021);
    void* context = external.get()->context;
    OmclmKeyInfo privateInfo{};
    privateInfo.magic = OMCLM_KEY_INFO_MAGIC;
    EXPECT_EQ(clmEK_PrivGetData(context, OMCLM_KEYDATA_INFO, &privateInfo), 0);
    EXPECT_STREQ(privateInfo.name, "EK");
    EXPECT_EQ(privateInfo.bits, 1024u);
    RsaPrivateStruct values;
    EXPECT_EQ(clmEK_PrivGetData(context, OMCLM_KEYDATA_RSA_PRIVATE, values.get()), 1003);
    EXPECT_EQ(clmEK_PrivKeyDecrypt(context, OMCLM_ENC_RSA_PKCS1, nullptr, sig.data(), 128, sig.data(), &length, nullptr),
              1003);
    unsigned outLen = 64;
    EXPECT_EQ(clmEK_PrivKeyExport(context, OMCLM_BLOB_X509, nullptr, sig.data(), &outLen, 0, 0, 0), 1003);

    // Adoption wants the external key's type and a valid object.
    OmclmExternalKey* second = externalKey(numbers);
    KeyObject refused;
    EXPECT_EQ(omclm_PrivateKeyGenerate(refused.slot(), OMCLM_PK_EXTERNAL_KEY, 0, second, 0, nullptr, nullptr, nullptr),
              1015);
    EXPECT_FALSE(refused);
    EXPECT_EQ(clmEK_PrivKeyFree(&second), 0);
}

TEST_F(PkFramework, ExternalKeyImportNeverCompletes)
{
    const Bytes pin = bytesOf("1234");
    // magic, PIN length, PIN, 4 unread bytes, then a key blob.
    Bytes blob = fromHex("31eb4f2e00000004");
    blob.insert(blob.end(), pin.begin(), pin.end());
    for (uint8_t b : fromHex("00000000" "31eb4f2e00000100000000000000000000000003010001"))
        blob.push_back(b);
    OmclmExternalKey* slot = nullptr;
    TestAllocator allocator;
    const int before = allocator.allocations();
    EXPECT_EQ(clmEK_PrivKeyImport(&slot, blob.data(), static_cast<unsigned>(blob.size()), nullptr, nullptr, nullptr),
              1003);
    EXPECT_EQ(slot, nullptr);
    EXPECT_GT(allocator.allocations(), before);

    const struct {
        const char* name;
        Bytes blob;
    } malformed[] = {
        {"eleven bytes", fromHex("31eb4f2e0000000000000000")},
        {"another magic", fromHex("31eb4f2f000000000000000000000000")},
        {"PIN past the end", fromHex("31eb4f2e00000004313233340000")},
    };
    for (const auto& row : malformed) {
        EXPECT_EQ(clmEK_PrivKeyImport(&slot, row.blob.data(), static_cast<unsigned>(row.blob.size()), nullptr, nullptr,
                                      nullptr),
                  1021)
            << row.name;
    }
}

} // namespace
