// Collecting the trusted ACL entries of the global store and the extra
// directory into one (acl ...) list. A damaged or untrusted entry file is
// skipped with a log line and never decides the outcome: the collection
// succeeds when at least one entry was read, whatever the file-name order.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/AclTrust.h"
#include "clib/kora2/ErrorText.h"
#include "clib/kora2/Hash.h"

#include <cassert>
#include <new>
#include <string>

namespace OMKora2 {

namespace {

const char kAclUnit[] = "AclEntry";
const unsigned kDigestLength = 32;

// The message is built as a string of its own before the narrowed path is released, so logging
// does not depend on the converted text. If the conversion gives null, the name is left blank.
void logSkipped(Kora2ContextStruct* dctx, const wchar_t* path, const char* reason)
{
    char* narrow = OMsysutil::om_ftoa(path);
    const std::string text = std::string("Skipping acl entry '") + (narrow ? narrow : "") + "': " + reason;
    OMsysutil::om_ftoa_free(path, narrow);
    dctx->logger.LogError(kAclUnit, __LINE__, text.c_str());
}

// Appends the entry's file digest to the directory's statistics part.
void addStatistics(const wchar_t* path, Kora2ContextStruct* dctx, std::string& part)
{
    unsigned char digest[kDigestLength];
    unsigned length = kDigestLength;
    if (!part.empty())
        part += ", ";
    if (Hash::HashFile(path, digest, length, dctx) != KORA2_SUCCESS)
        return;
    // Two hex digits for each of the 32 digest bytes, 64 in all, plus the terminating zero.
    char hex[2 * kDigestLength + 1];
    OMsysutil::om_binhex(hex, digest, kDigestLength);
    const wchar_t* base = OMsysutil::om_basename(path);
    char* name = OMsysutil::om_ftoa(base);
    // One item has the form "site.acl": "64 hex digits", with the directory part of the path left
    // out.
    part += std::string("\"") + (name ? name : "") + "\": \"" + hex + "\"";
    OMsysutil::om_ftoa_free(base, name);
}

// Reads every trusted "*.acl" file of one directory into the list.
int readDirectory(SExpression* list, const wchar_t* directory, Kora2ContextStruct* dctx, unsigned& entries,
                  std::string& statistics)
{
    // Adds to a list and an entry count that both directories share, so the caller can judge the
    // total. A readable directory without usable entries still returns success; out of memory is
    // the one code on which the caller gives up.
    if (!directory)
        return KORA2_ERR_INVALID_PARAM;
    struct stat status;
    // The trust test applies to a folder whose status can be read; otherwise the open call below
    // reports what is wrong.
    if (OMsysutil::om_stat(directory, &status) == 0 && !AclPlaceIsTrusted(directory)) {
        logSkipped(dctx, directory, "the folder is writable by another user");
        return KORA2_ERR_FILE_NOT_FOUND;
    }
    OMsysutil::OmDir reader;
    int result = reader.open(directory, L"*.acl");
    if (result != KORA2_SUCCESS)
        return result;
    std::string part;
    for (const wchar_t* path = reader.read(true); path; path = reader.read(true)) {
        // Tested before the import, so the contents of a file that another user may change are not
        // even parsed.
        if (!AclPlaceIsTrusted(path)) {
            logSkipped(dctx, path, "the file is writable by another user");
            continue;
        }
        auto* entry = new (std::nothrow) AclEntry(dctx);
        if (!entry)
            return KORA2_ERR_MEM_ALLOC;
        result = entry->Import(path);
        // The entry is not in the list yet and has to be released here. One bad file costs only
        // itself, as the loop goes on with the next.
        if (result != KORA2_SUCCESS) {
            entry->Free();
            logSkipped(dctx, path, kora2_error_to_string(result));
            continue;
        }
        // From a successful insert on, the list owns the entry and freeing the list is enough. A
        // failed insert ends this directory, but entries added earlier stay in the list.
        result = list->Insert(entry);
        if (result != KORA2_SUCCESS) {
            entry->Free();
            return result;
        }
        addStatistics(path, dctx, part);
        ++entries;
    }
    if (!part.empty())
        statistics = "\"ACL_present\": {" + part + "}";
    return KORA2_SUCCESS;
}

} // namespace

// Expects out to be null and sets it only on success, when the caller becomes the owner of the
// list. The global store is read first, so its entries come before those of the extra directory.
int AclEntry::Import(SExpression*& out, Kora2ContextStruct* dctx, std::string& statistics,
                     const wchar_t* extraDirectory)
{
    assert(dctx != NULL && "dctx != NULL");
    if (out)
        return KORA2_ERR_INVALID_PARAM;
    // CalcDir() returns an array owned by this function, so each way out from here on has to
    // delete it once.
    wchar_t* global = CalcDir(dctx, STORE_GLOBAL);
    if (!global)
        return KORA2_ERR_MEM_ALLOC;
    const std::wstring line = std::wstring(L"Importing acl entries from ") + global;
    dctx->logger.LogDebug(kAclUnit, __LINE__, line.c_str());
    SExpression* list = nullptr;
    int result = SExpression::Create(list, "acl", dctx);
    if (result != KORA2_SUCCESS) {
        delete[] global;
        return result;
    }
    unsigned entries = 0;
    std::string globalPart;
    std::string extraPart;
    result = readDirectory(list, global, dctx, entries, globalPart);
    delete[] global;
    // The extra directory is read even if the global one is missing or not trusted. Its result
    // replaces the first one, which is harmless because the entry count decides below.
    if (result != KORA2_ERR_MEM_ALLOC && extraDirectory && extraDirectory[0] != L'\0')
        result = readDirectory(list, extraDirectory, dctx, entries, extraPart);
    if (result == KORA2_ERR_MEM_ALLOC) {
        list->Free();
        return result;
    }
    // Decided by the count, not by result: 3 entries from the global store and a missing extra
    // directory still make a success.
    if (entries == 0) {
        statistics += "\"ACL_found\": 0 }";
        list->Free();
        dctx->logger.LogDebug(kAclUnit, __LINE__, "acl entries not found");
        return KORA2_ERR_FILE_NOT_FOUND;
    }
    if (!globalPart.empty())
        statistics += globalPart + ", ";
    if (!extraPart.empty())
        statistics += extraPart + ", ";
    statistics += "\"ACL_found\": 1 ";
    out = list;
    return KORA2_SUCCESS;
}

// Finds the tag of the first entry in a canonical (acl ...) list without building the whole list.
// What follows the tag is not examined, and a successful caller owns out.
int AclEntry::ParseTagCanonical(SExpression*& out, const unsigned char* data, unsigned length,
                                Kora2ContextStruct* dctx)
{
    if (out || !data || length == 0)
        return KORA2_ERR_INVALID_PARAM;
    unsigned pos = 0;
    int result = Expect("(3:acl(5:entry", data, length, pos);
    if (result != KORA2_SUCCESS)
        return result;
    // The subject, preceded by a version list when there is one, and the
    // (propagate) flag come before the tag.
    const char* const optional[] = {"(7:version", nullptr, "(9"};
    for (const char* prefix : optional) {
        // The prefix is tried on a copy of the position, so pos still stands at the opening
        // parenthesis when the list is parsed. The null prefix marks the subject, which is
        // required and parsed without a test.
        unsigned peek = pos;
        if (prefix && Expect(prefix, data, length, peek) != KORA2_SUCCESS)
            continue;
        // Parsed merely to move pos behind the element, then released. For an entry without
        // version or flag, just the subject is skipped this way.
        DExpression* skipped = nullptr;
        result = SExpression::ParseCanonical(skipped, data, length, pos, dctx);
        if (result != KORA2_SUCCESS)
            return result;
        skipped->Free();
    }
    DExpression* tag = nullptr;
    result = SExpression::ParseCanonical(tag, data, length, pos, dctx);
    if (result != KORA2_SUCCESS)
        return result;
    out = static_cast<SExpression*>(tag);
    return KORA2_SUCCESS;
}

} // namespace OMKora2
