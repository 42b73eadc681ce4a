// Protection of the SSH key file's private body: CBC with a zero IV under a
// key derived from the passphrase by chained hashing. The blob does not say
// which hash or key length made the key, so decryption tries each key
// length of the cipher with MD5, SHA-1 and SHA-256, in that order, and
// accepts the first whose inner length matches the body.
#include "clib/omclm/keyblob/clmSsh.h"

#include "omclm/omclm_cipher.h"
#include "omclm/omclm_random.h"

#include <cstring>

using namespace clm::blob;

namespace {

// The order matters, since the search stops at the first trial that fits.
const int kTrialHashes[] = {OMCLM_HASH_MD5, OMCLM_HASH_SHA1, OMCLM_HASH_SHA256};

// Filled by parseCipherName or by hand when encrypting, then used by cbc, which refuses a choice
// without a mode.
struct CipherChoice {
    int cipher = -1;
    int mode = -1; // -1: the name gave none
};

// "aes-cbc", "3des-cbc", "des-cbc"; 1024 for anything else.
int parseCipherName(const Secret& name, CipherChoice* choice)
{
    auto begins = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        return name.size() >= n && std::memcmp(name.data(), prefix, n) == 0;
    };
    // Prefixes suffice: a name such as "aes128-cbc" is also AES, and the key length comes from the
    // trials, not from the name. "3des" cannot be mistaken for "des", as it starts with another
    // character.
    if (begins("aes"))
        choice->cipher = OMCLM_CIPHER_AES;
    else if (begins("3des"))
        choice->cipher = OMCLM_CIPHER_3DES;
    else if (begins("des"))
        choice->cipher = OMCLM_CIPHER_DES;
    else
        return OMCLM_ERR_DECODING;
    const unsigned char* dash = static_cast<const unsigned char*>(std::memchr(name.data(), '-', name.size()));
    // A name without a mode still parses; the refusal comes later, when cbc finds mode -1.
    if (!dash)
        return OMCLM_SUCCESS;
    // Characters behind the first dash: for "aes-cbc" 7 - 4 = 3, just enough for the comparison.
    const size_t after = name.size() - static_cast<size_t>(dash + 1 - name.data());
    if (after < 3 || std::memcmp(dash + 1, "cbc", 3) != 0)
        return OMCLM_ERR_DECODING;
    choice->mode = OMCLM_MODE_CBC;
    return OMCLM_SUCCESS;
}

// Works in place, so data is overwritten; length must be a whole number of blocks when encrypting,
// which the callers arrange.
int cbc(bool encrypt, const CipherChoice& choice, const Secret& key, unsigned blockSize, unsigned char* data,
        unsigned length, OmclmCallerRef callerRef)
{
    if (choice.mode < 0)
        return OMCLM_ERR_UNSUPPORTED;
    Secret iv(blockSize);
    return encrypt ? omclm_CipherEncryptBuffer(static_cast<OmclmCipherID>(choice.cipher), data, data, length,
                                               key.data(), static_cast<unsigned>(key.size()), blockSize, iv.data(),
                                               static_cast<OmclmCipherMode>(choice.mode), callerRef)
                   : omclm_CipherDecryptBuffer(static_cast<OmclmCipherID>(choice.cipher), data, data, length,
                                               key.data(), static_cast<unsigned>(key.size()), blockSize, iv.data(),
                                               static_cast<OmclmCipherMode>(choice.mode), callerRef);
}

// Without alwaysDerive, a passphrase at least as long as the key is itself the key, cut to size; a
// shorter one is hashed. A 16-byte passphrase thus serves directly for a 16-byte key but is hashed
// for a 24-byte one. In the direct case the hash plays no part and its three trials use the same
// key.
int makeKey(int hash, const unsigned char* passphrase, unsigned passphraseLength, bool alwaysDerive, Secret& key,
            OmclmCallerRef callerRef)
{
    if (!alwaysDerive && passphraseLength >= key.size()) {
        std::memcpy(key.data(), passphrase, key.size());
        return OMCLM_SUCCESS;
    }
    return sshDeriveKey(hash, passphrase, passphraseLength, key, callerRef);
}

} // namespace

extern "C" {

// Hands out an allocated copy of the whole blob with the body in clear, or encrypted again if
// changePassphrase is set. Framing, cipher name, padding and length stay as they were. The caller
// owns the copy.
int SSH_DecryptPrivateKey(const unsigned char* blob, unsigned length, unsigned char** out, unsigned* outLength,
                          int* algorithmOut, const unsigned char* passphrase, unsigned passphraseLength,
                          int alwaysDerive, int changePassphrase, const unsigned char* newPassphrase,
                          unsigned newPassphraseLength, OmclmKeyProtection* protectionOut, OmclmCallerRef callerRef)
{
    if (!out || !outLength || !algorithmOut)
        return OMCLM_ERR_NULL_POINTER;
    *algorithmOut = -1;
    *out = nullptr;
    *outLength = 0;
    // An empty blob counts as success with null output and algorithm -1, so callers must not take
    // success alone as proof of a key.
    if (!blob || length < 4)
        return OMCLM_SUCCESS;
    if (length < 8 || be32(blob) != kSshPrivateMagic)
        return OMCLM_ERR_UNSUPPORTED;
    unsigned at = 8;
    Secret type, cipherName;
    int result = readSshString(blob, length, &at, type);
    if (result != OMCLM_SUCCESS)
        return result;
    // Anything that is not the DSA name is reported as RSA; the type is properly checked by
    // checkKeyType on import.
    const int algorithm = type.size() >= 7 && std::memcmp(type.data(), "dl-modp", 7) == 0 ? OMCLM_PK_DSA
                                                                                          : OMCLM_PK_RSA;
    result = readSshString(blob, length, &at, cipherName);
    if (result != OMCLM_SUCCESS)
        return result;
    // All decryption happens in this copy. The caller's blob stays intact and is the source for
    // restoring the body between trials.
    Secret copy(blob, length);
    const bool plain = cipherName.size() >= 4 && std::memcmp(cipherName.data(), "none", 4) == 0;
    // An unencrypted blob needs no passphrase: it is handed out unchanged, even if a new
    // passphrase was asked for, and protectionOut is not written.
    if (plain) {
        *out = handOut(copy.data(), copy.size());
        if (!*out)
            return OMCLM_ERR_NO_MEMORY;
        *outLength = length;
        *algorithmOut = algorithm;
        return OMCLM_SUCCESS;
    }
    CipherChoice choice;
    result = parseCipherName(cipherName, &choice);
    if (result != OMCLM_SUCCESS)
        return result;
    // Null with length zero means no passphrase was given, so the caller can ask for one; null
    // with a length is a wrong argument.
    if (!passphrase)
        return passphraseLength == 0 ? OMCLM_ERR_NEED_PASSPHRASE : OMCLM_ERR_NULL_POINTER;
    if (passphraseLength == 0)
        return OMCLM_ERR_RANGE;
    // Needs the body length word and a byte behind it, which also keeps the count of available
    // bytes below from wrapping.
    if (length - at < 5)
        return OMCLM_ERR_DECODING;
    OmclmCipherInfo info{};
    result = omclm_CipherInfo(static_cast<OmclmCipherID>(choice.cipher), &info);
    if (result != OMCLM_SUCCESS)
        return result;
    const uint32_t bodyLength = be32(blob + at);
    unsigned char* body = copy.data() + at + 4;
    const unsigned available = length - at - 4;
    // A body said to be longer than the blob is never decrypted. The trials then all miss, and the
    // result is the bad-passphrase error.
    const bool decryptable = bodyLength <= available;

    // Each key length of the cipher once, each with the three hashes.
    for (unsigned keyLength = info.minKeyBytes; keyLength <= info.maxKeyBytes;
         keyLength += info.keyStep ? info.keyStep : info.maxKeyBytes + 1) {
        // A cipher taking 16 to 32 bytes in steps of 8 gets up to nine trials. A key step of zero
        // makes the outer loop add maxKeyBytes + 1, which ends it after one pass.
        for (int hash : kTrialHashes) {
            Secret key(keyLength);
            result = makeKey(hash, passphrase, passphraseLength, alwaysDerive != 0, key, callerRef);
            if (result == OMCLM_SUCCESS && decryptable)
                result = cbc(false, choice, key, info.blockSize, body, bodyLength, callerRef);
            // A hash or cipher that is not approved costs only this trial, so the others still get
            // their turn. Any other error ends the search.
            if (result == OMCLM_ERR_NOT_APPROVED)
                continue;
            if (result != OMCLM_SUCCESS)
                return result;
            // Held in 64 bits so that adding 4 cannot wrap, and so that the "nothing decrypted"
            // mark lies outside what be32 can return.
            const uint64_t inner = decryptable && bodyLength >= 4 ? be32(body) : UINT64_MAX;
            // With 16-byte blocks and a 320-byte body, an inner length of 301 gives (301 + 4 + 15)
            // / 16 * 16 = 320 and fits; 300 gives 304 and does not. Only 301 to 316 are accepted.
            const uint64_t padded = (inner + 4 + info.blockSize - 1) / info.blockSize * info.blockSize;
            if (inner != UINT64_MAX && inner + 4 <= bodyLength && padded == bodyLength) {
                // The clear body is encrypted again in place with the same cipher, hash and key
                // length, so no length in the blob changes.
                if (changePassphrase) {
                    Secret newKey(keyLength);
                    result = makeKey(hash, newPassphrase, newPassphraseLength, alwaysDerive != 0, newKey, callerRef);
                    if (result == OMCLM_SUCCESS)
                        result = cbc(true, choice, newKey, info.blockSize, body, bodyLength, callerRef);
                    if (result != OMCLM_SUCCESS)
                        return result;
                }
                // Reports what the search found. The hash is given only with alwaysDerive; other
                // fields keep the caller's values.
                if (protectionOut) {
                    protectionOut->cipher = static_cast<uint32_t>(choice.cipher);
                    protectionOut->keyLength = keyLength;
                    if (alwaysDerive)
                        protectionOut->kdfHash = static_cast<uint32_t>(hash);
                }
                *out = handOut(copy.data(), copy.size());
                if (!*out)
                    return OMCLM_ERR_NO_MEMORY;
                *outLength = length;
                *algorithmOut = algorithm;
                return OMCLM_SUCCESS;
            }
            // The failed trial overwrote the body, so the next one needs the original bytes back,
            // taken from the same offset in the caller's blob.
            if (decryptable)
                std::memcpy(body, blob + (body - copy.data()), bodyLength);
        }
    }
    return OMCLM_ERR_BAD_PASSPHRASE;
}

// Turns the clear blob in buffer into an encrypted one in place. *lengthInOut is the clear length
// on entry and the new length on success.
int SSH_EncryptPrivateKey(unsigned char* buffer, unsigned capacity, unsigned* lengthInOut,
                          const OmclmKeyProtection* protection, int sizeQuery, OmclmCallerRef callerRef)
{
    if (!lengthInOut || !protection || (!buffer && !sizeQuery))
        return OMCLM_ERR_NULL_POINTER;
    const char* name = protection->cipher == OMCLM_CIPHER_AES    ? "aes-cbc"
                       : protection->cipher == OMCLM_CIPHER_DES  ? "des-cbc"
                       : protection->cipher == OMCLM_CIPHER_3DES ? "3des-cbc"
                                                                 : nullptr;
    if (!name)
        return OMCLM_ERR_UNSUPPORTED;
    OmclmCipherInfo info{};
    int result = omclm_CipherInfo(static_cast<OmclmCipherID>(protection->cipher), &info);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned nameLength = static_cast<unsigned>(std::strlen(name));
    const unsigned length = *lengthInOut;
    // An upper bound, found without reading the buffer, which may be null here. For 1000 bytes and
    // "aes-cbc" with 16-byte blocks it is 1000 + 7 + 16 + 4 = 1027, while the real result is at
    // most 1000 + 3 + 15 = 1018.
    if (sizeQuery) {
        *lengthInOut = length + nameLength + info.blockSize + 4;
        return OMCLM_SUCCESS;
    }
    Secret key(protection->keyLength);
    if (protection->derive) {
        result = sshDeriveKey(static_cast<int>(protection->kdfHash), protection->passphrase,
                              protection->passphraseLength, key, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    } else {
        // Without derivation the passphrase supplies the key bytes directly. Unlike makeKey, a
        // short one is an error here and is not hashed instead.
        if (!protection->passphrase || protection->passphraseLength < key.size())
            return OMCLM_ERR_KEY_SIZE;
        std::memcpy(key.data(), protection->passphrase, key.size());
    }

    // A well-formed clear private blob, every field within the blob.
    if (length < 13 || length > capacity || be32(buffer) != kSshPrivateMagic || be32(buffer + 4) != length)
        return OMCLM_ERR_ENCODING;
    // Where the cipher name's length word starts. In 64 bits, a huge type length cannot wrap round
    // to a small offset and pass the tests below.
    const uint64_t typeEnd = 12 + uint64_t(be32(buffer + 8));
    // Each bound is tested before the read that needs it. The 12 bytes are the name's length word,
    // its four characters and the body length word.
    if (typeEnd + 4 > length || be32(buffer + typeEnd) != 4 || typeEnd + 12 > length)
        return OMCLM_ERR_ENCODING;
    const unsigned nameAt = static_cast<unsigned>(typeEnd);
    const unsigned bodyAt = nameAt + 8 + 4;
    const uint32_t bodyLength = be32(buffer + nameAt + 8);
    // The minimum of 4 comes first: it keeps bodyLength - 4 from wrapping and guarantees that the
    // inner length word can be read.
    if (bodyLength < 4 || bodyLength > length - bodyAt || be32(buffer + bodyAt) > bodyLength - 4)
        return OMCLM_ERR_ENCODING;
    // Rounds up to whole blocks: with 16-byte blocks 305 becomes 320, while 304 stays 304 and gets
    // no padding.
    const unsigned padded = (bodyLength + info.blockSize - 1) / info.blockSize * info.blockSize;
    // The new name replaces the four characters of "none". A 400-byte blob with a 305-byte body
    // and "aes-cbc" grows to 400 + 3 + 15 = 418.
    const uint64_t newLength = uint64_t(length) + (nameLength - 4) + (padded - bodyLength);
    // Reports the exact size needed, with the buffer still unchanged, so the caller can retry with
    // a larger one.
    if (newLength > capacity) {
        *lengthInOut = static_cast<unsigned>(newLength);
        return OMCLM_ERR_SIZE;
    }
    // Padding and encryption are done outside the buffer, so a failure in either leaves the clear
    // blob whole.
    Secret body(buffer + bodyAt, bodyLength);
    body.resize(padded);
    // The padding is random and shorter than a block. The inner length, encrypted with the body,
    // tells a reader where the key data ends.
    if (padded > bodyLength) {
        result = omclm_PrngGetBytes(body.data() + bodyLength, static_cast<int>(padded - bodyLength), 0, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    CipherChoice choice;
    choice.cipher = static_cast<int>(protection->cipher);
    choice.mode = OMCLM_MODE_CBC;
    result = cbc(true, choice, key, info.blockSize, body.data(), padded, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // What follows the body in the clear blob moves along behind it.
    const unsigned tailAt = bodyAt + bodyLength;
    // Saved first, because the longer name and the padding are about to be written over it.
    Secret tail(buffer + tailAt, length - tailAt);
    putBe32(buffer + nameAt, nameLength);
    std::memcpy(buffer + nameAt + 4, name, nameLength);
    unsigned at = nameAt + 4 + nameLength;
    putBe32(buffer + at, padded);
    at += 4;
    std::memcpy(buffer + at, body.data(), padded);
    at += padded;
    if (!tail.empty())
        std::memcpy(buffer + at, tail.data(), tail.size());
    at += static_cast<unsigned>(tail.size());
    // The total is rewritten last, when the final length is known; importPrivate compares it with
    // the blob's length.
    putBe32(buffer + 4, at);
    *lengthInOut = at;
    return OMCLM_SUCCESS;
}

} // extern "C"
