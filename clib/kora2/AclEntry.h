// A trust anchor: one ACL entry file saying which subject may sign what.
//
// (entry [(version 1)] (subject S) [(propagate)] T
//        [(valid [(not-before B)] [(not-after A)])] [(generation G)] [(comment C)])
//
// Entries live as "*.acl" files in the global store's "acl" directory and
// in an extra directory. Import(out, ...) collects every entry it can read
// into one (acl ...) list.
#pragma once

#include "clib/kora2/Subject.h"
#include "clib/kora2/TimeStamp.h"

#include <string>

namespace OMKora2 {

class AclEntry : public SExpression {
public:
    explicit AclEntry(Kora2ContextStruct* dctx);

    // A name with "/" is a path; any other is a file of the global store.
    int Import(const wchar_t* name);
    int Import(OMsysutil::OmBuffer* buffer);

    static const wchar_t* DirectoryName() { return L"acl"; }
    const wchar_t* DirectoryName(bool) const override { return L"acl"; }
    const wchar_t* ExtensionName(bool) const override { return L".acl"; }
    static wchar_t* CalcDir(Kora2ContextStruct* dctx, StorageType type);

    // Every readable entry of the global store and of extraDirectory (null:
    // none) into a new (acl ...) list. Damaged entries and entries or
    // folders that another user could have written are skipped with a log
    // line; the result is success when at least one entry was read, else 5.
    // statistics receives the per-file digests and "ACL_found".
    static int Import(SExpression*& out, Kora2ContextStruct* dctx, std::string& statistics,
                      const wchar_t* extraDirectory);
    // The tag of the first entry of a canonical (acl (entry ...) ...) text.
    static int ParseTagCanonical(SExpression*& out, const unsigned char* data, unsigned length,
                                 Kora2ContextStruct* dctx);

    SExpression* Version() const { return version_; }
    Subject* GetSubject() const { return subject_; }
    bool Propagate() const { return propagate_; }
    SExpression* Tag() const { return tag_; }
    TimeStamp* NotBefore() const { return notBefore_; }
    TimeStamp* NotAfter() const { return notAfter_; }
    int32_t Generation() const { return generation_; }
    ByteString* Comment() const { return comment_; }

protected:
    ~AclEntry() override = default;

private:
    // "(<opening>" then one element read by read(), then ")", appended as a
    // (name element) list.
    template <typename Read>
    int ImportNamed(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, Read read);
    int ImportValid(OMsysutil::OmBuffer* buffer);
    int ImportAtom(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, ByteString*& atom);

    // Fields point into the list, which owns them.
    SExpression* version_;
    Subject* subject_;
    bool propagate_;
    SExpression* tag_;
    TimeStamp* notBefore_;
    TimeStamp* notAfter_;
    int32_t generation_;
    ByteString* comment_;
};

} // namespace OMKora2
