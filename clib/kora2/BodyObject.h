// The body of a manifest as a tree: directories holding the files (name and
// SHA-256 digest) and subdirectories the signer listed, and the result
// entries of comparing that tree with the update directory on disk.
//
// (4:body(12:random-token 4-byte atom) entries)
// entries:  (3:dir name atom entries) | (4:file name atom digest)
//
// Names become paths on disk, so a name that is empty, "." or "..", holds
// "/" or a NUL, or is not UTF-8 is refused (9): the signer lists files of
// the update directory and nothing outside it.
#pragma once

#include "clib/kora2/Kora2Context.h"
#include "clib/kora2/PointerArray.h"

namespace OMKora2 {

class BodyObject {
public:
    enum Status { STATUS_NONE = 0, STATUS_VALID = 1, STATUS_INVALID = 2, STATUS_MISSING = 4, STATUS_EXTRA = 8 };

    explicit BodyObject(Kora2ContextStruct* dctx) : context(dctx) {}
    virtual ~BodyObject() { delete[] name; }
    BodyObject(const BodyObject&) = delete;
    BodyObject& operator=(const BodyObject&) = delete;

    // Sorts unnamed objects last, named ones by file-name comparison; for
    // om_sort over arrays of BodyObject pointers.
    static int Cmp(const void* a, const void* b);

    Kora2ContextStruct* context;
    // A file's plain name, a directory's full path, a result's full path.
    wchar_t* name = nullptr;
    int status = STATUS_NONE;
    bool isDirectory = false;
};

class BodyFile : public BodyObject {
public:
    static const int kDigestSize = 32;

    explicit BodyFile(Kora2ContextStruct* dctx) : BodyObject(dctx) {}
    bool Equal(const unsigned char* other, int length) const;

    int digestLength = 0;
    unsigned char digest[kDigestSize] = {};
};

class BodyDirectory : public BodyObject {
public:
    explicit BodyDirectory(Kora2ContextStruct* dctx) : BodyObject(dctx), ignored(true) { isDirectory = true; }

    // ignoreList: full paths of ignored entries, sorted (may be null).
    int ParseBody(OMsysutil::OmBuffer* buffer, PointerArray<wchar_t>* ignoreList);
    int ParseDir(OMsysutil::OmBuffer* buffer, PointerArray<wchar_t>* ignoreList, int depth);
    // Whether name (its base name with baseName) is one of the ignored
    // names that lie directly in this directory.
    bool IsIgnored(const wchar_t* name, bool baseName) const;

    PointerArray<BodyFile> files;
    PointerArray<BodyDirectory> directories;
    PointerArray<wchar_t> ignored;
    bool hasDirectories = false;

private:
    int ParseFile(OMsysutil::OmBuffer* buffer);
    int ParseSubdirectory(OMsysutil::OmBuffer* buffer, PointerArray<wchar_t>* ignoreList, int depth);
    int CollectIgnored(PointerArray<wchar_t>* ignoreList);
};

} // namespace OMKora2
