// PKCS#8 EncryptedPrivateKeyInfo under PBES2 (PKCS #5 v2.0): PBKDF2 with
// HMAC over SHA-1, MD5 or SHA-256 (the writer) and any hash the reader knows,
// AES, DES or 3DES in CBC mode over the PKCS #5 padded PrivateKeyInfo.
#include "clib/omclm/keyblob/clmPkcs8.h"

#include "omclm/omclm_cipher.h"
#include "omclm/omclm_hmac.h"
#include "omclm/omclm_random.h"

#include <cstring>

using namespace clm::blob;

namespace {

// The iteration count comes from the blob, so this bounds the work one blob can demand: 1000000 is
// accepted, 1000001 refused.
constexpr unsigned kPkcs8MaxIterations = 1000000;
// In bytes, for the optional key length field of the blob.
constexpr unsigned kPkcs8MaxKeyLength = 128;

// The PRF identifiers of RFC 8018 (hmacWithSHA1 ... hmacWithSHA512): the
// hash behind each; hmacWithSHA224 has none here.
int hmacPrfHash(const unsigned* arcs, unsigned count)
{
    static const unsigned kPrefix[] = {1, 2, 840, 113549, 2};
    // The count is tested first, so that memcmp does not read past a shorter list. It compares the
    // five prefix arcs; the sixth picks the hash.
    if (count != 6 || std::memcmp(arcs, kPrefix, sizeof kPrefix) != 0)
        return -1;
    switch (arcs[5]) {
    case 7:
        return OMCLM_HASH_SHA1;
    case 9:
        return OMCLM_HASH_SHA256;
    case 10:
        return OMCLM_HASH_SHA384;
    case 11:
        return OMCLM_HASH_SHA512;
    default:
        return -1;
    }
}

// Plain hash identifiers are tried first because encodeEncrypted writes those for MD5 and SHA-256.
// The HMAC identifiers that other writers use come second, so both forms can be read.
int prfHash(const unsigned* arcs, unsigned count)
{
    const int hash = Hash_OIDID(arcs, count);
    return hash != -1 ? hash : hmacPrfHash(arcs, count);
}

// The key length, in bytes, matters just for AES, where 16, 24 and 32 have identifiers of their
// own. Null means the cipher cannot be written; the key lengths of DES and 3DES are checked by
// PKCS8_EncryptPrivateKey.
const OmclmOID* cipherOid(uint32_t cipher, uint32_t keyLength)
{
    if (cipher == OMCLM_CIPHER_AES)
        return keyLength == 16 ? &AES128CBC_OID : keyLength == 24 ? &AES192CBC_OID : keyLength == 32 ? &AES256CBC_OID
                                                                                                       : nullptr;
    if (cipher == OMCLM_CIPHER_DES)
        return &DESCBC_OID;
    if (cipher == OMCLM_CIPHER_3DES)
        return &TDESCBC_OID;
    return nullptr;
}

// The EncryptedPrivateKeyInfo around encrypted bytes.
int encodeEncrypted(const OmclmKeyProtection& protection, const unsigned char* iv, unsigned ivLength,
                    const Secret& encrypted, Secret& encoding)
{
    const OmclmOID* cipher = cipherOid(protection.cipher, protection.keyLength);
    if (!cipher)
        return OMCLM_ERR_UNSUPPORTED;
    // prf stays null for SHA-1: it is the default of PBKDF2, and DER leaves defaults out.
    // parsePbes2 starts from the same default.
    const OmclmOID* prf = nullptr;
    if (protection.kdfHash == OMCLM_HASH_MD5)
        prf = &MD5_OID;
    else if (protection.kdfHash == OMCLM_HASH_SHA256)
        prf = &SHA256_OID;
    else if (protection.kdfHash != OMCLM_HASH_SHA1)
        return OMCLM_ERR_UNSUPPORTED;
    if (protection.saltLength == 0 || !protection.salt)
        return OMCLM_ERR_RANGE;

    // The nesting, from the outside: info holds algorithm and data; algorithm holds the PBES2 OID
    // and pbes2Params; those hold kdf and scheme; kdf holds the PBKDF2 OID and kdfParams, scheme
    // the cipher OID and the IV. The pieces are built in the opposite order, as an outer one needs
    // its parts finished.
    Der salt, count, keyLength, prfOid, prfNull, prfId, kdfParams, kdfOid, kdf, cipherId, ivOctets, scheme;
    Der pbes2Oid, pbes2Params, algorithm, data, info;
    int result = DER_EncodeOctetString(&salt.enc, protection.salt, protection.saltLength);
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeInteger(&count.enc, static_cast<int>(protection.iterations));
    // The key length is optional in the format but is written each time, so the encoding can come
    // out longer than one by another writer.
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeInteger(&keyLength.enc, static_cast<int>(protection.keyLength));
    if (result == OMCLM_SUCCESS && prf) {
        result = derOid(prfOid, *prf);
        if (result == OMCLM_SUCCESS)
            result = DER_EncodeNULL(&prfNull.enc);
        if (result == OMCLM_SUCCESS)
            result = derSequence(prfId, {&prfOid, &prfNull});
        if (result == OMCLM_SUCCESS)
            result = derSequence(kdfParams, {&salt, &count, &keyLength, &prfId});
    } else if (result == OMCLM_SUCCESS) {
        result = derSequence(kdfParams, {&salt, &count, &keyLength});
    }
    if (result == OMCLM_SUCCESS)
        result = derOid(kdfOid, kPbkdf2Oid);
    if (result == OMCLM_SUCCESS)
        result = derSequence(kdf, {&kdfOid, &kdfParams});
    if (result == OMCLM_SUCCESS)
        result = derOid(cipherId, *cipher);
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeOctetString(&ivOctets.enc, iv, ivLength);
    if (result == OMCLM_SUCCESS)
        result = derSequence(scheme, {&cipherId, &ivOctets});
    if (result == OMCLM_SUCCESS)
        result = derSequence(pbes2Params, {&kdf, &scheme});
    if (result == OMCLM_SUCCESS)
        result = derOid(pbes2Oid, kPbes2Oid);
    if (result == OMCLM_SUCCESS)
        result = derSequence(algorithm, {&pbes2Oid, &pbes2Params});
    if (result == OMCLM_SUCCESS)
        result = DER_EncodeOctetString(&data.enc, encrypted.data(), static_cast<unsigned>(encrypted.size()));
    if (result == OMCLM_SUCCESS)
        result = derSequence(info, {&algorithm, &data});
    if (result == OMCLM_SUCCESS)
        encoding.append(info.enc->data, info.enc->length);
    return result;
}

// The key: PBKDF2 over the passphrase, or its first keyLength bytes.
int makeKey(const OmclmKeyProtection& protection, int hash, Secret& key, OmclmCallerRef callerRef)
{
    // The hash is passed in as an int and cast here; salt, iteration count and passphrase come
    // from protection.
    if (protection.derive)
        return omclm_DeriveSymmetricKey(protection.passphrase, protection.passphraseLength,
                                        static_cast<OmclmHashID>(hash), protection.iterations, protection.salt,
                                        protection.saltLength, key.data(), static_cast<unsigned>(key.size()),
                                        callerRef);
    // Without derivation the passphrase is the key itself. The change of passphrase in
    // PKCS8_DecryptPrivateKey comes this way with a key it has already derived.
    if (!protection.passphrase || protection.passphraseLength < key.size())
        return OMCLM_ERR_KEY_SIZE;
    std::memcpy(key.data(), protection.passphrase, key.size());
    return OMCLM_SUCCESS;
}

// What parsePbes2 takes out of a blob and the decryption needs. The byte strings are copies, so
// they do not depend on the blob's memory.
struct Pbes2 {
    Secret salt;
    unsigned iterations = 0;
    // -1 means that the blob gave no key length; the cipher's own length then stands alone.
    int keyLengthGiven = -1;
    int hash = OMCLM_HASH_SHA1;
    // Filled by Cipher_OIDID and used as cipher, key length in bytes, block and IV length in
    // bytes, and mode, in that order.
    uint32_t cipher[4] = {};
    Secret iv;
    Secret encrypted;
};

// Appends the content of element i to out, so out should start empty. The decoder's own buffer is
// zeroed before it is freed, as it may hold secret bytes.
int octets(const DerList& list, unsigned i, Secret& out)
{
    if (list.tagAt(i) != kTagOctet)
        return OMCLM_ERR_DECODING;
    unsigned char* bytes = nullptr;
    unsigned length = 0;
    const int result = DER_DecodeOctetString(list.at(i), list.lengthAt(i), &bytes, &length);
    if (result != OMCLM_SUCCESS)
        return result;
    out.append(bytes, length);
    clmSecureZero(bytes, length);
    omclm_free(bytes);
    return OMCLM_SUCCESS;
}

// Expects a blob that PKCS8_ClassifyBlob has rated 2: the two outer elements and the first OID are
// read without another count check. A failure can leave out partly filled.
int parsePbes2(const unsigned char* blob, unsigned length, Pbes2& out)
{
    DerList outer, algorithm, params, kdf, kdfParams, scheme;
    int result = outer.decode(blob, length);
    if (result != OMCLM_SUCCESS)
        return result;
    result = algorithm.decode(outer.at(0), outer.lengthAt(0));
    if (result != OMCLM_SUCCESS)
        return result;
    // Here the outer scheme must be PBES2 itself; a PBKDF2 identifier, which the classification
    // lets through, stops at this point.
    if (!oidIs(algorithm.at(0), algorithm.lengthAt(0), kPbes2Oid))
        return OMCLM_ERR_UNSUPPORTED;
    if (algorithm.count() < 2)
        return OMCLM_ERR_DECODING;
    result = params.decode(algorithm.at(1), algorithm.lengthAt(1));
    if (result == OMCLM_SUCCESS && params.count() < 2)
        result = OMCLM_ERR_DECODING;
    if (result == OMCLM_SUCCESS)
        result = kdf.decode(params.at(0), params.lengthAt(0));
    if (result == OMCLM_SUCCESS && kdf.count() < 2)
        result = OMCLM_ERR_DECODING;
    if (result != OMCLM_SUCCESS)
        return result;
    if (!oidIs(kdf.at(0), kdf.lengthAt(0), kPbkdf2Oid))
        return OMCLM_ERR_UNSUPPORTED;
    result = kdfParams.decode(kdf.at(1), kdf.lengthAt(1));
    // Salt and iteration count are mandatory; what follows them is optional.
    if (result == OMCLM_SUCCESS && kdfParams.count() < 2)
        result = OMCLM_ERR_DECODING;
    if (result == OMCLM_SUCCESS)
        result = octets(kdfParams, 0, out.salt);
    int value = 0;
    if (result == OMCLM_SUCCESS)
        result = DER_DecodeInteger(kdfParams.at(1), kdfParams.lengthAt(1), &value);
    if (result != OMCLM_SUCCESS)
        return result;
    // The cast also catches negative counts: -1 becomes 4294967295 and is over the limit.
    if (static_cast<unsigned>(value) > kPkcs8MaxIterations)
        return OMCLM_ERR_DECODING;
    out.iterations = static_cast<unsigned>(value);
    // next is the index of the first optional field not yet read. With salt, count, PRF the PRF is
    // at 2; with a key length between them it is at 3.
    unsigned next = 2;
    if (kdfParams.count() > 2 && kdfParams.tagAt(2) == kTagInteger) {
        result = DER_DecodeInteger(kdfParams.at(2), kdfParams.lengthAt(2), &value);
        if (result != OMCLM_SUCCESS)
            return result;
        // A negative length turns into a huge unsigned value here and is refused, so
        // keyLengthGiven keeps -1 for the absent case alone.
        if (static_cast<unsigned>(value) > kPkcs8MaxKeyLength)
            return OMCLM_ERR_INVALID_ENCODING;
        out.keyLengthGiven = value;
        next = 3;
    }
    // When this field is absent, out.hash keeps its SHA-1 default.
    if (kdfParams.count() > next && kdfParams.tagAt(next) == kTagSequence) {
        DerList prf;
        if (prf.decode(kdfParams.at(next), kdfParams.lengthAt(next)) == OMCLM_SUCCESS && prf.count() >= 2 &&
            prf.tagAt(0) == kTagOid) {
            out.hash = oidId(prf.at(0), prf.lengthAt(0), prfHash);
            if (out.hash == -1)
                return OMCLM_ERR_UNSUPPORTED;
        }
    }
    result = scheme.decode(params.at(1), params.lengthAt(1));
    if (result == OMCLM_SUCCESS && scheme.count() < 2)
        result = OMCLM_ERR_DECODING;
    if (result != OMCLM_SUCCESS)
        return result;
    unsigned* arcs = nullptr;
    unsigned count = 0;
    result = DER_DecodeOID(scheme.at(0), scheme.lengthAt(0), &arcs, &count, nullptr);
    if (result != OMCLM_SUCCESS)
        return result;
    // arcs was allocated by the decoder and is freed before the result is tested, so the error
    // return below does not leak it.
    result = Cipher_OIDID(out.cipher, arcs, count);
    omclm_free(arcs);
    if (result != OMCLM_SUCCESS)
        return OMCLM_ERR_UNSUPPORTED;
    // The cipher table may know more ciphers than this format handles, so the three supported ones
    // are checked by name.
    if (out.cipher[0] != OMCLM_CIPHER_AES && out.cipher[0] != OMCLM_CIPHER_DES && out.cipher[0] != OMCLM_CIPHER_3DES)
        return OMCLM_ERR_UNSUPPORTED;
    result = octets(scheme, 1, out.iv);
    if (result != OMCLM_SUCCESS)
        return result;
    // A given key length must agree with the cipher: AES-256 with 32 passes, with 16 it is
    // refused. The sign is tested first so that -1 skips the comparison.
    if (out.keyLengthGiven >= 0 && static_cast<uint32_t>(out.keyLengthGiven) != out.cipher[1])
        return OMCLM_ERR_INVALID_ENCODING;
    if (out.cipher[3] != OMCLM_MODE_CBC)
        return OMCLM_ERR_INVALID_ENCODING;
    // The cipher reads one whole block of IV.
    if (out.iv.size() != out.cipher[2])
        return OMCLM_ERR_DECODING;
    return outer.tagAt(1) == kTagOctet ? octets(outer, 1, out.encrypted) : OMCLM_ERR_DECODING;
}

// Decrypts data in place and leaves the padding on; checking it is up to the caller. parsePbes2
// has made sure that the IV is one block long.
int decryptCbc(const Pbes2& blob, const Secret& key, Secret& data, OmclmCallerRef callerRef)
{
    OmclmCipherContext* ctx = nullptr;
    int result = omclm_CipherAlloc(&ctx, static_cast<OmclmCipherID>(blob.cipher[0]), key.data(),
                                   static_cast<unsigned>(key.size()), blob.cipher[2], OMCLM_MODE_CBC, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // A failure here falls through to the free below, so the context is released either way.
    result = omclm_CipherSetIV(ctx, blob.iv.data(), 0, callerRef);
    if (result == OMCLM_SUCCESS)
        result = omclm_CipherDecrypt(ctx, data.data(), data.data(), static_cast<unsigned>(data.size()), callerRef);
    omclm_CipherFree(ctx, callerRef);
    return result;
}

} // namespace

extern "C" {

// buffer and length work in both directions: length comes in as the plaintext length and goes out
// as the length of the encoding, which replaces the plaintext in buffer. With sizeQuery the buffer
// may be null and just the length is reported.
int PKCS8_EncryptPrivateKey(unsigned char* buffer, unsigned capacity, unsigned* length,
                            const OmclmKeyProtection* protection, int sizeQuery, OmclmCallerRef callerRef)
{
    if (!length || !protection || (!buffer && !sizeQuery))
        return OMCLM_ERR_NULL_POINTER;
    // cipherOid ignores the key length for DES and 3DES, so it is checked here; wrong AES lengths
    // are refused there.
    if ((protection->cipher == OMCLM_CIPHER_DES && protection->keyLength != 8) ||
        (protection->cipher == OMCLM_CIPHER_3DES && protection->keyLength != 24))
        return OMCLM_ERR_RANGE;
    OmclmCipherInfo info{};
    int result = omclm_CipherInfo(static_cast<OmclmCipherID>(protection->cipher), &info);
    if (result != OMCLM_SUCCESS)
        return result;
    const unsigned block = info.blockSize;
    const unsigned n = *length;
    // Padding adds 1 to block bytes, never 0. With a block of 16, n = 20 becomes 32, and n = 32
    // becomes 48.
    const unsigned padded = n + (block - n % block);
    // chain is a second copy of the IV that is handed to the cipher as a writable buffer, so that
    // iv still holds the starting value when it is encoded.
    Secret iv(block), chain(block), key(protection->keyLength), data(padded);
    // A size query draws no random bytes and derives no key: the length of the encoding depends on
    // the lengths of IV and data, not on their content.
    if (!sizeQuery) {
        result = omclm_PrngGetBytes(iv.data(), static_cast<int>(block), 0, callerRef);
        if (result == OMCLM_SUCCESS)
            result = makeKey(*protection, static_cast<int>(protection->kdfHash), key, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // The plaintext is padded and encrypted in a copy: the caller's
        // buffer changes only once the whole encoding is known to fit.
        std::memcpy(data.data(), buffer, n);
        // Each padding byte holds the number of padding bytes: n = 20 padded to 32 ends in twelve
        // bytes of value 12.
        std::memset(data.data() + n, static_cast<int>(padded - n), padded - n);
        std::memcpy(chain.data(), iv.data(), block);
        result = omclm_CipherEncryptBuffer(static_cast<OmclmCipherID>(protection->cipher), data.data(), data.data(),
                                           padded, key.data(), protection->keyLength, block, chain.data(),
                                           OMCLM_MODE_CBC, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
    }
    Secret encoding;
    result = encodeEncrypted(*protection, iv.data(), block, data, encoding);
    if (result != OMCLM_SUCCESS)
        return result;
    *length = static_cast<unsigned>(encoding.size());
    // The length has been set by now, so a size query gets it, and so does a caller whose buffer
    // proves too small below.
    if (sizeQuery)
        return OMCLM_SUCCESS;
    // Nothing was written on a 1004: the caller still holds its plaintext.
    if (capacity < encoding.size())
        return OMCLM_ERR_SIZE;
    std::memcpy(buffer, encoding.data(), encoding.size());
    return OMCLM_SUCCESS;
}

// Has three outcomes: a clear blob is copied out, an encrypted one is decrypted, and with
// changePassphrase an encrypted one is decrypted and encrypted again under the new passphrase. The
// result is handed out in a new buffer; blob is not changed.
int PKCS8_DecryptPrivateKey(const unsigned char* blob, unsigned length, unsigned char** out, unsigned* outLength,
                            int* outAlgorithm, const unsigned char* passphrase, unsigned passphraseLength, int derive,
                            int changePassphrase, const unsigned char* newPassphrase, unsigned newPassphraseLength,
                            OmclmKeyProtection* protectionOut, OmclmCallerRef callerRef)
{
    if (!out || !outLength || !outAlgorithm)
        return OMCLM_ERR_NULL_POINTER;
    *outAlgorithm = -1;
    *out = nullptr;
    *outLength = 0;
    const int kind = blob ? PKCS8_ClassifyBlob(blob, length) : 0;
    // A clear key needs no passphrase, and changePassphrase has no effect on it: it stays clear,
    // and protectionOut is not filled.
    if (kind == 1) {
        *out = handOut(blob, length);
        if (!*out)
            return OMCLM_ERR_NO_MEMORY;
        *outLength = length;
        *outAlgorithm = PKCS8_KeyAlgorithm(blob, length);
        return OMCLM_SUCCESS;
    }
    if (kind != 2)
        return OMCLM_ERR_UNSUPPORTED;

    Pbes2 parsed;
    int result = parsePbes2(blob, length, parsed);
    if (result != OMCLM_SUCCESS)
        return result;
    // The size comes from the cipher, not from the optional field in the blob, which parsePbes2
    // has already compared with it.
    Secret key(parsed.cipher[1]);
    if (derive) {
        // Reported with its own code, so that a caller can ask for a passphrase and try again.
        if (!passphrase && passphraseLength == 0)
            return OMCLM_ERR_NEED_PASSPHRASE;
        result = omclm_DeriveSymmetricKey(passphrase, passphraseLength, static_cast<OmclmHashID>(parsed.hash),
                                          parsed.iterations, parsed.salt.data(),
                                          static_cast<unsigned>(parsed.salt.size()), key.data(),
                                          static_cast<unsigned>(key.size()), callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // The derivation settings are passed on so that the caller can protect the key in the same
        // way again. They are set before decryption, so they are filled even if the passphrase
        // proves wrong.
        if (protectionOut) {
            protectionOut->salt = handOut(parsed.salt.data(), parsed.salt.size());
            if (!protectionOut->salt)
                return OMCLM_ERR_NO_MEMORY;
            protectionOut->saltLength = static_cast<uint32_t>(parsed.salt.size());
            protectionOut->kdfHash = static_cast<uint32_t>(parsed.hash);
            protectionOut->iterations = parsed.iterations;
        }
    } else {
        if (passphraseLength == 0)
            return OMCLM_ERR_NEED_PASSPHRASE;
        // The first key.size() bytes are used as the key; a longer input is cut.
        if (!passphrase || passphraseLength < key.size())
            return OMCLM_ERR_KEY_SIZE;
        std::memcpy(key.data(), passphrase, key.size());
    }
    if (protectionOut) {
        protectionOut->cipher = parsed.cipher[0];
        protectionOut->keyLength = parsed.cipher[1];
    }
    // Decryption works in place, so it gets a copy of the encrypted bytes.
    Secret plain(parsed.encrypted.data(), parsed.encrypted.size());
    result = decryptCbc(parsed, key, plain, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;

    Secret output;
    if (!changePassphrase) {
        // The padding stays on, and outLength counts it; the DER length inside tells where the key
        // ends. Whether the passphrase was right is decided by the last check of the method.
        output.append(plain);
    } else {
        // The padding byte is checked before it is used as a length, and the
        // bytes must be a PrivateKeyInfo: a wrong passphrase is never
        // re-encrypted and reported as a success.
        const unsigned pad = pkcs5PadLength(plain.data(), plain.size(), parsed.cipher[2]);
        if (pad == 0 || PKCS8_KeyAlgorithm(plain.data(), static_cast<unsigned>(plain.size() - pad)) == -1)
            return OMCLM_ERR_BAD_PASSPHRASE;
        // The new salt has the old one's length; hash, iteration count and cipher are kept as
        // well, so the fresh salt and the new passphrase are what changes the key.
        Secret salt(parsed.salt.size()), newKey(parsed.cipher[1]);
        result = omclm_PrngGetBytes(salt.data(), static_cast<int>(salt.size()), 0, callerRef);
        if (result == OMCLM_SUCCESS)
            result = omclm_DeriveSymmetricKey(newPassphrase, newPassphraseLength,
                                              static_cast<OmclmHashID>(parsed.hash), parsed.iterations, salt.data(),
                                              static_cast<unsigned>(salt.size()), newKey.data(),
                                              static_cast<unsigned>(newKey.size()), callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // protection borrows newKey and salt without copying them, so both must outlive the two
        // encryption calls below.
        OmclmKeyProtection protection{};
        protection.passphrase = newKey.data();
        protection.passphraseLength = static_cast<uint32_t>(newKey.size());
        // newKey is already derived, so makeKey must take it as it is; deriving again would give a
        // key no reader could reproduce. The salt, hash and iterations are still needed for the
        // encoding.
        protection.derive = 0;
        // Blobs with SHA-384 or SHA-512 can be decrypted, but a change of passphrase ends as
        // unsupported, since encodeEncrypted does not write those hashes.
        protection.kdfHash = static_cast<uint32_t>(parsed.hash);
        protection.iterations = parsed.iterations;
        protection.salt = salt.data();
        protection.saltLength = static_cast<uint32_t>(salt.size());
        protection.cipher = parsed.cipher[0];
        protection.keyLength = parsed.cipher[1];
        // Room for our own encoding, which may be longer than the input's
        // (other writers leave the optional key length out).
        unsigned written = static_cast<unsigned>(plain.size() - pad);
        // The size query turns written from the plaintext length into the length of the encoding.
        result = PKCS8_EncryptPrivateKey(nullptr, 0, &written, &protection, 1, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        const unsigned capacity = written;
        // The plaintext goes in without its old padding, because the encryption adds its own; the
        // buffer is then grown to take the whole encoding.
        output.append(plain.data(), plain.size() - pad);
        output.resize(capacity);
        // The size query has overwritten written, so the plaintext length must be set again;
        // otherwise the spare room would be encrypted as part of the key.
        written = static_cast<unsigned>(plain.size() - pad);
        result = PKCS8_EncryptPrivateKey(output.data(), capacity, &written, &protection, 0, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        output.resize(written);
    }
    *out = handOut(output.data(), output.size());
    if (!*out)
        return OMCLM_ERR_NO_MEMORY;
    *outLength = static_cast<unsigned>(output.size());
    *outAlgorithm = PKCS8_KeyAlgorithm(*out, *outLength);
    // Plain output must read as a PrivateKeyInfo, or the passphrase was wrong. A re-encrypted blob
    // has an OCTET STRING as its second element, so its algorithm comes out as -1; it is accepted
    // by its classification instead, and the caller sees success with outAlgorithm at -1.
    if (*outAlgorithm == -1 && !(changePassphrase && PKCS8_ClassifyBlob(*out, *outLength) != 0))
        return OMCLM_ERR_BAD_PASSPHRASE;
    return OMCLM_SUCCESS;
}

} // extern "C"
