// Comparing a manifest's body with the update directory on disk: every
// listed file is hashed, listed directories are compared recursively, and
// every directory, the update directory too, is scanned for entries nobody
// listed, names beginning with "." included: the folder must hold exactly
// what was signed, less the names the caller ignores (such as the manifest
// file itself). Comparison never stops early: every entry is compared and
// logged, and the outcome is the worst status seen (mismatch, then missing,
// then extra).
//
// Below the update directory each entry is opened through its folder's
// descriptor, without following a symbolic link and without blocking: a
// link, a FIFO, a socket or a device where a file or a folder is listed is
// a mismatch (nothing is read through a link: what it points to can change
// after the check), and a file's digest comes from the descriptor whose
// type was checked.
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

// What is opened where a file is listed, as the comparison reports it: a
// symbolic link could be pointed elsewhere after the check, a FIFO or a
// device would block the reading or give other bytes each time.
const wchar_t* notAFile(OMsysutil::OmEntryKind kind)
{
    switch (kind) {
    case OMsysutil::OmEntryKind::Link: return L" is a symbolic link";
    case OMsysutil::OmEntryKind::Directory: return L" is a folder";
    case OMsysutil::OmEntryKind::Special: return L" is a special file";
    default: return L" is not a file";
    }
}

const wchar_t* notAFolder(OMsysutil::OmEntryKind kind)
{
    switch (kind) {
    case OMsysutil::OmEntryKind::Link: return L" is a symbolic link, not a folder";
    case OMsysutil::OmEntryKind::File: return L" is a file, not a folder";
    default: return L" is a special file, not a folder";
    }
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
    // Below the update directory every entry is reached through its
    // folder's descriptor, never again by path.
    const int folder = OMsysutil::om_open_folder(top.name);
    result = CompareDirectory(&top, folder, results);
    OMsysutil::om_close_fd(folder);
    if (result < 0)
        return KORA2_ERR_MEM_ALLOC;
    return ClassifyResults(results);
}

int Manifest::CompareDirectory(BodyDirectory* directory, int folder, PointerArray<BodyObject>& results)
{
    int seen = 0;
    for (BodyFile* file = directory->files.begin(); file; file = directory->files.next()) {
        if (directory->IsIgnored(file->name, false))
            continue;
        wchar_t* path = OMsysutil::om_concat_path(directory->name, file->name);
        if (!path)
            return -1;
        OMsysutil::OmEntryKind kind = OMsysutil::OmEntryKind::Missing;
        const int fd = OMsysutil::om_open_entry(folder, file->name, kind);
        int status = BodyObject::STATUS_INVALID;
        const wchar_t* word = L" is invalid";
        if (kind == OMsysutil::OmEntryKind::File) {
            // The digest of the very file that was checked to be one.
            unsigned char digest[BodyFile::kDigestSize];
            unsigned length = BodyFile::kDigestSize;
            int fileVerdict = Hash::HashStream(OMsysutil::om_fd_stream(fd), digest, length, context);
            if (fileVerdict == KORA2_SUCCESS && !file->Equal(digest, static_cast<int>(length)))
                fileVerdict = KORA2_ERR_HASH_MATCH;
            if (fileVerdict == KORA2_SUCCESS) {
                status = BodyObject::STATUS_VALID;
                word = L" is valid";
            }
        } else {
            OMsysutil::om_close_fd(fd);
            if (kind == OMsysutil::OmEntryKind::Missing) {
                status = BodyObject::STATUS_MISSING;
                word = L" is missing";
            } else {
                word = notAFile(kind);
            }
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
        OMsysutil::OmEntryKind kind = OMsysutil::OmEntryKind::Missing;
        const int subFolder = OMsysutil::om_open_entry(folder, OMsysutil::om_basename(sub->name), kind);
        int status = BodyObject::STATUS_INVALID;
        if (kind == OMsysutil::OmEntryKind::Directory || kind == OMsysutil::OmEntryKind::Missing) {
            // A missing folder is compared too: its files are reported
            // missing and the folder as one that cannot be opened.
            const int r = CompareDirectory(sub, subFolder, results);
            OMsysutil::om_close_fd(subFolder);
            if (r < 0)
                return -1;
            if (r == KORA2_SUCCESS)
                status = BodyObject::STATUS_VALID;
            else if (r == KORA2_ERR_FILE_NOT_FOUND)
                status = BodyObject::STATUS_MISSING;
            else if (r == KORA2_ERR_EXTRA_FILES)
                status = BodyObject::STATUS_EXTRA;
        } else {
            // Nothing is compared through a link or inside a file.
            OMsysutil::om_close_fd(subFolder);
            logPath(context, L"", sub->name, notAFolder(kind));
        }
        if (addResult(results, context, status, true, sub->name) < 0)
            return -1;
        seen |= status;
    }
    if (ScanExtra(directory, folder, results, seen) < 0)
        return -1;
    return verdict(seen);
}

int Manifest::ScanExtra(BodyDirectory* directory, int folder, PointerArray<BodyObject>& results, int& seen)
{
    // Every name, those that begin with "." too.
    PointerArray<BodyObject> entries(true);
    bool outOfMemory = false;
    const bool listed = OMsysutil::om_read_folder(folder, [&](const wchar_t* name, bool isDirectory) {
        auto* entry = new (std::nothrow) BodyObject(context);
        if (!entry) {
            outOfMemory = true;
            return false;
        }
        entry->isDirectory = isDirectory;
        entry->name = isDirectory ? OMsysutil::om_concat_path(directory->name, name) : OMsysutil::om_omtrdup(name);
        if (!entry->name || !entries.push(entry)) {
            delete entry;
            outOfMemory = true;
            return false;
        }
        return true;
    });
    if (outOfMemory)
        return -1;
    if (!listed) {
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
