// The hash principal (hash name digest), which names an object by its
// digest, and the library's hashing service (S-expressions and files).
// Names: "sha1" (20 bytes), "sha256" (32), "rmd160" (20).
#pragma once

#include "clib/kora2/Principal.h"

namespace OMKora2 {

class Hash : public Principal {
public:
    explicit Hash(Kora2ContextStruct* dctx);

    // A fresh context for the id (16 unless sha1, sha256 or rmd160) and the
    // list (hash name).
    int Init(OmclmHashID id);
    // The expression's stored form (type words included).
    int Update(SExpression* expression);
    int Update(const unsigned char* bytes, unsigned length);
    // Appends the digest: (hash name digest).
    int Finalize();

    using Principal::Import;
    int Import(OMsysutil::OmBuffer* buffer) override;
    int Verify(ByteString*, ByteString*, Hash*, SExpression*) override { return KORA2_ERR_NOT_IMPLEMENTED; }
    int VerifyMobile(ByteString*, unsigned char*, unsigned, unsigned char*, unsigned) override
    {
        return KORA2_ERR_NOT_IMPLEMENTED;
    }
    int IsRevoked(bool&) override { return KORA2_SUCCESS; }
    bool IsHash() const override { return true; }

    OmclmHashID HashId() const { return hashId_; }
    int DigestLength() const { return digestLength_; }
    // The imported digest atom, or null.
    ByteString* DigestValue() const { return digestValue_; }

    // SHA-256 of a file into digest (room for 32 bytes; a non-zero length
    // below 32 is 30). length is set to 32, or 0 on failure.
    static int HashFile(const wchar_t* path, unsigned char* digest, unsigned& length, Kora2ContextStruct* dctx);
    // The same for a file already open for reading, which it closes.
    static int HashStream(FILE* file, unsigned char* digest, unsigned& length, Kora2ContextStruct* dctx);

    // The id and digest length of a hash name; false for another name.
    static bool Lookup(const ByteString* name, OmclmHashID& id, int& digestLength);

protected:
    ~Hash() override;

private:
    int digestLength_;
    OMCLMHashContextData* hashContext_;
    OmclmHashID hashId_;
    ByteString* digestValue_;
};

} // namespace OMKora2
