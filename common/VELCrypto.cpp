/*
 * Wraps libcrypto for AES-128-CBC, MD5 and SHA-256, and decodes Base64 in two separate ways.
 * Encryption and decryption share one routine that differs only in a direction flag, and the
 * string digests pass their raw bytes through a common hex writer. One Base64 decoder reads
 * through an OpenSSL filter chain; the other works by hand, with the lenient form filtering its
 * text before calling the strict one. The functions keep no state between calls, and OpenSSL
 * objects are released on each return path.
 */
#include "common/VELCrypto.h"

#include "common/Log.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

struct EVP_CIPHER_deleter {
    void operator()(EVP_CIPHER_CTX* ctx) const
    {
        if (ctx) {
            EVP_CIPHER_CTX_reset(ctx);
            EVP_CIPHER_CTX_free(ctx);
        }
    }
};

struct EVP_MD_deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// BIO_free would release a single BIO; BIO_free_all also releases those linked behind it, here the
// memory source behind the Base64 filter.
struct BIO_chain_deleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// Writes two lower-case digits per byte, high half first, so 0xAF becomes "af" and leading zeros
// are kept.
std::string toHex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace

VELCrypto::Bytes VELCrypto::doCryptoOperation(const Bytes& input, const uint8_t* key, const uint8_t* iv, int enc)
{
    static const char* const kFunction = "doCryptoOperation";
    if (input.empty())
        return {};
    if (!key || !iv) {
        OM::Log(OM::LogError, kFunction) << "missing key or iv";
        return {};
    }
    // OpenSSL takes and returns lengths as int. Leaving room for one more block keeps both the
    // cast below and the padded output length within range.
    if (input.size() > static_cast<size_t>(INT32_MAX) - EVP_MAX_BLOCK_LENGTH) {
        OM::Log(OM::LogError, kFunction) << "input too large";
        return {};
    }

    std::unique_ptr<EVP_CIPHER_CTX, EVP_CIPHER_deleter> ctx(EVP_CIPHER_CTX_new());
    // Any non-zero enc selects encryption. Padding is on by default in OpenSSL and is left so.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, enc ? 1 : 0) != 1) {
        OM::Log(OM::LogError, kFunction) << "init failed, enc:" << enc;
        return {};
    }

    // Padding adds 1 to 16 bytes, so one spare block is enough. Encrypting 20 bytes allocates 36:
    // the update writes 16, the final step another 16, and the resize trims the result to 32.
    Bytes output(input.size() + 16);
    int updated = 0;
    if (EVP_CipherUpdate(ctx.get(), output.data(), &updated, input.data(), static_cast<int>(input.size())) != 1) {
        OM::Log(OM::LogError, kFunction) << "update failed, enc:" << enc;
        return {};
    }
    int finalized = 0;
    // The final step writes behind what the update produced, hence the offset. When decrypting, it
    // also checks the padding and fails if the input was not a whole number of 16-byte blocks.
    if (EVP_CipherFinal_ex(ctx.get(), output.data() + updated, &finalized) != 1) {
        // A failed final step means a wrong key or damaged data: the blocks
        // already produced are not trustworthy either, so nothing is returned.
        OM::Log(OM::LogError, kFunction) << "final failed, enc:" << enc;
        // Freeing a vector does not wipe its memory, so plaintext already decrypted is overwritten
        // first.
        OPENSSL_cleanse(output.data(), output.size());
        return {};
    }
    output.resize(static_cast<size_t>(updated) + static_cast<size_t>(finalized));
    return output;
}

// Input that already fills whole blocks still gains a full block of padding: 16 bytes in give 32
// out.
VELCrypto::Bytes VELCrypto::encrypt(const Bytes& input, const uint8_t* key, const uint8_t* iv)
{
    return doCryptoOperation(input, key, iv, 1);
}

VELCrypto::Bytes VELCrypto::decrypt(const Bytes& input, const uint8_t* key, const uint8_t* iv)
{
    return doCryptoOperation(input, key, iv, 0);
}

std::string VELCrypto::makeMd5HashStr(const void* data, size_t length)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // OpenSSL sets size to the digest length, 16 for MD5, so the text has 32 digits. Empty input
    // is hashed too and does not give an empty string.
    if (EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) != 1) {
        OM::Log(OM::LogWarning, "makeMd5HashStr") << "MD5 failed";
        return "";
    }
    return toHex(digest, size);
}

std::string VELCrypto::makeMd5HashStr(const std::string& text)
{
    return makeMd5HashStr(text.data(), text.size());
}

VELCrypto::Bytes VELCrypto::makeSha256HashBytes(const void* data, size_t length)
{
    static const char* const kFunction = "makeSha256HashBytes";
    std::unique_ptr<EVP_MD_CTX, EVP_MD_deleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        OM::Log(OM::LogWarning, kFunction) << "SHA256_Init failed";
        return {};
    }
    if (EVP_DigestUpdate(ctx.get(), data, length) != 1)
        OM::Log(OM::LogWarning, kFunction) << "SHA256_Update failed";
    // The buffer has room for OpenSSL's largest digest and is cut to the reported size, 32 bytes
    // for SHA-256.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
        OM::Log(OM::LogWarning, kFunction) << "SHA256_Final failed";
        return {};
    }
    digest.resize(size);
    return digest;
}

VELCrypto::Bytes VELCrypto::makeSha256HashBytes(const std::string& text)
{
    return makeSha256HashBytes(text.data(), text.size());
}

std::string VELCrypto::makeSha256HashStr(const void* data, size_t length)
{
    const Bytes digest = makeSha256HashBytes(data, length);
    // A failed digest arrives as an empty vector, which this length test catches and logs.
    if (digest.size() != 32) {
        OM::Log(OM::LogWarning, "makeSha256HashStr") << "Invalid sha256 result bytes size";
        return "";
    }
    return toHex(digest.data(), digest.size());
}

std::string VELCrypto::makeSha256HashStr(const std::string& text)
{
    return makeSha256HashStr(text.data(), text.size());
}

VELCrypto::Bytes VELCrypto::decodeBase64Encoded(const std::string& text)
{
    static const char* const kFunction = "decodeBase64Encoded";
    if (text.find('\n') != std::string::npos) {
        OM::Log(OM::LogWarning, kFunction) << "Decoding base64 encoded data which has newlines not supported";
        return {};
    }
    // The text counts up to its first zero byte.
    const size_t length = std::strlen(text.c_str());
    if (length > static_cast<size_t>(INT32_MAX)) {
        OM::Log(OM::LogWarning, kFunction) << "Failed to do base64 decode";
        return {};
    }
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(length));
    if (!b64 || !mem) {
        // The two BIOs are not linked yet, so each is freed by itself; BIO_free accepts null, so
        // it does not matter which allocation failed.
        BIO_free(b64);
        BIO_free(mem);
        OM::Log(OM::LogWarning, kFunction) << "Failed to do base64 decode";
        return {};
    }
    // Without this flag the filter expects line breaks in the encoded text, and a long single line
    // would not decode.
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    // From here the chain owns both BIOs, so the raw pointers must not be freed separately.
    std::unique_ptr<BIO, BIO_chain_deleter> chain(BIO_push(b64, mem));

    // Four characters decode to at most three bytes, so 8 characters get a buffer of 7. The extra
    // byte keeps the buffer non-empty for very short text.
    Bytes buffer(length / 4 * 3 + 1, 0);
    const int read = BIO_read(chain.get(), buffer.data(), static_cast<int>(buffer.size()));
    // Reading zero bytes counts as failure too, so empty text ends here with a warning.
    if (read < 1) {
        OM::Log(OM::LogWarning, kFunction) << "Failed to do base64 decode";
        return {};
    }
    buffer.resize(static_cast<size_t>(read));
    return buffer;
}

namespace {

// Gives the 6-bit value of a character, or -1 outside the alphabet. "=" also gives -1, so callers
// must treat padding separately.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool VELCrypto::decodeBase64Strict(const std::string& text, Bytes& out)
{
    // Clearing first, and again on later failures, means that a false answer always leaves out
    // empty.
    out.clear();
    if (text.empty() || text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    // At most two "=" are taken as padding. A third, or one in the middle, stays in the body and
    // is refused there.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const size_t body = text.size() - padding;
    out.reserve(text.size() / 4 * 3);
    uint32_t accumulator = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) {
            out.clear();
            return false;
        }
        // Bits already written out stay above the pending ones and are masked off or shifted away.
        // For "TQ==", T is 19 and Q is 16, giving 1232 in 12 bits; shifting by 4 yields 77, the
        // letter M, and the low 4 bits are zero. "TR==" leaves a 1 there and is refused.
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((accumulator >> bits) & 0xff));
        }
    }
    // Left-over bits must be zero, as an encoder writes them.
    if ((accumulator & ((1u << bits) - 1)) != 0) {
        out.clear();
        return false;
    }
    return true;
}

bool VELCrypto::decodeBase64Lenient(const std::string& text, Bytes& out)
{
    // "=" is kept along with the alphabet so that the strict decoder still judges length and
    // padding. "TQ= =" becomes "TQ==" and decodes, while text with nothing to keep becomes empty
    // and gives false.
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (base64Value(c) >= 0 || c == '=')
            kept.push_back(c);
    return decodeBase64Strict(kept, out);
}
