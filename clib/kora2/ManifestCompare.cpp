// Comparing a manifest's body with the update directory on disk: every
// listed file is hashed, listed directories are compared recursively, and
// every directory, the update directory too, is scanned for entries nobody
// listed, names beginning with "." included: the folder must hold exactly
// what was signed, less the names the caller ignores (such as the manifest
// file itself). Comparison never stops early: every entry is compared and
// logged, and the outcome is the worst status seen (mismatch, then missing,
// then extra).
#include "clib/kora2/Hash.h"
#include "clib/kora2/Manifest.h"

#include <string>

namespace OMKora2 {

namespace {

const char kManifestCompareUnit[] = "Manifest";

int compareWide(const void* a, const void* b)
{
    return OMsysutil::om_filenamecmp(*static_cast<const wchar_t* const*>(a), *static_cast<const wchar_t* const*>(b));
}

// Appends a result entry (the path is copied); its status, or 3 when out of
// memory.
int addResult(PointerArray<BodyObject>& results, Kora2ContextStruct* dctx, int status, bool isDirectory,
              const wchar_t* path)
{
    auto* entry = new (std::nothrow) BodyObject(dctx);
    if (!entry)
        return -1;
    entry->name = OMsysutil::om_omtrdup(path);
    entry->status = status;
    entry->isDirectory = isDirectory;
    if (!entry->name || !results.push(entry)) {
        delete entry;
        return -1;
    }
    return status;
}

// 22 over 5 over 74 over 0, from the statuses seen.
int verdict(int seen)
{
    if (seen & BodyObject::STATUS_INVALID)
        return KORA2_ERR_HASH_MISMATCH;
    if (seen & BodyObject::STATUS_MISSING)
        return KORA2_ERR_FILE_NOT_FOUND;
    if (seen & BodyObject::STATUS_EXTRA)
        return KORA2_ERR_EXTRA_FILES;
    return KORA2_SUCCESS;
}

void logPath(Kora2ContextStruct* dctx, const wchar_t* prefix, const wchar_t* path, const wchar_t* suffix)
{
    const std::wstring line = std::wstring(prefix) + path + suffix;
    dctx->logger.LogDebug(kManifestCompareUnit, __LINE__, line.c_str());
}

// Removes a trailing "/" (not of "/" itself), so that joined paths and the
// paths the directory scan returns are written alike.
wchar_t* trimmedDirectory(const wchar_t* path)
{
    wchar_t* copy = OMsysutil::om_omtrdup(path);
    size_t length = copy ? OMsysutil::om_omtrlen(copy) : 0;
    while (length > 1 && copy[length - 1] == L'/')
        copy[--length] = L'\0';
    return copy;
}

// The path with the pattern characters of the directory scan escaped, so
// that a folder named "[ab]" is listed itself, not the folders "a" and "b".
wchar_t* globEscaped(const wchar_t* path)
{
    std::wstring escaped;
    for (const wchar_t* c = path; *c; ++c) {
        if (*c == L'*' || *c == L'?' || *c == L'[' || *c == L']' || *c == L'\\')
            escaped += L'\\';
        escaped += *c;
    }
    return OMsysutil::om_omtrdup(escaped.c_str());
}

} // namespace

int Manifest::Verify(OMsysutil::OmBuffer* body, const wchar_t* updateDirectory)
{
    if (!body || !updateDirectory)
        return KORA2_ERR_PARAM_NULL;
    BodyDirectory top(context);
    top.name = trimmedDirectory(updateDirectory);
    if (!top.name)
        return KORA2_ERR_MEM_ALLOC;
    PointerArray<wchar_t> ignoreList(true);
    for (FileItem* item = ignoredNames; item; item = item->next) {
        wchar_t* path = OMsysutil::om_concat_path(top.name, item->wideName);
        if (!path || !ignoreList.push(path)) {
            delete[] path;
            return KORA2_ERR_MEM_ALLOC;
        }
    }
    ignoreList.sort(compareWide);
    int result = top.ParseBody(body, ignoreList.count ? &ignoreList : nullptr);
    // The body is one list: anything after it is no part of the file list.
    if (result == KORA2_SUCCESS && body->position != body->length)
        result = KORA2_ERR_PARSE_FILE;
    if (result != KORA2_SUCCESS)
        return result;
    PointerArray<BodyObject> results(true);
    if (top.hasDirectories)
        context->logger.LogDebug(kManifestCompareUnit, __LINE__, "VerifyDirs is used.");
    result = CompareDirectory(&top, results);
    if (result < 0)
        return KORA2_ERR_MEM_ALLOC;
    return ClassifyResults(results);
}

int Manifest::CompareDirectory(BodyDirectory* directory, PointerArray<BodyObject>& results)
{
    int seen = 0;
    for (BodyFile* file = directory->files.begin(); file; file = directory->files.next()) {
        if (directory->IsIgnored(file->name, false))
            continue;
        wchar_t* path = OMsysutil::om_concat_path(directory->name, file->name);
        if (!path)
            return -1;
        unsigned char digest[BodyFile::kDigestSize];
        unsigned length = BodyFile::kDigestSize;
        int fileVerdict = Hash::HashFile(path, digest, length, context);
        if (fileVerdict == KORA2_SUCCESS && !file->Equal(digest, static_cast<int>(length)))
            fileVerdict = KORA2_ERR_HASH_MATCH;
        int status = BodyObject::STATUS_INVALID;
        const wchar_t* word = L" is invalid";
        if (fileVerdict == KORA2_SUCCESS) {
            status = BodyObject::STATUS_VALID;
            word = L" is valid";
        } else if (fileVerdict == KORA2_ERR_FILE_OPEN) {
            status = BodyObject::STATUS_MISSING;
            word = L" is missing";
        }
        logPath(context, L"", path, word);
        const int added = addResult(results, context, status, false, path);
        delete[] path;
        if (added < 0)
            return -1;
        seen |= status;
    }
    for (BodyDirectory* sub = directory->directories.begin(); sub; sub = directory->directories.next()) {
        if (directory->IsIgnored(sub->name, true))
            continue;
        const int r = CompareDirectory(sub, results);
        if (r < 0)
            return -1;
        int status = BodyObject::STATUS_INVALID;
        if (r == KORA2_SUCCESS)
            status = BodyObject::STATUS_VALID;
        else if (r == KORA2_ERR_FILE_NOT_FOUND)
            status = BodyObject::STATUS_MISSING;
        else if (r == KORA2_ERR_EXTRA_FILES)
            status = BodyObject::STATUS_EXTRA;
        if (addResult(results, context, status, true, sub->name) < 0)
            return -1;
        seen |= status;
    }
    if (ScanExtra(directory, results, seen) < 0)
        return -1;
    return verdict(seen);
}

int Manifest::ScanExtra(BodyDirectory* directory, PointerArray<BodyObject>& results, int& seen)
{
    // "*" leaves out the names that begin with "."; ".*" brings them, with
    // "." and "..".
    PointerArray<BodyObject> entries(true);
    wchar_t* escaped = globEscaped(directory->name);
    if (!escaped)
        return -1;
    int opened = KORA2_SUCCESS;
    for (const wchar_t* pattern : {L"*", L".*"}) {
        OMsysutil::OmDir reader;
        if ((opened = reader.open(escaped, pattern)) != KORA2_SUCCESS)
            break;
        for (const wchar_t* path = reader.read(true); path; path = reader.read(true)) {
            const wchar_t* base = OMsysutil::om_basename(path);
            if (base && (OMsysutil::om_omtrcmp(base, L".") == 0 || OMsysutil::om_omtrcmp(base, L"..") == 0))
                continue;
            struct stat status;
            const bool isDirectory = OMsysutil::om_stat(path, &status) == 0 && S_ISDIR(status.st_mode);
            auto* entry = new (std::nothrow) BodyObject(context);
            if (!entry) {
                delete[] escaped;
                return -1;
            }
            entry->isDirectory = isDirectory;
            entry->name = OMsysutil::om_omtrdup(isDirectory ? path : (base ? base : path));
            if (!entry->name || !entries.push(entry)) {
                delete entry;
                delete[] escaped;
                return -1;
            }
        }
    }
    delete[] escaped;
    if (opened != KORA2_SUCCESS) {
        logPath(context, L"Cannot open ", directory->name, L"");
        if (addResult(results, context, BodyObject::STATUS_INVALID, true, directory->name) < 0)
            return -1;
        seen |= BodyObject::STATUS_INVALID;
        return 0;
    }
    entries.sort(BodyObject::Cmp);
    directory->files.reset();
    directory->directories.reset();
    for (BodyObject* entry = entries.begin(); entry; entry = entries.next()) {
        if (directory->IsIgnored(entry->name, true))
            continue;
        bool found = false;
        if (entry->isDirectory) {
            for (BodyDirectory* listed = directory->directories.get(0); listed; listed = directory->directories.get(1)) {
                const int order = OMsysutil::om_filenamecmp(listed->name, entry->name);
                if (order >= 0) {
                    found = order == 0;
                    break;
                }
            }
        } else {
            for (BodyFile* listed = directory->files.get(0); listed; listed = directory->files.get(1)) {
                const int order = OMsysutil::om_filenamecmp(listed->name, entry->name);
                if (order >= 0) {
                    found = order == 0;
                    break;
                }
            }
        }
        if (found)
            continue;
        wchar_t* path = entry->isDirectory ? OMsysutil::om_omtrdup(entry->name)
                                           : OMsysutil::om_concat_path(directory->name, entry->name);
        if (!path)
            return -1;
        const int added = addResult(results, context, BodyObject::STATUS_EXTRA, entry->isDirectory, path);
        logPath(context, L"Extra entry: ", path, L"");
        delete[] path;
        if (added < 0)
            return -1;
        seen |= BodyObject::STATUS_EXTRA;
    }
    return 0;
}

int Manifest::ClassifyResults(PointerArray<BodyObject>& results)
{
    int seen = 0;
    for (BodyObject* entry = results.begin(); entry; entry = results.next()) {
        FileItem** list = nullptr;
        switch (entry->status) {
        case BodyObject::STATUS_VALID: list = &verifiedItems; break;
        case BodyObject::STATUS_INVALID: list = &mismatchedItems; break;
        case BodyObject::STATUS_MISSING: list = &missingItems; break;
        case BodyObject::STATUS_EXTRA: list = &extraItems; break;
        default: continue;
        }
        seen |= entry->status;
        FileItem* item = FileItemCreate(entry->name, nullptr);
        if (!item)
            return KORA2_ERR_MEM_ALLOC;
        item->isDirectory = entry->isDirectory;
        item->next = *list;
        *list = item;
    }
    return verdict(seen);
}

} // namespace OMKora2
