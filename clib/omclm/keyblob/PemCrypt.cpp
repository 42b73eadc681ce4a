// Decryption of the traditional PEM private-key texts: "Proc-Type:
// 4,ENCRYPTED" and "DEK-Info: <cipher>,<IV in hex>", the key derived from
// the passphrase and the first 8 IV bytes with one MD5 pass per block, CBC
// over the Base64 body, and the PKCS #5 padding checked so that a wrong
// passphrase is refused rather than turned into garbage.
//
// A key is taken only from a whole block (its end line follows the body)
// whose DER structure fills the decoded bytes exactly: the bytes after the
// decoded key in the returned buffer are what is left of the text, and a
// key cut short would read them as its last numbers.
#include "clib/omclm/keyblob/clmPem.h"

#include "omclm/omclm_cipher.h"
#include "omclm/omclm_der.h"
#include "omclm/omclm_hash.h"

using namespace clm::blob;

namespace {

// One row ties a cipher name from the DEK-Info header to the cipher and its sizes in bytes.
// ivLength also serves as the block size when the body is decrypted, since a CBC IV is one block
// long.
struct DekCipher {
    const char* name;
    int cipher;
    unsigned keyLength, ivLength;
};

// The lookup compares by prefix and stops at the first match. No name here begins another one, so
// the order of the rows does not matter; a new name has to keep that true.
const DekCipher kDekCiphers[] = {
    {"DES-EDE3-CBC", OMCLM_CIPHER_3DES, 24, 8}, {"DES-CBC", OMCLM_CIPHER_DES, 8, 8},
    {"AES-128-CBC", OMCLM_CIPHER_AES, 16, 16},  {"AES-192-CBC", OMCLM_CIPHER_AES, 24, 16},
    {"AES-256-CBC", OMCLM_CIPHER_AES, 32, 16},
};

// D1 = MD5(passphrase || S), Di = MD5(D(i-1) || passphrase || S).
int md5Key(const unsigned char* passphrase, unsigned passphraseLength, const unsigned char* salt, Secret& key,
           OmclmCallerRef callerRef)
{
    Secret stream, input;
    unsigned char digest[16];
    // A pass adds 16 bytes: a 24-byte 3DES key takes two passes and drops the last 8 bytes, an
    // 8-byte DES key takes one pass and uses half of it.
    while (stream.size() < key.size()) {
        input.wipe();
        // On the first pass digest holds nothing yet, so it must stay out of the hash input.
        if (!stream.empty())
            input.append(digest, sizeof digest);
        input.append(passphrase, passphraseLength);
        // An AES IV has 16 bytes, but the salt is its first 8, so salt must point at no fewer than
        // 8 readable bytes.
        input.append(salt, 8);
        const int result = omclm_HashOfBuffer(OMCLM_HASH_MD5, input.data(), static_cast<unsigned>(input.size()),
                                              digest, callerRef);
        if (result != OMCLM_SUCCESS) {
            clmSecureZero(digest, sizeof digest);
            return result;
        }
        stream.append(digest, sizeof digest);
    }
    clmSecureZero(digest, sizeof digest);
    std::memcpy(key.data(), stream.data(), key.size());
    return OMCLM_SUCCESS;
}

// Whether the bytes are one DER SEQUENCE and nothing more.
bool isWholeSequence(const unsigned char* p, size_t n)
{
    // The tag and the first length byte must exist before p[1] is read below, and n must survive
    // the cast to unsigned.
    if (n < 2 || n > UINT32_MAX)
        return false;
    DERDecoding* list = nullptr;
    unsigned contentLength = 0;
    const int result = DER_DecodeSequence(p, static_cast<unsigned>(n), &list, &contentLength);
    DER_FreeDERDecoding(list);
    // Below 0x80 the second byte is the content length itself; otherwise its low seven bits count
    // the length bytes that follow. For 30 82 02 5C the header is 2 + 2 = 4 and the content 604,
    // so n must be 608.
    const size_t headerLength = p[1] < 0x80 ? 2 : 2 + (p[1] & 0x7Fu);
    return result == OMCLM_SUCCESS && headerLength + contentLength == n;
}

} // namespace

extern "C" {

// Works on a private copy of the text and hands out a buffer of the same length as the input: the
// first line, then the decoded DER, then whatever text was not overwritten. Once a begin line is
// found, outAlgorithm is set and stays set even if a later step fails, while out stays null on
// failure.
int PEM_DecryptPrivateKey(const unsigned char* text, unsigned length, unsigned char** out, unsigned* outLength,
                          int* outAlgorithm, const unsigned char* passphrase, unsigned passphraseLength, int derive,
                          int changePassphrase, const unsigned char*, unsigned, OmclmKeyProtection* protectionOut,
                          OmclmCallerRef callerRef)
{
    if (!out || !outLength || !outAlgorithm)
        return OMCLM_ERR_NULL_POINTER;
    *outAlgorithm = -1;
    *out = nullptr;
    *outLength = 0;
    if (!text || length == 0)
        return OMCLM_ERR_UNSUPPORTED;
    int algorithm = -1;
    // The begin marker may stand at any offset, and the first one found decides the algorithm.
    for (unsigned i = 0; i < length && algorithm == -1; ++i) {
        if (startsWith(text + i, length - i, kDsaBegin))
            algorithm = OMCLM_PK_DSA;
        else if (startsWith(text + i, length - i, kRsaBegin))
            algorithm = OMCLM_PK_RSA;
    }
    if (algorithm == -1)
        return OMCLM_ERR_UNSUPPORTED;
    *outAlgorithm = algorithm;

    // The input is const, yet the IV digits and the body are overwritten in place, so this needs a
    // copy of its own.
    Secret copy(text, length);
    unsigned char* const begin = copy.data();
    unsigned char* const end = begin + length;
    unsigned char* rest = begin;
    while (rest < end && *rest != '\r' && *rest != '\n')
        ++rest;
    // Takes CR, LF, CRLF and blank lines alike, so rest points at the first header or body
    // character.
    while (rest < end && (*rest == '\r' || *rest == '\n'))
        ++rest;
    const size_t restLength = static_cast<size_t>(end - rest);

    const bool encrypted = findText(rest, restLength, "Proc-Type: 4,ENCRYPTED") != nullptr;
    // A clear key has no passphrase to change, so its text goes back untouched. Without
    // changePassphrase a clear key runs on and is decoded like an encrypted one, minus the cipher
    // steps.
    if (!encrypted && changePassphrase) {
        *out = handOut(copy.data(), copy.size());
        if (!*out)
            return OMCLM_ERR_NO_MEMORY;
        *outLength = length;
        *outAlgorithm = algorithm;
        return OMCLM_SUCCESS;
    }

    OmclmCipherContext* ctx = nullptr;
    unsigned blockSize = 0;
    int result = OMCLM_SUCCESS;
    if (encrypted) {
        const unsigned char* dek = findText(rest, restLength, "DEK-Info:");
        if (!dek)
            return OMCLM_ERR_DECODING;
        const unsigned char* name = dek;
        while (name < end && *name != ' ')
            ++name;
        while (name < end && *name == ' ')
            ++name;
        const DekCipher* cipher = nullptr;
        for (const DekCipher& row : kDekCiphers) {
            if (startsWith(name, static_cast<size_t>(end - name), row.name)) {
                cipher = &row;
                break;
            }
        }
        // Filled before the unknown-cipher return, so a caller that gets the size error can still
        // see 0xFFFFFFFF and a key length of 0.
        if (protectionOut) {
            protectionOut->cipher = cipher ? static_cast<uint32_t>(cipher->cipher) : 0xFFFFFFFFu;
            protectionOut->keyLength = cipher ? cipher->keyLength : 0;
        }
        if (!cipher)
            return OMCLM_ERR_SIZE;
        const unsigned char* comma =
            static_cast<const unsigned char*>(std::memchr(dek, ',', static_cast<size_t>(end - dek)));
        // Two hex digits make one IV byte: DES and 3DES need 16 characters after the comma, AES
        // needs 32.
        if (!comma || static_cast<size_t>(end - comma - 1) < 2u * cipher->ivLength)
            return OMCLM_ERR_DECODING;
        unsigned char* hex = copy.data() + (comma + 1 - begin);
        Secret iv(cipher->ivLength);
        OmclmBigInt* value = omclm_BigIntAllocate();
        if (!value)
            return OMCLM_ERR_NO_MEMORY;
        int consumed = 0;
        // The digits are read as one base-16 number, which is then written back as bytes into iv.
        result = omclm_BigIntStringIn(value, reinterpret_cast<const char*>(hex), 2 * cipher->ivLength, 16, &consumed);
        uint32_t size = cipher->ivLength;
        if (result == OMCLM_SUCCESS)
            result = omclm_BigIntToBuffer(value, iv.data(), &size, nullptr, 0, 0, 1);
        omclm_BigIntFree(value);
        if (result != OMCLM_SUCCESS)
            return result;
        // The raw IV takes the place of the first half of its hex digits in the copy. Key
        // derivation and decryption read iv, not this spot.
        std::memcpy(hex, iv.data(), iv.size());

        Secret key(cipher->keyLength);
        if (derive) {
            // Three cases are told apart: a null pointer with length 0 is a key-size error, a null
            // pointer with a length is a null-pointer error, and a real pointer with length 0 is a
            // range error.
            if (!passphrase)
                return passphraseLength == 0 ? OMCLM_ERR_KEY_SIZE : OMCLM_ERR_NULL_POINTER;
            if (passphraseLength == 0)
                return OMCLM_ERR_RANGE;
            result = md5Key(passphrase, passphraseLength, iv.data(), key, callerRef);
            if (result != OMCLM_SUCCESS)
                return result;
            // These fields are set before anything is decrypted, so they are filled even when the
            // call ends in a bad-passphrase error.
            if (protectionOut) {
                protectionOut->salt = handOut(iv.data(), 8);
                if (!protectionOut->salt)
                    return OMCLM_ERR_NO_MEMORY;
                protectionOut->kdfHash = OMCLM_HASH_MD5;
                protectionOut->saltLength = 8;
            }
        } else {
            // Without derivation the passphrase is the raw key; surplus bytes are ignored, a
            // shorter one is refused.
            if (!passphrase || passphraseLength < key.size())
                return OMCLM_ERR_KEY_SIZE;
            std::memcpy(key.data(), passphrase, key.size());
        }
        result = omclm_CipherAlloc(&ctx, static_cast<OmclmCipherID>(cipher->cipher), key.data(), cipher->keyLength,
                                   cipher->ivLength, OMCLM_MODE_CBC, callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        // From here on errors travel in result instead of returning at once, so that the context
        // is freed on every path.
        result = omclm_CipherSetIV(ctx, iv.data(), 0, callerRef);
        blockSize = cipher->ivLength;
    }

    const unsigned char* bodyEnd = nullptr;
    const unsigned char* body = pemBody(rest, end, &bodyEnd);
    // The end line must name the same algorithm as the begin line.
    if (result == OMCLM_SUCCESS &&
        !startsWith(bodyEnd, static_cast<size_t>(end - bodyEnd), algorithm == OMCLM_PK_DSA ? kDsaEnd : kRsaEnd))
        result = OMCLM_ERR_DECODING;
    Secret decoded;
    if (result == OMCLM_SUCCESS && body < bodyEnd)
        result = decodeBase64(body, static_cast<size_t>(bodyEnd - body), decoded);
    unsigned padLength = 0;
    if (result == OMCLM_SUCCESS && encrypted) {
        // CBC works on whole blocks, so a length such as 20 with a block size of 8 is refused
        // before decryption in place.
        result = decoded.size() % blockSize ? OMCLM_ERR_SIZE
                                            : omclm_CipherDecrypt(ctx, decoded.data(), decoded.data(),
                                                                  static_cast<unsigned>(decoded.size()), callerRef);
        if (result == OMCLM_SUCCESS && (padLength = pkcs5PadLength(decoded.data(), decoded.size(), blockSize)) == 0)
            result = OMCLM_ERR_BAD_PASSPHRASE;
    }
    // Under encryption a structure that does not fit is what a wrong
    // passphrase gives whose padding looked right by chance.
    if (result == OMCLM_SUCCESS && !isWholeSequence(decoded.data(), decoded.size() - padLength))
        result = encrypted ? OMCLM_ERR_BAD_PASSPHRASE : OMCLM_ERR_DECODING;
    if (ctx)
        omclm_CipherFree(ctx, callerRef);
    if (result != OMCLM_SUCCESS)
        return result;
    // The decoded bytes fit because Base64 turns 4 characters into 3 bytes and the body lies at or
    // after rest. The padding is copied too; a reader has to take the end of the key from the DER
    // length.
    if (!decoded.empty())
        std::memcpy(rest, decoded.data(), decoded.size());
    *out = handOut(copy.data(), copy.size());
    if (!*out)
        return OMCLM_ERR_NO_MEMORY;
    *outLength = length;
    *outAlgorithm = algorithm;
    return OMCLM_SUCCESS;
}

} // extern "C"
