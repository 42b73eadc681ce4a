// PEM texts: "ssh-rsa" and "ssh-dss" lines and the public-key armour around
// any public blob the module reads, and the decrypted private-key form (the
// first line, then PKCS #1 RSAPrivateKey or the DSA private key sequence).
// Writing PEM is not supported.
#include "clib/omclm/keyblob/clmPem.h"

#include "omclm/omclm_base64.h"

using namespace clm::blob;

namespace clm::blob {

// The test k <= n keeps n - k from wrapping when the text is shorter than the needle. The text
// needs no terminating zero, and a null text finds nothing.
const unsigned char* findText(const unsigned char* p, size_t n, const char* needle)
{
    const size_t k = std::strlen(needle);
    for (size_t i = 0; p && k <= n && i <= n - k; ++i) {
        if (std::memcmp(p + i, needle, k) == 0)
            return p + i;
    }
    return nullptr;
}

// A null or too short text simply doesn't match, so callers may test right up to the end of a
// buffer, as importRsa does.
bool startsWith(const unsigned char* p, size_t n, const char* prefix)
{
    const size_t k = std::strlen(prefix);
    return p && n >= k && std::memcmp(p, prefix, k) == 0;
}

const unsigned char* pemBody(const unsigned char* p, const unsigned char* end, const unsigned char** bodyEnd)
{
    // A colon before the first line break marks a header line, since base64 has no colon. Without
    // one, the body starts at p.
    const unsigned char* scan = p;
    while (scan < end && *scan != '\r' && *scan != '\n' && *scan != ':')
        ++scan;
    const unsigned char* body = p;
    // At least five bytes must remain from the colon, so total is 5 or more and neither total - 4
    // nor end - 4 can run out of range.
    if (scan < end && *scan == ':' && end - scan >= 5) {
        // Headers: the body follows the first empty line, searched among all
        // but the last 4 bytes.
        const size_t total = static_cast<size_t>(end - p);
        const unsigned char* lf = findText(p, total, "\n\n");
        const unsigned char* crlf = findText(p, total, "\r\n\r\n");
        // With 100 bytes in all, an empty line counts only up to offset 95, which keeps lf + 2 and
        // crlf + 4 before the end.
        if (lf && static_cast<size_t>(lf - p) >= total - 4)
            lf = nullptr;
        if (crlf && static_cast<size_t>(crlf - p) >= total - 4)
            crlf = nullptr;
        // The earlier of the two kinds of empty line wins. If there is none, only the last four
        // bytes are taken as the body.
        if (lf && (!crlf || lf < crlf))
            body = lf + 2;
        else if (crlf)
            body = crlf + 4;
        else
            body = end - 4;
    }
    // A dash is not a base64 character here, so the first one is taken as the start of the closing
    // line. Without one the body runs to the end.
    const unsigned char* stop = body;
    while (stop < end && *stop != '-')
        ++stop;
    *bodyEnd = stop;
    return body;
}

int decodeBase64(const unsigned char* text, size_t n, Secret& out)
{
    unsigned length = 0;
    // The first call passes no buffer and is expected to answer with a size request; success at
    // this point would leave nothing to decode into, so it becomes an internal error. The second
    // call reports the real length, and out is cut to it.
    int result = omclm_DecodeBase64(text, static_cast<unsigned>(n), nullptr, &length);
    if (result != OMCLM_SIZE_REQUEST)
        return result == OMCLM_SUCCESS ? OMCLM_ERR_INTERNAL : result;
    out.resize(length);
    result = omclm_DecodeBase64(text, static_cast<unsigned>(n), out.data(), &length);
    if (result == OMCLM_SUCCESS)
        out.resize(length);
    return result;
}

} // namespace clm::blob

namespace {

int importPublic(void* keyStruct, int algorithm, const unsigned char* text, unsigned length, unsigned* encSchemeOut,
                 unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    const unsigned char* end = text + length;
    const unsigned char *body = nullptr, *bodyEnd = nullptr;
    // The key is the second field of the line: in "ssh-rsa AAAA comment" the body is AAAA. It ends
    // at a space or line feed, so the trailing comment never reaches the decoder.
    if (startsWith(text, length, idstr_SSHv2_DSS_pub) || startsWith(text, length, idstr_SSHv2_RSA_pub)) {
        const unsigned char* p = text;
        while (p < end && *p != ' ')
            ++p;
        while (p < end && *p == ' ')
            ++p;
        body = p;
        while (p < end && *p != '\n' && *p != ' ')
            ++p;
        bodyEnd = p;
    } else if (startsWith(text, length, kPublicBegin)) {
        const unsigned char* p = text;
        while (p < end && *p != '\n')
            ++p;
        body = p < end ? p + 1 : end;
        bodyEnd = body;
        while (bodyEnd < end && *bodyEnd != '-')
            ++bodyEnd;
    }
    // body stays null when the text has neither prefix and equals bodyEnd when nothing follows it;
    // both count as unsupported.
    if (!body || body == bodyEnd)
        return OMCLM_ERR_UNSUPPORTED;
    Secret decoded;
    int result = decodeBase64(body, static_cast<size_t>(bodyEnd - body), decoded);
    if (result != OMCLM_SUCCESS)
        return result;
    // The decoded bytes may be in any public format, so they go back to the general importer,
    // which is also left to deal with the key structure.
    return clmImportBlob(keyStruct, algorithm, 0, decoded.data(), static_cast<unsigned>(decoded.size()),
                         encSchemeOut, signSchemeOut, callerRef);
}

// The DER sequence after the first line of a decrypted text.
int keySequence(const unsigned char* text, unsigned length, DerList& list)
{
    // What follows the first line is decoded as binary DER, not base64. A line feed at offset 31
    // makes skip 32; with no line feed skip equals length and the text is refused.
    const unsigned char* lf = static_cast<const unsigned char*>(std::memchr(text, '\n', length));
    const unsigned skip = lf ? static_cast<unsigned>(lf - text) + 1 : length;
    if (skip >= length)
        return OMCLM_ERR_DECODING;
    return list.decode(text + skip, length - skip);
}

int importDsa(OmclmDSAPrivateKey* key, const unsigned char* text, unsigned length)
{
    DerList list;
    int result = keySequence(text, length, list);
    if (result != OMCLM_SUCCESS)
        return result;
    // Six entries are needed: the first, which is passed over, and the five numbers read from
    // index 1.
    if (list.count() < 6)
        return OMCLM_ERR_UNSUPPORTED;
    // Here y comes before x, the reverse of the order in the module's own plain blob.
    OmclmBigInt* order[] = {key->params.p, key->params.q, key->params.g, key->y, key->x};
    for (unsigned i = 0; i < 5 && result == OMCLM_SUCCESS; ++i)
        result = DER_DecodeBigInteger(list.at(i + 1), list.lengthAt(i + 1), order[i]);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->params.p, &key->params.pBits);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->params.q, &key->params.qBits);
    return result;
}

int importRsa(OmclmRSAPrivateKey* key, const unsigned char* text, unsigned length)
{
    // The first marker decides: a DSA key is no RSA key.
    for (unsigned i = 0; i < length; ++i) {
        if (startsWith(text + i, length - i, kDsaBegin))
            return OMCLM_ERR_UNSUPPORTED;
        if (startsWith(text + i, length - i, kRsaBegin))
            break;
        // The last byte was reached without either marker. An empty text would skip this loop, but
        // PEM_ImportBlob has already refused it.
        if (i + 1 == length)
            return OMCLM_ERR_UNSUPPORTED;
    }
    DerList list;
    int result = keySequence(text, length, list);
    if (result != OMCLM_SUCCESS)
        return result;
    int version = -1;
    // Nine entries are the version and eight numbers. Version 0 is the two-prime form of PKCS #1;
    // a multi-prime key has numbers this structure isn't given here.
    if (list.count() < 9 || DER_DecodeInteger(list.at(0), list.lengthAt(0), &version) != OMCLM_SUCCESS ||
        version != 0)
        return OMCLM_ERR_UNSUPPORTED;
    // The text carries dP, dQ and qInv itself, so they are read and not computed, and only the bit
    // count is left to derive.
    OmclmBigInt* order[] = {key->n, key->e, key->d, key->p, key->q, key->dP, key->dQ, key->qInv};
    for (unsigned i = 0; i < 8 && result == OMCLM_SUCCESS; ++i)
        result = DER_DecodeBigInteger(list.at(i + 1), list.lengthAt(i + 1), order[i]);
    if (result == OMCLM_SUCCESS)
        result = bitsOf(key->n, &key->bits);
    return result;
}

} // namespace

extern "C" {

int PEM_IdentifyPublicKey(const unsigned char* text, unsigned length)
{
    if (startsWith(text, length, idstr_SSHv2_DSS_pub))
        return OMCLM_PK_DSA;
    if (startsWith(text, length, idstr_SSHv2_RSA_pub))
        return OMCLM_PK_RSA;
    // Unlike the two line prefixes above, the armour's opening may stand anywhere in the text.
    if (!text || length == 0 || !findText(text, length, kPublicBegin))
        return -1;
    const unsigned char* end = text + length;
    const unsigned char* p = text;
    // Skips the first line and the line breaks after it, so pemBody starts at the first header or
    // at the base64 itself.
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    while (p < end && (*p == '\r' || *p == '\n'))
        ++p;
    if (p == end)
        return -1;
    const unsigned char* bodyEnd = nullptr;
    const unsigned char* body = pemBody(p, end, &bodyEnd);
    if (body >= bodyEnd)
        return -1;
    Secret decoded;
    // Text that doesn't decode is not an error for the caller, only an unknown key. Decoded bytes
    // go to the general identification, so armour around any readable public blob is recognised.
    if (decodeBase64(body, static_cast<size_t>(bodyEnd - body), decoded) != OMCLM_SUCCESS)
        return -1;
    return clmIdentifyPublicKey(nullptr, decoded.data(), static_cast<unsigned>(decoded.size()));
}

int PEM_EncryptPrivateKey(unsigned char*, unsigned, unsigned*, const OmclmKeyProtection*, int, OmclmCallerRef)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int PEM_ExportBlob(const void*, int, int, void*, unsigned char*, unsigned*, unsigned, unsigned, int)
{
    return OMCLM_ERR_UNSUPPORTED;
}

int PEM_ImportBlob(void* keyStruct, int algorithm, int isPrivate, const unsigned char* text, unsigned length,
                   unsigned* encSchemeOut, unsigned* signSchemeOut, OmclmCallerRef callerRef)
{
    if (algorithm != OMCLM_PK_RSA && algorithm != OMCLM_PK_DSA)
        return OMCLM_ERR_UNSUPPORTED;
    if (!text || length == 0)
        return OMCLM_ERR_UNSUPPORTED;
    if (!isPrivate)
        return importPublic(keyStruct, algorithm, text, length, encSchemeOut, signSchemeOut, callerRef);
    // Only the private path checks the structure here, because importDsa and importRsa write into
    // its numbers directly.
    int result = checkStructure(keyStruct, algorithm, 1);
    if (result != OMCLM_SUCCESS)
        return result;
    return algorithm == OMCLM_PK_DSA ? importDsa(static_cast<OmclmDSAPrivateKey*>(keyStruct), text, length)
                                     : importRsa(static_cast<OmclmRSAPrivateKey*>(keyStruct), text, length);
}

} // extern "C"
