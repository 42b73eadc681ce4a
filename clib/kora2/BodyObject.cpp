// Reading the body's file list into a tree of directories.
#include "clib/kora2/BodyObject.h"

#include "clib/kora2/ByteString.h"
#include "clib/kora2/DExpression.h"

#include <algorithm>
#include <cstring>

namespace OMKora2 {

namespace {

const unsigned kRandomTokenLength = 4;

// A name that names exactly one entry inside its directory, as a new wide
// string; null for a name that would lead elsewhere or is not UTF-8.
wchar_t* entryName(const ByteString* atom)
{
    const unsigned length = atom->Length();
    const unsigned char* bytes = atom->Data();
    if (length == 0 || !bytes)
        return nullptr;
    if ((length == 1 && bytes[0] == '.') || (length == 2 && bytes[0] == '.' && bytes[1] == '.'))
        return nullptr;
    // A slash would turn one name into a path of several parts, and an embedded NUL would cut the
    // wide copy short, so "a/b" is refused here.
    if (std::memchr(bytes, '/', length) || std::memchr(bytes, 0, length))
        return nullptr;
    wchar_t* wide = OMsysutil::om_atof_copy_n(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    if (!wide)
        return nullptr;
    // Text that does not convert both ways would name another file than
    // the one signed.
    char* back = OMsysutil::om_ftoa_copy(wide);
    const bool same = back && std::strlen(back) == length && std::memcmp(back, bytes, length) == 0;
    delete[] back;
    if (!same) {
        delete[] wide;
        return nullptr;
    }
    return wide;
}

} // namespace

// The arguments are addresses of array slots, not of the objects themselves, hence the double
// indirection. Two unnamed objects compare equal, which keeps the order consistent for the sort.
int BodyObject::Cmp(const void* a, const void* b)
{
    const BodyObject* left = *static_cast<const BodyObject* const*>(a);
    const BodyObject* right = *static_cast<const BodyObject* const*>(b);
    if (!left->name)
        return right->name ? 1 : 0;
    if (!right->name)
        return -1;
    return OMsysutil::om_filenamecmp(left->name, right->name);
}

// Lengths are compared before the bytes, so memcmp stays within digest. A BodyFile that ParseFile
// has not filled keeps digestLength 0 and so matches no 32-byte digest.
bool BodyFile::Equal(const unsigned char* other, int length) const
{
    return other && length == digestLength && std::memcmp(digest, other, static_cast<size_t>(length)) == 0;
}

// Reads the fixed head of the body, then hands the entries to ParseDir at depth 1. Set name
// beforehand: subdirectory paths are built on it, and CollectIgnored does nothing without it.
int BodyDirectory::ParseBody(OMsysutil::OmBuffer* buffer, PointerArray<wchar_t>* ignoreList)
{
    if (!buffer)
        return KORA2_ERR_PARAM_NULL;
    int result = buffer->Expect("(4:body(12:random-token", -1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    ByteString* token = nullptr;
    result = readAtom(buffer, context, token);
    if (result != KORA2_SUCCESS)
        return result;
    // Only the token's length is checked; its bytes are dropped. The answer is taken before Free
    // because token must not be touched afterwards.
    const bool tokenOk = token->Length() == kRandomTokenLength;
    token->Free();
    if (!tokenOk)
        return KORA2_ERR_RANDOM_TOKEN;
    result = buffer->Expect(")", 1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    hasDirectories = false;
    return ParseDir(buffer, ignoreList, 1);
}

// Reads entries up to and including the ")" that closes this directory, so the parent continues
// right after it; for the root that bracket closes the body list. Recursion runs through
// ParseSubdirectory, and the depth test bounds it for deeply nested input.
int BodyDirectory::ParseDir(OMsysutil::OmBuffer* buffer, PointerArray<wchar_t>* ignoreList, int depth)
{
    if (depth > kMaxNesting)
        return KORA2_ERR_INVALID_S_EXPRESSION;
    int result = KORA2_SUCCESS;
    for (;;) {
        const int next = buffer->Char(false);
        if (next == ')' || next < 0)
            break;
        // Trying "(4:file" next relies on a failed match here leaving the cursor where it was.
        if (buffer->Expect("(3:dir", -1, 3) == KORA2_SUCCESS) {
            hasDirectories = true;
            result = ParseSubdirectory(buffer, ignoreList, depth);
        } else if (buffer->Expect("(4:file", -1, 3) == KORA2_SUCCESS) {
            result = ParseFile(buffer);
        } else {
            result = KORA2_ERR_PARSE_FILE;
        }
        if (result != KORA2_SUCCESS)
            return result;
    }
    result = buffer->Expect(")", 1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    files.sort(BodyObject::Cmp);
    directories.sort(BodyObject::Cmp);
    return CollectIgnored(ignoreList);
}

int BodyDirectory::ParseSubdirectory(OMsysutil::OmBuffer* buffer, PointerArray<wchar_t>* ignoreList, int depth)
{
    ByteString* nameAtom = nullptr;
    int result = readAtom(buffer, context, nameAtom);
    if (result != KORA2_SUCCESS)
        return result;
    wchar_t* plain = entryName(nameAtom);
    nameAtom->Free();
    if (!plain)
        return KORA2_ERR_PARSE_FILE;
    ByteString* unused = nullptr;
    result = readAtom(buffer, context, unused);
    if (result != KORA2_SUCCESS) {
        delete[] plain;
        return result;
    }
    unused->Free();
    auto* sub = new (std::nothrow) BodyDirectory(context);
    if (!sub) {
        delete[] plain;
        return KORA2_ERR_MEM_ALLOC;
    }
    // A subdirectory's name is its full path, set before ParseDir runs because deeper levels join
    // onto it and CollectIgnored matches against it.
    sub->name = OMsysutil::om_concat_path(name, plain);
    delete[] plain;
    if (!sub->name)
        result = KORA2_ERR_MEM_ALLOC;
    if (result == KORA2_SUCCESS)
        result = sub->ParseDir(buffer, ignoreList, depth + 1);
    // The parent takes sub only after its whole subtree has parsed; until then, any failure
    // deletes it here.
    if (result == KORA2_SUCCESS && !directories.push(sub))
        result = KORA2_ERR_MEM_ALLOC;
    if (result != KORA2_SUCCESS)
        delete sub;
    return result;
}

int BodyDirectory::ParseFile(OMsysutil::OmBuffer* buffer)
{
    ByteString* nameAtom = nullptr;
    int result = readAtom(buffer, context, nameAtom);
    if (result != KORA2_SUCCESS)
        return result;
    wchar_t* plain = entryName(nameAtom);
    nameAtom->Free();
    if (!plain)
        return KORA2_ERR_PARSE_FILE;
    ByteString* unused = nullptr;
    ByteString* digestAtom = nullptr;
    result = readAtom(buffer, context, unused);
    if (result == KORA2_SUCCESS) {
        unused->Free();
        result = readAtom(buffer, context, digestAtom);
    }
    // The digest field holds exactly one SHA-256 digest.
    if (result == KORA2_SUCCESS && digestAtom->Length() != static_cast<unsigned>(BodyFile::kDigestSize))
        result = KORA2_ERR_UNKNOWN_HASH_ID;
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    BodyFile* file = nullptr;
    if (result == KORA2_SUCCESS) {
        file = new (std::nothrow) BodyFile(context);
        if (!file)
            result = KORA2_ERR_MEM_ALLOC;
    }
    // Ownership of the name moves to the file, and clearing plain turns the delete[] at the end
    // into a no-op; on a failed push, deleting the file frees the name instead.
    if (result == KORA2_SUCCESS) {
        file->name = plain;
        plain = nullptr;
        file->digestLength = BodyFile::kDigestSize;
        std::memcpy(file->digest, digestAtom->Data(), BodyFile::kDigestSize);
        if (!files.push(file)) {
            delete file;
            result = KORA2_ERR_MEM_ALLOC;
        }
    }
    if (digestAtom)
        digestAtom->Free();
    delete[] plain;
    return result;
}

int BodyDirectory::CollectIgnored(PointerArray<wchar_t>* ignoreList)
{
    if (!ignoreList || !name)
        return KORA2_SUCCESS;
    const size_t n = OMsysutil::om_omtrlen(name);
    bool inside = false;
    for (size_t i = 0; i < ignoreList->count; ++i) {
        const wchar_t* path = ignoreList->items[i];
        // With name "/u/app" (n = 6), "/u/app/log" belongs and leaves "log"; "/u/apple/x" fails
        // because character 6 is "l", and "/u/app/" fails for having nothing after the slash. The
        // length test comes first so that path[6] exists.
        const bool belongs = OMsysutil::om_omtrlen(path) > n + 1 && OMsysutil::om_filenamencmp(path, name, n) == 0 &&
                             path[n] == L'/';
        if (!belongs) {
            // The list is sorted, so the paths under this directory are taken as one run and the
            // first one past it ends the scan.
            if (inside)
                break;
            continue;
        }
        inside = true;
        const wchar_t* rest = path + n + 1;
        if (OMsysutil::om_omtrchr(rest, L'/'))
            continue;
        // Copies keep the list's order, which the binary search in IsIgnored depends on.
        wchar_t* copy = OMsysutil::om_omtrdup(rest);
        if (!copy || !ignored.push(copy)) {
            delete[] copy;
            return KORA2_ERR_MEM_ALLOC;
        }
    }
    return KORA2_SUCCESS;
}

bool BodyDirectory::IsIgnored(const wchar_t* tested, bool baseName) const
{
    if (!tested || ignored.count == 0)
        return false;
    // Stored names hold no slash, so a full path can match only when baseName cuts it down first.
    const wchar_t* key = baseName ? OMsysutil::om_basename(tested) : tested;
    if (!key)
        return false;
    // A binary search over the sorted names: the scan of the disk tests
    // names in an order that mixes full paths and base names, where a
    // forward-only cursor would miss an ignored name.
    return std::binary_search(ignored.items, ignored.items + ignored.count, key,
                              [](const wchar_t* a, const wchar_t* b) { return OMsysutil::om_filenamecmp(a, b) < 0; });
}

} // namespace OMKora2
