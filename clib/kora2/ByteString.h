// An atom of an S-expression: bytes with an optional display type. The type
// is written in the stored form ("[bin]3:abc") and ignored by the canonical
// form and by comparisons.
#pragma once

#include "clib/kora2/DExpression.h"
#include "om/omsysutil.h"

namespace OMKora2 {

// The longest byte string the stored form may announce (four digits).
const unsigned kMaxByteString = 8192;

class ByteString : public DExpression {
public:
    enum BsType : uint32_t { TYPE_NONE = 0, TYPE_BIN = 1, TYPE_UTF8 = 2, TYPE_NUM = 3 };

    explicit ByteString(Kora2ContextStruct* dctx);

    // One byte string of the stored form at the cursor.
    int Import(OMsysutil::OmBuffer* buffer);
    // 2 for no bytes, 14 beyond 8192 bytes.
    int Set(const unsigned char* data, unsigned length, BsType type);
    using DExpression::IsEqual;
    bool IsEqual(const char* text) const;

    // A new type-0 byte string from the canonical form at data[pos...]; the
    // length prefix must leave its bytes inside the data.
    static int ParseCanonical(DExpression*& out, const unsigned char* data, unsigned length, unsigned& pos,
                              Kora2ContextStruct* dctx);
    // A token of the readable form (may be empty).
    static int ParseAdvanced(DExpression*& out, const char* text, unsigned& pos, Kora2ContextStruct* dctx);

    BsType Type() const { return type_; }
    unsigned Length() const { return length_; }
    const unsigned char* Data() const { return data_; }

    int UpdateHash(OMCLMHashContextData* context, bool ignoreTypes) override;
    unsigned CanonicalLength() override;
    unsigned AdvancedLength() override;
    using DExpression::Export;
    int Export(unsigned char* buf, unsigned& pos, unsigned size) override;
    int ExportAdvanced(unsigned char* buf, unsigned& pos, unsigned size) override;
    int PrintAdvanced(PrintFunction out, void* user, int depth) override;
    int PrintCanonical(FILE* file) override;
    bool IsList() const override { return false; }
    // The bytes as a new wide string (delete[]), from UTF-8.
    virtual wchar_t* ToString();

protected:
    ~ByteString() override;
    void Clear();

    BsType type_;
    uint32_t length_;
    unsigned char* data_;
};

// Reads one atom from the buffer into a new ByteString the caller frees.
int readAtom(OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx, ByteString*& out);

} // namespace OMKora2
