// A subject that can sign: a public key, or a hash that names one (which
// cannot verify by itself).
#pragma once

#include "clib/kora2/Subject.h"

namespace OMKora2 {

class Hash;

class Principal : public Subject {
public:
    explicit Principal(Kora2ContextStruct* dctx) : Subject(dctx) {}

    // Checks the signature value made with the scheme over the expression,
    // whose digest the signature's hash object carries.
    virtual int Verify(ByteString* scheme, ByteString* value, Hash* hash, SExpression* signedObject) = 0;
    virtual int VerifyMobile(ByteString* scheme, unsigned char* data, unsigned dataLength, unsigned char* payload,
                             unsigned payloadLength) = 0;
    virtual int IsRevoked(bool& revoked) = 0;

    // "(1" public key or "(4" hash; anything else 11.
    static int Import(Principal*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx);

protected:
    ~Principal() override = default;
};

} // namespace OMKora2
