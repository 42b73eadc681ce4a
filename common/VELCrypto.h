// VELCrypto: stateless cryptographic helpers over OpenSSL's libcrypto:
// AES-128-CBC with PKCS#7 padding, MD5 and SHA-256 digests, Base64 decoding.
//
// Nothing here throws. A failure gives an empty result and a log line under
// the member's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VELCrypto {
public:
    using Bytes = std::vector<uint8_t>;

    // AES-128-CBC; key and iv point at 16 bytes each. `enc` is 1 to encrypt,
    // 0 to decrypt. An empty input gives an empty output. When any step fails
    // the output is empty: a decryption with a wrong key or damaged data never
    // yields partial plaintext.
    static Bytes doCryptoOperation(const Bytes& input, const uint8_t* key, const uint8_t* iv, int enc);
    static Bytes encrypt(const Bytes& input, const uint8_t* key, const uint8_t* iv);
    static Bytes decrypt(const Bytes& input, const uint8_t* key, const uint8_t* iv);

    static std::string makeMd5HashStr(const void* data, size_t length);
    static std::string makeMd5HashStr(const std::string& text);

    static Bytes makeSha256HashBytes(const void* data, size_t length);
    static Bytes makeSha256HashBytes(const std::string& text);
    static std::string makeSha256HashStr(const void* data, size_t length);
    static std::string makeSha256HashStr(const std::string& text);

    // Decodes Base64 written without line breaks; a text with a line feed is
    // refused. Empty on failure.
    static Bytes decodeBase64Encoded(const std::string& text);

    // Decodes Base64 with "=" padding. Strict: every character must be of the
    // alphabet, the length a multiple of four and "=" only at the end.
    // Lenient: characters outside the alphabet (line breaks, spaces) are
    // skipped first. False for an empty or malformed text.
    static bool decodeBase64Strict(const std::string& text, Bytes& out);
    static bool decodeBase64Lenient(const std::string& text, Bytes& out);
};
