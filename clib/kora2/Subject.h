// What a certificate or ACL entry names: a public key, the hash of one, or
// k of n public keys acting together. Subjects are not stored on their own.
#pragma once

#include "clib/kora2/SExpression.h"

namespace OMKora2 {

class Subject : public SExpression {
public:
    explicit Subject(Kora2ContextStruct* dctx);

    // Reads the object's stored form from the cursor.
    virtual int Import(OMsysutil::OmBuffer* buffer) = 0;
    virtual bool IsThreshold() const { return false; }

    // Picks the reader by the next two bytes: "(1" public key, "(4" hash,
    // "(6" k-of-n; anything else 11.
    static int Import(Subject*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx);

protected:
    ~Subject() override = default;
};

} // namespace OMKora2
