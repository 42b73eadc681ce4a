// The SSH key file blob: a magic, the total length, a key type ("if-modn"
// or "dl-modp", optionally with its scheme list in braces), then the key's
// numbers as bit-count mpints; private blobs carry a cipher name and a
// body that may be encrypted (see SshCrypt.cpp).
#include "clib/omclm/keyblob/clmSsh.h"

#include "omclm/omclm_hash.h"

#include <cstring>
#include <string>
#include <vector>

using namespace clm::blob;

namespace clm::blob {

// Fills key, whose size the caller sets beforehand, by chained hashing: the first digest covers
// the passphrase, each later one the passphrase followed by all digests so far. A 24-byte key with
// MD5 takes two rounds, 16 + 16 = 32 bytes, of which the first 24 are used.
int sshDeriveKey(int hash, const unsigned char* passphrase, unsigned passphraseLength, Secret& key,
                 OmclmCallerRef callerRef)
{
    OMCLMHashInfo info{};
    int result = omclm_HashInfo(static_cast<OmclmHashID>(hash), &info);
    if (result != OMCLM_SUCCESS)
        return result;
    Secret input(passphrase, passphraseLength), stream;
    // Sized to the hash's digest, because the whole buffer is appended to both the stream and the
    // next input.
    Secret digest(info.digestSize);
    while (stream.size() < key.size()) {
        result = omclm_HashOfBuffer(static_cast<OmclmHashID>(hash), input.data(), static_cast<unsigned>(input.size()),
                                    digest.data(), callerRef);
        if (result != OMCLM_SUCCESS)
            return result;
        stream.append(digest);
        // The input keeps growing rather than being replaced. Hashing only the latest digest would
        // give other keys from the second round on and make existing files unreadable.
        input.append(digest);
    }
    // The last round may produce more than is needed; the surplus is dropped.
    std::memcpy(key.data(), stream.data(), key.size());
    return OMCLM_SUCCESS;
}

// Appends one length-prefixed string to out and moves *at past it. On failure *at stays where it
// was, so callers can rely on *at <= length after a success.
int readSshString(const unsigned char* blob, unsigned length, unsigned* at, Secret& out)
{
    // Without this test length - *at would wrap to a huge count. It also catches blobs shorter
    // than the fixed offset 8 at which callers start.
    if (*at > length)
        return OMCLM_ERR_DECODING;
    unsigned char* bytes = nullptr;
    unsigned n = 0, consumed = 0;
    const int result = SSHDecodeString(blob + *at, length - *at, &bytes, &n, &consumed);
    // SSHDecodeString reports fewer than four remaining bytes as a range error, meaning a bad
    // argument. Here the cause is a truncated blob, so it becomes a decoding error.
    if (result != OMCLM_SUCCESS)
        return result == OMCLM_ERR_RANGE ? OMCLM_ERR_DECODING : result;
    out.append(bytes, n);
    // The temporary copy is wiped before it is released, as the blob may be a private one.
    clmSecureZero(bytes, n);
    omclm_free(bytes);
    *at += consumed;
    return OMCLM_SUCCESS;
}

} // namespace clm::blob

namespace {

const char kRsaType[] = "if-modn";
const char kDsaType[] = "dl-modp";

// Tests the size first, so any position may be asked about, even one at or past the end; the
// answer is then false.
bool begins(const Secret& s, size_t at, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() >= at + n && std::memcmp(s.data() + at, prefix, n) == 0;
}

// The key type's name and its scheme list.
int checkKeyType(const Secret& type, int algorithm, unsigned* encSchemeOut, unsigned* signSchemeOut)
{
    // Success also proves that at least seven characters are present, which the index 7 below
    // depends on.
    if (!begins(type, 0, algorithm == OMCLM_PK_RSA ? kRsaType : kDsaType))
        return OMCLM_ERR_DECODING;
    // No brace after the name means no scheme list. That is a success and leaves both outputs as
    // the caller set them.
    if (type.size() == 7 || type[7] != '{')
        return OMCLM_SUCCESS;
    // Index of the first character after the opening brace. Each pass of the loop handles one
    // entry and ends at a comma or at the closing brace.
    size_t i = 8;
    for (;;) {
        if (begins(type, i, "sign{") || begins(type, i, "encrypt{")) {
            const bool sign = type[i] == 's';
            // The lengths of "sign{" and "encrypt{"; i now stands on the scheme's name.
            i += sign ? 5 : 8;
            unsigned scheme = 0;
            // Only the start of the name is compared, so "rsa-pkcs1-sha1" and any other hash
            // suffix give the same scheme. The encryption values 1 and 2 are the bits that keyType
            // tests when it writes the list.
            if (sign && begins(type, i, "rsa-pkcs1"))
                scheme = OMCLM_SCHEME_RSA_PKCS1;
            else if (sign && begins(type, i, "dsa-nist-sha1"))
                scheme = OMCLM_SCHEME_DSA;
            else if (!sign && begins(type, i, "rsa-pkcs1v2-oaep"))
                scheme = 1;
            else if (!sign && begins(type, i, "rsa-pkcs1-none"))
                scheme = 2;
            // The scheme's name runs to its own closing brace, which is then stepped over so that
            // the brace test below sees the outer level.
            while (i < type.size() && type[i] != '}')
                ++i;
            if (i == type.size())
                return OMCLM_ERR_DECODING;
            ++i;
            unsigned* outScheme = sign ? signSchemeOut : encSchemeOut;
            // An unrecognised scheme is no error and changes nothing. Either output may be null,
            // and a later entry of the same kind replaces an earlier one.
            if (scheme && outScheme)
                *outScheme = scheme;
        } else {
            // Entries of other kinds are skipped up to the next separator.
            while (i < type.size() && type[i] != ',' && type[i] != '}')
                ++i;
        }
        // The text ran out before the list's closing brace.
        if (i >= type.size())
            return OMCLM_ERR_DECODING;
        if (type[i] == '}')
            return OMCLM_SUCCESS;
        // After an entry's inner brace only a comma or the outer brace may follow.
        if (type[i] != ',')
            return OMCLM_ERR_DECODING;
        ++i;
    }
}

// 3005 for a number that holds nothing, as for zero.
int bitsOrNone(const OmclmBigInt* n, uint32_t* bits)
{
    // Catches an absent or unfilled number first, so callers see the same code whether a value was
    // missing from the blob or held zero.
    if (!n || !n->digits || n->length == 0)
        return OMCLM_ERR_MP_NO_SET_BIT;
    return bitsOf(n, bits);
}

// Bit-count mpints into the numbers, while bytes remain in [at, end).
int readNumbers(const unsigned char* blob, unsigned at, unsigned end, std::initializer_list<OmclmBigInt*> numbers)
{
    for (OmclmBigInt* n : numbers) {
        // Running out of bytes is not an error here: the remaining numbers stay as they were, and
        // the callers' bit counting afterwards reports a modulus or prime that was never filled.
        if (at >= end)
            break;
        // In: the bytes up to end. Out: the bytes this number took, its bit count included.
        uint32_t size = end - at;
        const int result = n ? omclm_BigIntFromBuffer(n, blob + at, &size, 0, 0, 2) : OMCLM_SUCCESS;
        if (result != OMCLM_SUCCESS)
            return result;
        at += size;
    }
    return OMCLM_SUCCESS;
}

// Stops at p if it is empty, so q is measured only for a usable p.
int setDsaBits(OmclmDSAPrivateKey* key)
{
    int result = bitsOrNone(key->params.p, &key->params.pBits);
    return result == OMCLM_SUCCESS ? bitsOrNone(key->params.q, &key->params.qBits) : result;
}

// Reads magic, total length, key type string, data length and data. For RSA the data is e, n; for
// DSA a zero word, then p, g, q, y.
int importPublic(void* keyStruct, int algorithm, const unsigned char* blob, unsigned length, unsigned* enc,
                 unsigned* sign)
{
    // A foreign magic is reported as unsupported and not as damage, before any other field is
    // looked at.
    if (length < 5 || be32(blob) != kSshPublicMagic)
        return OMCLM_ERR_UNSUPPORTED;
    // The stated total may be smaller than the bytes supplied, so trailing bytes are tolerated,
    // whereas importPrivate demands an exact match. A DSA blob of 5 to 8 bytes passes this line
    // and fails in readSshString, after the key structure has been checked.
    if (algorithm == OMCLM_PK_RSA ? (length < 9 || be32(blob + 4) > length) : (length >= 9 && be32(blob + 4) > length))
        return OMCLM_ERR_DECODING;
    int result = checkStructure(keyStruct, algorithm, 0);
    if (result != OMCLM_SUCCESS)
        return result;
    unsigned at = 8;
    Secret type;
    result = readSshString(blob, length, &at, type);
    if (result == OMCLM_SUCCESS)
        result = checkKeyType(type, algorithm, enc, sign);
    if (result != OMCLM_SUCCESS)
        return result;
    // Room for the data length word and at least one byte of data. The subtraction cannot wrap,
    // since readSshString never moves past length.
    if (length - at < 5)
        return OMCLM_ERR_DECODING;
    const uint32_t dataLength = be32(blob + at);
    at += 4;
    if (algorithm == OMCLM_PK_RSA) {
        if (dataLength > length - at)
            return OMCLM_ERR_UNSUPPORTED;
        auto* key = static_cast<OmclmRSAPublicKey*>(keyStruct);
        result = readNumbers(blob, at, at + dataLength, {key->e, key->n});
        return result == OMCLM_SUCCESS ? bitsOrNone(key->n, &key->bits) : result;
    }
    auto* key = static_cast<OmclmDSAPublicKey*>(keyStruct);
    // The zero word takes four of these bytes, which leaves at most four: no room for a bit count
    // and any digits. Lengths 0 to 3 go on instead: with 2, reading would start at offset 4, past
    // the end, so no number is read and the bit count below gives the error.
    if (dataLength >= 4 && dataLength <= 8)
        return OMCLM_ERR_DECODING;
    // Key data beyond the blob leaves p empty (3005 below).
    if (dataLength <= length - at) {
        // DSA data must start with a zero word, the one SSH_ExportBlob puts there; another value
        // marks a layout this code does not read.
        if (dataLength >= 4 && be32(blob + at) != 0)
            return OMCLM_ERR_UNSUPPORTED;
        result = readNumbers(blob, at + 4, at + dataLength, {key->params.p, key->params.g, key->params.q, key->y});
        if (result != OMCLM_SUCCESS)
            return result;
    }
    result = bitsOrNone(key->params.p, &key->params.pBits);
    return result == OMCLM_SUCCESS ? bitsOrNone(key->params.q, &key->params.qBits) : result;
}

// Reads the body as clear text, so an encrypted blob has to go through SSH_DecryptPrivateKey
// first.
int importPrivate(void* keyStruct, int algorithm, const unsigned char* blob, unsigned length, unsigned* enc,
                  unsigned* sign)
{
    if (length < 5 || be32(blob) != kSshPrivateMagic)
        return OMCLM_ERR_UNSUPPORTED;
    // The total must equal the supplied length exactly, so nothing may trail a private blob.
    if (algorithm == OMCLM_PK_RSA ? (length < 9 || be32(blob + 4) != length) : (length >= 9 && be32(blob + 4) != length))
        return OMCLM_ERR_DECODING;
    // Only DSA blobs can still be this short; the line above has already turned away such RSA
    // blobs.
    if (length < 9)
        return OMCLM_ERR_DECODING;
    int result = checkStructure(keyStruct, algorithm, 1);
    if (result != OMCLM_SUCCESS)
        return result;
    unsigned at = 8;
    Secret type, cipher;
    result = readSshString(blob, length, &at, type);
    if (result == OMCLM_SUCCESS)
        result = checkKeyType(type, algorithm, enc, sign);
    // The cipher name is read only to get past it. It must not be checked against "none", because
    // SSH_DecryptPrivateKey leaves the original name in place over the decrypted body.
    if (result == OMCLM_SUCCESS)
        result = readSshString(blob, length, &at, cipher);
    if (result != OMCLM_SUCCESS)
        return result;
    // Two length words, the body's and the key data's, plus at least one byte.
    if (length - at < 9)
        return OMCLM_ERR_DECODING;
    // The second word, the key data's own length. The first counts this word and any cipher
    // padding as well, and is not needed here.
    const uint32_t inner = be32(blob + at + 4);
    at += 8;
    if (inner > length - at)
        return OMCLM_ERR_UNSUPPORTED;
    if (inner < 5)
        return OMCLM_ERR_DECODING;
    // Reading stops at the key data's end, so padding behind it is never taken for a number.
    const unsigned end = at + inner;
    if (algorithm == OMCLM_PK_DSA) {
        auto* key = static_cast<OmclmDSAPrivateKey*>(keyStruct);
        if (be32(blob + at) != 0)
            return OMCLM_ERR_UNSUPPORTED;
        result = readNumbers(blob, at + 4, end, {key->params.p, key->params.g, key->params.q, key->y, key->x});
        return result == OMCLM_SUCCESS ? setDsaBits(key) : result;
    }
    auto* key = static_cast<OmclmRSAPrivateKey*>(keyStruct);
    // The file stores the inverse of p modulo q between n and p. It has to be read to reach p and
    // q, but is then dropped, and completeRsaPrivate finishes the key from the other values.
    OmclmBigInt* u = omclm_BigIntAllocate();
    if (!u)
        return OMCLM_ERR_NO_MEMORY;
    result = readNumbers(blob, at, end, {key->e, key->d, key->n, u, key->p, key->q});
    // Released before the result is looked at, so a failed read does not leak it.
    omclm_BigIntFree(u);
    return result == OMCLM_SUCCESS ? completeRsaPrivate(key) : result;
}

// Builds the text that checkKeyType reads back. RSA with encryption bit 1 and PKCS1 signing gives
// "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}".
std::string keyType(int algorithm, bool bare, unsigned encSchemes, unsigned signSchemes)
{
    std::string name = algorithm == OMCLM_PK_RSA ? kRsaType : kDsaType;
    std::string sign, enc;
    if (signSchemes & OMCLM_SCHEME_RSA_PKCS1)
        sign = "sign{rsa-pkcs1-sha1}";
    else if (signSchemes & OMCLM_SCHEME_DSA)
        sign = "sign{dsa-nist-sha1}";
    // At most one scheme of each kind is written; with both bits set (3) the plain PKCS1 form wins
    // over OAEP.
    if (encSchemes & 2)
        enc = "encrypt{rsa-pkcs1-none}";
    else if (encSchemes & 1)
        enc = "encrypt{rsa-pkcs1v2-oaep}";
    if (bare || (sign.empty() && enc.empty()))
        return name;
    return name + "{" + sign + (sign.empty() || enc.empty() ? "" : ",") + enc + "}";
}

} // namespace

extern "C" {

int SSH_IdentifyPublicKey(const unsigned char* blob, unsigned length)
{
    // Twelve bytes hold the magic, the total and the type's length, so the read at offset 8 and
    // the subtraction below are in range.
    if (!blob || length < 8 || be32(blob) != kSshPublicMagic || length < 12)
        return -1;
    const uint32_t n = be32(blob + 8);
    // At least seven characters must lie inside the blob for the comparisons. Longer types are
    // fine, as a scheme list may follow the name.
    if (n < 7 || n > length - 12)
        return -1;
    if (std::memcmp(blob + 12, kRsaType, 7) == 0)
        return OMCLM_PK_RSA;
    if (std::memcmp(blob + 12, kDsaType, 7) == 0)
        return OMCLM_PK_DSA;
    return -1;
}

int SSH_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* blob, unsigned length,
                   unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef)
{
    if (!blob || (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA))
        return OMCLM_ERR_UNSUPPORTED;
    return isPrivate ? importPrivate(keyStruct, algorithm, blob, length, encSchemeOut, signSchemeOut)
                     : importPublic(keyStruct, algorithm, blob, length, encSchemeOut, signSchemeOut);
}

int SSH_ExportBlob(const void* keyStruct, int algorithm, int isPrivate, void* plainName, unsigned char* out,
                   unsigned* outLength, unsigned encSchemes, unsigned signSchemes, int sizeQuery)
{
    if (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA)
        return OMCLM_ERR_UNSUPPORTED;
    int result = checkStructure(keyStruct, algorithm, isPrivate);
    if (result != OMCLM_SUCCESS)
        return result;
    // plainName points to an int; non-zero leaves out the scheme list. It counts for public keys
    // only.
    const bool bare = !isPrivate && plainName && *static_cast<const int*>(plainName) != 0;
    const std::string type = keyType(algorithm, bare, encSchemes, signSchemes);

    Secret material;
    if (algorithm == OMCLM_PK_DSA)
        material.appendBe32(0);
    std::vector<const OmclmBigInt*> numbers;
    OmclmBigInt* u = nullptr;
    if (algorithm == OMCLM_PK_RSA && isPrivate) {
        const auto* key = static_cast<const OmclmRSAPrivateKey*>(keyStruct);
        u = omclm_BigIntAllocate();
        if (!u)
            return OMCLM_ERR_NO_MEMORY;
        // A failure is not returned here: the loop below skips every number and u is freed on the
        // common path.
        result = omclm_BigIntInvMod(key->p, key->q, u);
        numbers = {key->e, key->d, key->n, u, key->p, key->q};
    } else if (algorithm == OMCLM_PK_RSA) {
        const auto* key = static_cast<const OmclmRSAPublicKey*>(keyStruct);
        numbers = {key->e, key->n};
    } else {
        const PublicNumbers pub = publicNumbers(keyStruct, algorithm, isPrivate);
        // The same p, g, q, y order as the import functions read; x follows for private keys.
        numbers = {pub.params->p, pub.params->g, pub.params->q, pub.y};
        if (isPrivate)
            numbers.push_back(static_cast<const OmclmDSAPrivateKey*>(keyStruct)->x);
    }
    for (const OmclmBigInt* n : numbers) {
        if (result == OMCLM_SUCCESS)
            result = appendBitMpint(material, n);
    }
    // Only now, because the numbers list still pointed at u, and before the error return so that
    // both paths release it.
    omclm_BigIntFree(u);
    if (result != OMCLM_SUCCESS)
        return result;

    Secret blob;
    blob.appendBe32(isPrivate ? kSshPrivateMagic : kSshPublicMagic);
    blob.appendBe32(0); // the total, below
    appendString(blob, type.data(), type.size());
    if (isPrivate) {
        // A private blob always leaves here unencrypted. SSH_EncryptPrivateKey expects this
        // four-byte name and later replaces it.
        appendString(blob, "none", 4);
        // The body includes the key data's length word: 300 bytes of numbers give 304 here and 300
        // in the word that follows.
        blob.appendBe32(static_cast<uint32_t>(material.size() + 4));
    }
    blob.appendBe32(static_cast<uint32_t>(material.size()));
    blob.append(material);
    // The total covers the whole blob, magic and this word included, as importPrivate requires.
    putBe32(blob.data() + 4, static_cast<uint32_t>(blob.size()));
    return finishExport(blob, out, outLength, sizeQuery);
}

} // extern "C"
