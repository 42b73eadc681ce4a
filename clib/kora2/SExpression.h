// A list of expressions (atoms and lists), doubly linked, holding one
// reference to each element. Also the base of every named object of the
// library (keys, hashes, certificates, ACL entries), which can therefore be
// hashed, compared, printed and stored like any list.
//
// Three text forms: the canonical form ("(3:abc4:defg)"), the stored form
// that adds type words before atoms ("([bin]3:abc)"), and the readable form
// of authorisation tags ("(ftp host)"). Every parser refuses nesting deeper
// than kMaxNesting, releases what it built on failure and leaves its output
// null.
#pragma once

#include "clib/kora2/ByteString.h"

namespace OMKora2 {

class SExpression : public DExpression {
public:
    enum StorageType { STORE_HOME = 0, STORE_GLOBAL = 1, STORE_NONE = 2, STORE_PATH = 3 };

    struct Node {
        Node* next;
        Node* prev;
        DExpression* element;
    };

    explicit SExpression(Kora2ContextStruct* dctx);

    // A new list (name [value]); a given ByteString is taken over on success
    // (on failure it stays the caller's).
    static int Create(SExpression*& out, const char* name, Kora2ContextStruct* dctx);
    static int Create(SExpression*& out, const char* name, const char* value, Kora2ContextStruct* dctx);
    static int Create(SExpression*& out, const char* name, ByteString* value, Kora2ContextStruct* dctx);

    // Appends, taking over the caller's reference.
    int Insert(DExpression* element);
    int Insert(const char* text, ByteString::BsType type);
    // Unlinks; the reference passes back to the caller.
    int Remove(DExpression* element);
    DExpression* First() const { return first_ ? first_->element : nullptr; }
    DExpression* Last() const { return last_ ? last_->element : nullptr; }
    const Node* FirstNode() const { return first_; }
    unsigned Count() const;
    void DeleteNodes();

    // Stored form from a cursor (no whitespace).
    static int Import(SExpression*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx);
    // Canonical form from memory (whitespace between items tolerated).
    static int ParseCanonical(DExpression*& out, const unsigned char* data, unsigned length, unsigned& pos,
                              Kora2ContextStruct* dctx);
    static int ParseAdvanced(DExpression*& out, const char* text, unsigned& pos, Kora2ContextStruct* dctx);
    // (name item1 item2 ...) from the readable items of text.
    static int ParseTagAdvanced(SExpression*& out, const char* text, const char* name, Kora2ContextStruct* dctx);

    int UpdateHash(OMCLMHashContextData* context, bool ignoreTypes) override;
    unsigned CanonicalLength() override;
    unsigned AdvancedLength() override;
    int Export(unsigned char* buf, unsigned& pos, unsigned size) override;
    int ExportAdvanced(unsigned char* buf, unsigned& pos, unsigned size) override;
    int PrintAdvanced(PrintFunction out, void* user, int depth) override;
    int PrintCanonical(FILE* file) override;
    bool IsList() const override { return true; }

    // Writes the stored form to the store file.
    virtual int Export(const wchar_t* fileName);
    virtual const wchar_t* DirectoryName(bool) const { return L""; }
    virtual const wchar_t* ExtensionName(bool) const { return L""; }
    // The canonical form as a new array (delete[]); out must be null.
    virtual int Export(unsigned char*& out, unsigned& length);
    virtual bool IsHash() const { return false; }

    // This tag is contained in other (the granted tag): equal canonical
    // forms, or the intersection of the two equals this one. A null other
    // or a side that cannot be read contains nothing.
    bool IsSubset(SExpression* other);

    // The readable form without the outer parentheses and the leading name
    // (new[] text), or null.
    unsigned char* ExportTag(const char* name);
    wchar_t* ExportTagW(const char* name);

    void SetStorageType(StorageType type) { storageType_ = type; }
    StorageType GetStorageType() const { return storageType_; }
    int SetFileName(const wchar_t* fileName);
    const wchar_t* FileName() const { return filePath_; }
    int CreateFileDirectory(Kora2ContextStruct* dctx);
    static wchar_t* CalcDir(Kora2ContextStruct* dctx, const wchar_t* directoryName, StorageType type);
    static wchar_t* CalcPath(Kora2ContextStruct* dctx, const wchar_t* directoryName, const wchar_t* extension,
                             const wchar_t* fileName, StorageType type);
    const wchar_t* BaseName() const;

protected:
    ~SExpression() override;

    // The parsers with the nesting depth of the list being read.
    static int ImportAt(SExpression*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx, int depth);
    static int ParseCanonicalAt(DExpression*& out, const unsigned char* data, unsigned length, unsigned& pos,
                                Kora2ContextStruct* dctx, int depth);
    static int ParseAdvancedAt(DExpression*& out, const char* text, unsigned& pos, Kora2ContextStruct* dctx,
                               int depth);

    Node* first_;
    Node* last_;
    wchar_t* filePath_;
    StorageType storageType_;
};

} // namespace OMKora2
