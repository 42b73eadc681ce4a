// A signature: (signature (hash name digest) principal (scheme value)),
// made by the principal over an object whose digest the hash carries.
#pragma once

#include "clib/kora2/Hash.h"

namespace OMKora2 {

class Cert;

class Signature : public SExpression {
public:
    explicit Signature(Kora2ContextStruct* dctx);

    int Import(OMsysutil::OmBuffer* buffer);
    // 21 when the certificate's issuer is not the signer.
    int Verify(Cert* certificate);
    int Verify(SExpression* signedObject);

    Hash* GetHash() const { return hash_; }
    Principal* GetPrincipal() const { return principal_; }
    ByteString* Scheme() const { return scheme_; }
    ByteString* Value() const { return value_; }

protected:
    ~Signature() override = default;

private:
    int ImportSchemeAndValue(OMsysutil::OmBuffer* buffer);

    Hash* hash_;
    Principal* principal_;
    ByteString* scheme_;
    ByteString* value_;
};

} // namespace OMKora2
