// An RSA or DSA public key as (public-key (rsa (e E) (n N))) or
// (public-key (dsa (p P) (g G) (q Q) (y Y))), numbers as big-endian atoms,
// held as a key object of the crypto module for verification.
//
// Keys come from downloaded manifests before any signature is checked, so
// their sizes are bounded before any arithmetic: an RSA modulus or DSA p of
// more than kMaxKeyBits bits, an exponent longer than the modulus, or a DSA
// q longer than the 160 bits its signatures carry is refused with 15.
#pragma once

#include "clib/kora2/Principal.h"
#include "omclm/omclm_pk.h"

namespace OMKora2 {

const unsigned kMaxKeyBits = 16384;

class PublicKey : public Principal {
public:
    enum { KEY_NONE = -1, KEY_DSA = 0, KEY_RSA = 1 };

    explicit PublicKey(Kora2ContextStruct* dctx);

    using Principal::Import;
    int Import(OMsysutil::OmBuffer* buffer) override;
    int Verify(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject) override;
    int VerifyMobile(ByteString* scheme, unsigned char* data, unsigned dataLength, unsigned char* payload,
                     unsigned payloadLength) override;
    int IsRevoked(bool&) override { return KORA2_SUCCESS; }
    const wchar_t* DirectoryName(bool) const override { return L""; }
    const wchar_t* ExtensionName(bool) const override { return L".pub"; }

    int KeyType() const { return keyType_; }
    const char* AlgorithmName() const { return algorithmName_; }

protected:
    ~PublicKey() override;

private:
    int ImportRSA(OMsysutil::OmBuffer* buffer);
    int ImportDSA(OMsysutil::OmBuffer* buffer);
    // Reads (1:<name> atom) into a new list appended to parent; the atom
    // stays owned by the list.
    int ImportNumber(OMsysutil::OmBuffer* buffer, SExpression* parent, const char* name, ByteString*& atom);
    int VerifyRSA(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject);
    int VerifyDSA(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject);
    int VerifyMobileDSA(ByteString* scheme, unsigned char* data, unsigned char* payload, unsigned payloadLength);

    int keyType_;
    OMCLMKeyObject* keyObject_;
    const char* algorithmName_;
};

// The bit length of a big-endian number (leading zero bytes ignored).
unsigned BitLength(const ByteString* number);

} // namespace OMKora2
