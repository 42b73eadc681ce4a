// Damaged blobs of every format: each truncation, each byte set to 00 and
// to FF (lengths past the end, bad magic and version, padding of 0 or
// above the block size), handed over at the very end of readable memory,
// so that a read beyond the last byte ends the test on every build. Each
// call must return a code and never crash; a truncation must fail unless
// it still holds all the blob carries.
#include "clib/omclm/tests/KeyBlobTestKit.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace omclmtest;

namespace {

using Call = std::function<int(const unsigned char*, unsigned)>;

struct Row {
    std::string name;
    Bytes blob;
    Call call;
    // Cuts of at least this many bytes hold all the blob carries and must
    // succeed; shorter ones must fail (0: the whole blob).
    size_t wholeFrom = 0;
    // Cuts below this many bytes are too short to hold anything and succeed
    // with nothing done.
    size_t emptyBelow = 0;
};

// Room for blobs up to a capacity, its end followed by an inaccessible page.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity)
    {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t dataPages = capacity / page + 1;
        m_length = (dataPages + 1) * page;
        void* region = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED || ::mprotect(static_cast<char*>(region) + dataPages * page, page, PROT_NONE) != 0) {
            ADD_FAILURE() << "no guarded memory";
            return;
        }
        m_region = static_cast<unsigned char*>(region);
        m_end = m_region + dataPages * page;
    }
    ~GuardedBuffer()
    {
        if (m_region)
            ::munmap(m_region, m_length);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // The call on a copy of the bytes that ends where the guard page begins.
    int run(const Call& call, const Bytes& bytes) const
    {
        if (!m_region || bytes.size() > static_cast<size_t>(m_end - m_region))
            return -1;
        unsigned char* start = m_end - bytes.size();
        if (!bytes.empty())
            std::memcpy(start, bytes.data(), bytes.size());
        return call(start, static_cast<unsigned>(bytes.size()));
    }

private:
    unsigned char* m_region = nullptr;
    unsigned char* m_end = nullptr;
    size_t m_length = 0;
};

template <class Struct>
Call importInto(int (*import)(void*, int, int, const unsigned char*, unsigned, unsigned*, unsigned*, OmclmCallerRef),
                int algorithm, int isPrivate)
{
    return [=](const unsigned char* p, unsigned n) {
        Struct key;
        unsigned enc = 0, sign = 0;
        return import(key.get(), algorithm, isPrivate, p, n, &enc, &sign, nullptr);
    };
}

struct DsaPrivate : DsaStruct {
    DsaPrivate() : DsaStruct(OMCLM_KEYDATA_DSA_PRIVATE) {}
};
struct DsaPublic : DsaStruct {
    DsaPublic() : DsaStruct(OMCLM_KEYDATA_DSA_PUBLIC) {}
};

using Decrypt = int (*)(const unsigned char*, unsigned, unsigned char**, unsigned*, int*, const unsigned char*,
                        unsigned, int, int, const unsigned char*, unsigned, OmclmKeyProtection*, OmclmCallerRef);

Call decryptWith(Decrypt decrypt, const std::string& words, int change)
{
    return [=](const unsigned char* p, unsigned n) {
        HandedOut out;
        int algorithm = 0;
        const std::string newWords = "new words";
        return decrypt(p, n, &out.data, &out.length, &algorithm, reinterpret_cast<const unsigned char*>(words.data()),
                       static_cast<unsigned>(words.size()), 1, change,
                       reinterpret_cast<const unsigned char*>(newWords.data()),
                       static_cast<unsigned>(newWords.size()), nullptr, nullptr);
    };
}

using Encrypt = int (*)(unsigned char*, unsigned, unsigned*, const OmclmKeyProtection*, int, OmclmCallerRef);

Bytes protect(Encrypt encrypt, const Bytes& clear, OmclmKeyProtection p)
{
    unsigned length = static_cast<unsigned>(clear.size());
    EXPECT_EQ(encrypt(nullptr, 0, &length, &p, 1, nullptr), 0);
    Bytes out = clear;
    out.resize(length);
    length = static_cast<unsigned>(clear.size());
    EXPECT_EQ(encrypt(out.data(), static_cast<unsigned>(out.size()), &length, &p, 0, nullptr), 0);
    out.resize(length);
    return out;
}

class DamagedBlobs : public ModuleTest {
protected:
    const OpensslKeys& keys = opensslKeys();
    const std::string words = "right words";
    const Bytes salt = Bytes(16, 0x5C);

    OmclmKeyProtection protection(uint32_t cipher, uint32_t keyLength)
    {
        OmclmKeyProtection p{};
        p.passphrase = reinterpret_cast<const unsigned char*>(words.data());
        p.passphraseLength = static_cast<uint32_t>(words.size());
        p.derive = 1;
        p.kdfHash = OMCLM_HASH_SHA1;
        p.iterations = 1;
        p.salt = const_cast<unsigned char*>(salt.data());
        p.saltLength = 16;
        p.cipher = cipher;
        p.keyLength = keyLength;
        p.macHash = OMCLM_HASH_SHA256;
        p.macKeyLength = 32;
        return p;
    }

    std::vector<Row> rows()
    {
        auto rsa = rsaPrivate(keys.rsa);
        RsaPublicStruct rsaPublic(keys.rsa.n, keys.rsa.e);
        DsaStruct dsa(OMCLM_KEYDATA_DSA_PRIVATE, keys.dsa);
        const Bytes pkcs8 = exportBlob(OMCLM_BLOB_PKCS8, rsa->get(), OMCLM_PK_RSA, 1);
        const Bytes ssh = exportBlob(OMCLM_BLOB_SSH, rsa->get(), OMCLM_PK_RSA, 1, 1, 2);
        const Bytes omc = exportBlob(OMCLM_BLOB_OMC, rsa->get(), OMCLM_PK_RSA, 1);

        // A clear PEM text around the RSAPrivateKey that the PrivateKeyInfo
        // carries after its 26-byte head.
        const std::string firstLine = "-----BEGIN RSA PRIVATE KEY-----\n";
        std::string pemText = firstLine;
        const Bytes der(pkcs8.begin() + 26, pkcs8.end());
        EXPECT_EQ(toHex(Bytes(der.begin(), der.begin() + 2)), "3082");
        unsigned textLength = 0;
        EXPECT_EQ(omclm_EncodeBase64(der.data(), static_cast<unsigned>(der.size()), nullptr, &textLength, 64, 0), 1070);
        std::string body(textLength, '\0');
        EXPECT_EQ(omclm_EncodeBase64(der.data(), static_cast<unsigned>(der.size()), &body[0], &textLength, 64, 0), 0);
        body.resize(body.find('\0'));
        pemText += body + "\n-----END RSA PRIVATE KEY-----\n";
        HandedOut clearForm;
        int algorithm = 0;
        EXPECT_EQ(PEM_DecryptPrivateKey(reinterpret_cast<const unsigned char*>(pemText.data()),
                                        static_cast<unsigned>(pemText.size()), &clearForm.data, &clearForm.length,
                                        &algorithm, nullptr, 0, 1, 0, nullptr, 0, nullptr, nullptr),
                  0);

        return {
            {"PKCS#8 PrivateKeyInfo", pkcs8, importInto<RsaPrivateStruct>(PKCS8_ImportBlob, OMCLM_PK_RSA, 1)},
            {"PKCS#8 DSA PrivateKeyInfo", exportBlob(OMCLM_BLOB_PKCS8, dsa.get(), OMCLM_PK_DSA, 1),
             importInto<DsaPrivate>(PKCS8_ImportBlob, OMCLM_PK_DSA, 1)},
            {"PKCS#8 under PBES2, passphrase change",
             protect(PKCS8_EncryptPrivateKey, pkcs8, protection(OMCLM_CIPHER_AES, 16)),
             decryptWith(PKCS8_DecryptPrivateKey, words, 1)},
            {"X.509 RSA", exportBlob(OMCLM_BLOB_X509, rsaPublic.get(), OMCLM_PK_RSA, 0),
             importInto<RsaPublicStruct>(X509_ImportBlob, OMCLM_PK_RSA, 0)},
            {"X.509 DSA", exportBlob(OMCLM_BLOB_X509, DsaStruct(OMCLM_KEYDATA_DSA_PUBLIC, keys.dsa).get(), OMCLM_PK_DSA, 0),
             importInto<DsaPublic>(X509_ImportBlob, OMCLM_PK_DSA, 0)},
            {"SECSH RSA", exportBlob(OMCLM_BLOB_SECSH, rsaPublic.get(), OMCLM_PK_RSA, 0),
             importInto<RsaPublicStruct>(SECSH_ImportBlob, OMCLM_PK_RSA, 0)},
            {"SSH public RSA", exportBlob(OMCLM_BLOB_SSH, rsaPublic.get(), OMCLM_PK_RSA, 0, 1, 2),
             importInto<RsaPublicStruct>(SSH_ImportBlob, OMCLM_PK_RSA, 0)},
            {"SSH private RSA", ssh, importInto<RsaPrivateStruct>(SSH_ImportBlob, OMCLM_PK_RSA, 1)},
            {"SSH private DSA", exportBlob(OMCLM_BLOB_SSH, dsa.get(), OMCLM_PK_DSA, 1),
             importInto<DsaPrivate>(SSH_ImportBlob, OMCLM_PK_DSA, 1)},
            {"SSH private, AES", protect(SSH_EncryptPrivateKey, ssh, protection(OMCLM_CIPHER_AES, 16)),
             decryptWith(SSH_DecryptPrivateKey, words, 0), 0, 4},
            {"OMC plain RSA", omc, importInto<RsaPrivateStruct>(OMC_ImportBlob, OMCLM_PK_RSA, 1)},
            {"OMC protected", protect(OMC_EncryptPrivateKey, omc, protection(OMCLM_CIPHER_AES, 16)),
             decryptWith(OMC_DecryptPrivateKey, words, 0)},
            {"OMC protected, passphrase change", protect(OMC_EncryptPrivateKey, omc, protection(OMCLM_CIPHER_3DES, 24)),
             decryptWith(OMC_DecryptPrivateKey, words, 1)},
            // The block is whole without the line break after its end line.
            {"PEM clear text", bytesOf(pemText), decryptWith(PEM_DecryptPrivateKey, words, 0), pemText.size() - 1},
            // The decrypted form: the first line, the key, then what is left
            // of the text, which the key does not need.
            {"PEM private import", clearForm.bytes(), importInto<RsaPrivateStruct>(PEM_ImportBlob, OMCLM_PK_RSA, 1),
             firstLine.size() + der.size()},
        };
    }
};

TEST_F(DamagedBlobs, GiveACodeAndStayWithinTheirBytes)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const GuardedBuffer buffer(row.blob.size());
        ASSERT_EQ(buffer.run(row.call, row.blob), 0) << "the undamaged blob";
        const size_t wholeFrom = row.wholeFrom ? row.wholeFrom : row.blob.size();
        for (size_t cut = 0; cut < row.blob.size(); ++cut) {
            const int result = buffer.run(row.call, Bytes(row.blob.begin(), row.blob.begin() + static_cast<long>(cut)));
            if (cut < row.emptyBelow || cut >= wholeFrom) {
                EXPECT_EQ(result, 0) << "cut to " << cut << " bytes";
            } else {
                EXPECT_NE(result, 0) << "cut to " << cut << " bytes";
            }
        }
        for (size_t at = 0; at < row.blob.size(); ++at) {
            for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
                Bytes damaged = row.blob;
                damaged[at] = value;
                buffer.run(row.call, damaged);
            }
        }
    }
}

// The padding byte of a decrypted block sequence is a length only once it
// is known to be one: 0, above the block size or above the data is 1034.
TEST_F(DamagedBlobs, PaddingBytesThatAreNoLength)
{
    // One block of plaintext under a raw key, so that the test can set its
    // padding byte through the IV (CBC: P1 = D(C1) xor IV).
    const Bytes key(16, 0x42);
    OmclmKeyProtection p = protection(OMCLM_CIPHER_AES, 16);
    p.derive = 0;
    p.passphrase = key.data();
    p.passphraseLength = 16;
    const Bytes clear(5, 0x30);
    const Bytes blob = protect(PKCS8_EncryptPrivateKey, clear, p);
    // ... 04 10 <IV> 04 10 <ciphertext>
    const size_t ivEnd = blob.size() - 18;
    ASSERT_EQ(blob[ivEnd - 18], 0x04);
    for (uint8_t pad : {uint8_t{0x00}, uint8_t{0x11}, uint8_t{0xFF}}) {
        Bytes damaged = blob;
        damaged[ivEnd - 1] ^= static_cast<uint8_t>(11 ^ pad); // 16 - 5 = 11 was written
        HandedOut out;
        int algorithm = 0;
        const Bytes fresh(16, 0x43);
        EXPECT_EQ(PKCS8_DecryptPrivateKey(damaged.data(), static_cast<unsigned>(damaged.size()), &out.data,
                                          &out.length, &algorithm, key.data(), 16, 0, 1, fresh.data(), 16, nullptr,
                                          nullptr),
                  1034)
            << "pad " << int(pad);
        EXPECT_EQ(out.data, nullptr);
    }
}

} // namespace
