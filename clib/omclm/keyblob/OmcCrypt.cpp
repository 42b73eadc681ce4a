// The module's protected private-key blob: a 64-byte header (cipher, MAC
// and PBKDF2 choices, lengths, a 16-byte salt), the IV, an HMAC over the
// ciphertext and the CBC ciphertext of the plain blob padded with random
// bytes. The MAC is checked, in constant time, before anything is
// decrypted; the plain external-key blob is wrapped with its PIN.
#include "clib/omclm/keyblob/clmKeyBlob.h"
#include "clib/omclm/keyblob/clmOmc.h"

#include "omclm/omclm_cipher.h"
#include "omclm/omclm_hash.h"
#include "omclm/omclm_hmac.h"
#include "omclm/omclm_random.h"

#include <cstring>

using namespace clm::blob;

namespace {

constexpr unsigned kHeader = 64;
constexpr unsigned kSaltLength = 16;
// Limits both key lengths read from a blob, so their sum is at most 256 and the key material
// buffer stays small.
constexpr unsigned kMaxKeyLength = 128;
// Limits the work a blob's own iteration count can demand before its MAC has been checked.
constexpr unsigned kMaxIterations = 1000000;

struct Header {
    uint32_t cipher, mode, keyLength, macHash, macKeyLength, iterations, kdfHash, ivLength, macLength, dataLength;
};

// The caller must have checked that 64 bytes are present. Field i sits at 8 + 4 * i: cipher at 8,
// iterations at 28, dataLength at 44, ending at 48 where the salt starts. The magic and version
// before offset 8 are left to the caller.
Header readHeader(const unsigned char* p)
{
    Header h;
    uint32_t* fields[] = {&h.cipher,     &h.mode,    &h.keyLength, &h.macHash,   &h.macKeyLength,
                          &h.iterations, &h.kdfHash, &h.ivLength,  &h.macLength, &h.dataLength};
    for (size_t i = 0; i < 10; ++i)
        *fields[i] = be32(p + 8 + 4 * i);
    return h;
}

// The hash is looked up first, so an unknown one fails before any HMAC runs, and mac is sized to
// the digest here. Callers may therefore pass an empty Secret.
int macOf(uint32_t hash, const unsigned char* key, unsigned keyLength, const unsigned char* data, unsigned length,
          Secret& mac, OmclmCallerRef callerRef)
{
    OMCLMHashInfo info{};
    int result = omclm_HashInfo(static_cast<OmclmHashID>(hash), &info);
    if (result != OMCLM_SUCCESS)
        return result;
    mac.resize(info.digestSize);
    return omclm_HMACOfBuffer(static_cast<OmclmHashID>(hash), key, static_cast<int>(keyLength), data,
                              static_cast<int>(length), mac.data(), callerRef);
}

// Key material from a passphrase: PBKDF2, or its first bytes.
int keyMaterial(const unsigned char* passphrase, unsigned passphraseLength, bool derive, uint32_t kdfHash,
                uint32_t iterations, const unsigned char* salt, Secret& material, OmclmCallerRef callerRef)
{
    // The size of material decides how many bytes are produced, so the caller must set it
    // beforehand to the cipher key length plus the MAC key length.
    if (derive)
        return omclm_DeriveSymmetricKey(passphrase, passphraseLength, static_cast<OmclmHashID>(kdfHash), iterations,
                                        salt, kSaltLength, material.data(), static_cast<unsigned>(material.size()),
                                        callerRef);
    // Without derivation the passphrase must cover both keys: a 16-byte cipher key and a 20-byte
    // MAC key need at least 36 bytes. Bytes beyond that are ignored.
    if (!passphrase || passphraseLength < material.size())
        return OMCLM_ERR_KEY_SIZE;
    std::memcpy(material.data(), passphrase, material.size());
    return OMCLM_SUCCESS;
}

// The result is the external magic, the PIN length, the PIN, the blob length and the blob, which
// still starts with its own magic. A 6-byte PIN and a 100-byte blob give 4 + 4 + 6 + 4 + 100 = 118
// bytes. The PIN is not checked against anything here.
int wrapExternal(const unsigned char* blob, unsigned length, const unsigned char* passphrase,
                 unsigned passphraseLength, unsigned char** out, unsigned* outLength, int* outAlgorithm)
{
    // A null PIN is accepted as long as its length is zero.
    if (passphraseLength && !passphrase)
        return OMCLM_ERR_NULL_POINTER;
    Secret wrapper;
    wrapper.appendBe32(kOmcExternalMagic);
    wrapper.appendBe32(passphraseLength);
    wrapper.append(passphrase, passphraseLength);
    wrapper.appendBe32(length);
    wrapper.append(blob, length);
    *out = handOut(wrapper.data(), wrapper.size());
    if (!*out)
        return OMCLM_ERR_NO_MEMORY;
    *outLength = static_cast<unsigned>(wrapper.size());
    *outAlgorithm = OMCLM_PK_EXTERNAL_KEY;
    return OMCLM_SUCCESS;
}

} // namespace

extern "C" {

int OMC_EncryptPrivateKey(unsigned char* buffer, unsigned capacity, unsigned* length,
                          const OmclmKeyProtection* protection, int sizeQuery, OmclmCallerRef callerRef)
{
    if (!length || !protection || (!buffer && !sizeQuery))
        return OMCLM_ERR_NULL_POINTER;
    // On entry *length is the size of the plain blob, and on return the size of the protected one.
    // The input value is kept because the size paths overwrite it.
    const unsigned plainLength = *length;
    // The header has a fixed place for the salt, bytes 48 to 63, so no other length fits.
    if (protection->saltLength != kSaltLength || !protection->salt)
        return OMCLM_ERR_SIZE;
    OmclmCipherInfo cipher{};
    int result = omclm_CipherInfo(static_cast<OmclmCipherID>(protection->cipher), &cipher);
    if (result != OMCLM_SUCCESS)
        return result;
    OMCLMHashInfo hash{};
    result = omclm_HashInfo(static_cast<OmclmHashID>(protection->macHash), &hash);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned block = cipher.blockSize, macLength = hash.digestSize;
    // Rounds up to whole cipher blocks: 100 bytes with 16-byte blocks become 115 / 16 = 7 blocks,
    // or 112 bytes, while 112 stays 112. The 64-bit arithmetic keeps a length near the 32-bit
    // limit from wrapping before the test against UINT32_MAX.
    const uint64_t padded = (uint64_t(plainLength) + block - 1) / block * block;
    const uint64_t needed = kHeader + block + macLength + padded;
    if (needed > UINT32_MAX)
        return OMCLM_ERR_SIZE;
    // A size query needs no passphrase, random bytes or buffer, so it is answered before any of
    // them is used.
    if (sizeQuery) {
        *length = static_cast<unsigned>(needed);
        return OMCLM_SUCCESS;
    }
    // One buffer holds both keys, the cipher key first and the MAC key at offset keyLength.
    // OMC_DecryptPrivateKey splits it the same way, so the two must change together.
    Secret material(uint64_t(protection->keyLength) + protection->macKeyLength), iv(block), chain(block);
    result = keyMaterial(protection->passphrase, protection->passphraseLength, protection->derive != 0,
                         protection->kdfHash, protection->iterations, protection->salt, material, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_PrngGetBytes(iv.data(), static_cast<int>(block), 0, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Nothing has been written to the buffer yet, so the caller still has its plain blob and
    // learns the size to retry with.
    if (capacity < needed) {
        *length = static_cast<unsigned>(needed);
        return OMCLM_ERR_SIZE;
    }
    // The padding is random and carries no length.
    Secret data(buffer, plainLength);
    // The work is done on a copy because the plain blob lies at the start of the buffer, where the
    // header, IV and MAC will go.
    data.resize(padded);
    if (padded > plainLength) {
        result = omclm_PrngGetBytes(data.data() + plainLength, static_cast<int>(padded - plainLength), 0, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    // The cipher call gets chain and not iv, so the IV stored in the blob is the generated one
    // even if the call updates its argument.
    std::memcpy(chain.data(), iv.data(), block);
    result = omclm_CipherEncryptBuffer(static_cast<OmclmCipherID>(protection->cipher), data.data(), data.data(),
                                       static_cast<unsigned>(padded), material.data(), protection->keyLength, block,
                                       chain.data(), OMCLM_MODE_CBC, callerRef);
    Secret mac;
    // The MAC is taken after encryption and includes the encrypted padding, because decryption
    // must check it before it has any plain bytes.
    if (result == OMCLM_SUCCESS)
        result = macOf(protection->macHash, material.data() + protection->keyLength, protection->macKeyLength,
                       data.data(), static_cast<unsigned>(padded), mac, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // The order must match readHeader, whose first field is the third word here. Twelve words of
    // four bytes fill offsets 0 to 47.
    const uint32_t words[] = {kOmcProtectedMagic,       kOmcVersion,        protection->cipher,
                              OMCLM_MODE_CBC,           protection->keyLength, protection->macHash,
                              protection->macKeyLength, protection->iterations, protection->kdfHash,
                              block,                    macLength,          static_cast<uint32_t>(padded)};
    // The buffer is changed only from here on, after the last step that can fail, so every earlier
    // error leaves the plain blob intact.
    for (size_t i = 0; i < 12; ++i)
        putBe32(buffer + 4 * i, words[i]);
    std::memcpy(buffer + 48, protection->salt, kSaltLength);
    std::memcpy(buffer + kHeader, iv.data(), block);
    std::memcpy(buffer + kHeader + block, mac.data(), macLength);
    std::memcpy(buffer + kHeader + block + macLength, data.data(), padded);
    *length = static_cast<unsigned>(needed);
    return OMCLM_SUCCESS;
}

int OMC_DecryptPrivateKey(const unsigned char* blob, unsigned length, unsigned char** out, unsigned* outLength,
                          int* outAlgorithm, const unsigned char* passphrase, unsigned passphraseLength, int derive,
                          int changePassphrase, const unsigned char* newPassphrase, unsigned newPassphraseLength,
                          OmclmKeyProtection* protectionOut, OmclmCallerRef callerRef)
{
    if (!out || !outLength || !outAlgorithm)
        return OMCLM_ERR_NULL_POINTER;
    *outAlgorithm = -1;
    *out = nullptr;
    *outLength = 0;
    if (!blob || length < 4)
        return OMCLM_ERR_UNSUPPORTED;
    const uint32_t magic = be32(blob);
    // An unprotected blob is handed out as a copy and the passphrase is not used, which is why
    // this comes before the test for a missing one.
    if (magic == kOmcDsaMagic || magic == kOmcRsaMagic) {
        *out = handOut(blob, length);
        if (!*out)
            return OMCLM_ERR_NO_MEMORY;
        *outLength = length;
        *outAlgorithm = magic == kOmcDsaMagic ? OMCLM_PK_DSA : OMCLM_PK_RSA;
        return OMCLM_SUCCESS;
    }
    if (magic == kOmcExternalMagic)
        return wrapExternal(blob, length, passphrase, passphraseLength, out, outLength, outAlgorithm);
    if (magic != kOmcProtectedMagic)
        return OMCLM_ERR_UNSUPPORTED;
    if (!passphrase || passphraseLength == 0)
        return OMCLM_ERR_NEED_PASSPHRASE;

    // Decryption and renewed encryption both work in place, while the caller's blob is const, so
    // everything below uses this copy.
    Secret copy(blob, length);
    // The version sits at offset 4, so eight bytes must be present before it is read. A different
    // version is unsupported, while the right version with a cut-off header is a decoding error.
    if (length < 8 || be32(blob + 4) != kOmcVersion)
        return OMCLM_ERR_UNSUPPORTED;
    if (length < kHeader)
        return OMCLM_ERR_DECODING;
    const Header h = readHeader(copy.data());
    if (h.macKeyLength > kMaxKeyLength || h.keyLength > kMaxKeyLength || h.iterations > kMaxIterations)
        return OMCLM_ERR_DECODING;
    OMCLMHashInfo hash{};
    int result = omclm_HashInfo(static_cast<OmclmHashID>(h.macHash), &hash);
    if (result != OMCLM_SUCCESS)
        return result;
    // The comparison below reads macLength bytes from the computed MAC, so the two lengths must
    // agree.
    if (h.macLength != hash.digestSize)
        return OMCLM_ERR_DECODING;
    // The sum is done in 64 bits so that large header values cannot wrap and pass. An IV of 16, a
    // MAC of 20 and 112 data bytes need 64 + 16 + 20 + 112 = 212 bytes; a longer blob is accepted.
    if (uint64_t(kHeader) + h.ivLength + h.macLength + h.dataLength > length)
        return OMCLM_ERR_DECODING;
    // These point into copy and are valid only because the lengths were checked above. With a
    // 16-byte IV and a 20-byte MAC, the IV is at 64, the MAC at 80 and the data at 100. Writing
    // through them edits the blob itself.
    unsigned char* const salt = copy.data() + 48;
    unsigned char* const iv = copy.data() + kHeader;
    unsigned char* const storedMac = iv + h.ivLength;
    unsigned char* const data = storedMac + h.macLength;

    Secret material(h.keyLength + h.macKeyLength);
    if (derive && h.iterations == 0)
        return OMCLM_ERR_ENCODING;
    result = keyMaterial(passphrase, passphraseLength, derive != 0, h.kdfHash, h.iterations, salt, material,
                         callerRef);
    Secret mac;
    if (result == OMCLM_SUCCESS)
        result = macOf(h.macHash, material.data() + h.keyLength, h.macKeyLength, data, h.dataLength, mac, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // A wrong passphrase gives a different MAC key and shows up here. Damaged ciphertext ends in
    // the same error, so the two cases can't be told apart.
    if (!clmConstTimeEqual(mac.data(), storedMac, h.macLength))
        return OMCLM_ERR_BAD_PASSPHRASE;
    Secret ivCopy(iv, h.ivLength);
    result = omclm_CipherDecryptBuffer(static_cast<OmclmCipherID>(h.cipher), data, data, h.dataLength,
                                       material.data(), h.keyLength, h.ivLength, ivCopy.data(),
                                       static_cast<OmclmCipherMode>(h.mode), callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // Describes the blob as it was read. The salt needs its own copy because copy goes away on
    // return and a passphrase change overwrites the salt in it. The passphrase and derive fields
    // are left untouched.
    if (protectionOut) {
        protectionOut->salt = handOut(salt, kSaltLength);
        if (!protectionOut->salt)
            return OMCLM_ERR_NO_MEMORY;
        protectionOut->saltLength = kSaltLength;
        protectionOut->cipher = h.cipher;
        protectionOut->keyLength = h.keyLength;
        protectionOut->macHash = h.macHash;
        protectionOut->macKeyLength = h.macKeyLength;
        protectionOut->kdfHash = h.kdfHash;
        protectionOut->iterations = h.iterations;
    }

    if (!changePassphrase) {
        Secret plain(data, h.dataLength);
        // Only RSA and DSA blobs are expected inside. The length handed out still counts the
        // random padding, which OMC_ImportBlob passes over because it stops after the key's last
        // number.
        if (plain.size() < 4 || (be32(plain.data()) != kOmcRsaMagic && be32(plain.data()) != kOmcDsaMagic))
            return OMCLM_ERR_UNSUPPORTED;
        *out = handOut(plain.data(), plain.size());
        if (!*out)
            return OMCLM_ERR_NO_MEMORY;
        *outLength = h.dataLength;
        *outAlgorithm = be32(plain.data()) == kOmcRsaMagic ? OMCLM_PK_RSA : OMCLM_PK_DSA;
        return OMCLM_SUCCESS;
    }

    // The blob protected again under the new passphrase: new salt and IV,
    // new key material (PBKDF2, or the new passphrase's own bytes when the
    // blob asks for no iterations), the same choices otherwise.
    OmclmCipherInfo cipher{};
    result = omclm_CipherInfo(static_cast<OmclmCipherID>(h.cipher), &cipher);
    // The new IV goes into the old one's place, so the stored length has to be the cipher's block
    // size.
    if (result == OMCLM_SUCCESS && cipher.blockSize != h.ivLength)
        result = OMCLM_ERR_DECODING;
    // The new salt is written straight into the copy and must be there before keyMaterial runs,
    // since the new keys are derived from it.
    if (result == OMCLM_SUCCESS)
        result = omclm_PrngGetBytes(salt, static_cast<int>(kSaltLength), 0, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_PrngGetBytes(iv, static_cast<int>(h.ivLength), 0, callerRef);
    // The stored iteration count chooses the method here, not the derive argument. With a count of
    // zero, the new passphrase must be at least as long as both keys together.
    if (result == OMCLM_SUCCESS)
        result = keyMaterial(newPassphrase, newPassphraseLength, h.iterations != 0, h.kdfHash, h.iterations, salt,
                             material, callerRef);
    OmclmCipherContext* ctx = nullptr;
    if (result == OMCLM_SUCCESS)
        result = omclm_CipherAlloc(&ctx, static_cast<OmclmCipherID>(h.cipher), material.data(), h.keyLength,
                                   h.ivLength, OMCLM_MODE_CBC, callerRef);
    // The context exists only if the allocation succeeded, so it is freed inside this branch,
    // whether or not the encryption worked.
    if (result == OMCLM_SUCCESS) {
        result = omclm_CipherSetIV(ctx, iv, 1, callerRef);
        // The data keeps its old padding, so its length is unchanged and the lengths in the header
        // still hold.
        if (result == OMCLM_SUCCESS)
            result = omclm_CipherEncrypt(ctx, data, data, h.dataLength, callerRef);
        omclm_CipherFree(ctx, callerRef);
    }
    if (result == OMCLM_SUCCESS)
        result = macOf(h.macHash, material.data() + h.keyLength, h.macKeyLength, data, h.dataLength, mac, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // The MAC is replaced last because it is computed over the new ciphertext. Its size is the
    // same, so the result has exactly the length of the input.
    std::memcpy(storedMac, mac.data(), h.macLength);
    *out = handOut(copy.data(), copy.size());
    if (!*out)
        return OMCLM_ERR_NO_MEMORY;
    *outLength = length;
    return OMCLM_SUCCESS;
}

} // extern "C"
