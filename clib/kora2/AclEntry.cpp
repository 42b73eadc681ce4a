// Reading one ACL entry file.
#include "clib/kora2/AclEntry.h"

#include <cassert>
#include <new>

namespace OMKora2 {

// Starts as an empty list with no fields set. Import() later points the fields at elements it has
// put into the list, so they are views of the list's contents and not separate copies.
AclEntry::AclEntry(Kora2ContextStruct* dctx)
    : SExpression(dctx), version_(nullptr), subject_(nullptr), propagate_(false), tag_(nullptr), notBefore_(nullptr),
      notAfter_(nullptr), generation_(0), comment_(nullptr)
{
    assert(dctx_ != NULL);
    storageType_ = STORE_GLOBAL;
}

// Returns a newly allocated array that the caller releases with delete[], or null on failure.
wchar_t* AclEntry::CalcDir(Kora2ContextStruct* dctx, StorageType type)
{
    assert(dctx != NULL);
    return SExpression::CalcDir(dctx, DirectoryName(), type);
}

// A name with a slash is used as the path itself. A bare name such as "site.acl" is taken as a
// file of the global store, and SetFileName() works out filePath_ for it.
int AclEntry::Import(const wchar_t* name)
{
    if (!name)
        return KORA2_ERR_INVALID_PARAM;
    const wchar_t* path = name;
    if (!OMsysutil::om_omtrchr(name, L'/')) {
        storageType_ = STORE_GLOBAL;
        const int result = SetFileName(name);
        if (result != KORA2_SUCCESS)
            return result;
        path = filePath_;
    }
    int error = 0;
    OMsysutil::OmBuffer* buffer = OMsysutil::om_buffer_wrap_file(path, &error);
    if (!buffer)
        return KORA2_ERR_FILE_OPEN;
    int result = Import(buffer);
    // An entry file holds one entry: bytes after it are not silently
    // dropped (they could be a second entry that is never seen).
    if (result == KORA2_SUCCESS && buffer->position != buffer->length)
        result = KORA2_ERR_PARSE_FILE;
    OMsysutil::om_buffer_free(buffer);
    return result;
}

// Reads one "(name element)" list in which the caller's read function supplies the element. The
// named list joins the entry before its element is read, so after that point a failure must not
// free it: releasing the entry does. The read function must set element whenever it reports
// success.
template <typename Read>
int AclEntry::ImportNamed(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, Read read)
{
    int result = buffer->Expect(opening, -1, 0);
    SExpression* named = nullptr;
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(named, name, dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    result = Insert(named);
    if (result != KORA2_SUCCESS) {
        named->Free();
        return result;
    }
    DExpression* element = nullptr;
    result = read(element);
    if (result == KORA2_SUCCESS) {
        result = named->Insert(element);
        if (result != KORA2_SUCCESS)
            element->Free();
    }
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

// On success, atom refers to the same object that goes into the named list, so the caller may read
// it but not free it. A failed read leaves atom as it was.
int AclEntry::ImportAtom(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, ByteString*& atom)
{
    return ImportNamed(buffer, opening, name, [&](DExpression*& element) {
        auto* made = new (std::nothrow) ByteString(dctx_);
        if (!made)
            return static_cast<int>(KORA2_ERR_MEM_ALLOC);
        const int read = made->Import(buffer);
        if (read != KORA2_SUCCESS) {
            made->Free();
            return read;
        }
        element = atom = made;
        return static_cast<int>(KORA2_SUCCESS);
    });
}

// Both bounds are optional but their order is fixed. With not-after alone, the first round finds
// no match and moves on; with the two reversed, not-before is still unread at the end and the
// closing parenthesis check fails.
int AclEntry::ImportValid(OMsysutil::OmBuffer* buffer)
{
    int result = buffer->Expect("(5:valid", -1, 0);
    SExpression* valid = nullptr;
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(valid, "valid", dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    result = Insert(valid);
    if (result != KORA2_SUCCESS) {
        valid->Free();
        return result;
    }
    struct Bound {
        const char* opening;
        const char* name;
        TimeStamp** field;
    };
    const Bound bounds[] = {{"(10:not-before", "not-before", &notBefore_}, {"(9:not-after", "not-after", &notAfter_}};
    for (const Bound& bound : bounds) {
        // Mode 3 serves for optional parts: a match is consumed, while a mismatch leaves the
        // position where the next attempt can start.
        if (buffer->Expect(bound.opening, -1, 3) != KORA2_SUCCESS)
            continue;
        auto* stamp = new (std::nothrow) TimeStamp(dctx_);
        SExpression* named = nullptr;
        if (!stamp)
            return KORA2_ERR_MEM_ALLOC;
        result = stamp->Import(buffer);
        if (result == KORA2_SUCCESS)
            result = buffer->Expect(")", 1, 0);
        if (result == KORA2_SUCCESS)
            result = SExpression::Create(named, bound.name, stamp, dctx_);
        // Until the named list holds the stamp, it is still ours to release.
        if (result != KORA2_SUCCESS)
            stamp->Free();
        if (result == KORA2_SUCCESS) {
            result = valid->Insert(named);
            if (result != KORA2_SUCCESS)
                named->Free();
        }
        // The field is set after this check, once the list holds the stamp, so it never refers to
        // a stamp that was released on failure.
        if (result != KORA2_SUCCESS)
            return result;
        *bound.field = stamp;
    }
    return buffer->Expect(")", 1, 0);
}

// Reads the parts in their fixed order, each step running only if those before it succeeded. On
// failure the entry keeps the parts read so far and is unfit for use; the caller frees it as a
// whole.
int AclEntry::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    int result = buffer->Expect("(5:entry", -1, 0);
    if (result == KORA2_SUCCESS)
        result = Insert("entry", ByteString::TYPE_NONE);
    // Both "version" and "subject" have seven letters, so this opening fits either one, and the
    // next character, looked at without being consumed, decides which it is.
    if (result == KORA2_SUCCESS)
        result = buffer->Expect("(7:", 3, 0);
    if (result == KORA2_SUCCESS && buffer->Char(false) == 'v') {
        // Only version 1 exists.
        result = buffer->Expect("version1:1)(7:", -1, 0);
        // The text just matched also included the "(7:" of the subject, so with or without a
        // version the buffer now stands right before the word "subject".
        if (result == KORA2_SUCCESS)
            result = SExpression::Create(version_, "version", "1", dctx_);
        if (result == KORA2_SUCCESS) {
            result = Insert(version_);
            // The field was set before the insert, so it is cleared after the release to keep it
            // from pointing at freed memory.
            if (result != KORA2_SUCCESS) {
                version_->Free();
                version_ = nullptr;
            }
        }
    }
    // The opening is given without "(7:", which has already been consumed by one of the two paths
    // above.
    if (result == KORA2_SUCCESS)
        result = ImportNamed(buffer, "subject", "subject", [&](DExpression*& element) {
            Subject* subject = nullptr;
            const int read = Subject::Import(subject, buffer, dctx_);
            element = subject_ = subject;
            return read;
        });
    if (result == KORA2_SUCCESS && buffer->Expect("(9:propagate)", -1, 3) == KORA2_SUCCESS) {
        propagate_ = true;
        SExpression* flag = nullptr;
        result = SExpression::Create(flag, "propagate", dctx_);
        if (result == KORA2_SUCCESS) {
            result = Insert(flag);
            if (result != KORA2_SUCCESS)
                flag->Free();
        }
    }
    // The tag is required and is read as a general list, with no check of its name here. The field
    // is set only once the insert has succeeded.
    if (result == KORA2_SUCCESS) {
        SExpression* tag = nullptr;
        result = SExpression::Import(tag, buffer, dctx_);
        if (result == KORA2_SUCCESS) {
            result = Insert(tag);
            if (result != KORA2_SUCCESS)
                tag->Free();
            else
                tag_ = tag;
        }
    }
    // An entry may end right after its tag. Otherwise valid, generation and comment may follow,
    // each optional but in this order.
    if (result != KORA2_SUCCESS || buffer->Char(false) == ')') {
        if (result == KORA2_SUCCESS)
            result = buffer->Expect(")", 1, 0);
        return result;
    }
    // Mode 1 only looks ahead: the opening stays in the buffer because ImportValid() and
    // ImportAtom() expect to read it themselves.
    if (buffer->Expect("(5:valid", -1, 1) == KORA2_SUCCESS)
        result = ImportValid(buffer);
    ByteString* generation = nullptr;
    if (result == KORA2_SUCCESS && buffer->Expect("(10:generation", -1, 1) == KORA2_SUCCESS)
        result = ImportAtom(buffer, "(10:generation", "generation", generation);
    // Just the first byte of the atom counts: bytes 2 and 5 give 2. An empty atom gives 0, the
    // same value as an entry without a generation.
    if (result == KORA2_SUCCESS && generation)
        generation_ = generation->Length() > 0 ? generation->Data()[0] : 0;
    if (result == KORA2_SUCCESS && buffer->Expect("(7:comment", -1, 1) == KORA2_SUCCESS)
        result = ImportAtom(buffer, "(7:comment", "comment", comment_);
    // Unknown or misplaced parts were passed over by the tests above and are still unread, so they
    // make this check fail.
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

} // namespace OMKora2
