// The root of the library's S-expression objects: a reference count, the
// verification context that made the object, and the operations every
// expression answers (canonical and readable forms, printing, hashing).
//
// Objects are made with new and released with Free, never deleted: a list
// holds one reference to each of its elements.
#pragma once

#include "clib/kora2/Kora2Context.h"
#include "omclm/omclm_hash.h"

#include <cstdint>
#include <cstdio>

namespace OMKora2 {

// Nesting deeper than this is refused by every parser, so that hostile
// input (read before any signature is checked) cannot exhaust the stack.
const int kMaxNesting = 64;

typedef int (*PrintFunction)(const char* text, unsigned long length, void* user);

class DExpression {
public:
    explicit DExpression(Kora2ContextStruct* dctx);
    DExpression(const DExpression&) = delete;
    DExpression& operator=(const DExpression&) = delete;

    // Drops one reference; destroys the object when it held the last one.
    DExpression* Free();
    void IncrementRefCount() { ++refCount_; }
    int RefCount() const { return refCount_; }
    Kora2ContextStruct* Context() const { return dctx_; }

    // Compares text with data[pos...]: 30 past length, 28 on a different
    // byte, 2 for null arguments; on success pos moves past the text.
    static int Expect(const char* text, const unsigned char* data, unsigned length, unsigned& pos);

    // Same canonical bytes (types ignored).
    bool IsEqual(DExpression* other);
    // A new digest (delete[]) of the expression; digest must be null.
    int ComputeHash(unsigned char*& digest, unsigned& length, OmclmHashID id, bool ignoreTypes);

    virtual int UpdateHash(OMCLMHashContextData* context, bool ignoreTypes) = 0;
    virtual unsigned CanonicalLength() = 0;
    virtual unsigned AdvancedLength() = 0;
    virtual int Export(unsigned char* buf, unsigned& pos, unsigned size) = 0;
    virtual int ExportAdvanced(unsigned char* buf, unsigned& pos, unsigned size) = 0;
    virtual int PrintAdvanced(PrintFunction out, void* user, int depth) = 0;
    virtual int PrintCanonical(FILE* file) = 0;
    virtual bool IsList() const = 0;

protected:
    virtual ~DExpression();

    int32_t refCount_;
    Kora2ContextStruct* dctx_;
};

} // namespace OMKora2
