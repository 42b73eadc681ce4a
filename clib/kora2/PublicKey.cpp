// Reading public keys into key objects of the crypto module.
#include "clib/kora2/PublicKey.h"

#include "omclm/omclm_dsa.h"
#include "omclm/omclm_rsa.h"

#include <new>

namespace OMKora2 {

namespace {

// DSA signatures carry r and s of 20 bytes each.
const unsigned kMaxDsaQBits = 160;

// Refuses an empty atom before the crypto module sees it and otherwise returns the module's own
// code. An atom of one zero byte is not empty and passes on. The target must belong to a key
// structure that its init call has already set up.
int loadNumber(OmclmBigInt* target, const ByteString* atom)
{
    if (atom->Length() == 0)
        return KORA2_ERR_INVALID_DATA;
    uint32_t size = atom->Length();
    return omclm_BigIntFromBuffer(target, atom->Data(), &size, 0, 0, 0);
}

} // namespace

// Skips leading zero bytes, counts 8 bits for each byte after the first remaining one, then adds
// the significant bits of that byte. For 00 01 00 01 three bytes remain, giving 2 * 8 = 16, and
// the top byte 01 adds 1, so the result is 17. An empty or all-zero number gives 0.
unsigned BitLength(const ByteString* number)
{
    const unsigned char* data = number->Data();
    unsigned length = number->Length();
    while (length > 0 && *data == 0) {
        ++data;
        --length;
    }
    if (length == 0)
        return 0;
    unsigned bits = (length - 1) * 8;
    for (unsigned top = *data; top; top >>= 1)
        ++bits;
    return bits;
}

// KEY_NONE makes Verify and VerifyMobile refuse the key until an import has set a real type.
PublicKey::PublicKey(Kora2ContextStruct* dctx)
    : Principal(dctx), keyType_(KEY_NONE), keyObject_(nullptr), algorithmName_("")
{
}

PublicKey::~PublicKey()
{
    // The object can exist although the import failed, since the read-back step comes after the
    // definition, so the test is on the pointer and not on keyType_.
    if (keyObject_)
        omclm_PublicKeyFree(keyObject_, nullptr);
}

int PublicKey::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    int result = buffer->Expect("(10:public-key(3:", -1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    result = Insert("public-key", ByteString::TYPE_NONE);
    if (result != KORA2_SUCCESS)
        return result;
    // The selector is only peeked at: ImportRSA and ImportDSA expect the whole word "rsa" or
    // "dsa", including this first letter.
    const int selector = buffer->Char(false);
    if (selector == 'r')
        result = ImportRSA(buffer);
    else if (selector == 'd')
        result = ImportDSA(buffer);
    else
        result = KORA2_ERR_PARSE_FILE;
    // The two parentheses close the algorithm list and the public-key list; each number's own list
    // was closed by ImportNumber.
    if (result == KORA2_SUCCESS)
        result = buffer->Expect("))", 2, 0);
    return result;
}

int PublicKey::ImportNumber(OMsysutil::OmBuffer* buffer, SExpression* parent, const char* name, ByteString*& atom)
{
    char opening[8];
    // The length prefix is fixed at 1, so name must be a single character. For "e" the text is
    // "(1:e", five bytes with the terminator.
    std::snprintf(opening, sizeof(opening), "(1:%s", name);
    int result = buffer->Expect(opening, -1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    SExpression* list = nullptr;
    result = SExpression::Create(list, name, dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    result = parent->Insert(list);
    // Until the insert succeeds the list belongs to this method; afterwards it belongs to parent,
    // so the later error paths free only the number.
    if (result != KORA2_SUCCESS) {
        list->Free();
        return result;
    }
    auto* number = new (std::nothrow) ByteString(dctx_);
    if (!number)
        return KORA2_ERR_MEM_ALLOC;
    result = number->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = list->Insert(number);
    if (result != KORA2_SUCCESS) {
        number->Free();
        return result;
    }
    // Set only once the list owns the number, so the caller gets a borrowed pointer and must not
    // free it.
    atom = number;
    return buffer->Expect(")", 1, 0);
}

int PublicKey::ImportRSA(OMsysutil::OmBuffer* buffer)
{
    int result = buffer->Expect("rsa", 3, 0);
    SExpression* body = nullptr;
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(body, "rsa", dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    // The body joins this expression before its numbers are read, so a failure further on leaves a
    // partly filled expression behind.
    result = Insert(body);
    if (result != KORA2_SUCCESS) {
        body->Free();
        return result;
    }
    ByteString* e = nullptr;
    ByteString* n = nullptr;
    // The order is fixed: e has to come before n in the text, because each call expects its own
    // name next in the buffer.
    result = ImportNumber(buffer, body, "e", e);
    if (result == KORA2_SUCCESS)
        result = ImportNumber(buffer, body, "n", n);
    if (result != KORA2_SUCCESS)
        return result;
    // Bits are counted rather than bytes, so a 257-byte modulus made of 00 and a byte of 80 or
    // more counts as 2048 bits and not 2056.
    const unsigned modulusBits = BitLength(n);
    if (modulusBits > kMaxKeyBits || BitLength(e) > modulusBits)
        return KORA2_ERR_SIGNATURE_ID;

    OmclmRSAPublicKey structure{};
    OmclmRSAPublicKey readBack{};
    result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, &structure);
    if (result != 0)
        return result;
    result = loadNumber(structure.e, e);
    if (result == 0)
        result = loadNumber(structure.n, n);
    if (result == 0)
        result = omclm_PublicKeyDefine(&keyObject_, OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, &structure, 0, nullptr);
    // The new key is read back once as a check that the module can return its public data. The
    // copy is not compared with anything and is cleared at once; only the result code counts.
    if (result == 0) {
        result = omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, &readBack);
        if (result == 0) {
            result = omclm_PublicKeyGetData(keyObject_, OMCLM_KEYDATA_RSA_PUBLIC, &readBack, nullptr);
            omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, &readBack);
        }
    }
    // Runs before the result is looked at, so the structure is cleared on failure as well.
    omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, &structure);
    if (result != 0)
        return result;
    // The type is set last, so a failure in any step above leaves it unchanged and Verify does not
    // use a half-made key.
    keyType_ = KEY_RSA;
    algorithmName_ = "rsa";
    return KORA2_SUCCESS;
}

int PublicKey::ImportDSA(OMsysutil::OmBuffer* buffer)
{
    int result = buffer->Expect("dsa", 3, 0);
    SExpression* body = nullptr;
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(body, "dsa", dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    result = Insert(body);
    if (result != KORA2_SUCCESS) {
        body->Free();
        return result;
    }
    ByteString* p = nullptr;
    ByteString* g = nullptr;
    ByteString* q = nullptr;
    ByteString* y = nullptr;
    // The text must hold p, g, q and y in exactly this order.
    result = ImportNumber(buffer, body, "p", p);
    if (result == KORA2_SUCCESS)
        result = ImportNumber(buffer, body, "g", g);
    if (result == KORA2_SUCCESS)
        result = ImportNumber(buffer, body, "q", q);
    if (result == KORA2_SUCCESS)
        result = ImportNumber(buffer, body, "y", y);
    if (result != KORA2_SUCCESS)
        return result;
    const unsigned pBits = BitLength(p);
    // Besides p and q, the generator g and the public value y may not have more bits than p.
    // Leading zeros do not count, so a 21-byte q that starts with 00 still fits in 160 bits.
    if (pBits > kMaxKeyBits || BitLength(g) > pBits || BitLength(y) > pBits || BitLength(q) > kMaxDsaQBits)
        return KORA2_ERR_SIGNATURE_ID;

    OmclmDSAPublicKey structure{};
    OmclmDSAPublicKey readBack{};
    // The size fields are filled in before the init calls, for the nested params as well as for
    // the outer structures.
    structure.size = sizeof(structure);
    structure.params.size = sizeof(structure.params);
    readBack.size = sizeof(readBack);
    readBack.params.size = sizeof(readBack.params);
    result = omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PUBLIC, &structure);
    if (result != 0)
        return result;
    result = loadNumber(structure.params.p, p);
    if (result == 0)
        result = loadNumber(structure.params.g, g);
    if (result == 0)
        result = loadNumber(structure.params.q, q);
    if (result == 0)
        result = loadNumber(structure.y, y);
    if (result == 0)
        result = omclm_PublicKeyDefine(&keyObject_, OMCLM_PK_DSA, OMCLM_KEYDATA_DSA_PUBLIC, &structure, 0, nullptr);
    // Clearing comes before the result test so that it also covers a failed load or definition;
    // the read-back then works with its own structure.
    omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PUBLIC, &structure);
    if (result == 0) {
        result = omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PUBLIC, &readBack);
        if (result == 0) {
            result = omclm_PublicKeyGetData(keyObject_, OMCLM_KEYDATA_DSA_PUBLIC, &readBack, nullptr);
            omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PUBLIC, &readBack);
        }
    }
    if (result != 0)
        return result;
    keyType_ = KEY_DSA;
    algorithmName_ = "dsa";
    return KORA2_SUCCESS;
}

} // namespace OMKora2
